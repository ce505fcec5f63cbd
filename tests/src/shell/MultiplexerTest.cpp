/*
 * Checks how a multiplexer hands one message to a list of handlers: in registration order, through
 * a data type filter for each handler, and with removal of a handler that returns false. Each test
 * owns its multiplexer, registers lambdas that count or log their calls, sends messages with
 * notifyMessageHandlers and compares the counts. The handle returned at registration is what later
 * calls use to ask about, filter or remove that handler. Behaviour that shows only as a message is
 * read from a trace capture, which has to exist before the call that writes it.
 */
#include "shell/Multiplexer.hpp"

#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include "research/messages/DataType.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

using namespace vard::research;

namespace {

// The payload bytes are arbitrary, as the handlers here look at nothing but the type.
Multiplexer::SerializablePtr multiplexerBlob(DataType type)
{
    return boost::make_shared<testsupport::BlobMessage>(type, testsupport::Bytes{1, 2, 3});
}

DataTypeFilter multiplexerOnly(DataType type)
{
    DataTypeFilter filter;
    filter.add(type);
    return filter;
}

} // namespace

TEST(MultiplexerTest, DeliversInRegistrationOrderThroughFiltersAndDropsRefusingHandlers)
{
    Multiplexer mux;
    std::vector<std::string> calls;
    int refusing = 0;
    auto first = mux.registerMessageHandler(
        [&](Multiplexer::SerializablePtr m, UINT8 id, INT64 pos, const time_duration& offset) {
            calls.push_back("first " + std::to_string(m->getDataType()) + " " + std::to_string(id) + " " +
                            std::to_string(pos) + " " + std::to_string(offset.total_milliseconds()));
            return true;
        },
        DataTypeFilter::allTypes(), "first");
    // Returning false asks for removal. This handler accepts all types, so only its removal after
    // the first message can keep refusing at 1.
    auto quitter = mux.registerMessageHandler(
        [&](Multiplexer::SerializablePtr, UINT8, INT64, const time_duration&) {
            ++refusing;
            return false;
        },
        DataTypeFilter::allTypes(), "quitter");
    auto picky = mux.registerMessageHandler(
        [&](Multiplexer::SerializablePtr m, UINT8, INT64, const time_duration&) {
            calls.push_back("picky " + std::to_string(m->getDataType()));
            return true;
        },
        multiplexerOnly(static_cast<DataType>(0x2209)));

    testsupport::TraceCapture trace;
    mux.notifyMessageHandlers(multiplexerBlob(static_cast<DataType>(0x2209)), 3, 100,
                              boost::posix_time::milliseconds(80));
    mux.notifyMessageHandlers(multiplexerBlob(static_cast<DataType>(0x2805)), 4, 200, time_duration(0, 0, 0));

    // 0x2209 is 8713 and 0x2805 is 10245. Both reach the first handler, but the second message
    // fails the filter of picky, which leaves three entries.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 8713 3 100 80", "picky 8713", "first 10245 4 200 0"}));
    EXPECT_EQ(refusing, 1);
    EXPECT_TRUE(trace.contains("Multiplexer unregisters message handler for quitter"));
    EXPECT_TRUE(mux.isRegistered(first));
    EXPECT_FALSE(mux.isRegistered(quitter));
    EXPECT_TRUE(mux.isRegistered(picky));
    // The handle of a removed registration stays usable.
    EXPECT_EQ(mux.unregisterMessageHandler(quitter), mux.end());
    // Dropping the earlier lines means that the match below can come only from setFilter.
    trace.clear();
    mux.setFilter(quitter, DataTypeFilter::allTypes());
    EXPECT_TRUE(trace.contains("Multiplexer cannot set filter of a message handler that has been removed"));
    EXPECT_EQ(mux.size(), 2u);
}

TEST(MultiplexerTest, HandlersMayUnregisterThemselvesAndOthersDuringDelivery)
{
    Multiplexer mux;
    // The handles are declared ahead of the lambdas and captured by reference, so the first
    // handler sees the values assigned after registration.
    Multiplexer::Handle second;
    int firstCalls = 0;
    int secondCalls = 0;
    int thirdCalls = 0;
    Multiplexer::Handle first;
    first = mux.registerMessageHandler(
        [&](Multiplexer::SerializablePtr, UINT8, INT64, const time_duration&) {
            ++firstCalls;
            // The second handler is removed before its turn in the running delivery, and the first
            // while it is still executing. The delivery loop has to survive losing both the
            // current and the next entry.
            mux.unregisterMessageHandler(second);
            mux.unregisterMessageHandler(first);
            return true;
        },
        DataTypeFilter::allTypes(), "first");
    second = mux.registerMessageHandler(
        [&](Multiplexer::SerializablePtr, UINT8, INT64, const time_duration&) {
            ++secondCalls;
            return true;
        },
        DataTypeFilter::allTypes(), "second");
    mux.registerMessageHandler(
        [&](Multiplexer::SerializablePtr, UINT8, INT64, const time_duration&) {
            ++thirdCalls;
            return true;
        },
        DataTypeFilter::allTypes(), "third");
    // Round one removes the first two handlers and still reaches the third; round two reaches the
    // third alone, giving 1, 0 and 2 calls.
    for (int i = 0; i < 2; ++i) {
        mux.notifyMessageHandlers(multiplexerBlob(static_cast<DataType>(0x2209)), 1, 0, time_duration(0, 0, 0));
    }
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(thirdCalls, 2);
    EXPECT_EQ(mux.size(), 1u);
}

TEST(MultiplexerTest, WarnsOnceAboutAnEmptyListUntilARegistrationExistedAgain)
{
    Multiplexer mux;
    testsupport::TraceCapture trace;
    const std::string warning =
        "List of message handlers in serializer is empty. No data output from Umbo API possible.";
    auto countWarnings = [&] {
        int n = 0;
        for (const std::string& line : trace.lines()) {
            n += line.find(warning) != std::string::npos ? 1 : 0;
        }
        return n;
    };
    mux.notifyMessageHandlers(multiplexerBlob(static_cast<DataType>(0x2209)), 1, 0, time_duration(0, 0, 0));
    // Still no registration since the last warning, so this message adds none.
    mux.notifyMessageHandlers(multiplexerBlob(static_cast<DataType>(0x2209)), 1, 0, time_duration(0, 0, 0));
    EXPECT_EQ(countWarnings(), 1);
    auto handle = mux.registerMessageHandler(
        [](Multiplexer::SerializablePtr, UINT8, INT64, const time_duration&) { return true; },
        DataTypeFilter::allTypes(), "sink");
    mux.notifyMessageHandlers(multiplexerBlob(static_cast<DataType>(0x2209)), 1, 0, time_duration(0, 0, 0));
    mux.unregisterMessageHandler(handle);
    // The list is empty again, but a registration existed in between, so a second warning is due.
    mux.notifyMessageHandlers(multiplexerBlob(static_cast<DataType>(0x2209)), 1, 0, time_duration(0, 0, 0));
    EXPECT_EQ(countWarnings(), 2);
}
