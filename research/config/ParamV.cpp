/*
 * Reads and writes polygons as quoted number lists, with one template for the 2D and the 3D type.
 * Reading goes from the quoted text through setByString(), which checks the tokens, parses into a
 * local polygon and then replaces the bound one. An error on the way is traced and leaves the
 * bound polygon as it was.
 */
#include "research/config/ParamV.hpp"

#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/lexical_cast.hpp>

#include <exception>
#include <istream>
#include <ostream>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.9.1";

// The parsers keep going past a token that is not a number (the 3D one
// quietly ends the polygon there), so every token is checked first.
template <class Number>
bool findNonNumber(const std::string& text, std::string& bad)
{
    // The separators of Polygon2D split the text for both polygon types. A text without tokens has
    // nothing to object to and passes; the polygon's own parser decides about it.
    std::vector<std::string> tokens;
    tokenize(text, tokens, ::vard::research::Polygon2D::getSeparatorCharacters());
    for (const std::string& token : tokens) {
        Number number{};
        if (!boost::conversion::try_lexical_convert(token, number)) {
            bad = token;
            return true;
        }
    }
    return false;
}

std::string polygonText(const ::vard::research::Polygon2D& polygon)
{
    return polygon.toString(6);
}

std::string polygonText(const ::vard::research::Polygon3D& polygon)
{
    return polygon.toString();
}

} // namespace

template <class P, Param::ParamType type>
ParamV<P, type>::ParamV(const std::string& name, P& value, const std::string& description,
                        const std::string& defaultValue, int accessLevel, const std::string& groupName)
    : Param(type, name, description, defaultValue, accessLevel, groupName), m_value(value)
{
    // The result of either call is not looked at: a default that cannot be read does not stop the
    // construction. An empty default skips the reading and keeps the polygon the caller passed in.
    if (!defaultValue.empty()) {
        if (defaultValue.front() == '"' && defaultValue.back() == '"') {
            set(defaultValue);
        } else {
            setByString(defaultValue);
        }
        setGivenFlag(false);
    }
}

template <class P, Param::ParamType type>
ParamV<P, type>::~ParamV() = default;

template <class P, Param::ParamType type>
bool ParamV<P, type>::setByString(const std::string& text)
{
    std::string error;
    P polygon;
    std::string bad;
    // The tokens are tested with the polygon's own number type, so a number that does not convert
    // to that type is reported here by its text.
    if (findNonNumber<typename P::floatingpoint_type>(text, bad)) {
        error = "the text \"" + bad + "\" is not a number.";
    } else {
        try {
            polygon.fromString(text);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    if (!error.empty()) {
        VARD_TRACE(TLError) << "Error during parsing of parameter '" << getName() << "': " << error << std::endl;
        return false;
    }
    // Assigned last, so neither a bad token nor an exception from fromString() can leave a
    // half-read polygon behind.
    m_value = polygon;
    setGivenFlag(true);
    return true;
}

template <class P, Param::ParamType type>
std::istream& ParamV<P, type>::operator>>(std::istream& is)
{
    std::string text;
    if (!readQuoted(is, text)) {
        return is;
    }
    // The quotes were fine but the content was not; without the fail bit the caller of the stream
    // would take the read for a success.
    if (!setByString(text)) {
        is.setstate(std::ios::failbit);
    }
    return is;
}

template <class P, Param::ParamType type>
std::ostream& ParamV<P, type>::operator<<(std::ostream& os) const
{
    return os << '"' << polygonText(m_value) << '"';
}

// The member definitions are in this .cpp and the header declares these instances as extern, so a
// further polygon type needs its own line here besides its PolygonParamType.
template class ParamV<::vard::research::Polygon2D>;
template class ParamV<::vard::research::Polygon3D>;

} // namespace vard::research
