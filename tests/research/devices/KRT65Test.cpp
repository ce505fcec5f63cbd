// The KRT65 driver against the scripted fake scanner on 127.0.0.1, built from
// a configuration block through the device factory: the start sequence with
// sync master, sync phase and the 3D actuator, type refusals, read-only mode,
// the field loop bound, stop, and the pulse-source seam.
#include "research/devices/KRT65.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/PollWait.hpp"
#include "support/ScanTelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace vard::research;
using devices::KRT65;
using testsupport::FakeScanner;
using testsupport::KrtPersona;
using testsupport::RequestMatch;

namespace {

using Krt65Ptr = std::unique_ptr<KRT65, Device::Deleter>;

// The device takes ownership of its pulse source, so the number of init() calls is kept in an
// integer of the test, which can be read without reaching into the device.
class Krt65PulseDouble : public devices::PulseSource
{
public:
    explicit Krt65PulseDouble(int& inits) : m_inits(inits) {}
    void init(UINT8, bool, const std::string&) override { ++m_inits; }
    bool isAvailable() const override { return true; }
    ptime getPulseTimestamp(const time_duration&) override { return ptime(); }

private:
    int& m_inits;
};

// The context is built from the bus and the state, which therefore come first among the members.
// The fake scanner is a member too, so it exists before a test asks for its port and outlives the
// local devices.
class KRT65Test : public ::testing::Test
{
protected:
    KRT65Test() : m_context(m_bus, &m_state) {}

    // Exceptions from the driver's constructor pass through to the caller, which the test of
    // conflicting settings relies on. Entries given here are added to the connection settings for
    // the fake scanner.
    Krt65Ptr makeDevice(std::map<std::string, std::string> entries = {})
    {
        const auto defaults = testsupport::loopbackPeerEntries("6", m_fake.getPort());
        auto krt = testsupport::makeDriver<KRT65>(m_context, "KRT65", "rear", defaults, entries);
        EXPECT_NE(krt, nullptr);
        return krt;
    }

    // The scan configuration is hexadecimal. 9C4 is 2500, in hundredths of a hertz, so this
    // scanner turns at 25 Hz. FFFF3CB0 is -50000 as a signed 32-bit number and 1C3A90 is 1850000;
    // the driver sends both back in its output range command.
    static KrtPersona persona65()
    {
        KrtPersona persona;
        persona.type = "KRT651";
        persona.version = "V2.10";
        persona.scanConfig = "9C4 1 9C4 FFFF3CB0 1C3A90";
        return persona;
    }

    std::vector<std::string> requestTexts() const { return testsupport::requestTexts(m_fake); }
    bool sawCode(const std::string& code) const { return testsupport::sawRequestCode(m_fake, code); }

    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    FakeScanner m_fake;
};

TEST_F(KRT65Test, InitAndRunSendTheStartSequenceWithSyncAndActuator)
{
    testsupport::addKrtAnswers(m_fake, persona65());
    // Skipping 15 scans means passing on one in 16, which appears as the final hexadecimal 10 in
    // the expected LMDscandatacfg write.
    auto device = makeDevice({{"interpreteEncoderDataForKRT65_3D", "true"}, {"SkipNumScans", "15"}});
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    ASSERT_TRUE(device->callInit());
    EXPECT_EQ(device->getDeviceFirmware(), "KRT651_V2.10");
    ASSERT_TRUE(device->callRun());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    const std::vector<std::string> expected = {
        "RN DeviceIdent",    "RN SerialNumber", "RN FREchoFilter", "RN LFPparticle",
        "RN LFPmeanfilter",  "RN LFPnto1filter", "MN SetAccessMode +3 3C5E1B80", "RN LMPscancfg",
        "RN LMDscandatacfg", "WN LMDscandatacfg 1 0 0 0 0 0 0 0 0 0 0 1 10",
        "WN LMPoutputRange 1 9C4 FFFF3CB0 1C3A90", "RN DO6Fnc", "RN SYPhase", "WN RotationFrequency 7",
        "MN LMCstartmeas ",  "MN Run ", "RN field000", "RN LFEpec", "EN LMDscandata 1"};
    // The whole list is compared, so an extra, missing or reordered request fails. Order matters:
    // the access mode is set before the first write, and the scan subscription comes last, once
    // the fields have been read.
    EXPECT_EQ(requestTexts(), expected);
    EXPECT_DOUBLE_EQ(device->getSyncPhase(), 250.0);

    // The start sequence is cleared away so that the next comparison holds only what stop sends:
    // first the scans are ended, then the access mode is set again and the rotation brought to 0.
    m_fake.clearRecords();
    EXPECT_TRUE(device->callStop());
    EXPECT_EQ(requestTexts(), (std::vector<std::string>{"EN LMDscandata 0", "MN SetAccessMode +3 3C5E1B80",
                                                        "WN RotationFrequency 0", "MN Run "}));
    // Stop goes back to INITIALIZED, not to the state before init. A second stop changes nothing
    // and returns true with a debug trace.
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    testsupport::TraceCapture trace(TLDebug);
    EXPECT_TRUE(device->callStop());
    EXPECT_TRUE(trace.contains("Duplicate STOP command: KRT65 \"rear\" has stopped already. Ignoring command."));
}

TEST_F(KRT65Test, SyncMasterSkipsThePhase)
{
    KrtPersona persona = persona65();
    // With this value the driver treats the scanner as sync master. It then never asks for
    // SYPhase, and the phase keeps the value 0.0.
    persona.out6Function = "7";
    testsupport::addKrtAnswers(m_fake, persona);
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    EXPECT_TRUE(device->isOut6FunctionIs7());
    EXPECT_DOUBLE_EQ(device->getSyncPhase(), 0.0);
    const auto texts = requestTexts();
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "RN SYPhase"), texts.end());
}

// Foreign scanners are refused right after the identity, with nothing written.
TEST_F(KRT65Test, ForeignScannerTypesAreRefusedBeforeAnyWrite)
{
    // The list includes an empty type and KRT21, which shares its first letters with the accepted
    // family, so neither a missing name nor a partial match may pass.
    for (const char* type : {"BRX4xyz", "VUK840", "", "KRT21"}) {
        SCOPED_TRACE(type);
        // Answers pile up in the script and the previous connection may still be open. Both are
        // cleared, and the records with them, so that each type is judged on its own single
        // identity request.
        m_fake.clearScript();
        m_fake.closeConnection();
        m_fake.clearRecords();
        KrtPersona persona = persona65();
        persona.type = type;
        testsupport::addKrtAnswers(m_fake, persona);
        auto device = makeDevice();
        EXPECT_FALSE(device->callInit());
        EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
        EXPECT_EQ(requestTexts(), std::vector<std::string>{"RN DeviceIdent"});
    }
    m_fake.clearScript();
    KrtPersona persona = persona65();
    persona.type = "KRT77";
    testsupport::addKrtAnswers(m_fake, persona);
    // The list accepts a type that is not accepted by default, and the blank after the comma does
    // not get in the way.
    auto device = makeDevice({{"AcceptedScannerTypes", "KRT6, KRT77"}});
    EXPECT_TRUE(device->callInit());
}

TEST_F(KRT65Test, ReadOnlyModeWritesNothing)
{
    KrtPersona persona = persona65();
    // 1388 is 5000 in hundredths of a hertz, so the scanner reports 50 Hz while the configuration
    // asks for 25 Hz. In read-only mode the scanner's value has to win, as the last check shows.
    persona.scanConfig = "1388 1 9C4 FFFF3CB0 1C3A90";
    testsupport::addKrtAnswers(m_fake, persona);
    // These settings would normally lead to writes or be checked against each other. Even a start
    // angle above the end angle does not make init fail here, since none of it is sent.
    auto device = makeDevice({{"ReadOnlyMode", "true"},
                              {"ScanStartAngle", "20 deg"},
                              {"ScanEndAngle", "10 deg"},
                              {"ScanFrequency", "25 Hz"},
                              {"TimeSyncTimeZone", "GMT+01:00"},
                              {"interpreteEncoderDataForKRT65_3D", "true"}});
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    EXPECT_FALSE(sawCode("WN"));
    EXPECT_FLOAT_EQ(device->getScanFrequency(), 50.0f);
}

TEST_F(KRT65Test, RotationFrequencyOutsideItsRangeFailsRun)
{
    testsupport::addKrtAnswers(m_fake, persona65());
    // The two values lie just outside the allowed range of 1 to 100, one on each side.
    for (const char* frequency : {"0", "101"}) {
        SCOPED_TRACE(frequency);
        testsupport::TraceCapture trace(TLError);
        auto device =
            makeDevice({{"interpreteEncoderDataForKRT65_3D", "true"}, {"KRT65_3D_rotationFrequency", frequency}});
        ASSERT_TRUE(device->callInit());
        // Init succeeds because the value is checked only in run. Clearing the records here makes
        // the checks below look at run's requests alone.
        m_fake.clearRecords();
        EXPECT_FALSE(device->callRun());
        EXPECT_NE(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
        EXPECT_TRUE(trace.contains(std::string("Invalid range for KRT65_3D roation Frequency parameter: ") +
                                   frequency + ". Must be between 1-100!"));
        EXPECT_FALSE(sawCode("EN"));
        // Run must stop before measuring is started. The search compares whole texts, so the blank
        // at the end of the request name matters.
        const auto texts = requestTexts();
        EXPECT_EQ(std::find(texts.begin(), texts.end(), "MN LMCstartmeas "), texts.end());
    }
}

// Failed field requests are skipped; sixteen in a row end the list.
TEST_F(KRT65Test, FieldLoopSkipsFailuresAndEndsAfterSixteenInARow)
{
    // The exact answer is entered before the general pattern, and the order counts: field000 must
    // find its own reply, while the later fields fall through to the error.
    m_fake.answer(RequestMatch::byName("RN", "field000"), "RA field000 3F800000 0 9C4 0 1 1 0 1 DBBA0 3E8 0 1F4 "
                                                          "3E8 0 0 1 0 0");
    m_fake.answer(RequestMatch::byPattern("^RN field"), "FA 5");
    testsupport::addKrtAnswers(m_fake, persona65());
    testsupport::TraceCapture trace(TLWarning);
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    m_fake.clearRecords();
    EXPECT_FALSE(device->callRun());
    // Field 0 succeeds, so the failures in a row are fields 1 to 16. Field 16 is the sixteenth and
    // last to be asked for, and the one field read before them is kept.
    EXPECT_TRUE(trace.contains("Failed to read field data for field 16."));
    EXPECT_FALSE(trace.contains("Failed to read field data for field 17."));
    EXPECT_EQ(device->getFields().getFields().size(), 1u);
}

// A peer of another family that floods scan telegrams once the start has
// failed: the connection is closed, run refuses, and nothing is published.
TEST_F(KRT65Test, FailedStartClosesTheConnectionAndPublishesNothing)
{
    KrtPersona persona = persona65();
    persona.type = "XYZ99";
    testsupport::addKrtAnswers(m_fake, persona);
    testsupport::BusCapture recorder(m_bus);
    auto device = makeDevice();
    EXPECT_FALSE(device->callInit());
    testsupport::ScanTelegramLayout layout;
    testsupport::ScanChannelLayout channel;
    channel.values = testsupport::scanValues(100, 1000);
    layout.channels16.push_back(channel);
    layout.events = std::vector<testsupport::ScanEventLayout>{};
    // Started only after init has failed. The zero byte count below shows that the connection was
    // already closed, so the flood never got onto it.
    m_fake.blast(layout.frame(), 100000);
    EXPECT_FALSE(device->callRun());
    // Ends on either outcome, so a wrong publication is noticed at once and does not have to wait
    // for the disconnect. The checks that follow decide which of the two it was.
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder.size() > 0 || !m_fake.isConnected(); }));
    EXPECT_TRUE(m_fake.waitForDisconnect(1));
    EXPECT_EQ(recorder.size(), 0u);
    EXPECT_EQ(m_fake.getBlastBytesSent(), 0u);
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_FALSE(device->isReaderWorking());
}

// A peer that floods scan telegrams from the moment it is connected: nothing
// reaches the bus while the device has not been started, neither during an
// init that fails nor during the automatic restarts that keep failing after
// a lost connection.
TEST_F(KRT65Test, AFloodingPeerPublishesNothingBeforeAStartHasSucceeded)
{
    testsupport::ScanTelegramLayout layout;
    testsupport::ScanChannelLayout channel;
    channel.values = testsupport::scanValues(100, 1000);
    layout.channels16.push_back(channel);
    layout.events = std::vector<testsupport::ScanEventLayout>{};
    KrtPersona stranger = persona65();
    stranger.type = "XYZ99";
    testsupport::addKrtAnswers(m_fake, stranger);
    // Set before the device exists, so that the flood begins with its very first connection and
    // runs alongside the identity request.
    m_fake.blastEachConnection(layout.frame(), 2000);
    testsupport::BusCapture recorder(m_bus);
    {
        auto device = makeDevice();
        EXPECT_FALSE(device->callInit());
        // Guards the test itself: without bytes actually sent, an empty bus would prove nothing.
        EXPECT_GT(m_fake.getBlastBytesSent(), 0u); // the flood reached the driver during init
        EXPECT_EQ(recorder.size(), 0u);
        EXPECT_FALSE(device->callRun());
        EXPECT_EQ(recorder.size(), 0u);
    }

    // A device that started against a scanner of its family, whose
    // connection is lost; every restart then meets the flooding stranger.
    m_fake.blastEachConnection({}, 0);
    m_fake.clearScript();
    testsupport::addKrtAnswers(m_fake, persona65());
    auto device = makeDevice({{"WithAutomaticRestart", "true"}});
    // A short pause between restarts keeps the wait for several failed attempts brief.
    device->setSleepTimeMilliseconds(50);
    ASSERT_TRUE(device->callInit());
    device->signalStartupCompleted();
    ASSERT_TRUE(device->callRun());
    // The scripts are swapped while the connection is still up. The first restart after the loss
    // then meets the stranger and cannot succeed against the old answers.
    m_fake.clearScript();
    testsupport::addKrtAnswers(m_fake, stranger);
    m_fake.blastEachConnection(layout.frame(), 2000);
    recorder.clear();
    // Both counters are noted before the connection is cut, so the checks measure only what the
    // restarts cause.
    const std::size_t connections = m_fake.getConnectionCount();
    const std::uint64_t flooded = m_fake.getBlastBytesSent();
    m_fake.closeConnection();
    // Three more connections show that the driver keeps trying after a failed restart and that
    // each attempt was exposed to the flood.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_fake.getConnectionCount() >= connections + 3; }));
    EXPECT_GT(m_fake.getBlastBytesSent(), flooded);
    EXPECT_EQ(recorder.size(), 0u);
    EXPECT_NE(m_state.get(SystemState::LASERSCANNER), SystemState::RUNNING);
    device->callStop();
    device->callShutdown();
    EXPECT_EQ(recorder.size(), 0u);
}

// A scanner that refuses the evaluation-case results: run succeeds all the
// same (status 4) and the scans flow without them.
TEST_F(KRT65Test, ARefusedEvaluationCaseSubscriptionLeavesTheScansFlowing)
{
    // Entered ahead of the standard answers, so that the refusal of the evaluation-case
    // subscription is found first. The FieldData setting below makes the driver send that request.
    m_fake.on(RequestMatch::byPattern("^EN LFErec 1"), {m_fake.frame("FA 5")});
    testsupport::ScanTelegramLayout layout;
    testsupport::ScanChannelLayout channel;
    channel.start = 0;
    channel.values = testsupport::scanValues(40, 1000);
    layout.channels16.push_back(channel);
    layout.events = std::vector<testsupport::ScanEventLayout>{};
    // Scans are sent every 20 ms while the subscription is active, so they can reach the driver
    // only if run goes on to subscribe after the refusal.
    m_fake.whileRegistered(RequestMatch::byName("EN", "LMDscandata"), layout.frame(), std::chrono::milliseconds(20));
    testsupport::addKrtAnswers(m_fake, persona65());
    testsupport::BusCapture recorder(m_bus);
    auto device = makeDevice({{"FieldData", "true"}});
    ASSERT_TRUE(device->callInit());
    testsupport::TraceCapture trace(TLError);
    EXPECT_TRUE(device->callRun());
    EXPECT_TRUE(trace.contains("Failed to subscribe to field data/eval cases."));
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    EXPECT_TRUE(device->isReaderWorking());
    // Several scans are required, because a single one would not show that reading continues.
    EXPECT_TRUE(testsupport::waitFor([&] { return recorder.messages<Scan>().size() >= 3; }));
    EXPECT_TRUE(device->callStop());
    device->callShutdown();
}

TEST_F(KRT65Test, PulsePortAndScanTimesCannotBothBeChosen)
{
    // The conflict is visible in the configuration alone, so construction already fails. A pulse
    // port by itself can be constructed and fails only in init, when a source is needed.
    EXPECT_THROW(makeDevice({{"SyncPulsePort", "1"}, {"useNTPTimestampFromScan", "true"}}),
                 exception::ParameterException);
    testsupport::addKrtAnswers(m_fake, persona65());
    auto device = makeDevice({{"SyncPulsePort", "1"}});
    EXPECT_THROW(device->callInit(), exception::ParameterException); // no pulse source in this build
    int inits = 0;
    // The device takes the source over and init is called again on the same object, so a failed
    // init must leave it usable. The count of 1 shows that the source was set up once.
    device->setPulseSource(std::make_unique<Krt65PulseDouble>(inits));
    EXPECT_TRUE(device->callInit());
    EXPECT_EQ(inits, 1);
}

TEST_F(KRT65Test, AngleLimits)
{
    testsupport::addKrtAnswers(m_fake, persona65());
    struct Case {
        const char* start;
        const char* end;
        bool accepted;
    };
    // A start of -95.0 is still accepted and -95.005 is not, so the limit has no tolerance of a
    // few thousandths. The end may go slightly past 95, but not below the start.
    for (const Case& c : {Case{"-95.005 deg", "90 deg", false}, Case{"-95.0 deg", "95.005 deg", true},
                          Case{"-96 deg", "-95.005 deg", false}, Case{"-95 deg", "-95.005 deg", false}}) {
        SCOPED_TRACE(c.start + std::string(" ") + c.end);
        // Construction succeeds with angles outside the limits as well; the refusal is expected
        // from init.
        auto device = makeDevice({{"ScanStartAngle", c.start}, {"ScanEndAngle", c.end}});
        EXPECT_EQ(device->callInit(), c.accepted);
    }
}

} // namespace
