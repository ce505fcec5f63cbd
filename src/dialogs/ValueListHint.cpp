/*
 * Reads the bracketed list of a parameter description into label and value pairs, then cuts the
 * list, the keyword and the closing brackets out of a copy of the description to leave the tool
 * tip.
 */
#include "dialogs/ValueListHint.hpp"

namespace {

void eraseAll(std::string& text, const std::string& what)
{
    // An empty search text is found at every position and erases nothing, so the loop below would
    // never end. parseValueListHint passes an empty list when the description has no bracket.
    if (what.empty()) {
        return;
    }
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

ValueListHint parseValueListHint(const std::string& description, const std::string& keyword)
{
    ValueListHint hint;
    std::string list;
    const std::size_t open = description.find('[');
    if (open != std::string::npos) {
        const std::size_t end = description.find_first_of("[]", open + 1);
        list = description.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
    }
    std::size_t begin = 0;
    while (open != std::string::npos) {
        const std::size_t bar = list.find('|', begin);
        const std::string entry = list.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin);
        // The value runs from the first "=" to the second one or the end: "Off=0" gives label
        // "Off" and value "0", "A=1=x" gives value "1".
        const std::size_t firstEq = entry.find('=');
        if (firstEq != std::string::npos) {
            const std::size_t secondEq = entry.find('=', firstEq + 1);
            std::string value = entry.substr(
                firstEq + 1, secondEq == std::string::npos ? std::string::npos : secondEq - firstEq - 1);
            if (!value.empty()) {
                hint.entries.push_back({entry.substr(0, firstEq), std::move(value), entry});
            }
        }
        if (bar == std::string::npos) {
            break;
        }
        begin = bar + 1;
    }
    std::string toolTip = description;
    // "Mode choose[Off=0|On=1]" shrinks to "Mode choose[]", then "Mode ]", then "Mode ", which
    // trims to "Mode".
    eraseAll(toolTip, list);
    eraseAll(toolTip, keyword);
    eraseAll(toolTip, "]");
    hint.toolTip = trimmed(toolTip);
    return hint;
}
