/*
 * Checks that a text message is stored as its characters plus one zero byte, with its length taken
 * from the header or an argument and not from the first zero. Each sample text is written through
 * a pointer and a stream, and its expected bytes are read back both ways into objects that already
 * hold another text. Further cases feed bodies that end differently, and check that the Text and
 * Msg accessors work on the same content.
 */
#include "research/messages/ApplicationOutputText.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Four spare bytes of 0xEE take up a small overrun. The result is cut where the pointer stopped,
// not at the announced size, so surplus bytes would also show in the caller's comparison.
std::vector<UINT8> pointerBody(const ApplicationOutputText& text)
{
    std::vector<UINT8> bytes(text.getSerializedSize() + 4, 0xEE);
    UINT8* p = bytes.data();
    text.write(p);
    EXPECT_EQ(p - bytes.data(), static_cast<std::ptrdiff_t>(text.getSerializedSize()));
    bytes.resize(static_cast<std::size_t>(p - bytes.data()));
    return bytes;
}

TEST(ApplicationOutputTextTest, BodiesWrittenAndRead)
{
    struct Case
    {
        std::string text;
        std::string hexBody;
    };
    // The third text needs its explicit length 3, as a plain literal would end at the inner zero.
    // That zero is content: only the last of the four bytes is dropped on reading.
    const Case cases[] = {
        {"abc", "61 62 63 00"},
        {"", "00"},
        {std::string("a\0b", 3), "61 00 62 00"},
    };
    for (const Case& c : cases) {
        const ApplicationOutputText text(c.text);
        EXPECT_EQ(text.getDataType(), DataTypeApplicationOutputText);
        EXPECT_EQ(text.getSerializedSize(), c.text.size() + 1);
        EXPECT_EQ(text.getSerializedSizeMsg(), c.text.size() + 1);
        EXPECT_EQ(text.getTotalObjectSize(), c.text.size() + 8);
        EXPECT_EQ(toHex(pointerBody(text)), toHex(fromHex(c.hexBody)));

        std::ostringstream os;
        text.write(os);
        EXPECT_EQ(toHex(os.str()), toHex(fromHex(c.hexBody)));

        const std::vector<UINT8> body = fromHex(c.hexBody);
        ApplicationOutputText read("old");
        const UINT8* p = body.data();
        read.read(p, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, DataTypeApplicationOutputText));
        EXPECT_EQ(p, body.data() + body.size());
        EXPECT_EQ(read.getText(), c.text);
        EXPECT_EQ(read.size(), c.text.size());

        ApplicationOutputText streamed("old");
        std::istringstream is(std::string(body.begin(), body.end()));
        streamed.read(is, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, DataTypeApplicationOutputText));
        EXPECT_FALSE(is.fail());
        EXPECT_EQ(streamed, text);
    }
}

TEST(ApplicationOutputTextTest, BodiesFromOtherWriters)
{
    // No final zero byte: every byte is text.
    const std::vector<UINT8> noZero = fromHex("78 79 7A");
    ApplicationOutputText text;
    const UINT8* p = noZero.data();
    text.read(p, UmboDataHeader(0, 3, 0, DataTypeApplicationOutputText));
    EXPECT_EQ(text.getText(), "xyz");
    EXPECT_EQ(p, noZero.data() + 3);

    // An empty body gives an empty text and leaves the pointer.
    text.setText("left over");
    const UINT8* q = noZero.data();
    text.read(q, UmboDataHeader(0, 0, 0, DataTypeApplicationOutputText));
    EXPECT_EQ(text.getText(), "");
    EXPECT_EQ(q, noZero.data());

    // readMsg drops only one final zero byte.
    const std::vector<UINT8> twoZeros = fromHex("41 00 00");
    const UINT8* r = twoZeros.data();
    text.readMsg(r, 3);
    EXPECT_EQ(text.getMsg(), std::string("A\0", 2));
    EXPECT_EQ(r, twoZeros.data() + 3);
}

TEST(ApplicationOutputTextTest, Accessors)
{
    ApplicationOutputText text;
    EXPECT_EQ(text.size(), 0u);
    EXPECT_EQ(&text.setText("one"), &text);
    EXPECT_EQ(text.getMsg(), "one");
    text.setMsg("two");
    EXPECT_EQ(text.getText(), "two");
    const char raw[] = "three four";
    // Takes 5 of the 10 characters; the sixth is a blank, so no zero byte marks the end.
    text.setMsg(raw, 5);
    EXPECT_EQ(text.getText(), "three");
    std::ostringstream os;
    os << text;
    EXPECT_EQ(os.str(), "three");

    UINT8 buffer[8];
    UINT8* p = buffer;
    text.writeMsg(p);
    // "three" takes 5 bytes and the final zero a sixth, at index 5.
    EXPECT_EQ(p, buffer + 6);
    EXPECT_EQ(buffer[5], 0);
}

} // namespace
