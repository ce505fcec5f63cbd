/*
 * Checks how a parameter's description text is split into a list of label and value pairs and the
 * remaining tool tip. Each row of a table gives a description, the keyword that opens the list and
 * the expected result. One parameterised test runs parseValueListHint on every row, so a new case
 * needs only a new row.
 */
#include "dialogs/ValueListHint.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

struct HintCase {
    const char* what;
    std::string description;
    std::string keyword;
    std::vector<std::pair<std::string, std::string>> entries; // label, value
    std::string toolTip;
};

class ValueListHintTest : public ::testing::TestWithParam<HintCase>
{
};

TEST_P(ValueListHintTest, ParsesEntriesAndToolTip)
{
    const HintCase& c = GetParam();
    const ValueListHint hint = parseValueListHint(c.description, c.keyword);
    // Copied into pairs, which gtest can compare as a whole and print; the order of the entries
    // counts too.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& e : hint.entries) {
        entries.emplace_back(e.label, e.value);
    }
    EXPECT_EQ(entries, c.entries) << c.what;
    EXPECT_EQ(hint.toolTip, c.toolTip) << c.what;
}

// An entry needs both a label and a value: "a", "b=" and "c" all drop out. In "label=value=rest"
// the part after the second sign is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueListHintTest,
    ::testing::Values(
        HintCase{"frequencies", "Scan frequency. choose[12.5Hz=12.5Hz|25.0Hz=25Hz|50.0Hz=50Hz]", "choose[",
                 {{"12.5Hz", "12.5Hz"}, {"25.0Hz", "25Hz"}, {"50.0Hz", "50Hz"}}, "Scan frequency."},
        HintCase{"check list", "Set checkmark to enable output of sensor infos with each scan. check[ETH-SensorInfos=0x0001]",
                 "check[", {{"ETH-SensorInfos", "0x0001"}},
                 "Set checkmark to enable output of sensor infos with each scan."},
        HintCase{"empty list", "Nothing. choose[]", "choose[", {}, "Nothing."},
        HintCase{"all skipped", "x choose[a|b=|c]", "choose[", {}, "x"},
        HintCase{"first without =", "Mode choose[first|second=2]", "choose[", {{"second", "2"}}, "Mode"},
        HintCase{"two = signs", "choose[label=value=rest]", "choose[", {{"label", "value"}}, ""},
        HintCase{"earlier bracket", "Range [m] choose[a=1|b=2]", "choose[", {}, "Range [ a=1|b=2"},
        HintCase{"no closing bracket", "Bits check[a=0x1|b=0x2", "check[", {{"a", "0x1"}, {"b", "0x2"}}, "Bits"},
        HintCase{"nested bracket ends the list", "x choose[a=1[b=2]", "choose[", {{"a", "1"}}, "x [b=2"},
        HintCase{"no list", "plain text", "choose[", {}, "plain text"}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores here, so "two = signs" becomes
        // "two___signs"; names must stay unique after this.
        std::string name = info.param.what;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });

} // namespace
