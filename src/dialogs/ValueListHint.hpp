// The value lists that parameter descriptions carry for the configuration
// editors: "choose[label=value|...]" names the values of a list box,
// "check[label=mask|...]" the hexadecimal masks of a row of check boxes.
#pragma once

#include <string>
#include <vector>

struct ValueListEntry {
    std::string label;
    std::string value;
    std::string text; // the whole entry as written, for messages
};

struct ValueListHint {
    // The entries with a value, in list order; entries without one are left out.
    std::vector<ValueListEntry> entries;
    // The description without the list, the keyword and "]", trimmed.
    std::string toolTip;
};

// The list is the text after the description's first "[" up to the next "]"
// or "[" (or the end); `keyword` ("choose[" or "check[") only matters for the
// tool tip.
ValueListHint parseValueListHint(const std::string& description, const std::string& keyword);
