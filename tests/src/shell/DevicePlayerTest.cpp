// The live-connection worker against the dummy device, the scripted remote
// manager on loopback and a fake driver that throws: statuses, the kinds in
// order with the retry without the extra devices, the configuration texts,
// forwarding, trace redirection, the idle end and the disconnect handshake.
#include "shell/DevicePlayer.hpp"
#include "shell/LiveDispatch.hpp"
#include "shell/LiveRecorder.hpp"

#include "BusCapture.hpp"
#include "FakeDevice.hpp"
#include "FakeManagerServer.hpp"
#include "FakeParamResolver.hpp"
#include "FakePltScanner.hpp"
#include "FakeScanner.hpp"
#include "FakeZelScanner.hpp"
#include "Zel3TestSupport.hpp"
#include "RecordingHeaders.hpp"
#include "PollWait.hpp"
#include "PublicationWatch.hpp"
#include "TraceCapture.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/recording/FrameReader.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/data/Scan.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmrBlobMessage.hpp"
#include "research/devices/DummyDevice.hpp"
#include "research/devices/ECU.hpp"
#include "research/devices/KRT21.hpp"
#include "research/devices/KRT65.hpp"
#include "research/devices/Opal.hpp"
#include "research/devices/PLT71.hpp"
#include "research/zel/UmboZEL.hpp"
#include "research/zel/UmboZEL3.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

// Drives the connection worker through startConnect and disconnect and checks what comes out of
// it: reported statuses, trace lines, messages on the application bus and the devices its manager
// holds. The fixture owns the bus, the captures and the status log. make() builds a player wired
// to them, and connectDummy() takes it to a connected state. The worker runs on its own thread, so
// tests wait for a status or message with a time bound before they look at results. In the status
// lists 1 is an attempt under way, 2 is connected and 0 is not connected, so a successful connect
// and disconnect reads 1, 2, 0.
const char* const kModuleVersion = "1.0.0";

// The bound only limits how long a failing test takes, because the wait ends once the condition
// holds. The condition is evaluated repeatedly on the calling thread, so it must read shared state
// through locks or atomics.
bool devicePlayerWaitUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    return testsupport::waitFor(done, bound);
}

// The statuses a worker reports, in order.
class DevicePlayerStatusLog
{
public:
    // Called from the player's status callback, which can run on the worker thread while the test
    // thread reads, so access goes through the mutex. The status is stored as a plain int, which
    // lets tests compare against lists such as {1, 2, 0}.
    void add(DevicePlayer::PlayerStatus status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back(status);
    }
    // Returns a copy made under the lock, so callers can compare or index it while the worker goes
    // on appending.
    std::vector<int> get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }
    // Waits for at least n entries and not for particular values: a failed attempt (1, 0)
    // satisfies a wait for 2 just as a good one (1, 2) does. Callers check the contents
    // afterwards. The condition locks through get(), so this method must not hold the mutex
    // itself, which is not recursive.
    bool waitForSize(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const
    {
        return devicePlayerWaitUntil([&] { return get().size() >= n; }, bound);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_statuses;
};

// The system's device factory, except that "DummyDevice" can be made a fake
// driver that throws in init.
class DevicePlayerThrowingFactory : public DeviceFactory
{
public:
    // The flag is shared with the test, which can switch the fault off while the worker lives.
    // Factories made later from the same flag see the change too.
    explicit DevicePlayerThrowingFactory(std::shared_ptr<std::atomic<bool>> throwing) : m_throwing(std::move(throwing))
    {
    }
    Device* create(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                   const ConfigValues& values) const override
    {
        // The flag is read at each creation, so one player can fail its first attempt and succeed
        // at the next without being rebuilt. Other type names go to the base factory whatever the
        // flag says.
        if (typeName == "DummyDevice" && m_throwing->load()) {
            ConfigValues block("FakeDevice", objectName);
            auto device = testsupport::PlainFakeDevice::create(objectName, context.getSerializer(), block);
            device->throwIn = testsupport::FakeDeviceScript::Init;
            // The caller receives a raw owning pointer, as the signature demands, so the smart
            // pointer has to give the device up here. Returning get() would hand out a device
            // destroyed at the end of this block.
            return device.release();
        }
        return DeviceFactory::create(typeName, objectName, context, values);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_throwing;
};

class DevicePlayerTest : public ::testing::Test
{
protected:
    // Builds the player under test and keeps it in the fixture. The new player is constructed
    // before the assignment destroys an old one, so tests that need several call m_player.reset()
    // first. Otherwise two players would share the bus and the status log for a while.
    DevicePlayer& make(DevicePlayer::Options options = {})
    {
        if (!options.versionProbe) {
            options.versionProbe = [this](const std::string& host, UINT16 port) {
                ++m_probes;
                m_probedHost = host;
                m_probedPort = port;
                return -1;
            };
        }
        m_player = std::make_unique<DevicePlayer>(
            &m_bus, [this](DevicePlayer::PlayerStatus s) { m_log.add(s); }, options);
        return *m_player;
    }

    // Connects the dummy device with optional extra configuration and waits for the outcome. It
    // needs a player from make(), as it uses m_player unchecked. It returns false if the request
    // is refused, the wait runs out or the attempt fails.
    bool connectDummy(const std::string& extra = std::string())
    {
        // The count is taken before the request, so the helper also works on a log that is already
        // filled. After a failed attempt (1, 0) it waits for four entries, the old two plus the
        // two of this attempt, and then looks at the last.
        const std::size_t before = m_log.get().size();
        if (!m_player->startConnect("DummyDevice", extra)) {
            return false;
        }
        return m_log.waitForSize(before + 2) && m_log.get().back() == DevicePlayer::Connected;
    }

    // The visitor does nothing: forEachDevice returns how many devices of the type it visited, and
    // that number is the result.
    std::size_t dummyDevices() const
    {
        return m_player->getManager()->forEachDevice<devices::DummyDevice>([](devices::DummyDevice&) {});
    }

    // Declared first and so destroyed last: lines traced while the other members are torn down are
    // still captured.
    TraceCapture m_trace{TLDebug};
    Serializer m_bus;
    testsupport::BusCapture m_received{m_bus};
    DevicePlayerStatusLog m_log;
    // Atomic because the probe runs on the worker thread. Tests use the count to tell whether the
    // network kinds were tried at all.
    std::atomic<int> m_probes{0};
    // Host and port are plain members written on the worker thread. Read them only after waiting
    // for the attempt's final status: the log's mutex then orders the writes before the read.
    std::string m_probedHost;
    UINT16 m_probedPort = 0;
    // Must stay the last member. It is destroyed first, and its callbacks use the bus, the log and
    // the probe fields above, which therefore have to outlive it.
    std::unique_ptr<DevicePlayer> m_player;
};

} // namespace

// The drivers whose address parameter takes a bare host get the port in
// their own port parameter; the remote manager and the multi-layer drivers
// take host and port in their address.
TEST_F(DevicePlayerTest, ConfigurationTextsGiveHostAndPortTheParametersOfEachKind)
{
    DevicePlayer& player = make();
    struct Case {
        const char* address;
        const char* hostLines;  // KRT21, KRT65, Opal
        const char* pltLines;   // PLT71
    };
    const Case cases[] = {
        {"127.0.0.1:12009", "    IPAddress = 127.0.0.1\n    PortNumber = 12009\n",
         "    IPAddress = 127.0.0.1\n    TavirPortNumber = 12009\n"},
        // Without a port each driver keeps its own default.
        {"10.1.2.3", "    IPAddress = 10.1.2.3\n", "    IPAddress = 10.1.2.3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        player.setAddress(c.address);
        const std::string whole = std::string("    IPAddress = ") + c.address + "\n";
        EXPECT_EQ(player.getECUConfigString(),
                  "BEGIN ECU \"MyECU\"\n    DeviceID = 119\n" + whole + "    WithAutomaticRestart = false\nEND\n");
        EXPECT_EQ(player.getKRT21ConfigString(), std::string("BEGIN KRT21 \"vardKRT21\"\n    DeviceID = 120\n") +
                                                     c.hostLines + "    ReadOnlyMode = true\nEND\n");
        EXPECT_EQ(player.getKRT65ConfigString(), std::string("BEGIN KRT65 \"vardKRT65\"\n    DeviceID = 120\n") +
                                                     c.hostLines + "    ReadOnlyMode = true\nEND\n");
        EXPECT_EQ(player.getOPALConfigString(),
                  std::string("BEGIN Opal \"vardOPAL\"\n    DeviceID = 120\n") + c.hostLines + "END\n");
        EXPECT_EQ(player.getPLT71ConfigString(),
                  std::string("BEGIN PLT71 \"vardPLT71\"\n    DeviceID = 120\n") + c.pltLines + "END\n");
        EXPECT_EQ(player.getZEL3ConfigString(),
                  "BEGIN UmboZEL3 \"TX-Q8\"\n    DeviceID = 120\n" + whole +
                      "\tScanHasVehicleCoords = true\n\tSubscribeSensorInfos = false\n\tWithAutomaticRestart = false\nEND\n");
        EXPECT_EQ(player.getZEL1ConfigString(),
                  "BEGIN UmboZEL1 \"UmboZEL\"\n    DeviceID = 120\n" + whole +
                      "    ScanFrequency = 12.5 Hz\n    IsUpsideDown = false\n    HAngleOffset = 0deg\n"
                      "    VAngleOffset = 0deg\n    IsSyncMaster = false\n    ScanStartAngle = 50deg\n"
                      "    ScanEndAngle = -50deg\n    SyncAngle = 0deg\nEND\n");
    }
    EXPECT_EQ(DevicePlayer::getDDConfigString(), "BEGIN DummyDevice \"DummyDevice\"\n\tDeviceID = 140\nEND\n");

    struct CanCase {
        const char* address;
        const char* baseId;
        const char* baudRate;
    };
    // The parts after the colon are told apart by their form and not by their position. In
    // CAN:125k the only part sets the baud rate and the base stays 0x500, while in CANx::0x7ff the
    // empty part is skipped and the next sets the base. A given rate is written as 125kBaud, the
    // default as 500 kBaud with a space, and the comparison is exact.
    const CanCase canCases[] = {
        {"CAN", "0x500", "500 kBaud"},
        {"CAN:0x600:250k", "0x600", "250kBaud"},
        {"CAN:125k", "0x500", "125kBaud"},
        {"CANx::0x7ff", "0x7ff", "500 kBaud"},
    };
    for (const CanCase& c : canCases) {
        player.setAddress(c.address);
        EXPECT_EQ(player.getCANObjectInterpreterConfigString(),
                  std::string("BEGIN CANObjectInterpreter \"CANObjectInterpreter\"\n\tDeviceID = 2\n   CanBaseID = ") +
                      c.baseId + "\n   BaudRate = " + c.baudRate + "\nEND\n")
            << c.address;
    }
}

TEST_F(DevicePlayerTest, DummyDeviceConnectsWithoutProbeForwardsAndDisconnects)
{
    DevicePlayer& player = make();
    ASSERT_TRUE(connectDummy());
    EXPECT_EQ(m_log.get(), (std::vector<int>{1, 2}));
    EXPECT_EQ(m_probes.load(), 0);
    EXPECT_TRUE(player.isConnected());
    // A second request while connected is refused and changes nothing.
    EXPECT_FALSE(player.startConnect("DummyDevice", ""));
    // Scans come from the device on its own time, so the test waits for two of them. They show
    // that messages of the manager's devices are forwarded to the application bus.
    ASSERT_TRUE(devicePlayerWaitUntil([&] { return m_received.count(DataTypeScanPointList) >= 2; }));
    bool fromDummy = false;
    for (const auto& record : m_received.records()) {
        // The id 140 is the DeviceID in the dummy's configuration text. Finding it on the
        // forwarded record shows that the id survives the way from the manager's bus to the
        // application's.
        fromDummy = fromDummy || (record.type == DataTypeScanPointList && record.deviceId == 140);
    }
    EXPECT_TRUE(fromDummy);

    FileConfigValues config;
    SystemState state;
    EXPECT_TRUE(player.readSystemState(config, state));

    // Emptied so that the lines checked below can only come from the disconnection and not from
    // the connect before it.
    m_trace.clear();
    EXPECT_TRUE(player.disconnect());
    // No wait is needed here: disconnect() returns only after the worker has shut the system down
    // and reported status 0. If it returned earlier, this comparison would fail now and then.
    EXPECT_EQ(m_log.get(), (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(player.getManager()->isSystemUp());
    // The disconnect's three steps, each a Warning.
    for (const char* line : {"Warning\tDevicePlayer thread is running, sending signal",
                             "Warning\tReceived disconnect signal", "Warning\tDisconnecting device"}) {
        EXPECT_TRUE(m_trace.contains(line)) << line;
    }
    // Nothing to disconnect any more.
    EXPECT_FALSE(player.disconnect());
    EXPECT_TRUE(m_trace.contains("Bad status 0"));
    // Connecting again works with the same worker.
    ASSERT_TRUE(connectDummy());
    EXPECT_EQ(dummyDevices(), 1u);
}

TEST_F(DevicePlayerTest, ExtraDevicesThatFailAreLeftOutAndGoodOnesKept)
{
    struct Case {
        const char* name;
        std::string extra;
        std::size_t dummies;
        bool retried;
    };
    // The first two texts make the start fail, one through a type the factory cannot create and
    // one through broken syntax, so only the main dummy device remains. The third adds a second
    // dummy under its own name and id 141, giving two devices and no retry.
    const Case cases[] = {
        {"no such type", "BEGIN CANObjectInterpreter \"CANObjectInterpreter\"\nDeviceID = 210\nEND\n", 1, true},
        {"syntax error", "BEGIN Camera\nDeviceID = \n", 1, true},
        {"a good extra device", "BEGIN DummyDevice \"Extra\"\nDeviceID = 141\nEND\n", 2, false},
    };
    for (const Case& c : cases) {
        // The old player goes before the logs are emptied. The other way round, a late status or
        // trace line of its shutdown could land in the next case's records.
        m_player.reset();
        m_log.clear();
        m_trace.clear();
        make();
        // The retry belongs to the same request and reports no failure in between. The status list
        // still gains just 1 and 2, which is what connectDummy() waits for.
        ASSERT_TRUE(connectDummy(c.extra)) << c.name;
        EXPECT_EQ(dummyDevices(), c.dummies) << c.name;
        EXPECT_EQ(m_trace.contains("Could not start extra devices; trying again with only the scanners"), c.retried)
            << c.name;
        EXPECT_TRUE(m_player->disconnect()) << c.name;
    }
}

TEST_F(DevicePlayerTest, CanSourceWithoutDriverFailsEveryKindAndTheWorkerLives)
{
    DevicePlayer& player = make();
    // The address is well formed, so the request is accepted and the failure arrives later as a
    // status. A CAN source has no host, which is why the probe count stays at zero.
    ASSERT_TRUE(player.startConnect("CAN:0x600:250k", ""));
    ASSERT_TRUE(m_log.waitForSize(2));
    EXPECT_EQ(m_log.get(), (std::vector<int>{1, 0}));
    EXPECT_EQ(m_probes.load(), 0);
    EXPECT_TRUE(player.isThreadRunning());
    EXPECT_FALSE(player.getManager()->isSystemUp());
}

TEST_F(DevicePlayerTest, ProbeGetsTheAddressPortAndEveryKindIsTriedInOrder)
{
    // A peer that accepts connections and answers nothing: every kind fails.
    testsupport::FakeScanner silent;
    silent.setSilent(true);
    DevicePlayer& player = make();
    const std::string port = std::to_string(silent.getPort());
    ASSERT_TRUE(player.startConnect("127.0.0.1:" + port, ""));
    // The peer accepts and then says nothing, so the kinds run into their own timeouts one after
    // another. The bound has to cover the sum of them, hence more than the usual 20 seconds.
    ASSERT_TRUE(m_log.waitForSize(2, std::chrono::seconds(120)));
    EXPECT_EQ(m_log.get(), (std::vector<int>{1, 0}));
    EXPECT_EQ(m_probes.load(), 1);
    EXPECT_EQ(m_probedHost, "127.0.0.1");
    EXPECT_EQ(m_probedPort, silent.getPort());
    const std::string text = m_trace.text();
    // Each kind once, in order, and none of them meets a value it refuses.
    const char* const order[] = {"Did not get valid ZEL-Version. Connection Failed.", "Creating ECU 'MyECU'",
                                 "Trying to connect with KRT21 scanner",              "Creating KRT21 'vardKRT21'",
                                 "Trying to connect with KRT65 scanner",              "Creating KRT65 'vardKRT65'",
                                 "Trying to connect with OPAL scanner",               "Creating Opal 'vardOPAL'",
                                 "Trying to connect with PLT71 scanner",              "Creating PLT71 'vardPLT71'"};
    // Each search starts where the previous line was found, so a line that appears only before its
    // predecessor is reported as missing. The count in the loop then rules out a kind tried twice.
    std::size_t at = 0;
    for (const char* line : order) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
        EXPECT_EQ(m_trace.count(line), 1u) << line;
    }
    // The retry exists to drop extra devices. None were given here, so a second round would only
    // double the waiting.
    EXPECT_FALSE(m_trace.contains("trying again with only the scanners"));
    // These texts would mean that a driver stumbled over the configuration the player wrote, and
    // not that the peer failed to answer. Such a failure would otherwise look just like the
    // expected one.
    for (const char* internal : {"Invalid IP Address", "Attempt to modify constant", "Restart watchdog destroyed",
                                 "while reading configuration"}) {
        EXPECT_FALSE(m_trace.contains(internal)) << internal;
    }
    // Every kind reached the port the address names.
    EXPECT_GE(silent.getConnectionCount(), 6u);
}

// Each kind against a fake peer of its own on a port that is none of the
// defaults: the address names the port, and the kind connects there.
TEST_F(DevicePlayerTest, EveryKindConnectsOnThePortTheAddressNames)
{
    enum Kind { Zel3, Remote, Krt21, Krt65, Opal, Plt71 };
    struct Case {
        Kind kind;
        const char* name;
    };
    const Case cases[] = {{Zel3, "multi-layer scanner"}, {Remote, "remote manager"}, {Krt21, "KRT21"},
                          {Krt65, "KRT65"},              {Opal, "Opal"},             {Plt71, "PLT71"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_player.reset();
        m_log.clear();
        m_trace.clear();
        std::unique_ptr<testsupport::FakeZelScanner> zel;
        std::unique_ptr<testsupport::FakeManagerServer> server;
        std::unique_ptr<testsupport::FakeScanner> tavir;
        Serializer blockBus;
        BasicDeviceContext blockContext{blockBus};
        UINT16 port = 0;
        if (c.kind == Zel3) {
            zel = std::make_unique<testsupport::FakeZelScanner>();
            testsupport::zel3StoreBlocks(*zel, blockContext);
            port = zel->port();
        } else if (c.kind == Remote) {
            server = std::make_unique<testsupport::FakeManagerServer>();
            port = server->port();
        } else {
            // One kind of fake serves all four single-layer drivers; the answers added below
            // decide which driver accepts it. The KRT65 goes by the type KRT651 and the Opal by
            // BRX4.
            tavir = std::make_unique<testsupport::FakeScanner>(testsupport::MaVoEncoding::A);
            port = tavir->getPort();
            if (c.kind == Plt71) {
                testsupport::addPltAnswers(*tavir);
            } else {
                testsupport::KrtPersona persona;
                persona.type = c.kind == Krt21 ? "KRT21" : c.kind == Krt65 ? "KRT651" : "BRX4";
                testsupport::addKrtAnswers(*tavir, persona);
            }
        }
        // If the fake happened to sit on a default port, a driver that ignored the port in the
        // address would still find it and the test would prove nothing.
        ASSERT_NE(port, 12002);
        ASSERT_NE(port, 2111);
        ASSERT_NE(port, 2112);
        DevicePlayer::Options options;
        options.versionProbe = [](const std::string& host, UINT16 probePort) {
            return zel::UmboZEL::getZELVersion(host, probePort);
        };
        DevicePlayer& player = make(options);
        ASSERT_TRUE(player.startConnect("127.0.0.1:" + std::to_string(port), ""));
        ASSERT_TRUE(m_log.waitForSize(2, std::chrono::seconds(120)));
        // Kinds that fail before the right one add no status of their own. Even the PLT71, which
        // is tried last, gives just 1 and 2.
        ASSERT_EQ(m_log.get(), (std::vector<int>{1, 2})) << m_trace.text();
        Manager& manager = *player.getManager();
        // Counted by driver type, because a connected status alone does not say which kind took
        // the peer. If an earlier kind had accepted it, the count for the expected type would be
        // 0.
        const std::size_t found = c.kind == Zel3     ? manager.forEachDevice<zel::UmboZEL3>([](zel::UmboZEL3&) {})
                                  : c.kind == Remote ? manager.forEachDevice<devices::ECU>([](devices::ECU&) {})
                                  : c.kind == Krt21  ? manager.forEachDevice<devices::KRT21>([](devices::KRT21&) {})
                                  : c.kind == Krt65  ? manager.forEachDevice<devices::KRT65>([](devices::KRT65&) {})
                                  : c.kind == Opal   ? manager.forEachDevice<devices::Opal>([](devices::Opal&) {})
                                                     : manager.forEachDevice<devices::PLT71>([](devices::PLT71&) {});
        EXPECT_EQ(found, 1u);
        for (const char* internal : {"Invalid IP Address", "Attempt to modify constant", "Restart watchdog destroyed",
                                     "while reading configuration"}) {
            EXPECT_FALSE(m_trace.contains(internal)) << internal;
        }
        EXPECT_FALSE(m_trace.contains("trying again with only the scanners"));
        // Ends the connection before this round's fake peer goes out of scope, so its destruction
        // is not seen as a lost connection.
        EXPECT_TRUE(player.disconnect());
    }
}

// What the user is told when an attempt fails: the reason to act on, and
// nothing is tried where nothing can answer.
TEST_F(DevicePlayerTest, AFailedAttemptSaysWhy)
{
    testsupport::FakeParamResolver resolver;
    testsupport::FakeScanner refusing;
    // The port is read while the fake still listens and the fake is then stopped. That yields a
    // port number on which nothing accepts, so a connection to it is refused.
    const std::string refusedPort = std::to_string(refusing.getPort());
    refusing.stop();
    testsupport::FakeScanner silent;
    silent.setSilent(true);
    const std::string silentPort = std::to_string(silent.getPort());
    struct Case {
        const char* name;
        std::string address;
        std::string reason;
        bool kindsTried;
    };
    const Case cases[] = {
        {"refused port", "127.0.0.1:" + refusedPort,
         "127.0.0.1 refused the connection on port " + refusedPort + ": nothing listens there", false},
        {"silent peer", "127.0.0.1:" + silentPort,
         "127.0.0.1:" + silentPort + " accepts connections, but no known device answered there within ", true},
        {"unresolvable name", "no-such-host.invalid", "the host name 'no-such-host.invalid' could not be resolved",
         false},
        {"port zero", "127.0.0.1:0", "'0' is not a port number (give one from 1 to 65535)", false},
        {"port too large", "127.0.0.1:70000", "'70000' is not a port number (give one from 1 to 65535)", false},
        {"port not a number", "127.0.0.1:http", "'http' is not a port number (give one from 1 to 65535)", false},
    };
    DevicePlayer& player = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        m_trace.clear();
        m_probes = 0;
        // Even an impossible port such as 0 or 70000 is accepted as a request. The attempt then
        // ends with 1, 0 and the reason is kept for getFailureReason(), so all cases can be
        // checked the same way.
        ASSERT_TRUE(player.startConnect(c.address, ""));
        ASSERT_TRUE(m_log.waitForSize(2, std::chrono::seconds(120)));
        EXPECT_EQ(m_log.get(), (std::vector<int>{1, 0}));
        // Position 0 makes this a prefix check. The silent peer's text goes on with a time after
        // the word within, which the table leaves open.
        EXPECT_EQ(player.getFailureReason().find(c.reason), 0u) << player.getFailureReason();
        EXPECT_EQ(m_probes.load(), c.kindsTried ? 1 : 0);
        EXPECT_EQ(m_trace.contains("Trying to connect with KRT21 scanner"), c.kindsTried);
    }
    // Without a port the kinds' default ports are checked; on loopback here
    // nothing listens on them (a test machine that has a peer there says
    // nothing about the reason).
    m_log.clear();
    ASSERT_TRUE(player.startConnect("127.0.0.1", ""));
    ASSERT_TRUE(m_log.waitForSize(2, std::chrono::seconds(120)));
    const std::string reason = player.getFailureReason();
    // The last case in the table tries no kind and leaves the count at zero, so zero here means
    // that this attempt made no probe either. If a case that does probe is ever put last, the
    // count must be reset before this request.
    if (m_probes.load() == 0) {
        EXPECT_EQ(reason, "127.0.0.1 refused the connection on ports 12002, 2111 and 2112 (the known devices' default "
                          "ports): nothing listens there; give the device's port as HOST:PORT");
    }
}

TEST_F(DevicePlayerTest, NavigationScannerIsKeptWhenTheKindsBeforeItFail)
{
    // The drivers take a bare address, so the fake navigation scanner listens
    // on the PLT71's own port. The measurement scanners and the Opal refuse
    // its identity; the last kind tried keeps it.
    std::unique_ptr<testsupport::FakeScanner> fake;
    try {
        fake = std::make_unique<testsupport::FakeScanner>(testsupport::MaVoEncoding::A, 2112);
    } catch (const std::exception& e) {
        // The port is fixed by the driver's default and may be in use on the test machine. That
        // says nothing about the player, so the test is skipped and not failed.
        GTEST_SKIP() << "port 2112 of the loopback is taken: " << e.what();
    }
    testsupport::addPltAnswers(*fake);
    DevicePlayer& player = make();
    ASSERT_TRUE(player.startConnect("127.0.0.1", ""));
    ASSERT_TRUE(m_log.waitForSize(2));
    EXPECT_EQ(m_log.get(), (std::vector<int>{1, 2})) << m_trace.text();
    EXPECT_EQ(player.getManager()->forEachDevice<devices::PLT71>([](devices::PLT71&) {}), 1u);
    EXPECT_TRUE(m_trace.contains("Trying to connect with PLT71 scanner"));
    ASSERT_TRUE(player.disconnect());
}

// An address ends up between the lines of a configuration text, where a quote and a newline could
// close one block and open another, as the first request tries with a Camera block. Refusal is
// immediate: startConnect returns false, no status is reported and no worker is started.
TEST_F(DevicePlayerTest, QuotesAndControlCharactersAreRefusedBeforeAnyText)
{
    DevicePlayer& player = make();
    EXPECT_FALSE(player.startConnect("127.0.0.1\"\nBEGIN Camera \"x", ""));
    EXPECT_FALSE(player.startConnect("DummyDevice\t", ""));
    // Extra text is configuration itself, so quotes and newlines are allowed in it, as the extra
    // device test shows. What gets this one refused is the carriage return.
    EXPECT_FALSE(player.startConnect("DummyDevice", "BEGIN Camera \"Camera\"\rEND\n"));
    EXPECT_TRUE(m_log.get().empty());
    EXPECT_FALSE(player.isThreadRunning());
    EXPECT_FALSE(DevicePlayer::isConfigValueSafe("640\"x480"));
    EXPECT_FALSE(DevicePlayer::isConfigValueSafe("640\nEND"));
    EXPECT_TRUE(DevicePlayer::isConfigValueSafe("640x480"));
}

TEST_F(DevicePlayerTest, DeviceThrowingInInitLeavesTheWorkerAlive)
{
    auto throwing = std::make_shared<std::atomic<bool>>(true);
    DevicePlayer::Options options;
    // The player is given a function that makes factories. Each one it makes holds the same flag,
    // so the store further down takes effect whichever factory serves the next attempt.
    options.deviceFactory = [throwing] { return std::make_unique<DevicePlayerThrowingFactory>(throwing); };
    DevicePlayer& player = make(options);
    ASSERT_TRUE(player.startConnect("DummyDevice", ""));
    ASSERT_TRUE(m_log.waitForSize(2));
    EXPECT_EQ(m_log.get(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(player.isThreadRunning());
    // Only the flag changes; player and worker stay the same. The connection after it shows that
    // the exception left nothing behind that blocks a new attempt.
    throwing->store(false);
    ASSERT_TRUE(connectDummy());
    EXPECT_EQ(dummyDevices(), 1u);
}

TEST_F(DevicePlayerTest, StaleFailureBitEndsNoLaterDisconnectEarly)
{
    DevicePlayer& player = make();
    // A failed attempt raises the failure bit, and nobody waits for it.
    ASSERT_TRUE(player.startConnect("CAN", ""));
    ASSERT_TRUE(m_log.waitForSize(2));
    ASSERT_TRUE(connectDummy());
    ASSERT_TRUE(player.disconnect());
    // The disconnect returned only once the worker had shut the system down.
    EXPECT_EQ(player.getStatus(), DevicePlayer::NotConnected);
    EXPECT_FALSE(player.getManager()->isSystemUp());
    EXPECT_EQ(m_log.get(), (std::vector<int>{1, 0, 1, 2, 0}));
    // Only the acceptance of the request is checked. The test ends without waiting for the
    // outcome, so the fixture also destroys a player whose attempt may still be under way.
    EXPECT_TRUE(player.startConnect("DummyDevice", ""));
}

TEST_F(DevicePlayerTest, IdleWorkerEndsAndLosesNoConnectMadeThen)
{
    DevicePlayer::Options options;
    options.idleTimeout = boost::posix_time::milliseconds(50);
    DevicePlayer& player = make(options);
    ASSERT_TRUE(player.startConnect("CAN", ""));
    ASSERT_TRUE(m_log.waitForSize(2));
    // With a timeout of 50 ms the worker thread ends by itself after the failed attempt. The next
    // request therefore has to start a new one.
    ASSERT_TRUE(devicePlayerWaitUntil([&] { return !player.isThreadRunning(); }));
    // A new worker serves the next request, after shutting the system down.
    ASSERT_TRUE(connectDummy());
    EXPECT_TRUE(player.isThreadRunning());
    ASSERT_TRUE(player.disconnect());
    m_player.reset();

    // Requests right at the worker's idle end: none may be lost.
    options.idleTimeout = boost::posix_time::milliseconds(1);
    DevicePlayer& stressed = make(options);
    // A request that arrives just as the worker decides to end must either be taken by it or start
    // a new worker. A lost one produces no status at all and shows as a timeout in the wait for
    // two entries.
    for (int i = 0; i < 200; ++i) {
        m_log.clear();
        ASSERT_TRUE(stressed.startConnect("CAN", "")) << i;
        ASSERT_TRUE(m_log.waitForSize(2)) << "request " << i << " was lost";
        EXPECT_EQ(m_log.get(), (std::vector<int>{1, 0})) << i;
        // Vary the moment of the next request around the idle end.
        std::this_thread::sleep_for(std::chrono::microseconds((i % 7) * 150));
    }
}

TEST_F(DevicePlayerTest, TraceLinesReachTheApplicationBusWhileAScannerKindIsConnected)
{
    DevicePlayer& player = make();
    ASSERT_TRUE(connectDummy());
    const std::string marker = "device player test marker line";
    VARD_TRACE(TLNote) << marker << std::endl;
    auto published = [&] {
        for (const LogMsg& log : m_received.messages<LogMsg>()) {
            if (log.getText().find(marker) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // The line reaches the bus as a log message some time after it was traced, so it has to be
    // waited for. Searching for the marker keeps the player's own trace lines from satisfying the
    // condition.
    ASSERT_TRUE(devicePlayerWaitUntil(published));
    bool debugFromZero = false;
    for (const auto& record : m_received.records()) {
        // Redirected trace lines carry device id 0, which sets them apart from messages sent under
        // a device's own id such as 140.
        debugFromZero = debugFromZero || (record.type == DataTypeLogDebug && record.deviceId == 0);
    }
    EXPECT_TRUE(debugFromZero);
    // The capture still gets every line.
    EXPECT_TRUE(m_trace.contains(marker));

    ASSERT_TRUE(player.disconnect());
    // Cleared only after the disconnect has returned, as its own trace lines may still have been
    // sent to the bus. From here on a log message would mean that the redirection is still in
    // place.
    m_received.clear();
    const std::string after = "device player test line after the disconnect";
    VARD_TRACE(TLNote) << after << std::endl;
    EXPECT_TRUE(m_trace.contains(after));
    EXPECT_EQ(m_received.count(DataTypeLogDebug), 0u);
}

TEST_F(DevicePlayerTest, TracingApplicationBusHandlersAndPublishersDoNotDeadlock)
{
    DevicePlayer& player = make();
    // Every message on the application bus makes a trace line, on the thread
    // that holds the application bus (and, for device messages, the
    // manager bus) lock.
    std::atomic<int> traced{0};
    const auto handle = m_bus.registerMessageHandler(
        [&traced](const Serializable& message, UINT8) {
            // Log messages must be left out. Tracing one would publish another log message, which
            // would call this handler again, and so on without end.
            if (message.getDataType() != DataTypeLogDebug) {
                VARD_TRACE(TLDebug) << "handler saw " << dataTypeToString(message.getDataType()) << std::endl;
                ++traced;
            }
            return true;
        },
        DataTypeFilter::allTypes(), "tracing handler");
    ASSERT_TRUE(connectDummy());
    // This thread publishes on the application bus, as the GUI thread does.
    LogMsg own("published by the test", TLNote);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Publishing in a tight loop for 500 ms makes this thread meet the device's thread on the same
    // locks many times. A deadlock would show as a hang here or as a timeout in the wait below.
    while (std::chrono::steady_clock::now() < end) {
        m_bus.notifyMessageHandlers(own, 0);
    }
    ASSERT_TRUE(devicePlayerWaitUntil([&] { return m_received.count(DataTypeScanPointList) >= 3; }));
    EXPECT_TRUE(player.disconnect());
    // The handler refers to the local counter, while the bus belongs to the fixture and lives
    // longer. Without this line a message during teardown could touch a variable that is gone.
    m_bus.unregisterMessageHandler(handle);
    EXPECT_GT(traced.load(), 0);
}

TEST_F(DevicePlayerTest, RemoteManagerConnectsAndItsLossDisconnects)
{
    for (const bool midMessage : {false, true}) {
        m_player.reset();
        m_log.clear();
        m_trace.clear();
        testsupport::FakeManagerServer server;
        // The driver's own probe: a remote manager answers no scanner status.
        DevicePlayer::Options options;
        options.versionProbe = [](const std::string& host, UINT16 port) {
            return zel::UmboZEL::getZELVersion(host, port);
        };
        DevicePlayer& player = make(options);
        ASSERT_TRUE(player.startConnect(server.address(), ""));
        ASSERT_TRUE(m_log.waitForSize(2));
        ASSERT_EQ(m_log.get(), (std::vector<int>{1, 2})) << m_trace.text();
        EXPECT_TRUE(player.getManager()->withDevice<devices::ECU>("MyECU", [](devices::ECU&) {}));
        EXPECT_TRUE(server.waitForCommand(CmdManagerSetFilter));
        // The remote manager's state is what a recording starts with.
        server.state = SystemState();
        FileConfigValues config;
        SystemState state;
        EXPECT_TRUE(player.readSystemState(config, state));

        if (midMessage) {
            // A large message is on its way when the peer goes.
            ASSERT_TRUE(devicePlayerWaitUntil([&] { return server.getConnectionCount() > 0; }));
            const UmrBlobMessage big(0x2209, std::vector<UINT8>(4 * 1024 * 1024, 0x5A));
            // A payload of 4 MiB takes a while to pass through the socket, so the close that
            // follows is likely to cut it in the middle. The reading side then has to give up a
            // partly received message.
            server.bus().notifyMessageHandlers(big, 1);
        }
        server.close();
        // Nobody calls disconnect() in this test. The third status has to come from the player
        // noticing the loss by itself.
        ASSERT_TRUE(m_log.waitForSize(3)) << m_trace.text();
        EXPECT_EQ(m_log.get(), (std::vector<int>{1, 2, 0}));
        // A lost connection is worth a warning.
        EXPECT_TRUE(m_trace.contains("Warning\tReceived disconnect signal"));
        EXPECT_FALSE(player.getManager()->isSystemUp());
    }
}

TEST_F(DevicePlayerTest, DisconnectDuringAnAttemptCancelsTheKindsNotYetTried)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool probing = false;
    bool release = false;
    DevicePlayer::Options options;
    options.versionProbe = [&](const std::string&, UINT16) {
        std::unique_lock<std::mutex> lock(mutex);
        probing = true;
        changed.notify_all();
        // Waiting releases the mutex, so the test thread can take it to read probing and set
        // release. The 30 second limit lets the worker go on even if the test fails before
        // releasing it.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        return -1;
    };
    DevicePlayer& player = make(options);
    testsupport::FakeScanner silent;
    silent.setSilent(true);
    ASSERT_TRUE(player.startConnect("127.0.0.1:" + std::to_string(silent.getPort()), ""));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return probing; }));
    }
    // The user cancels while the first kind is being tried.
    std::thread cancel([&] { EXPECT_TRUE(player.disconnect()); });
    // The probe is released only once the cancellation is visible in the status. Released earlier,
    // the worker could move on to the next kind before the request to stop had arrived.
    EXPECT_TRUE(devicePlayerWaitUntil([&] { return player.getStatus() == DevicePlayer::Disconnecting; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    cancel.join();
    EXPECT_EQ(player.getStatus(), DevicePlayer::NotConnected);
    // Disconnecting is visible through getStatus() but is not passed to the status callback, so a
    // cancelled attempt logs the same 1, 0 as a failed one.
    EXPECT_EQ(m_log.get(), (std::vector<int>{1, 0}));
    EXPECT_FALSE(m_trace.contains("Trying to connect with KRT21 scanner")) << m_trace.text();
    EXPECT_FALSE(player.getManager()->isSystemUp());
    // The worker serves the next request.
    ASSERT_TRUE(connectDummy());
}

TEST_F(DevicePlayerTest, SlowConsumerLosesFramesWhileTheRecordingKeepsEveryMessage)
{
    // The controller's chain without its widgets: frames into the one-frame
    // slot, every message into the recording's queue, and a consumer that
    // takes 500 ms over each frame.
    DevicePlayer& player = make();
    LiveDispatch dispatch;
    FrameReader reader(&m_bus);
    reader.registerFrameHandler(
        [&dispatch](const FrameReader::FramePtr& frame) {
            LiveDispatch::FrameEntry entry;
            entry.frame = frame;
            dispatch.storeFrame(std::move(entry));
            return true;
        },
        FrameReader::deviceTypeAny, "slot");
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/device-player-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/live.umr";
    LiveRecorder recorder;
    ASSERT_TRUE(recorder.start(file, {}));
    // Registered before the connection is made, so the recording misses nothing the device
    // publishes. The handler refers to the recorder, which must therefore stay alive until it is
    // unregistered.
    const auto writer = m_bus.registerMessageHandler(
        [&recorder](const Serializable& m, UINT8 id) { return recorder.messageWriter(m, id); },
        DataTypeFilter::allTypes(), "writer");

    ASSERT_TRUE(connectDummy());
    Manager& manager = *player.getManager();
    ASSERT_TRUE(manager.withFirst<devices::DummyDevice>([](devices::DummyDevice& dummy) {
        // A scan every 20 ms instead of the configured rate gives the slow consumer many more
        // frames than it can take.
        ConfigValues values("DummyDevice", "DummyDevice");
        values["ScanFrequency"] = "50 Hz";
        EXPECT_TRUE(dummy.setValues(values, false));
    }));
    // What the device publishes, and the longest pause between two of its
    // scans: a publication that waited for the consumer, who takes three
    // seconds for each frame, would show as one.
    testsupport::PublicationWatch watch(manager.getSerializer(), 140);

    const auto start = std::chrono::steady_clock::now();
    int shown = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        LiveDispatch::FrameEntry entry;
        int stored = 0;
        // Returns false while the slot is empty, and the loop then looks again after 5 ms. A frame
        // that is taken costs 3000 ms, more than the loop's whole 2 seconds, so the loop ends
        // after the first one. Meanwhile, at 50 Hz, about 150 scans arrive for a slot that holds
        // one.
        if (dispatch.takeFrame(entry, stored)) {
            ++shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The devices stop first, so both the watch's count and the recording are complete before
    // either is closed. With the devices still running, scans counted after the writer was removed
    // would be missing from the file.
    manager.stopDevices();
    watch.stop();
    m_bus.unregisterMessageHandler(writer);
    ASSERT_TRUE(recorder.stop());

    std::size_t recorded = 0;
    for (const auto& h : testsupport::readRecordingHeaders(file)) {
        recorded += h.deviceId == 140 ? 1 : 0;
    }
    // Tidied up before the checks. The file has to go first, as rmdir removes only an empty
    // directory.
    std::remove(file.c_str());
    rmdir(pattern);
    // Without this the comparison with the recording below would also hold when nothing was
    // published at all.
    EXPECT_GT(watch.published(), 0);
    // The writer came before the watch: the file holds at least what was counted.
    EXPECT_GE(recorded, static_cast<std::size_t>(watch.published()));
    // The limit is half of the 3000 ms the consumer spends on a frame. A device held up for that
    // long would exceed it clearly, while ordinary scheduling delays stay far below.
    EXPECT_LT(watch.longestScanGap(), std::chrono::milliseconds(1500)) << watch.longestScanGapMs() << " ms";
    EXPECT_GT(dispatch.getCounters().framesReplaced, 0u);
    EXPECT_LE(shown, 6);
    EXPECT_TRUE(player.disconnect());
}

// A device call of the GUI thread holds a device use; a disconnection, from
// the controller or raised by a driver, waits for it before the devices go,
// and no new use begins while they go.
TEST_F(DevicePlayerTest, ADisconnectionWaitsForADeviceInUse)
{
    DevicePlayer& player = make();
    ASSERT_TRUE(connectDummy());
    EXPECT_EQ(player.getFlashTarget(), nullptr) << "the dummy device is no multi-layer scanner";
    // Each use that begins successfully has to be ended. One left open would hold up the next
    // disconnection for good.
    ASSERT_TRUE(player.beginDeviceUse());
    std::atomic<bool> returned{false};
    // The disconnection has to run on another thread, because it waits for a use that only this
    // thread ends.
    std::thread disconnecting([&] {
        player.disconnect();
        returned = true;
    });
    // The trace line shows that the other thread has really reached its wait. Checking returned
    // without it could pass simply because the thread had not started yet.
    ASSERT_TRUE(devicePlayerWaitUntil(
        [&] { return m_trace.contains("Disconnecting waits for a device call of the workbench"); }));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(dummyDevices(), 1u) << "the device stays while it is used";
    // The refusal is what bounds the wait: if new uses could still begin, a steady run of calls
    // could put the disconnection off forever. A refused begin needs no matching end.
    EXPECT_FALSE(player.beginDeviceUse()) << "no new use while the devices go";
    player.endDeviceUse();
    disconnecting.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(m_log.get().back(), DevicePlayer::NotConnected);
    EXPECT_EQ(dummyDevices(), 0u);
    // After the disconnection uses begin again (there is nothing to use).
    EXPECT_TRUE(player.beginDeviceUse());
    player.endDeviceUse();
    ASSERT_TRUE(connectDummy());
}

