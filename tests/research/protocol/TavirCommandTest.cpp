/*
 * Checks the conversions between command codes and their two-letter texts, and the lookup of the
 * answer that belongs to a request. One table of expected values drives the main test, and the
 * others cover inputs outside it. Failures show in two ways, a fallback result (TAVIR_NONE or the
 * text ERROR) and lines in the trace, so a fresh or cleared TraceCapture stands in front of each
 * count of lines.
 */
#include "research/protocol/TavirCommand.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vard::research;
using namespace vard::research::devices;

namespace {

struct TavirCodeRow {
    int value;
    const char* text;   // nullptr: no text
    int answer;         // 0: none
};

const std::vector<TavirCodeRow>& tavirCodeTable()
{
    // Code 12 is the odd one: it is the answer to both SI and SN, yet has no text, so converting
    // it gives ERROR.
    static const std::vector<TavirCodeRow> rows = {
        {1, "RI", 7},   {2, "WI", 8},   {3, "MI", 9},   {4, "AI", 10},  {5, "EI", 11},  {6, "SI", 12},
        {7, "RA", 0},   {8, "WA", 0},   {9, "MA", 0},   {10, "AA", 0},  {11, "EA", 0},  {12, nullptr, 0},
        {20, "RN", 7},  {21, "AN", 10}, {22, "SN", 12}, {23, "MN", 9},  {24, "WN", 8},  {25, "EN", 11},
        {50, "FA", 0},
    };
    return rows;
}

TEST(TavirCommandTest, CodesTextsAndAnswersFollowTheTable)
{
    for (const auto& row : tavirCodeTable()) {
        const auto command = static_cast<TavirCommand>(row.value);
        testsupport::TraceCapture trace;
        if (row.text != nullptr) {
            EXPECT_EQ(TavirCommandToString(command), row.text);
            EXPECT_EQ(stringToTavirCommand(row.text), command);
        } else {
            EXPECT_EQ(TavirCommandToString(command), "ERROR");
        }
        // Drops the line that the text conversion of code 12 has just written, so that only the
        // lookup is counted.
        trace.clear();
        EXPECT_EQ(static_cast<int>(getAnswerToTavirCommand(command)), row.answer) << row.value;
        // A code without an answer: the lookup's line, and before it the
        // unknown-command line when the code has no text either.
        const std::size_t expectedLines = row.answer != 0 ? 0 : (row.text != nullptr ? 1 : 2);
        EXPECT_EQ(trace.lines().size(), expectedLines) << row.value;
    }
}

TEST(TavirCommandTest, ByIndexAndByNameRequestsShareTheirAnswers)
{
    const std::pair<TavirCommand, TavirCommand> pairs[] = {
        {TAVIR_RI, TAVIR_RN}, {TAVIR_WI, TAVIR_WN}, {TAVIR_MI, TAVIR_MN}, {TAVIR_EI, TAVIR_EN},
        {TAVIR_SI, TAVIR_SN}, {TAVIR_AI, TAVIR_AN}};
    for (const auto& [byIndex, byName] : pairs) {
        EXPECT_EQ(getAnswerToTavirCommand(byIndex), getAnswerToTavirCommand(byName)) << byIndex;
    }
}

TEST(TavirCommandTest, UnknownTextsGiveOneErrorLineEach)
{
    // The match is exact: lower case, a leading s or a trailing blank is enough to fail, and ERROR
    // does not convert back.
    for (const char* text : {"rn", "sRN", "RN ", "SA", "", "R", "ERROR"}) {
        testsupport::TraceCapture trace;
        EXPECT_EQ(stringToTavirCommand(text), TAVIR_NONE) << text;
        EXPECT_EQ(trace.lines(), std::vector<std::string>{std::string("Error\tTrying to resolve an unknown command: ") + text})
            << text;
    }
}

TEST(TavirCommandTest, UnknownValuesGiveOneErrorLineEach)
{
    // Mostly the values next to the used ranges 1 to 11, 20 to 25 and 50, where a wrong bound
    // would show.
    for (int value : {0, 12, 13, 19, 26, 49, 51, 65535}) {
        testsupport::TraceCapture trace;
        EXPECT_EQ(TavirCommandToString(static_cast<TavirCommand>(value)), "ERROR");
        EXPECT_EQ(trace.lines(),
                  std::vector<std::string>{"Error\tTrying to resolve an unknown command: " + std::to_string(value)});
    }
}

TEST(TavirCommandTest, AnswerLookupFailuresNameTheCommand)
{
    {
        testsupport::TraceCapture trace;
        EXPECT_EQ(getAnswerToTavirCommand(TAVIR_RA), TAVIR_NONE);
        EXPECT_EQ(trace.lines(), std::vector<std::string>{
                                     "Error\tAnswer Lookup for cmd: RA (7) not yet implemented or not unique!"});
    }
    {
        testsupport::TraceCapture trace;
        EXPECT_EQ(getAnswerToTavirCommand(static_cast<TavirCommand>(0)), TAVIR_NONE);
        // Two lines, because the lookup converts the command to text for its own message and that
        // conversion fails first.
        EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                     "Error\tTrying to resolve an unknown command: 0",
                                     "Error\tAnswer Lookup for cmd: ERROR (0) not yet implemented or not unique!"}));
    }
    EXPECT_EQ(getAnswerToTavirCommand(TAVIR_MN), TAVIR_MA);
    EXPECT_EQ(getAnswerToTavirCommand(TAVIR_SN), TAVIR_SA);
}

TEST(TavirCommandTest, TraceLinesCarryTheFileName)
{
    testsupport::TraceCapture trace(TLDebug, TraceFieldFile | TraceFieldLevel);
    stringToTavirCommand("xx");
    EXPECT_TRUE(trace.contains("TavirCommand")) << trace.text();
}

} // namespace
