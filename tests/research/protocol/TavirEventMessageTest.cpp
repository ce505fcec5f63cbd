/*
 * Checks how a telegram frame in either encoding is split into command code, message type, index,
 * name and payload, and what the accessors return when the frame is too short to hold them. A
 * table of frames from TelegramBuilder goes through one loop that compares each accessor with the
 * expected value. The remaining tests cover empty, truncated and null input, the answer object's
 * own copy of its bytes, and the wrapping of angles. No test opens a connection.
 */
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirBase.hpp"
#include "research/protocol/TavirEventMessage.hpp"

#include "support/TelegramBuilder.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace vard::research;
using testsupport::Bytes;
using testsupport::TelegramBuilder;

namespace {

// One row of the table: a frame, the protocol it is read with, and the value expected from each
// accessor. An index of -1 means that the telegram carries no index, and an empty name means that
// none is reported.
struct EventMessageCase {
    const char* label;
    Bytes frame;
    TavirBase::TavirProtocol protocol;
    std::string command;
    INT32 encodingType;
    INT32 messageType;
    INT32 index;
    std::string name;
    std::string text;
};

} // namespace

TEST(TavirEventMessageTest, AccessorsOfTelegramsInBothEncodings)
{
    // Encoding type 1 marks access by index and 0 stands for the rest. In the first row the u16
    // 0x0102 is expected back as 1 * 256 + 2 = 258. Names are reported for MaVo-B only: the MaVo-A
    // row with LFErec expects an empty name, although its text holds one. Codes outside the known
    // message types, such as EA, AN, FA and AI, give type 0.
    const EventMessageCase cases[] = {
        {"B SI by index", TelegramBuilder("SI").u16(0x0102).hex("0A0B").mavoB(), TavirBase::MaVo_B, "SI", 1, 1, 258,
         "", "(Frame is in MaVo-B format and cannot be converted yet!)"},
        {"B SN by name", TelegramBuilder("SN").blank().text("LFErec").blank().hex("01").mavoB(), TavirBase::MaVo_B,
         "SN", 0, 1, -1, "LFErec", "(Frame is in MaVo-B format and cannot be converted yet!)"},
        {"B name without blank", TelegramBuilder("SN").blank().text("LMDscandata").mavoB(), TavirBase::MaVo_B, "SN", 0,
         1, -1, "LMDscandata", "(Frame is in MaVo-B format and cannot be converted yet!)"},
        {"A SN by name", TelegramBuilder("SN LFErec 1 2").mavoA(), TavirBase::MaVo_A, "SN", 0, 1, -1, "",
         "sSN LFErec 1 2"},
        {"A RA", TelegramBuilder("RA LMPscancfg 1").mavoA(), TavirBase::MaVo_A, "RA", 0, 2, -1, "", "sRA LMPscancfg 1"},
        {"A WA", TelegramBuilder("WA x").mavoA(), TavirBase::MaVo_A, "WA", 0, 3, -1, "", "sWA x"},
        {"A MA", TelegramBuilder("MA m").mavoA(), TavirBase::MaVo_A, "MA", 0, 4, -1, "", "sMA m"},
        {"A AA", TelegramBuilder("AA m").mavoA(), TavirBase::MaVo_A, "AA", 0, 5, -1, "", "sAA m"},
        {"A SA", TelegramBuilder("SA e").mavoA(), TavirBase::MaVo_A, "SA", 0, 7, -1, "", "sSA e"},
        {"A EA is other", TelegramBuilder("EA e 1").mavoA(), TavirBase::MaVo_A, "EA", 0, 0, -1, "", "sEA e 1"},
        {"A AN is other", TelegramBuilder("AN m 0").mavoA(), TavirBase::MaVo_A, "AN", 0, 0, -1, "", "sAN m 0"},
        {"B FA is other", TelegramBuilder("FA").hex("05").mavoB(), TavirBase::MaVo_B, "FA", 0, 0, -1, "",
         "(Frame is in MaVo-B format and cannot be converted yet!)"},
        {"B AI by index", TelegramBuilder("AI").u16(7).mavoB(), TavirBase::MaVo_B, "AI", 1, 0, 7, "",
         "(Frame is in MaVo-B format and cannot be converted yet!)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The table is const, so the message gets a mutable copy, which stays alive until the end
        // of the iteration.
        Bytes frame = c.frame;
        const TavirEventMessage message(frame.data(), c.protocol, static_cast<UINT32>(frame.size()));
        EXPECT_EQ(message.getCommandString(), c.command);
        EXPECT_EQ(message.getEncodingType(), c.encodingType);
        EXPECT_EQ(message.getMessageType(), c.messageType);
        EXPECT_EQ(message.getVariableIndex(), c.index);
        EXPECT_EQ(message.getVariableName(), c.name);
        EXPECT_EQ(message.toString(), c.text);
        EXPECT_EQ(message.size(), frame.size());
        EXPECT_EQ(message.getProtocolType(), static_cast<INT32>(c.protocol));
        // MaVo-A puts one byte before and one after the payload. MaVo-B adds four start bytes,
        // four length bytes and one checksum byte, nine in all. The text "sSN LFErec 1 2" has 14
        // characters, so its MaVo-A frame has 16 bytes.
        const UINT32 overhead = c.protocol == TavirBase::MaVo_A ? 2 : 9;
        EXPECT_EQ(message.getPayLoadLength(), frame.size() - overhead);
        // This has to be an ASSERT, since the next line reads through the pointer. A failure ends
        // the whole test, so the rows after it are not checked.
        ASSERT_NE(message.getPayLoad(), nullptr);
        EXPECT_EQ(message.getPayLoad()[0], 's');
    }
}

TEST(TavirEventMessageTest, EmptyAndShortMessagesHaveNoPayload)
{
    const TavirEventMessage empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.getPayLoadLength(), 0u);
    EXPECT_EQ(empty.getPayLoad(), nullptr);
    EXPECT_EQ(empty.toString(), "");
    EXPECT_EQ(empty.getCommandString(), "");
    EXPECT_EQ(empty.getVariableIndex(), -1);
    EXPECT_EQ(empty.getProtocolType(), TavirBase::MaVo_A);

    // Shorter than the framing, or too short for a code or an index.
    UINT8 bytes[16] = {0x02, 0x02, 0x02, 0x02, 0, 0, 0, 3, 's', 'S', 'I', 0};
    // With nine framing bytes, sizes 0 to 9 leave no payload, size 10 leaves "s" and size 11
    // leaves "sS". None of them reaches a complete command code followed by an index, so the index
    // stays -1 throughout.
    for (UINT32 size = 0; size < 12; ++size) {
        SCOPED_TRACE(size);
        const TavirEventMessage b(bytes, TavirBase::MaVo_B, size);
        EXPECT_LE(b.getPayLoadLength(), size);
        EXPECT_EQ(b.getVariableIndex(), -1);
        if (size <= 9) {
            EXPECT_EQ(b.getPayLoadLength(), 0u);
            EXPECT_EQ(b.getPayLoad(), nullptr);
            EXPECT_EQ(b.toString(), "");
        }
        // The size is held at 0 or 1, below the two framing bytes of MaVo-A, so the payload length
        // must come out as 0 and not wrap around below zero.
        const TavirEventMessage a(bytes, TavirBase::MaVo_A, size < 2 ? size : 1);
        EXPECT_EQ(a.getPayLoadLength(), 0u);
        EXPECT_EQ(a.toString(), "");
    }
    // A null pointer wins over the stated size: 100 bytes are announced, yet the payload length is
    // 0.
    const TavirEventMessage null(nullptr, TavirBase::MaVo_B, 100);
    EXPECT_EQ(null.getPayLoadLength(), 0u);
    // The value 7 is neither protocol. Twelve bytes would hold a three-byte payload in MaVo-B, so
    // it is the protocol and not the size that leaves the message without one.
    const TavirEventMessage unknown(bytes, static_cast<TavirBase::TavirProtocol>(7), 12);
    EXPECT_EQ(unknown.getPayLoad(), nullptr);
    EXPECT_EQ(unknown.getCommandString(), "");
}

TEST(TavirEventMessageTest, AnswerOwnsACopyAndEmptyHasNoArray)
{
    const TavirAnswer empty(nullptr, 0);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.getBuffer(), nullptr);
    EXPECT_EQ(empty.size(), 0u);

    UINT8 data[3] = {1, 2, 3};
    const TavirAnswer answer(data, 3);
    // Changing the source after construction shows that the answer holds its own bytes: element 0
    // must still read 1.
    data[0] = 9;
    ASSERT_TRUE(answer.isValid());
    EXPECT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer.getBuffer()[0], 1);
    EXPECT_EQ(answer.getBuffer()[2], 3);
}

TEST(TavirEventMessageTest, MakeAngleValidMapsIntoHalfOpenRange)
{
    // The range is from -pi, included, to pi, excluded, so pi itself maps to -pi. For 1.5 pi a
    // full turn is taken off, which gives -0.5 pi; that check has a tolerance for rounding.
    EXPECT_DOUBLE_EQ(TavirBase::makeAngleValid(M_PI), -M_PI);
    EXPECT_NEAR(TavirBase::makeAngleValid(1.5 * M_PI), -0.5 * M_PI, 1e-12);
    EXPECT_DOUBLE_EQ(TavirBase::makeAngleValid(-M_PI), -M_PI);
    EXPECT_DOUBLE_EQ(TavirBase::makeAngleValid(0.25), 0.25);
}
