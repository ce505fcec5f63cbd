/*
 * Binds a float or a double to text with a number and a unit, and adds an inclusive range and a
 * permission for NaN. Param::read and Param::write do the conversion; reading does not look at the
 * range, so a caller has to follow it with validate(). The word "nan" takes its own path in
 * applyDefault() and setByString(), which store NaN directly and switch the permission on.
 * ParamDouble repeats the scheme of ParamFloat with double limits.
 */
#include "research/config/ParamFloat.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.9.1";
}

// --- ParamFloat ---------------------------------------------------------------

ParamFloat::ParamFloat(const std::string& name, float& value, const std::string& description,
                       const std::string& defaultValue, int accessLevel, const std::string& groupName, float min,
                       float max)
    : ParamFloat(Float, name, value, description, defaultValue, accessLevel, groupName, min, max)
{
    // The constructor delegated to does not apply the default. Any narrowRange() call has to come
    // before applyDefault() if the default is to be checked against the narrower range.
    applyDefault();
}

ParamFloat::ParamFloat(unsigned int flags, const std::string& name, float& value, float min, float max)
    : ParamFloat(Float, flags, name, value, min, max)
{
}

ParamFloat::ParamFloat(float& value, float min, float max) : ParamFloat(Float, 0u, "<unnamed>", value, min, max) {}

ParamFloat::ParamFloat(ParamType type, unsigned int flags, const std::string& name, float& value, float min,
                       float max)
    : Param(flags, type, name), m_value(value), m_min(min), m_max(max), m_nanAllowed(false)
{
}

ParamFloat::ParamFloat(ParamType type, const std::string& name, float& value, const std::string& description,
                       const std::string& defaultValue, int accessLevel, const std::string& groupName, float min,
                       float max)
    : Param(type, name, description, defaultValue, accessLevel, groupName),
      m_value(value),
      m_min(min),
      m_max(max),
      m_nanAllowed(false)
{
}

ParamFloat::~ParamFloat() = default;

void ParamFloat::applyDefault()
{
    const std::string& text = getDefaultValue();
    // Without a default, the bound variable keeps the value it had and is not checked against the
    // range.
    if (text.empty()) {
        return;
    }
    // Only this exact word is taken here. The permission it switches on stays on when a number is
    // read later, so validate() goes on accepting NaN.
    if (text == "nan") {
        m_value = NaN;
        m_nanAllowed = true;
    } else if (!set(text) || !validate()) {
        throwBadDefault(getName(), text);
    }
    // Reading the default may have set Given; clearing it lets a Const parameter take one
    // configured value after its default.
    setGivenFlag(false);
}

void ParamFloat::narrowRange(double min, double max)
{
    // The range can only shrink: 0 to 100 narrowed by -10 to 50 becomes 0 to 50. If the two ranges
    // do not overlap, the minimum ends up above the maximum and validate() refuses every number.
    m_min = std::max(m_min, static_cast<float>(min));
    m_max = std::min(m_max, static_cast<float>(max));
}

bool ParamFloat::setByString(const std::string& text)
{
    // The "nan" branch writes the bound variable without going through set(), so the constant
    // guard has to run first. There is no stream to fail, hence the null.
    if (refusesModification(nullptr)) {
        return false;
    }
    if (text == "nan") {
        m_value = NaN;
        m_nanAllowed = true;
        setGivenFlag(true);
        return true;
    }
    return set(text);
}

bool ParamFloat::validate() const
{
    // NaN has to be handled before the range test, because each comparison with it is false and
    // would refuse it even where it is permitted.
    if (isNaN(m_value)) {
        if (!m_nanAllowed) {
            VARD_TRACE(TLError) << "The value of parameter " << getName()
                                << " is NaN but this is not allowed. The value NaN is accepted only if its default "
                                   "value were already \"nan\", but the default here was \""
                                << getDefaultValue() << "\"." << std::endl;
            return false;
        }
        return true;
    }
    return m_min <= m_value && m_value <= m_max;
}

std::istream& ParamFloat::operator>>(std::istream& is)
{
    // The value goes straight into the bound variable, so a number outside the range is stored
    // before validate() can report it.
    return read<float>(is, m_value);
}

std::ostream& ParamFloat::operator<<(std::ostream& os) const
{
    return write<float>(os, m_value, "", -1, -1);
}

std::string ParamFloat::get(const std::string& unit, int width, int precision) const
{
    return Param::get(m_value, unit, width, precision);
}

std::string ParamFloat::get(int width, int precision) const
{
    return Param::get(m_value, "", width, precision);
}

// --- ParamDouble --------------------------------------------------------------

ParamDouble::ParamDouble(const std::string& name, double& value, const std::string& description,
                         const std::string& defaultValue, int accessLevel, const std::string& groupName, double min,
                         double max)
    : ParamDouble(Double, name, value, description, defaultValue, accessLevel, groupName, min, max)
{
    // Inside this constructor virtual calls stop at ParamDouble, so the default is checked by this
    // class's validate(), whatever a derived class overrides.
    applyDefault();
}

ParamDouble::ParamDouble(unsigned int flags, const std::string& name, double& value, double min, double max)
    : Param(flags, Double, name), m_value(value), m_min(min), m_max(max), m_nanAllowed(false)
{
}

ParamDouble::ParamDouble(double& value, double min, double max) : ParamDouble(0u, "<unnamed>", value, min, max) {}

ParamDouble::ParamDouble(ParamType type, const std::string& name, double& value, const std::string& description,
                         const std::string& defaultValue, int accessLevel, const std::string& groupName, double min,
                         double max)
    : Param(type, name, description, defaultValue, accessLevel, groupName),
      m_value(value),
      m_min(min),
      m_max(max),
      m_nanAllowed(false)
{
}

ParamDouble::~ParamDouble() = default;

void ParamDouble::applyDefault()
{
    const std::string& text = getDefaultValue();
    if (text.empty()) {
        return;
    }
    if (text == "nan") {
        m_value = NaN_double;
        m_nanAllowed = true;
    } else if (!set(text) || !validate()) {
        // set() has to run before validate(), which looks at the bound variable and not at the
        // text.
        throwBadDefault(getName(), text);
    }
    setGivenFlag(false);
}

void ParamDouble::narrowRange(double min, double max)
{
    // The limits are already double, so unlike in ParamFloat they are not rounded to float here.
    m_min = std::max(m_min, min);
    m_max = std::min(m_max, max);
}

bool ParamDouble::setByString(const std::string& text)
{
    if (refusesModification(nullptr)) {
        return false;
    }
    if (text == "nan") {
        m_value = NaN_double;
        // Without the permission, a validate() after this call would refuse the value just stored.
        m_nanAllowed = true;
        setGivenFlag(true);
        return true;
    }
    return set(text);
}

bool ParamDouble::validate() const
{
    // A NaN that is not permitted falls through to the range test, where the comparisons are
    // false; the result is a refusal without the trace line that ParamFloat writes.
    if (isNaN(m_value) && m_nanAllowed) {
        return true;
    }
    return m_min <= m_value && m_value <= m_max;
}

std::istream& ParamDouble::operator>>(std::istream& is)
{
    return read<double>(is, m_value);
}

std::ostream& ParamDouble::operator<<(std::ostream& os) const
{
    // A precision of 20 replaces the default of 6, which would cut off digits that a double can
    // hold.
    return write<double>(os, m_value, "", 0, 20);
}

} // namespace vard::research
