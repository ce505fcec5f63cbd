/*
 * Binds a string that lives outside the parameter to text input and output, once as free text in
 * double quotes and once as a path whose blanks and backslashes can be escaped. Input is parsed
 * into a local string and reaches the bound string after it has passed, so a refused text leaves
 * the old value. The constructors hand a default to set() and then clear the given flag. The
 * writers check the value again, because the owner of the bound string can change it without going
 * through the parameter.
 */
#include "research/config/ParamString.hpp"

#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.9.1";

bool isQuoted(const std::string& text)
{
    return !text.empty() && (text.front() == '"' || text.back() == '"');
}

// White space that a path cannot hold: its writer has no form for it.
bool isUnwritableInPath(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isWhiteSpace(char c)
{
    return c == ' ' || isUnwritableInPath(c);
}

} // namespace

// --- ParamString --------------------------------------------------------------

ParamString::ParamString(const std::string& name, std::string& value, const std::string& description,
                         const std::string& defaultValue, int accessLevel, const std::string& groupName)
    : Param(String, name, description, defaultValue, accessLevel, groupName), m_value(value)
{
    // An empty default leaves the bound string as the caller set it. A default of abc goes to
    // set() as "abc", since the reader expects the quoted form.
    if (!defaultValue.empty()) {
        const std::string text = isQuoted(defaultValue) ? defaultValue : "\"" + defaultValue + "\"";
        if (!set(text) || !validate()) {
            throwBadDefault(name, defaultValue);
        }
        // Reading a value sets the given flag; a default does not count as given, so the flag is
        // taken back.
        setGivenFlag(false);
    }
}

ParamString::ParamString(unsigned int flags, const std::string& name, std::string& value)
    : Param(flags, String, name), m_value(value)
{
}

ParamString::ParamString(std::string& value) : Param(0, String, "<unnamed>"), m_value(value) {}

ParamString::~ParamString() = default;

bool ParamString::acceptable(const std::string& value) const
{
    if (value.find('"') != std::string::npos) {
        VARD_TRACE(TLError) << "String parameters may not contain any double-quotes: " << value << " in parameter '"
                            << getName() << "'" << std::endl;
        return false;
    }
    if (value.find('\n') != std::string::npos) {
        VARD_TRACE(TLError) << "String parameters may not contain any line feeds: " << value << " in parameter '"
                            << getName() << "'" << std::endl;
        return false;
    }
    return true;
}

bool ParamString::setByString(const std::string& text)
{
    if (refusesModification(nullptr)) {
        return false;
    }
    std::string value = text;
    // With "a b" x the last quote is at index 4, so substr(1, 3) gives a b and the tail is
    // dropped. In "abc the last quote is the one at 0; the text stays whole, and acceptable()
    // refuses it for that quote.
    if (text.size() >= 2 && text.front() == '"') {
        const std::size_t lastQuote = text.rfind('"');
        if (lastQuote != 0) {
            value = text.substr(1, lastQuote - 1);
        }
    }
    if (!acceptable(value)) {
        return false;
    }
    m_value = value;
    setGivenFlag(true);
    return true;
}

bool ParamString::validate() const
{
    return !m_value.empty() || isOptional();
}

std::istream& ParamString::operator>>(std::istream& is)
{
    if (refusesModification(&is)) {
        return is;
    }
    std::string value;
    // Reading into a local string keeps the bound one and the given flag unchanged when no quoted
    // text is found.
    if (readQuoted(is, value)) {
        m_value = value;
        setGivenFlag(true);
    }
    return is;
}

std::ostream& ParamString::operator<<(std::ostream& os) const
{
    // A quote can get in when the bound string is changed directly. It would end the text too
    // early for a reader, so nothing is written and the stream is marked as failed.
    if (m_value.find('"') != std::string::npos) {
        VARD_TRACE(TLError) << "String parameters may not contain any double-quotes: " << m_value
                            << " in parameter '" << getName() << "'" << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    return os << '"' << m_value << '"';
}

// --- ParamPath ----------------------------------------------------------------

ParamPath::ParamPath(const std::string& name, std::string& value, const std::string& description,
                     const std::string& defaultValue, int accessLevel, const std::string& groupName)
    : Param(Path, name, description, defaultValue, accessLevel, groupName), m_value(value)
{
    if (!defaultValue.empty()) {
        // The added quotes keep the blank of a default such as my dir from ending the path, as it
        // would in the unquoted form.
        const std::string text = isQuoted(defaultValue) ? defaultValue : "\"" + defaultValue + "\"";
        if (!set(text)) {
            throw std::runtime_error("Path Parameter \"" + name + "\" could not correctly set() the given default value \"" +
                                     defaultValue + "\" - please fix the default value!");
        }
        if (!validate()) {
            throw std::runtime_error("Path Parameter \"" + name +
                                     "\" could not correctly validate() the given default value \"" + defaultValue +
                                     "\" - please fix the default value!");
        }
        setGivenFlag(false);
    }
}

ParamPath::ParamPath(unsigned int flags, const std::string& name, std::string& value)
    : Param(flags, Path, name), m_value(value)
{
}

ParamPath::ParamPath(std::string& value) : Param(0, Path, "<unnamed>"), m_value(value) {}

ParamPath::~ParamPath() = default;

bool ParamPath::validate() const
{
    return !m_value.empty() || isOptional();
}

bool ParamPath::writable(const std::string& path) const
{
    for (const char c : path) {
        if (isUnwritableInPath(c)) {
            // The cast to int prints the code and not the character itself: a tab shows as 9.
            VARD_TRACE(TLError) << "Invalid character (ASCII code " << static_cast<int>(static_cast<unsigned char>(c))
                                << ") in path '" << path << "'" << std::endl;
            return false;
        }
    }
    return true;
}

std::istream& ParamPath::operator>>(std::istream& is)
{
    if (refusesModification(&is)) {
        return is;
    }
    is >> std::ws;
    // The first character after the white space picks the form: a double quote starts a quoted
    // path, another character starts a word with escapes.
    if (is.peek() == '"') {
        std::string path;
        if (readQuoted(is, path)) {
            if (writable(path)) {
                m_value = path;
            } else {
                is.setstate(std::ios::failbit);
            }
        }
        setGivenFlag(true);
        return is;
    }
    // With nothing after the white space the stream is already at its end, so missing input fails
    // here. An empty path has to be given as two double quotes.
    if (!is.good()) {
        VARD_TRACE(TLError) << "Path parameter \"" << getName()
                            << "\" has empty value or contains only whitespaces, which is not allowed for PathParams."
                            << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    std::string path;
    char c = 0;
    while (is.get(c)) {
        if (c == '\\') {
            if (!is.get(c)) {
                break;
            }
        } else if (isWhiteSpace(c)) {
            // The blank goes back to the stream, so whoever reads next finds the separator still
            // there.
            is.unget();
            break;
        }
        path.push_back(c);
    }
    // At the end of the input get() sets the fail bit too, but that is a normal end for a word, so
    // the state is reduced to the end-of-file bit.
    if (is.eof()) {
        is.clear(std::ios::eofbit);
    }
    setGivenFlag(true);
    // An escape can bring a tab or line feed into the path, so this check has to come after the
    // unescaping.
    if (!writable(path)) {
        is.setstate(std::ios::failbit);
        return is;
    }
    m_value = path;
    return is;
}

std::ostream& ParamPath::operator<<(std::ostream& os) const
{
    if (!writable(m_value)) {
        os.setstate(std::ios::failbit);
        return os;
    }
    // Written as nothing, an empty path would make the reader take whatever comes next in the
    // stream.
    if (m_value.empty()) {
        return os << "\"\"";
    }
    std::string text;
    text.reserve(m_value.size() + 8);
    for (std::size_t i = 0; i < m_value.size(); ++i) {
        const char c = m_value[i];
        if (c == ' ' || c == '\\' || (i == 0 && c == '"')) {
            text.push_back('\\');
        }
        text.push_back(c);
    }
    return os << text;
}

} // namespace vard::research
