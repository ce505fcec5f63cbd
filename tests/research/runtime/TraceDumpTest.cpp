// Memory blocks in trace lines: the kinds, the cuts, the automatic choice,
// the escapes, and a line that is not printed, which reads nothing.
#include "research/runtime/TraceDump.hpp"

#include "research/runtime/Trace.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

using namespace vard::research;

TEST(TraceDumpTest, MemoryDumpsInTheirKinds)
{
    // Lines without their prefix fields.
    testsupport::TraceCapture trace(TLNote, 0);
    const UINT8 bytes[] = {0x00, 0xAB, 0x0F, 0x7F, 0x10};
    const char text[] = "ab\tc\x01z\xFF";
    const char* none = nullptr;
    struct Case {
        const char* name;
        DumpParameters dump;
        const char* expected;
    };
    const Case cases[] = {
        {"hex", hexDump(bytes, 5, 0, false), " 00 AB 0F 7F 10"},
        {"hex with heading", hexDump(bytes, 5, 0, true), "Hex dump: 00 AB 0F 7F 10"},
        // maxChars / 3 bytes: 7 / 3 = 2.
        {"hex cut", hexDump(bytes, 5, 7, false), " 00 AB ..."},
        {"hex exactly fitting", hexDump(bytes, 5, 15, false), " 00 AB 0F 7F 10"},
        {"text", DumpParameters(DumpType::Text, text, 7, 0), "Text dump: \"ab\\tc\\001z\\377\""},
        {"text cut", DumpParameters(DumpType::Text, text, 7, 3), "Text dump: \"ab\\t ...\""},
        {"auto text (white space counts)", DumpParameters(DumpType::Auto, "a b\nc", 5, 0),
         "Text dump: \"a b\\nc\""},
        {"auto hex", DumpParameters(DumpType::Auto, bytes, 3, 0), "Hex dump: 00 AB 0F"},
        // Only the first eight bytes decide.
        {"auto text, binary later", DumpParameters(DumpType::Auto, "abcdefgh\x02", 9, 0),
         "Text dump: \"abcdefgh\\002\""},
        {"null data", hexDump(none, 4, 0, true), ""},
        {"empty block", hexDump(bytes, 0, 0, true), "Hex dump:"},
    };
    for (const Case& c : cases) {
        trace.clear();
        TraceBuf(TLError, "x/dump.cpp", 1) << "[" << c.dump << "]" << std::endl;
        EXPECT_EQ(trace.text(), std::string("[") + c.expected + "]\n") << c.name;
    }
    // A line that is not printed reads nothing of the block.
    trace.clear();
    TraceBuf(TLDebug, "x/dump.cpp", 1) << hexDump(bytes, 1000000, 0, true) << std::endl;
    EXPECT_EQ(trace.text(), "");

    const std::pair<char, const char*> escapes[] = {{'\t', "\\t"},   {'\n', "\\n"},   {'\v', "\\v"},
                                                    {'\f', "\\f"},   {'\r', "\\r"},   {'\0', "\\000"},
                                                    {'\x1b', "\\033"}, {'\x80', "\\200"}};
    for (const auto& [c, escaped] : escapes) {
        EXPECT_EQ(convertChar(c), escaped) << static_cast<int>(static_cast<unsigned char>(c));
    }
}
