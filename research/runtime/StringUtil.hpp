// Byte-string helpers (matching, comparing, splitting, number text) and file
// truncation. Strings are plain bytes; nothing here knows about UTF-8.
#pragma once

#include "research/runtime/Types.hpp"

#include <iterator>
#include <string>
#include <vector>

namespace vard::research {

// 1 when the whole text matches the whole pattern ("*" any run of bytes, "?"
// one byte), else 0. Case-sensitive; a null pointer counts as an empty string.
int wildcmp(const char* pattern, const char* text);

// Less-than ignoring case; a proper prefix sorts first.
bool stringCompare_CaseInsensitive(const std::string& lhs, const std::string& rhs);
// Compares the first min(maxLength, a.size(), b.size()) bytes ignoring case;
// false when that count is not positive. A prefix therefore counts as equal.
bool areStringsIdentical_CaseInsensitive(const std::string& a, const std::string& b, int maxLength);

// Case mapping in the program's global locale.
std::string toLower(const std::string& str);
std::string toUpper(const std::string& str);

// Appends every non-empty run of bytes not in `delimiters`; `tokens` is not cleared.
void tokenize(const std::string& str, std::vector<std::string>& tokens, const std::string& delimiters);

// The int at the start of the text as an input stream reads it; 0 when there is none.
int strToInt(const std::string& str);

bool endsWith(const std::string& str, const std::string& suffix);
bool startsWith(const std::string& str, const std::string& prefix);
bool contains(const std::string& str, const std::string& part);

// 0x20 to 0x7E.
bool isPrintableAscii(char c);
bool isPrintableAscii(const std::string& str);

void eraseLastCharacter(std::string& str);
// Whether the string carries a NUL terminator as its last byte.
bool isTerminated(const std::string& str);
void eraseTermination(std::string& str);

// Every byte reduced to its low 7 bits.
std::string toASCII(const std::string& str);

// Fixed-point text with exactly `digitsAfterPoint` digits after the point.
std::string doubleToString(double value, int digitsAfterPoint);
// As above, with blanks in front so that the point sits after
// `digitsBeforePoint` characters (the sign counts), and blanks behind up to
// digitsBeforePoint + digitsAfterPoint + 1 characters, so columns line up.
std::string doubleToString(double value, UINT32 digitsBeforePoint, UINT32 digitsAfterPoint);

namespace algorithm {
namespace detail {
// Copies what a container holds besides its elements; specialise for
// containers that carry such data.
template <class Container>
void copyRemainingDataFields(const Container& /*in*/, Container& /*out*/)
{
}
} // namespace detail

// A container of the same type holding f of each element, in order.
template <class Container, class Function>
Container transform(const Container& in, Function f)
{
    Container result;
    auto out = std::inserter(result, result.end());
    for (const auto& element : in) {
        *out = f(element);
        ++out;
    }
    detail::copyRemainingDataFields(in, result);
    return result;
}
} // namespace algorithm

// Sets the size of an existing file (a larger size appends zero bytes). On
// failure writes an Error trace line with the system's reason and returns false.
bool ftruncate(const std::string& path, INT64 length);

} // namespace vard::research
