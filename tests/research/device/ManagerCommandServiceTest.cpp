// The manager's command service: driven over loopback by the protocol client
// against a manager with fake devices, and called directly where the exact
// reply bytes are checked.
#include "research/device/Manager.hpp"

#include "research/runtime/EventMonitor.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/comm/ResearchTcpIpInterface.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/device/VardResearchAcceptor.hpp"

#include "support/Hex.hpp"
#include "support/ManagerFixtures.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>

using namespace vard::research;
using testsupport::FakeDeviceLog;
using testsupport::FakeDeviceScript;
using testsupport::fakeBlock;
using testsupport::toHex;
using testsupport::TraceCapture;
using M = Manager;
using tcp = boost::asio::ip::tcp;

namespace {

// Tests the fixture's manager, which is built with fake devices, along two routes. connect()
// attaches a client over loopback, so a command travels as bytes to the service and its answer is
// read back into a typed reply. call() hands the service a header and a payload stream directly,
// so the serialized reply can be compared whole. Device steps are looked up in the shared log,
// while message types seen by the client's handler go to received and receivedCount under mutex.
// Tests that need devices call init() before the commands that use them. The last test builds its
// own manager with a restricted peer list.
const boost::posix_time::time_duration kWait = boost::posix_time::seconds(5);

class ManagerCommandServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 lets the operating system pick a free port, so test runs side by side do not
        // collide; the number is then read back for connect().
        ASSERT_TRUE(manager->getCommandServer().openAcceptor(0));
        port = manager->getCommandServer().getLocalPort();
    }
    void TearDown() override
    {
        // conn is null in tests that use only call(). Closing comes before the members are
        // destroyed: mutex and received are declared after conn and so go first, although its
        // handler uses both.
        if (conn) {
            conn->close();
        }
    }

    void connect()
    {
        conn = ResearchTcpIpInterface::create(nullptr, "client");
        conn->setMessageHandler(
            [this](const Error&, const UmboDataHeader* h, isockstream&, ResearchTcpIpInterface::pointer, bool&) {
                // Messages can arrive while a test body is running, so handler and tests reach
                // these two members under the same mutex.
                std::lock_guard<std::mutex> lock(mutex);
                received.insert(h->getDataType());
                // The set drops duplicates; only the count shows that a type arrived twice.
                ++receivedCount;
                return false;
            });
        ASSERT_TRUE(conn->open(3, tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)));
        // An open on the client side does not yet mean that the server has registered the
        // connection, and a notification sent before that could miss it. The count must be exactly
        // 1, so this helper suits a manager without another client.
        ASSERT_TRUE(testsupport::waitFor([this] { return manager->getCommandServer().getConnectionCount() == 1; }));
    }

    bool init(const std::string& text)
    {
        std::istringstream is(text);
        return manager->initSystem(is, false);
    }

    // The identifier is a template argument because the command classes are templates over it. The
    // reply is taken as its base class, so empty and value replies both fit. The result is that of
    // command(), which the tests expect to be false when an error reply comes back.
    template <CommandID id>
    bool empty(Reply& reply)
    {
        return conn->command(M::ManagerCmdReplyEmpty<M::ManagerCommand, id>(), reply, kWait);
    }

    // Calls the service directly and returns the reply's bytes.
    std::string call(UINT16 id, const std::string& payload, bool& result)
    {
        // The announced size includes the identifier's two bytes, although the stream starts
        // behind them and the identifier is passed separately: the payload "AB" gives a size of 4.
        UmboDataHeader header(0, static_cast<UINT32>(2 + payload.size()), 0, DataTypeCommand);
        std::istringstream body(payload);
        M::ManagerReply* raw = nullptr;
        result = manager->receiveCommand(id, &header, &body, &raw, nullptr);
        // The service hands the reply out through a raw pointer; the caller owns it from here on.
        std::unique_ptr<M::ManagerReply> reply(raw);
        // No reply at all is a valid outcome, as for identifier 0x0000 in RepliesByteForByte.
        if (!reply) {
            return "none";
        }
        std::ostringstream os;
        reply->write(os);
        // Each reply that passes through here must also announce exactly as many bytes as it
        // writes.
        EXPECT_EQ(os.str().size(), reply->getSerializedSize());
        return toHex(os.str());
    }

    // Must stay ahead of manager: members are built in this order and destroyed in reverse, so the
    // log exists before the fake devices that fill it and outlives them.
    FakeDeviceLog log;
    std::unique_ptr<Manager> manager = testsupport::makeFakeManager(log);
    UINT16 port = 0;
    ResearchTcpIpInterface::pointer conn;
    std::mutex mutex;
    std::set<UINT16> received;
    int receivedCount = 0;
};

// Lets an expected error reply be spelled as identifier bytes followed by readable text.
std::string hexOf(const std::string& text)
{
    return toHex(text);
}

} // namespace

TEST_F(ManagerCommandServiceTest, RunAndStopDriveTheDevices)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1) + fakeBlock("FakeDevice", "b", 2)));
    connect();
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun> run;
    EXPECT_TRUE(empty<CmdManagerRun>(run));
    EXPECT_EQ(log.only("run "), (std::vector<std::string>{"run a", "run b"}));
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerStop> stop;
    EXPECT_TRUE(empty<CmdManagerStop>(stop));
    // Stopping goes through the devices backwards: a and b were started in that order, so b stops
    // first. The vectors compare order as well as content.
    EXPECT_EQ(log.only("stop "), (std::vector<std::string>{"stop b", "stop a"}));
}

TEST_F(ManagerCommandServiceTest, RunOfASystemThatIsNotUpIsAFailureAndTheConnectionStays)
{
    // Without init() there is no system to run, which is what makes the command fail.
    connect();
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun> run;
    EXPECT_FALSE(empty<CmdManagerRun>(run));
    // The reply object now holds the received identifier: 0x0001 with the top bit 0x8000 set, the
    // mark of an error reply.
    EXPECT_EQ(run.getID(), 0x8001);
    EXPECT_EQ(run.getLastError().code(), OKZ_COMMAND_FAILED) << "never a success code";

    M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSystemState, SystemState> state;
    EXPECT_TRUE(empty<CmdManagerGetSystemState>(state)) << "the connection still serves";
}

TEST_F(ManagerCommandServiceTest, RunWithAFailingDeviceCarriesItsError)
{
    log.setup["b"] = [](Device& d, FakeDeviceScript& s) {
        s.runResult = false;
        // The hook already in place is copied and called first, so its own work for each step
        // still happens; the new hook only adds the error.
        const auto logged = s.hook;
        s.hook = [logged, &d](FakeDeviceScript::Step step) {
            logged(step);
            // Limited to the Run step, so that the steps of init() pass without an error.
            if (step == FakeDeviceScript::Run) {
                d.setLastError(OKZ_FW_MOTOR_ERROR);
            }
        };
    };
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1) + fakeBlock("FakeDevice", "b", 2) +
                     fakeBlock("FakeDevice", "c", 3)));
    connect();
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun> run;
    EXPECT_FALSE(empty<CmdManagerRun>(run));
    // The client gets the device's own error, not the general OKZ_COMMAND_FAILED of a system that
    // is not up.
    EXPECT_EQ(run.getLastError().code(), OKZ_FW_MOTOR_ERROR);
    // The failure of b does not end the run: c is still started after it.
    EXPECT_EQ(log.only("run "), (std::vector<std::string>{"run a", "run b", "run c"}));
}

TEST_F(ManagerCommandServiceTest, SetFilterChoosesWhatTheConnectionReceives)
{
    connect();
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter> reply;
    ASSERT_TRUE(conn->command(M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter>(
                                  DataTypeFilter::single(DataTypeLogNote)),
                              reply, kWait));
    {
        // The filter reply has arrived by now, so dropping what was recorded under the earlier
        // filter leaves only messages sent after the change.
        std::lock_guard<std::mutex> lock(mutex);
        received.clear();
        receivedCount = 0;
    }
    // The message to be held back goes first. Once the second one has arrived, the first has had
    // its chance to come through.
    manager->getSerializer().notifyMessageHandlers(LogMsg("skipped", TLWarning), 5);
    manager->getSerializer().notifyMessageHandlers(LogMsg("passed", TLNote), 5);
    ASSERT_TRUE(testsupport::waitFor([this] {
        std::lock_guard<std::mutex> lock(mutex);
        return received.count(DataTypeLogNote) == 1;
    }));
    // Round trip once more, so anything else sent meanwhile has arrived.
    M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSystemState, SystemState> state;
    ASSERT_TRUE(empty<CmdManagerGetSystemState>(state));
    std::lock_guard<std::mutex> lock(mutex);
    // The set shows that no other type came through, and the count that the note came once. The
    // reply to the round trip must not reach the handler either, or its type would be in the set.
    EXPECT_EQ(received, (std::set<UINT16>{DataTypeLogNote}));
    EXPECT_EQ(receivedCount, 1);
}

TEST_F(ManagerCommandServiceTest, SetFilterWithoutPayloadIsRefusedAndKeepsTheFilter)
{
    connect();
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter> ok;
    ASSERT_TRUE(conn->command(M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter>(
                                  DataTypeFilter::single(DataTypeLogNote)),
                              ok, kWait));
    // The same identifier sent with no payload, so there is no filter to read.
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter> refused;
    EXPECT_FALSE(empty<CmdManagerSetFilter>(refused));
    EXPECT_EQ(refused.getLastError().code(), OKZ_COMMAND_NOT_RECVD);
    manager->getSerializer().notifyMessageHandlers(LogMsg("passed", TLNote), 5);
    EXPECT_TRUE(testsupport::waitFor([this] {
        std::lock_guard<std::mutex> lock(mutex);
        return received.count(DataTypeLogNote) == 1;
    }));

    bool result = false;
    EXPECT_EQ(call(CmdManagerSetFilter, "", result), "80 05 " + hexOf("OKZ_COMMAND_NOT_RECVD\n"));
    // The result is true although the reply is an error. In the direct calls of this file, false
    // comes back only for identifiers the service does not know, such as 0x0003.
    EXPECT_TRUE(result);
}

TEST_F(ManagerCommandServiceTest, ConfigurationValuesAreReadAndReplaced)
{
    // The client connects before init(), so the first query meets a manager that has no devices
    // yet.
    connect();
    {
        M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigValues, AllConfigValues> values;
        ASSERT_TRUE(empty<CmdManagerGetConfigValues>(values));
        EXPECT_TRUE(values.getValue().empty()) << "no devices";
    }
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1)));
    AllConfigValues current;
    {
        M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigValues, AllConfigValues> values;
        ASSERT_TRUE(empty<CmdManagerGetConfigValues>(values));
        ASSERT_EQ(values.getValue().size(), 1u);
        current = values.getValue();
    }
    // A reference into current: the edit changes the set in place, and the whole set is then sent
    // back.
    ConfigValues& block = current.begin()->second;
    block["Timeout"] = "2s";
    {
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetConfigValues> reply;
        EXPECT_TRUE(conn->command(
            M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetConfigValues, AllConfigValues>(current), reply,
            kWait));
    }
    {
        // The device list is read under its own mutex. The block releases it before the next
        // commands, because holding it across them could block a service that needs the same list.
        std::lock_guard<std::recursive_mutex> lock(manager->getDeviceListMutex());
        EXPECT_FLOAT_EQ(manager->getDeviceList().front()->getArrivalTimeout(), 2.0f);
    }
    // An object the system does not have: refused, nothing changed.
    AllConfigValues unknown;
    ConfigValues other("FakeDevice", "nobody");
    other["Timeout"] = "3s";
    unknown.insert(other);
    // Both commands, with and without saving, must refuse the unknown block.
    for (const bool save : {false, true}) {
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetConfigValues> reply;
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetAndSaveConfigValues> saveReply;
        const bool ok = save ? conn->command(M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetAndSaveConfigValues,
                                                                     AllConfigValues>(unknown),
                                             saveReply, kWait)
                             : conn->command(M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetConfigValues,
                                                                     AllConfigValues>(unknown),
                                             reply, kWait);
        EXPECT_FALSE(ok) << save;
        // The two replies are different template instances, so one is cast to the shared base to
        // give the conditional a common type. The result still refers to the object above and
        // copies nothing.
        const Reply& answer = save ? static_cast<const Reply&>(saveReply) : reply;
        EXPECT_EQ(answer.getLastError().code(), OKZ_COMMAND_NOT_RECVD);
    }
    std::lock_guard<std::recursive_mutex> lock(manager->getDeviceListMutex());
    // Still the 2 seconds set earlier, not the 3 of the refused block.
    EXPECT_FLOAT_EQ(manager->getDeviceList().front()->getArrivalTimeout(), 2.0f);
}

TEST_F(ManagerCommandServiceTest, DescriptionsFileConfigurationStateAndTypeInformation)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1)));
    connect();
    M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigInfos, AllConfigInfos> infos;
    ASSERT_TRUE(empty<CmdManagerGetConfigInfos>(infos));
    // Entries are keyed by type and quoted name together.
    EXPECT_EQ(infos.getValue().count("FakeDevice \"a\""), 1u);

    M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetFileConfig, FileConfigValues> file;
    EXPECT_TRUE(empty<CmdManagerGetFileConfig>(file));

    M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSystemState, SystemState> state;
    EXPECT_TRUE(empty<CmdManagerGetSystemState>(state));

    M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetSerializableInfo, SerializableFactoryInfo> types;
    ASSERT_TRUE(empty<CmdManagerGetSerializableInfo>(types));
    // Compares sizes only: the served information must take as many bytes as that of a factory
    // built here.
    EXPECT_EQ(types.getValue().getSerializedSize(), SerializableFactory().getFactoryInfo().getSerializedSize());
}

TEST_F(ManagerCommandServiceTest, UnknownIdentifierIsSkippedAndAnsweredWithAnError)
{
    connect();
    TraceCapture trace;
    // With a payload, which the service must skip so the next command reads.
    M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerGetConfig> reply;
    // The identifier has an enumerator, yet the service does not handle it. The filter is just
    // some payload to be skipped.
    EXPECT_FALSE(conn->command(M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerGetConfig, DataTypeFilter>(
                                   DataTypeFilter::single(DataTypeLogNote)),
                               reply, kWait));
    EXPECT_EQ(reply.getID(), 0x8003);
    EXPECT_EQ(reply.getLastError().code(), OKZ_COMMAND_UNKNOWN);
    M::ManagerCmdReplyValue<M::ManagerReply, CmdManagerGetConfigValues, AllConfigValues> next;
    EXPECT_TRUE(empty<CmdManagerGetConfigValues>(next));
    EXPECT_TRUE(trace.contains("Warning\tUnknown command id 0x0003 received in Manager. Sending an error reply."));

    bool result = true;
    EXPECT_EQ(call(0x0003, "AB", result), "80 03 " + hexOf("OKZ_COMMAND_UNKNOWN\n"));
    EXPECT_FALSE(result);
}

TEST_F(ManagerCommandServiceTest, RepliesByteForByte)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1)));
    const std::string zeros30 = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    struct Case
    {
        UINT16 id;
        std::string payload;
        std::string reply;
        bool result;
    };
    // The cases run in order on one manager, so run comes before stop. An error reply has 0x8000
    // added to the identifier: 0x7ABC comes back as FA BC. Payloads with zero bytes are given an
    // explicit length, since a plain literal would end at the first zero: "\x00\x01" would become
    // empty.
    const Case cases[] = {
        {0x0000, "", "none", true},
        {0x0001, "", "00 01", true},
        {0x0002, "", "00 02", true},
        {0x0100, std::string("\x00\x01", 2), "01 00" + zeros30, true},
        {0x0004, "", "80 04 " + hexOf("OKZ_COMMAND_UNKNOWN\n"), false},
        {0x7ABC, "xyz", "FA BC " + hexOf("OKZ_COMMAND_UNKNOWN\n"), false},
        {0x0006, "BEGIN broken", "80 06 " + hexOf("OKZ_COMMAND_NOT_RECVD\n"), true},
        {0x0009, "BEGIN FakeDevice \"a\"\n  DeviceID\n", "80 09 " + hexOf("OKZ_COMMAND_NOT_RECVD\n"), true},
        // An empty set of blocks changes nothing and succeeds.
        {0x0009, "", "00 09", true},
        {0x0006, " \r\n\t", "00 06", true},
        // Text or bytes that hold no block are no empty set.
        {0x0006, "hello", "80 06 " + hexOf("OKZ_COMMAND_NOT_RECVD\n"), true},
        {0x0006, std::string("\x9f\x00\x13 garbage \xff\xfe", 14), "80 06 " + hexOf("OKZ_COMMAND_NOT_RECVD\n"), true},
        {0x0009, "END", "80 09 " + hexOf("OKZ_COMMAND_NOT_RECVD\n"), true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so the later check cannot pass on an
        // untouched value.
        bool result = !c.result;
        EXPECT_EQ(call(c.id, c.payload, result), c.reply) << std::hex << c.id;
        EXPECT_EQ(result, c.result) << std::hex << c.id;
    }
}

TEST_F(ManagerCommandServiceTest, CommandsThatReadNothingFailOnAFailedStream)
{
    UmboDataHeader header(0, 2, 0, DataTypeCommand);
    for (const UINT16 id : {CmdManagerGetConfigValues, CmdManagerGetConfigInfos, CmdManagerGetFileConfig,
                            CmdManagerGetSystemState, CmdManagerGetSerializableInfo}) {
        std::istringstream body;
        // These commands have no payload, so no read would reveal the broken stream; its state has
        // to be checked for itself.
        body.setstate(std::ios::failbit);
        M::ManagerReply* raw = nullptr;
        // The identifier is known, so the result is true, and the failure shows only in the reply.
        EXPECT_TRUE(manager->receiveCommand(id, &header, &body, &raw, nullptr));
        std::unique_ptr<M::ManagerReply> reply(raw);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->getID(), id | 0x8000);
        EXPECT_EQ(reply->getLastError().code(), OKZ_COMMAND_NOT_RECVD);
    }
}

TEST(ManagerCommandServerOptionsTest, PeersOutsideTheConfiguredListAreRefused)
{
    TraceCapture trace;
    CommandServerOptions options;
    // The list holds one address that is not loopback, so the connection made below is outside it.
    options.allowedPeers.insert(boost::asio::ip::make_address("10.20.30.40"));
    {
        Manager manager(0, options);
        ASSERT_TRUE(manager.getCommandServer().openAcceptor(0));
        boost::asio::io_context io;
        tcp::socket socket(io);
        // The connect itself can succeed, as TCP completes it before the server looks at the peer;
        // the refusal shows up only in the read.
        socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), manager.getCommandServer().getLocalPort()));
        // The server closes a refused peer: the read ends at once.
        char byte = 0;
        boost::system::error_code ec;
        // The overload with an error code reports the closed connection as a value, where the
        // other one would throw.
        socket.read_some(boost::asio::buffer(&byte, 1), ec);
        EXPECT_TRUE(ec);
        EXPECT_EQ(manager.getCommandServer().getConnectionCount(), 0u);
    }
    EXPECT_TRUE(trace.contains("Refused connection request from 127.0.0.1: peer is not allowed"));
}
