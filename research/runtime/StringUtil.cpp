/*
 * Provides free string helpers for matching, comparing, splitting, cleaning and formatting text,
 * plus a file truncation by path. The functions keep no state between calls and need no particular
 * order. The case-insensitive comparisons work byte by byte through lowerByte, while the case
 * conversions use the global C++ locale. The truncation reports failure by its return value and an
 * error trace.
 */
#include "research/runtime/StringUtil.hpp"

#include "research/runtime/Trace.hpp"

#include <boost/algorithm/string/case_conv.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

int lowerByte(char c)
{
    // tolower is only defined for values of unsigned char (and EOF).
    return std::tolower(static_cast<unsigned char>(c));
}
} // namespace

int wildcmp(const char* pattern, const char* text)
{
    const char* wild = pattern != nullptr ? pattern : "";
    const char* str = text != nullptr ? text : "";

    // Up to the first star each character must match in place; a pattern that runs out compares
    // its terminator with the text and fails.
    while (*str != '\0' && *wild != '*') {
        if (*wild != '?' && *wild != *str) {
            return 0;
        }
        ++wild;
        ++str;
    }

    // Backtracking points: the pattern after the last star and the text
    // position that star will swallow up to next. Set before first use, as the
    // loop is only entered at a star.
    const char* afterStar = wild;
    const char* retry = str;
    while (*str != '\0') {
        if (*wild == '*') {
            if (*++wild == '\0') {
                return 1;
            }
            afterStar = wild;
            retry = str + 1;
        } else if (*wild == '?' || *wild == *str) {
            ++wild;
            ++str;
        } else {
            // The latest star takes one more character and the rest is tried again. Pattern "*bc"
            // on "bbc" matches the first b, fails on the second, restarts there and then matches
            // to the end.
            wild = afterStar;
            str = retry++;
        }
    }

    // With the text used up, leftover stars match nothing, while any other leftover pattern
    // character fails the match.
    while (*wild == '*') {
        ++wild;
    }
    return *wild == '\0' ? 1 : 0;
}

bool stringCompare_CaseInsensitive(const std::string& lhs, const std::string& rhs)
{
    const std::size_t n = std::min(lhs.size(), rhs.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int l = lowerByte(lhs[i]);
        const int r = lowerByte(rhs[i]);
        if (l != r) {
            return l < r;
        }
    }
    // Equal up to the shorter length, so the shorter sorts first; strings differing only in case
    // are equivalent, which keeps this a strict ordering for sorted containers.
    return lhs.size() < rhs.size();
}

bool areStringsIdentical_CaseInsensitive(const std::string& a, const std::string& b, int maxLength)
{
    if (maxLength <= 0) {
        return false;
    }
    // Only the common length is compared, so "Dev" and "device" count as identical; an empty
    // string matches nothing, not even another empty one.
    const std::size_t n = std::min({static_cast<std::size_t>(maxLength), a.size(), b.size()});
    if (n == 0) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (lowerByte(a[i]) != lowerByte(b[i])) {
            return false;
        }
    }
    return true;
}

std::string toLower(const std::string& str)
{
    return boost::algorithm::to_lower_copy(str, std::locale());
}

std::string toUpper(const std::string& str)
{
    return boost::algorithm::to_upper_copy(str, std::locale());
}

void tokenize(const std::string& str, std::vector<std::string>& tokens, const std::string& delimiters)
{
    // Runs of delimiters are skipped as one, so ",a,,b" split at commas adds a and b with no empty
    // tokens. Earlier contents of tokens are kept.
    std::string::size_type begin = str.find_first_not_of(delimiters, 0);
    while (begin != std::string::npos) {
        const std::string::size_type end = str.find_first_of(delimiters, begin);
        if (end == std::string::npos) {
            tokens.push_back(str.substr(begin));
            return;
        }
        tokens.push_back(str.substr(begin, end - begin));
        begin = str.find_first_not_of(delimiters, end);
    }
}

int strToInt(const std::string& str)
{
    std::istringstream is(str);
    int value = 0;
    // A failed extraction stores 0 (or the limit on overflow), as wanted.
    is >> value;
    return value;
}

bool endsWith(const std::string& str, const std::string& suffix)
{
    // The size test must come first, since the subtraction would wrap for a suffix longer than the
    // string.
    return suffix.size() <= str.size() && str.compare(str.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWith(const std::string& str, const std::string& prefix)
{
    return prefix.size() <= str.size() && str.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& str, const std::string& part)
{
    return str.find(part) != std::string::npos;
}

bool isPrintableAscii(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
}

bool isPrintableAscii(const std::string& str)
{
    return std::all_of(str.begin(), str.end(), [](char c) { return isPrintableAscii(c); });
}

void eraseLastCharacter(std::string& str)
{
    if (!str.empty()) {
        str.pop_back();
    }
}

bool isTerminated(const std::string& str)
{
    return !str.empty() && str.back() == '\0';
}

void eraseTermination(std::string& str)
{
    if (isTerminated(str)) {
        str.pop_back();
    }
}

std::string toASCII(const std::string& str)
{
    std::string result(str);
    for (char& c : result) {
        // Clears the top bit instead of dropping the byte, so the length stays and 0xE9 becomes
        // 0x69, the letter i.
        c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    }
    return result;
}

std::string doubleToString(double value, int digitsAfterPoint)
{
    // A double has at most 1074 significant digits after the point. Further
    // digits are zeros and are appended here: the stream would otherwise
    // format the whole width in a stack buffer.
    constexpr int kExactFractionDigits = 1074;
    std::ostringstream os;
    os << std::fixed << std::setprecision(std::min(digitsAfterPoint, kExactFractionDigits)) << value;
    std::string s = os.str();
    // Infinities and NaN print as words with no digits to extend, so they get no zeros.
    if (digitsAfterPoint > kExactFractionDigits && std::isfinite(value)) {
        s.append(static_cast<std::size_t>(digitsAfterPoint - kExactFractionDigits), '0');
    }
    return s;
}

std::string doubleToString(double value, UINT32 digitsBeforePoint, UINT32 digitsAfterPoint)
{
    // The limit keeps a large unsigned count from turning negative in the int parameter.
    std::string s = doubleToString(value, static_cast<int>(std::min<UINT32>(digitsAfterPoint, INT_MAX)));
    const std::string::size_type point = s.find('.');
    if (point != std::string::npos && point < digitsBeforePoint) {
        s.insert(0, digitsBeforePoint - point, ' ');
    }
    // For 3.14159 with 4 and 2 the text is "3.14", gets three leading spaces and already fills the
    // width of 7. Text without a point gets no indent and is filled on the right.
    const std::size_t width = std::size_t{digitsBeforePoint} + digitsAfterPoint + 1;
    if (s.size() < width) {
        s.append(width - s.size(), ' ');
    }
    return s;
}

bool ftruncate(const std::string& path, INT64 length)
{
    int error = 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_LARGEFILE);
    if (fd < 0) {
        error = errno;
    } else {
        if (::ftruncate64(fd, length) != 0) {
            // Saved before the close, which may overwrite errno.
            error = errno;
        }
        ::close(fd);
    }
    if (error != 0) {
        VARD_TRACE(TLError) << "Error at ftruncate(\"" << path
                            << "\"): " << std::system_category().message(error) << std::endl;
        return false;
    }
    return true;
}

} // namespace vard::research
