/*
 * Feeds built telegrams straight into the decoder, without a connection, and checks its three
 * outputs: the messages on the bus, the trace and the field dump. The fixture records the bus and
 * lets the decoder dump into memory. The tests cover a complete telegram, telegrams too short for
 * their fields, and a gap in the message counter.
 */
#include "research/devices/K47CompactDecoder.hpp"

#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/messages/Serializer.hpp"
#include "support/BusCapture.hpp"
#include "support/K47TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vard::research;
using vard::research::devices::K47CompactDecoder;

namespace {

// The member order matters: recorder and decoder take a reference to bus, and dumpText and
// dumpSize must be initialized before open_memstream gets their addresses, or their initializers
// would overwrite what the stream stored.
struct K47CompactDecoderFixture : ::testing::Test
{
    Serializer bus;
    testsupport::BusCapture recorder{bus};
    K47CompactDecoder decoder{bus, "K47ECU"};
    char* dumpText = nullptr;
    std::size_t dumpSize = 0;
    std::FILE* dump = open_memstream(&dumpText, &dumpSize);

    K47CompactDecoderFixture()
    {
        decoder.setDeviceID(5);
        decoder.setDumpOutput(dump);
    }
    ~K47CompactDecoderFixture() override
    {
        // Closing comes first: it updates dumpText a last time, and the buffer then belongs to the
        // caller, who frees it.
        std::fclose(dump);
        std::free(dumpText);
    }
    void decode(const std::string& t)
    {
        decoder.readAndDecodeMessage(reinterpret_cast<const UINT8*>(t.data()), static_cast<UINT16>(t.size()));
    }
    std::string dumped()
    {
        // dumpText and dumpSize are only valid after a flush or a close of the memory stream.
        std::fflush(dump);
        return std::string(dumpText, dumpSize);
    }
};

} // namespace

TEST_F(K47CompactDecoderFixture, PublishesTheRawTelegramOnly)
{
    testsupport::TraceCapture trace(TLNote);
    testsupport::K47CompactLayout layout;
    layout.length = 64;
    layout.crc = 0xC3;
    const std::string t = testsupport::k47CompactTelegram(layout);
    decode(t);
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].deviceId, 5);
    const auto lists = recorder.messages<MeasurementList>();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_TRUE(lists[0].get(Measurement::BLOB).getAs<std::string>() == t);
    EXPECT_EQ(lists[0].getListName(), "");
    EXPECT_EQ(lists[0].getGroupName(), "");
    // The device ID 5 travels with the publication, as records[0] shows; the list itself keeps 0.
    EXPECT_EQ(lists[0].getDeviceID(), 0);
    // Length and counter are sent low byte first: 64 appears as 40 00 and counter 1 as 01 00 00
    // 00.
    EXPECT_TRUE(trace.contains("Message: \n54 45 53 54 40 00 01 00 00 00 E8 03 "));
    const std::string text = dumped();
    EXPECT_NE(text.find("message_length: 64\nmessage_counter: 1\n"), std::string::npos);
    EXPECT_NE(text.find("wheel_speed: 33\ncrc: 0xC3\n"), std::string::npos);
    EXPECT_EQ(decoder.getLastCounter(), 1u);
}

TEST_F(K47CompactDecoderFixture, TelegramShorterThanItsFieldsPublishesTheBlobOnly)
{
    testsupport::TraceCapture trace(TLWarning);
    // Length 6 ends before the counter. Lengths 20 and 48 include it, yet the last counter stays
    // 0: a telegram that lacks some of its fields has none of them taken over.
    for (const std::uint16_t length : {std::uint16_t(6), std::uint16_t(20), std::uint16_t(48)}) {
        recorder.clear();
        testsupport::K47CompactLayout layout;
        layout.length = length;
        layout.counter = 9; // beyond the telegram for lengths below 10
        const std::string t = testsupport::k47CompactTelegram(layout);
        decode(t);
        const auto lists = recorder.messages<MeasurementList>();
        ASSERT_EQ(lists.size(), 1u) << length;
        EXPECT_TRUE(lists[0].get(Measurement::BLOB).getAs<std::string>() == t) << length;
    }
    EXPECT_EQ(dumped(), "");
    EXPECT_EQ(decoder.getLastCounter(), 0u);
    EXPECT_EQ(trace.text(), ""); // no counter check on unread fields
}

TEST_F(K47CompactDecoderFixture, CounterGapWarns)
{
    testsupport::TraceCapture trace(TLWarning);
    testsupport::K47CompactLayout layout;
    layout.counter = 3;
    decode(testsupport::k47CompactTelegram(layout));
    // Drops whatever the first telegram traced, so that the comparison below sees just the step
    // from 3 to 5. The gap warns but does not hold back the telegram: both are published.
    trace.clear();
    layout.counter = 5;
    decode(testsupport::k47CompactTelegram(layout));
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"Warning\tDid we miss something? 3, current message number 5"});
    EXPECT_EQ(recorder.size(), 2u);
}
