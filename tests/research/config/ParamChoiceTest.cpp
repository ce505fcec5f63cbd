/*
 * Checks a parameter that maps a word from a fixed list to its position in that list, stored in a
 * bound int. Text goes in through set and comes out of get as a word, while the tests watch the
 * index in between, including indexes that match no word.
 */
#include "research/config/ParamChoice.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

TEST(ParamChoiceTest, ReadsOneOfItsWords)
{
    struct Case
    {
        std::string text;
        bool ok;
        int index;
    };
    const std::vector<Case> cases = {
        {"high", true, 2}, {"\"low\"", true, 1}, {"  off", true, 0}, {"High", false, -1},
        {"medium", false, -1}, {"", false, -1},  {"\"low", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int index = 0;
        // Two spaces and a tab separate the words here, yet they still count as three: off is 0,
        // low is 1, high is 2.
        ParamChoice param(0u, "Mode", index, "off  low\thigh");
        TraceCapture trace;
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_EQ(index, c.index);
        // Given is expected even after a refused word, which also leaves the index at -1 and so
        // fails validation.
        EXPECT_TRUE(param.isGiven());
        EXPECT_EQ(param.validate(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(trace.contains("for parameter 'Mode'. Valid choices are: off, low, high")) << trace.text();
        }
    }
    int index = 0;
    ParamChoice param(0u, "Mode", index, "off low high");
    TraceCapture trace;
    param.set("medium");
    EXPECT_TRUE(trace.contains("Error\tInvalid choice 'medium' for parameter 'Mode'. Valid choices are: off, low, high"));
}

TEST(ParamChoiceTest, WritesTheChosenWord)
{
    int index = 1;
    ParamChoice param(index, "off low high");
    EXPECT_EQ(param.get(), "low");
    EXPECT_EQ(param.currentChoice(), "low");
    ASSERT_TRUE(param.set(param.get()));
    EXPECT_EQ(index, 1);
    // Writing the variable directly bypasses set; 5 lies past the three words.
    index = 5;
    EXPECT_EQ(param.get(), "???");
    index = -1;
    EXPECT_EQ(param.currentChoice(), ParamChoice::m_invalidChoice);
}

TEST(ParamChoiceTest, DefaultLeavesItGiven)
{
    int index = 0;
    // A default counts as given for this kind.
    ParamChoice param("Mode", index, "off low high", "", "high");
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(param.isGiven());
    EXPECT_TRUE(param.isOptional());
    TraceCapture trace;
    EXPECT_THROW(ParamChoice("Mode", index, "off low high", "", "max"), std::runtime_error);
}

} // namespace
