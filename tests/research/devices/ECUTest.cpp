// The remote manager device against a scripted serving side on loopback (the
// protocol server with a handler that answers as a remote manager).
#include "research/devices/ECU.hpp"

#include "research/device/DeviceFactory.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Notification.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/runtime/Time.hpp"
#include "research/measurements/SystemStateMutexed.hpp"

#include "support/BusCapture.hpp"
#include "support/FakeManagerServer.hpp"
#include "support/PollWait.hpp"
#include "support/StartChecks.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using namespace vard::research;
using devices::ECU;
using testsupport::BusCapture;
using testsupport::FakeManagerServer;
using testsupport::TraceCapture;
using testsupport::waitFor;

namespace {

using EcuPtr = std::unique_ptr<ECU, Device::Deleter>;

constexpr UINT8 kEcuDeviceId = 119;

// What reaches the local bus, all but the local manager's own device list
// (published every second).
DataTypeFilter allButDeviceLists()
{
    // Two ranges that leave out exactly one value: the first ends just below DataTypeSystemState2,
    // the second begins just above it and runs to the top of the 16-bit range.
    return DataTypeFilter()
        .addRange(static_cast<DataType>(0), static_cast<DataType>(DataTypeSystemState2 - 1))
        .addRange(static_cast<DataType>(DataTypeSystemState2 + 1), static_cast<DataType>(0xFFFF));
}

// The error a recorded notification carries.
ErrorCode errorOf(const BusCapture::Record& record)
{
    // The cast gives null for a message of another type, and the result is then OKZ_SUCCESS. A
    // test that expects a particular error therefore also fails when the record is no
    // notification.
    const auto* n = dynamic_cast<const Notification*>(record.message.get());
    return n != nullptr ? n->getError().code() : OKZ_SUCCESS;
}

// A message of the notification's type whose body its reader refuses (no
// NUL byte after the mnemonic).
class BrokenNotification : public Serializable
{
public:
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    // One byte 0x01 and the three letters make 4 bytes, as getSerializedSize() reports; streaming
    // the literal adds no NUL. The two must agree, so that only the body is bad and the message
    // after it can still be read.
    std::ostream& write(std::ostream& os) const override { return os << '\x01' << "OKZ"; }
    UINT32 getSerializedSize() const override { return 4; }
    DataType getDataType() const override { return DataTypeNotification; }
};

// Each test builds its device directly on a bus and a system state and calls the init, run, stop
// and shutdown steps itself, in the order it wants to examine. The device is a local variable of
// the test, so it is gone before the server and the bus are destroyed.
class EcuTest : public ::testing::Test
{
protected:
    // Restart is off by default, so a connection that a test breaks stays broken and no watchdog
    // reconnection adds commands to the server's list.
    ConfigValues block(const std::string& handshake = "true", const std::string& accepted = "all",
                       const std::string& restart = "false") const
    {
        ConfigValues values("ECU", "remote");
        values["DeviceID"] = std::to_string(kEcuDeviceId);
        values["IPAddress"] = server.address();
        values["UseConnectHandshake"] = handshake;
        values["AcceptedDataTypes"] = accepted;
        values["WithAutomaticRestart"] = restart;
        return values;
    }

    EcuPtr make(const ConfigValues& values)
    {
        // Built with new because make_unique cannot supply the custom deleter that EcuPtr carries.
        return EcuPtr(new ECU("ECU", "remote", local, values));
    }

    // A command round trip: every message the server queued before the reply
    // has been handled by the device when it returns.
    static void sync(ECU& ecu)
    {
        // Starts as false, so a call that leaves the flag untouched does not pass for a success.
        bool ok = false;
        ecu.getConfigValues(&ok);
        ASSERT_TRUE(ok);
    }

    // Published under 42, which is not the device's own 119, so a record with 119 on the local bus
    // proves that the device put its own identifier in.
    void publishOnServer(const Serializable& msg) { server.bus().notifyMessageHandlers(msg, 42); }

    FakeManagerServer server;
    // The device needs no manager: a bus and a system state.
    Serializer bus;
    SystemStateMutexed state;
    // Takes the bus and the address of the state, so both are declared before it; the recorder in
    // turn needs this context and comes last.
    BasicDeviceContext local{bus, &state};
    BusCapture recorder{local.getSerializer(), allButDeviceLists()};
};

TEST_F(EcuTest, FactoryCreatesTheDeviceFromItsBlock)
{
    DeviceFactory factory;
    Device::Ptr device(factory.create("ECU", "remote", local, block()));
    ASSERT_NE(device, nullptr);
    auto* ecu = dynamic_cast<ECU*>(device.get());
    ASSERT_NE(ecu, nullptr);
    EXPECT_EQ(ecu->getDeviceID(), kEcuDeviceId);
    EXPECT_EQ(ecu->getRemoteEndPoint().port(), server.port());
    // Creating the device does not initialise it; that takes callInit().
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(ECU::getDefaultTypeName(), "ECU");
}

TEST_F(EcuTest, BlockWithoutAddressIsRefused)
{
    ConfigValues values("ECU", "remote");
    values["DeviceID"] = "7";
    // The refusal comes from the constructor, since make() does nothing else: no half-configured
    // device is left behind.
    EXPECT_THROW(make(values), std::invalid_argument);
}

TEST_F(EcuTest, AddressWithoutPortTakesTheDefaultPort)
{
    ConfigValues values = block();
    values["IPAddress"] = "127.0.0.1";
    // The device is only constructed and never initialised, so nothing has to listen on the
    // default port.
    EXPECT_EQ(make(values)->getRemoteEndPoint().port(), 12002);
}

// The handshake sends the filter built from AcceptedDataTypes.
struct FilterCase
{
    const char* accepted;
    DataTypeFilter expected;
};

// EcuTest already derives from ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EcuFilterTest : public EcuTest, public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(EcuFilterTest, HandshakeSendsTheAcceptedTypes)
{
    EcuPtr ecu = make(block("true", GetParam().accepted));
    ASSERT_TRUE(ecu->callInit());
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    // Compares the whole list, so the handshake must be this single command and init may send
    // nothing besides it.
    EXPECT_EQ(server.commandIds(), std::vector<UINT16>{CmdManagerSetFilter});
    EXPECT_EQ(server.lastFilter(), GetParam().expected) << server.lastFilter().toString();
}

// An empty text gives the same filter as "all", so it cannot be used to ask for no data. In the
// last case the quotes around the name are taken off before the name is looked up.
INSTANTIATE_TEST_SUITE_P(
    AcceptedDataTypes, EcuFilterTest,
    ::testing::Values(FilterCase{"all", DataTypeFilter::allTypes()}, FilterCase{"", DataTypeFilter::allTypes()},
                      FilterCase{"DataTypeScanPointList,DataTypeObjectList",
                                 DataTypeFilter().add(DataTypeScanPointList).add(DataTypeObjectList)},
                      // The field after the blank names no type: type 0 in its place.
                      FilterCase{"DataTypeScanPointList, DataTypeObjectList",
                                 DataTypeFilter().add(DataTypeScanPointList).add(DataTypeUndefined)},
                      FilterCase{"\"DataTypeObjectList\"", DataTypeFilter().add(DataTypeObjectList)}));

TEST_F(EcuTest, UnknownEscapeInAcceptedTypesThrowsFromInitWithoutConnecting)
{
    EcuPtr ecu = make(block("true", "DataType\\qList"));
    // The list is parsed in init and not in the constructor, so the device can be made with a bad
    // text. The error comes before the connection is opened, hence no connection on the server.
    EXPECT_THROW(ecu->callInit(), std::exception);
    EXPECT_FALSE(ecu->isConnected());
    EXPECT_EQ(server.getConnectionCount(), 0u);
}

TEST_F(EcuTest, WithoutHandshakeNothingIsSentForInitRunDevicesAndShutdown)
{
    TraceCapture trace;
    EcuPtr ecu = make(block("false"));
    ASSERT_TRUE(ecu->callInit());
    ASSERT_TRUE(ecu->callRun());
    // Without the handshake the two device commands report success although nothing is sent, so
    // true does not mean here that the remote manager has acted.
    EXPECT_TRUE(ecu->runDevices());
    EXPECT_TRUE(ecu->stopDevices());
    ecu->callShutdown();
    EXPECT_TRUE(server.commandIds().empty());
    EXPECT_FALSE(trace.contains("Sending CmdZelReset"));
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
}

TEST_F(EcuTest, ShutdownWithHandshakeSendsTheDisconnectCommand)
{
    TraceCapture trace;
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());
    ecu->callShutdown();
    EXPECT_TRUE(trace.contains("Sending CmdZelReset command (ID 0x0000)"));
    EXPECT_FALSE(ecu->isConnected());
    // The server sees the closed connection on a thread of its own, so its count may drop a little
    // after callShutdown() has returned.
    EXPECT_TRUE(waitFor([&] { return server.getConnectionCount() == 0; }));
    // A second shutdown has nothing left to close.
    ecu->callShutdown();
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
}

TEST_F(EcuTest, DataAreRepublishedUnderOwnIdentifierOnlyWhileRunning)
{
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());

    // Each phase sends a different error code, so the one record at the end shows which phase it
    // came from: only the notification sent while running carries OKZ_COMMAND_UNKNOWN.
    publishOnServer(Notification(Error(OKZ_COMMAND_TIME_OUT), TLWarning));
    // The round trip proves that the message was received and dropped. Without it, an empty
    // recorder could just mean that the message was still on its way.
    sync(*ecu);
    EXPECT_TRUE(recorder.records().empty()) << "read and dropped before run";

    ASSERT_TRUE(ecu->callRun());
    publishOnServer(Notification(Error(OKZ_COMMAND_UNKNOWN), TLWarning));
    ASSERT_TRUE(recorder.waitForCount(1));
    const auto entry = recorder.records().front();
    EXPECT_EQ(entry.type, DataTypeNotification);
    EXPECT_EQ(entry.deviceId, kEcuDeviceId);
    EXPECT_EQ(errorOf(entry), OKZ_COMMAND_UNKNOWN);

    ASSERT_TRUE(ecu->callStop());
    publishOnServer(Notification(Error(OKZ_COMMAND_FAILED), TLWarning));
    // Same reasoning after the stop: the connection is still open and answers commands, but data
    // are no longer passed on.
    sync(*ecu);
    EXPECT_EQ(recorder.records().size(), 1u);
}

TEST_F(EcuTest, UnreadableMessageIsTracedAndTheConnectionGoesOn)
{
    TraceCapture trace;
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());
    ASSERT_TRUE(ecu->callRun());
    // The broken message goes first, so the arrival of the good one behind it shows that the
    // reader found the start of the next message again.
    publishOnServer(BrokenNotification());
    publishOnServer(Notification(Error(OKZ_COMMAND_UNKNOWN), TLWarning));
    ASSERT_TRUE(recorder.waitForCount(1));
    sync(*ecu);
    const auto entries = recorder.records();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(errorOf(entries[0]), OKZ_COMMAND_UNKNOWN);
    EXPECT_TRUE(trace.contains("ECU \"remote\" failed to receive data type 0x2030"));
    EXPECT_TRUE(ecu->isConnected());
}

TEST_F(EcuTest, ConfigurationIsReadAndChangedThroughTheRemoteManager)
{
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());
    // The long name is the key under which the device's maps hold a remote device, and also the
    // name setValues() expects.
    const std::string worker = server.worker().getLongName();

    const AllConfigValues values = ecu->getAllValues();
    ASSERT_EQ(values.count(worker), 1u);
    EXPECT_EQ(values.at(worker).at("Gain"), "3");
    const AllConfigInfos infos = ecu->getAllInfos();
    ASSERT_EQ(infos.count(worker), 1u);
    EXPECT_EQ(infos.at(worker).getType(), "Worker");

    ConfigValues change("Worker", "w1");
    change["Gain"] = "7";
    // The last argument selects the command: false sends CmdManagerSetConfigValues, true sends
    // CmdManagerSetAndSaveConfigValues.
    ASSERT_TRUE(ecu->setValues(worker, change, false));
    EXPECT_EQ(server.worker().getGain(), 7);
    EXPECT_FALSE(server.lastSaveFlag());
    EXPECT_EQ(server.commandIds().back(), CmdManagerSetConfigValues);

    change["Gain"] = "9";
    ASSERT_TRUE(ecu->setValues(worker, change, true));
    EXPECT_EQ(server.commandIds().back(), CmdManagerSetAndSaveConfigValues);
    EXPECT_TRUE(server.lastSaveFlag());
    const AllConfigValues sent = server.lastSetValues();
    // The message holds just the changed device and not the whole remote configuration.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.begin()->first, worker);
    EXPECT_EQ(server.worker().getGain(), 9);
}

TEST_F(EcuTest, SystemStateAndFileConfigurationComeFromTheRemoteManager)
{
    // Set on the server's state only. The fixture's own state object is a different one, so a
    // RUNNING camera can only have come over the connection.
    server.state.set(SystemState::CAMERA, SystemState::RUNNING);
    AllConfigValues system;
    system.insert(ConfigValues("System", "main"));
    server.fileConfig.setSystemValues(system);
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());

    EXPECT_EQ(ecu->getSystemState().get(SystemState::CAMERA), SystemState::RUNNING);
    bool ok = false;
    EXPECT_EQ(ecu->getFileConfigValues(&ok), server.fileConfig);
    EXPECT_TRUE(ok);
    // The success flag is optional; the call without it must give the same result.
    EXPECT_EQ(ecu->getFileConfigValues(), server.fileConfig);
}

TEST_F(EcuTest, FileConfigurationFallsBackToTheConfigurationValues)
{
    TraceCapture trace;
    // A refusal stands for a remote manager that does not know the command. The device then asks
    // for the plain configuration values instead of failing.
    server.setAnswer(CmdManagerGetFileConfig, FakeManagerServer::Refused);
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());

    const FileConfigValues file = ecu->getFileConfigValues();
    // The fallback fills only the configuration values. The system blocks stay empty, so the
    // result differs from a real answer to the file configuration command.
    FileConfigValues expected;
    AllConfigValues values;
    values.insert(server.worker().getValues());
    expected.setConfigValues(values);
    EXPECT_EQ(file, expected);
    EXPECT_TRUE(trace.contains("GetFileConfig: The connected ECU does not yet support this command"));
    EXPECT_TRUE(trace.contains(": GET command CmdManagerGetFileConfig (0x0A) failed"));
}

TEST_F(EcuTest, RefusedCommandsFailWithTheirTraceLines)
{
    TraceCapture trace;
    server.setAnswer(CmdManagerGetConfigValues, FakeManagerServer::Refused);
    server.setAnswer(CmdManagerSetConfigValues, FakeManagerServer::Refused);
    server.setAnswer(CmdManagerGetSystemState, FakeManagerServer::Refused);
    // Makes the server's state differ from a default one, so that the comparison with
    // SystemState() below shows that a refused request yields the default.
    server.state.set(SystemState::CAMERA, SystemState::RUNNING);
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());

    // Starts as true, so the check also shows that a failed request clears the flag.
    bool ok = true;
    EXPECT_TRUE(ecu->getConfigValues(&ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(trace.contains(": GET command CmdManagerGetConfigValues (0x07) failed"));
    EXPECT_FALSE(ecu->setAllValues(AllConfigValues(), false));
    EXPECT_TRUE(trace.contains(": SET command CmdManagerSetConfigValues (0x06) failed"));
    EXPECT_EQ(ecu->getSystemState(), SystemState());
}

TEST_F(EcuTest, RefusedHandshakeFailsInit)
{
    TraceCapture trace;
    server.setAnswer(CmdManagerSetFilter, FakeManagerServer::Refused);
    EcuPtr ecu = make(block());
    // The server is reachable here; the refused filter command alone makes init fail.
    EXPECT_FALSE(ecu->callInit());
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_TRUE(trace.contains("Initialization of ECU \"remote\" failed"));
}

TEST_F(EcuTest, RemoteDevicesRunAndStopOnlyWhileThisDeviceRuns)
{
    TraceCapture trace;
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());
    // Initialised but not yet running: both calls are turned down locally, and the command list
    // below still holds the handshake alone.
    EXPECT_FALSE(ecu->runDevices());
    EXPECT_FALSE(ecu->stopDevices());
    EXPECT_TRUE(trace.contains("Local ECU object not yet running. Cannot send runDevices() command."));
    EXPECT_TRUE(trace.contains("Local ECU object not yet running. Cannot send stopDevices() command."));
    EXPECT_EQ(server.commandIds(), std::vector<UINT16>{CmdManagerSetFilter});

    ASSERT_TRUE(ecu->callRun());
    EXPECT_TRUE(ecu->runDevices());
    EXPECT_TRUE(ecu->stopDevices());
    // Run and stop each reach the server once, in call order, and the earlier refused calls have
    // left no trace in the list.
    EXPECT_EQ(server.commandIds(), (std::vector<UINT16>{CmdManagerSetFilter, CmdManagerRun, CmdManagerStop}));

    server.setAnswer(CmdManagerStop, FakeManagerServer::Refused);
    EXPECT_FALSE(ecu->stopDevices());
    EXPECT_TRUE(trace.contains("ECU \"remote\": StopDevices command failed"));

    // No answer within the time-out (shortened here from 10 s).
    server.setAnswer(CmdManagerStop, FakeManagerServer::Silent);
    // Set after the handshake and the successful commands, so the short limit applies only to the
    // stop that gets no answer.
    ecu->setCommandTimeouts(boost::posix_time::milliseconds(200), boost::posix_time::milliseconds(200));
    EXPECT_FALSE(ecu->stopDevices());
}

TEST_F(EcuTest, RunStopAndRequestsWithoutConnection)
{
    TraceCapture trace;
    // Closed before the device is made: the block still carries the server's address, but nothing
    // answers there.
    server.close();
    EcuPtr ecu = make(block());
    bool ok = true;
    ecu->getConfigValues(&ok);
    EXPECT_FALSE(ok) << "before init";

    EXPECT_FALSE(ecu->callInit());
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_FALSE(ecu->callRun());
    EXPECT_TRUE(trace.contains("TCP connection is not established. Device could not set to \"running\"."));
    // The status after a refused run is DEVICE_INITIALIZED, although init failed before it. The
    // status alone therefore does not tell whether a connection exists.
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_FALSE(ecu->setAllValues(AllConfigValues(), true));

    ecu->callShutdown();
    // Without a connection the shutdown finds nothing to close and only traces the duplicate
    // disconnect.
    EXPECT_TRUE(trace.contains("Duplicate DISCONNECT command: ECU \"remote\" is disconnected already"));
    ok = true;
    ecu->getConfigInfos(&ok);
    EXPECT_FALSE(ok) << "after shutdown";
}

TEST_F(EcuTest, SecondStopIsTracedOnceAndSucceeds)
{
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());
    ASSERT_TRUE(ecu->callRun());
    // Created after init and run, so that it records the lines of the two stops only.
    TraceCapture trace;
    EXPECT_TRUE(ecu->callStop());
    EXPECT_FALSE(trace.contains("Duplicate STOP command"));
    // A repeated stop counts as done and returns true; the trace line is what tells it from the
    // first one.
    EXPECT_TRUE(ecu->callStop());
    EXPECT_TRUE(trace.contains("Duplicate STOP command: ECU \"remote\" has stopped already. Ignoring command."));
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
}

// With automatic restart and a short watchdog period.
class EcuWatchdogTest : public EcuTest
{
protected:
    EcuPtr makeWatched(const std::string& handshake = "true")
    {
        EcuPtr ecu = make(block(handshake, "all", "true"));
        // Shortened before init, so the watchdog already has the short period when a test starts
        // the device.
        ecu->setSleepTimeMilliseconds(50);
        return ecu;
    }
};

TEST_F(EcuWatchdogTest, StoppingOrShuttingDownRequestsNoRestart)
{
    EcuPtr ecu = makeWatched();
    ASSERT_TRUE(ecu->callInit());
    // As the manager does: start-up completes after every device's init.
    ecu->signalStartupCompleted();
    ASSERT_TRUE(ecu->callRun());
    ASSERT_TRUE(ecu->callStop());
    EXPECT_FALSE(ecu->isRestartRequested());
    // A deliberate stop reports NOT_CONNECTED, the same state a missing connection would have, yet
    // the device runs again below without a new init.
    EXPECT_EQ(local.getSystemState()->get(SystemState::ECU), SystemState::NOT_CONNECTED);

    ASSERT_TRUE(ecu->callRun());
    // The server drops the connection on the disconnect command while the
    // device closes it: neither is a loss to repair.
    ecu->callShutdown();
    EXPECT_FALSE(ecu->isRestartRequested());
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_FALSE(ecu->isConnected());
    // The server notices the closed connection on its own thread.
    EXPECT_TRUE(waitFor([&] { return server.getConnectionCount() == 0u; }));
}

TEST_F(EcuWatchdogTest, DeadPeerIsReconnectedAndDataFlowAgain)
{
    EventMonitor monitor;
    // Declared together with the monitor before the device, so both outlive it and the device
    // cannot signal an event on a destroyed monitor.
    const EventMonitor::Mask lost = monitor.newEvent();
    EcuPtr ecu = makeWatched();
    ASSERT_TRUE(ecu->callInit());
    ecu->signalStartupCompleted();
    ecu->setDisconnectedEvent(&monitor, lost);
    ASSERT_TRUE(ecu->callRun());

    server.close();
    // The wait returns the mask of the event that occurred; a time-out would not give lost, and
    // the comparison would fail.
    EXPECT_EQ(monitor.wait(boost::posix_time::seconds(30), lost), lost);
    // Both conditions are accepted because the watchdog runs at the same time: it may not have
    // acted on the request yet, or may already have closed the connection.
    EXPECT_TRUE(waitFor([&] { return ecu->isRestartRequested() || !ecu->isConnected(); }));

    ASSERT_TRUE(server.reopen());
    // The first filter command came from callInit(), so the second one shows that the reconnection
    // repeats the handshake and does not just open the socket.
    ASSERT_TRUE(server.waitForCommand(CmdManagerSetFilter, 2));
    ASSERT_TRUE(waitFor([&] { return ecu->isRunning() && ecu->isConnected(); }));
    EXPECT_EQ(local.getSystemState()->get(SystemState::ECU), SystemState::RUNNING);

    publishOnServer(Notification(Error(OKZ_COMMAND_UNKNOWN), TLWarning));
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.records().front().deviceId, kEcuDeviceId);

    // The event given once is signalled by the new connection too.
    monitor.reset();
    server.close();
    EXPECT_EQ(monitor.wait(boost::posix_time::seconds(30), lost), lost);
    // The server stays closed from here on, so the watchdog is ended explicitly instead of trying
    // to reconnect until the device is destroyed.
    ecu->shutdownWatchdog();
}

TEST_F(EcuTest, CommandDuringShutdownFailsCleanly)
{
    // The server takes the command but never answers, which keeps the call pending while the
    // shutdown runs.
    server.setAnswer(CmdManagerGetConfigValues, FakeManagerServer::Silent);
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());
    ecu->setCommandTimeouts(boost::posix_time::milliseconds(500), boost::posix_time::milliseconds(500));

    std::atomic<bool> done{false};
    bool ok = true;
    std::thread gui([&] {
        ecu->getConfigValues(&ok);
        done = true;
    });
    // Kept in a variable and checked after the join. A fatal assertion here would leave the
    // function with the thread still joinable, and its destructor would end the whole program.
    const bool asked = server.waitForCommand(CmdManagerGetConfigValues);
    ecu->callShutdown();
    gui.join();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(done);
    // Read only after join(), which makes the plain bool written by the other thread visible here.
    EXPECT_FALSE(ok);
    EXPECT_FALSE(ecu->isConnected());
}

TEST_F(EcuTest, CommandsFromAnotherThreadSurviveRepeatedShutdownAndInit)
{
    EcuPtr ecu = make(block());
    ASSERT_TRUE(ecu->callInit());
    // A command cut off by a shutdown waits no longer than this.
    ecu->setCommandTimeouts(boost::posix_time::milliseconds(300), boost::posix_time::milliseconds(300));
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread gui([&] {
        while (!stop) {
            bool ok = false;
            // The results are ignored: a command may fall into a shutdown and fail. What counts is
            // that each call returns and the loop goes on.
            ecu->getAllValues();
            ecu->getConfigInfos(&ok);
            ++calls;
        }
    });
    // The other thread's commands are under way before the first shutdown.
    const bool called = waitFor([&] { return calls.load() > 0; }, std::chrono::seconds(30));
    bool reinitialised = true;
    // Ends at the first failed init, so a failure is not hidden by a later success.
    for (int i = 0; i < 3 && reinitialised; ++i) {
        ecu->callShutdown();
        reinitialised = ecu->callInit();
    }
    // The last shutdown still runs against live commands, as stop is set only afterwards.
    ecu->callShutdown();
    stop = true;
    gui.join();
    EXPECT_TRUE(called);
    EXPECT_TRUE(reinitialised);
    bool ok = true;
    ecu->getConfigValues(&ok);
    // After the final shutdown a request has to fail at once or by time-out, but must not open the
    // connection again.
    EXPECT_FALSE(ok);
}

} // namespace

// The remote manager sends all the time; from each run's return on to its
// stop every message is republished once, over twenty starts.
TEST_F(EcuTest, TwentyStartsRepublishEverythingFromEachRunOn)
{
    EcuPtr ecu = make(block());
    // Registered on the local bus before init, so no republished scan can be missed. It identifies
    // each scan by the number that the sender writes into it.
    testsupport::NumberedPublications published(bus, kEcuDeviceId, testsupport::scanNumberOf);
    ASSERT_TRUE(ecu->callInit());
    testsupport::PeriodicSender remote(std::chrono::milliseconds(20), [this](std::uint64_t n) {
        Scan scan;
        // The scan number has 16 bits, so the count wraps: 65535 is followed by 0.
        scan.setScanNumber(static_cast<UINT16>(n));
        const ptime now = universalTime();
        const ptime end = now + boost::posix_time::milliseconds(10);
        // Both time values of a stamp derive from the same instant, so the device time and the
        // system time of the scan agree; the end lies 10 ms after the start.
        scan.setStartTimestamp(DeviceSpecificTime(now - startTime(), now));
        scan.setEndTimestamp(DeviceSpecificTime(end - startTime(), end));
        publishOnServer(scan);
    });
    testsupport::checkStartsLoseNothing(*ecu, remote, published, {.countFromRunReturn = true});
    // The recorder is declared after the device and is therefore destroyed first, so the device is
    // shut down before either goes out of scope.
    ecu->callShutdown();
}
