/*
 * Pins down the binary body of SerializableFactoryInfo, a library revision plus a table of names
 * keyed by data type. Bodies are spelled as hex and passed through streamBody for writing and
 * streamRead for reading, while the pointer and one-argument readers are called directly. The
 * tests also fix what the object holds after a failed read, which differs with the kind of failure
 * and the reader used.
 */
#include "research/recording/SerializableFactoryInfo.hpp"

#include "research/runtime/Trace.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// Length byte 05 and "42325", entry count 00 01, identifier 22 09, then length byte 15 (21
// characters) and the name. That makes 6 + 2 + 2 + 1 + 21 = 32 bytes, the serialized size expected
// below.
const std::string kScanInfoHex = "05 34 32 33 32 35 00 01 22 09 15 " +
                                 toHex(std::string("DataTypeScanPointList"));

TEST(SerializableFactoryInfoTest, GoldenBodies)
{
    SerializableFactoryInfo info;
    // The revision's length is stored in one byte, so a longer text is cut to 255 characters, here
    // and in the setter.
    EXPECT_EQ(info.getLibraryRevision(), std::string(getLibraryRevision()).substr(0, 255));
    info.setLibraryRevision("");
    EXPECT_EQ(toHex(streamBody(info)), "00 00 00");
    EXPECT_EQ(info.getDataType(), DataTypeSerializableFactoryInfo);

    info.setLibraryRevision("42325");
    info.getNames()[0x2209] = "DataTypeScanPointList";
    EXPECT_EQ(info.getSerializedSize(), 32u);
    EXPECT_EQ(toHex(streamBody(info)), kScanInfoHex);

    info.setLibraryRevision(std::string(300, 'r'));
    EXPECT_EQ(info.getLibraryRevision().size(), 255u);
}

TEST(SerializableFactoryInfoTest, ReadKeepsForeignNames)
{
    // Names as another revision wrote them, in ascending order.
    const auto body = fromHex("03 61 62 63 00 03 00 00 01 55 22 09 02 53 50 68 10 00");
    SerializableFactoryInfo info;
    // This entry must vanish: a successful read replaces the table instead of merging into it.
    info.getNames()[0x1234] = "gone";
    ASSERT_TRUE(streamRead(info, body, DataTypeSerializableFactoryInfo));
    EXPECT_EQ(info.getLibraryRevision(), "abc");
    EXPECT_EQ(info.getKeys(), (std::vector<UINT16>{0x0000, 0x2209, 0x6810}));
    EXPECT_EQ(info.getNames().at(0x2209), "SP");
    EXPECT_EQ(info.getNames().at(0x6810), "");
    EXPECT_EQ(streamBody(info), body);

    const SerializableFactoryInfo copy(info);
    EXPECT_EQ(copy.getNames(), info.getNames());
    EXPECT_EQ(copy.getLibraryRevision(), "abc");
}

TEST(SerializableFactoryInfoTest, RepeatedIdentifierFailsTheRead)
{
    // Two entries share identifier 0x2209, first named "A", then "B".
    const auto body = fromHex("00 00 02 22 09 01 41 22 09 01 42");
    SerializableFactoryInfo info;
    TraceCapture trace;
    EXPECT_FALSE(streamRead(info, body, DataTypeSerializableFactoryInfo));
    EXPECT_TRUE(trace.contains("repeats a data type"));
    const UINT8* p = body.data();
    // The stream reader reports the repeat as a failed read with a trace line, whereas the pointer
    // reader throws.
    EXPECT_THROW(info.read(p, UmboDataHeader(0, UINT32(body.size()), 0, DataTypeSerializableFactoryInfo)),
                 exception::FormatException);
    EXPECT_EQ(info.getNames().at(0x2209), "B"); // the name read last
}

TEST(SerializableFactoryInfoTest, BodiesThatRunOutAreRefused)
{
    TraceCapture trace;
    // The bodies end inside the revision (5 characters announced, 2 present), inside the table
    // (65535 entries announced, 2 bytes left) and inside a name (16 announced, 2 present).
    for (const char* hexBody : {"05 34 32", "00 FF FF 00 00", "00 00 01 22 09 10 41 42"}) {
        SerializableFactoryInfo info;
        info.getNames()[1] = "kept";
        EXPECT_FALSE(streamRead(info, fromHex(hexBody), DataTypeSerializableFactoryInfo)) << hexBody;
        // Unlike after a repeated identifier, the earlier names survive here.
        EXPECT_EQ(info.getNames().at(1), "kept") << hexBody;
    }
}

TEST(SerializableFactoryInfoTest, OneArgumentStreamReader)
{
    const auto body = fromHex(kScanInfoHex);
    SerializableFactoryInfo info;
    std::istringstream whole(std::string(body.begin(), body.end()));
    // No header is passed, so the reader finds the end of the body from the counts and lengths
    // within it.
    info.read(whole);
    EXPECT_FALSE(whole.fail());
    EXPECT_EQ(info.getKeys(), (std::vector<UINT16>{0x2209}));
    EXPECT_EQ(info.getLibraryRevision(), "42325");

    // Two entries announced, the stream ends inside the second.
    const auto cut = fromHex("00 00 02 00 01 01 41 00 02 05 42");
    std::istringstream part(std::string(cut.begin(), cut.end()));
    SerializableFactoryInfo partial;
    partial.read(part);
    EXPECT_TRUE(part.fail());
    // The first entry was complete and stays in the table; the second announced five characters
    // but had one, so it is not added.
    EXPECT_EQ(partial.getKeys(), (std::vector<UINT16>{1}));
    EXPECT_EQ(partial.getNames().at(1), "A");
}

} // namespace
