/*
 * Checks how a bool parameter turns text into the variable it is bound to, and how it writes that
 * variable back. The tests bind a parameter to a local variable and look at the variable itself,
 * so a parse is judged by the stored value as well as by the result of set, the given flag and the
 * traced error.
 */
#include "research/config/ParamBool.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

TEST(ParamBoolTest, ReadsTrueAndFalseOnly)
{
    struct Case
    {
        std::string text;
        bool before;
        bool ok;
        bool after;
    };
    // A wrong word leaves false (as the stream's boolean reader does); no
    // word at all leaves the value.
    const std::vector<Case> cases = {
        {"true", false, true, true},    {"false", true, true, false},  {"  true", false, true, true},
        {"True", true, false, false},   {"1", true, false, false},     {"TRUE", true, false, false},
        {"truex", true, false, false},  {"", true, false, true},       {"   ", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        bool value = c.before;
        ParamBool param("B", value, "", "");
        TraceCapture trace;
        // For "1" the variable drops from true to false although set fails, and the parameter
        // stays not given; for "" it keeps true.
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_EQ(value, c.after);
        EXPECT_EQ(param.isGiven(), c.ok);
        EXPECT_EQ(trace.contains("Error\tCannot parse value for bool parameter 'B'"), !c.ok) << trace.text();
    }
}

TEST(ParamBoolTest, WritesItsValueAndReadsItBack)
{
    for (const bool v : {true, false}) {
        bool value = v;
        ParamBool param(value);
        const std::string text = param.get();
        EXPECT_EQ(text, v ? "true" : "false");
        // Flipping the variable first matters: a set that stored nothing would otherwise pass.
        value = !v;
        ASSERT_TRUE(param.set(text));
        EXPECT_EQ(value, v);
    }
}

TEST(ParamBoolTest, UnreadableDefaultThrows)
{
    bool value = false;
    TraceCapture trace;
    try {
        // The default is parsed in the constructor, so a throw there skips FAIL.
        ParamBool param("Flag", value, "", "yes");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parameter \"Flag\" could not correctly parse the given default value \"yes\" - "
                               "please fix the default value!");
    }
}

} // namespace
