// The KRT21 driver against the scripted fake scanner on 127.0.0.1, built from
// a configuration block through the device factory: the start sequence in
// both configuration branches, angle limits, login and type refusals,
// read-only mode, stop, answers in pieces, misordered, missing and damaged
// answers, a lost connection with automatic restart, the access code in
// traces, and contamination.
#include "research/devices/KRT21.hpp"
#include "research/devices/KrtCommon.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/PollWait.hpp"
#include "support/TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace vard::research;
using devices::KRT21;
using testsupport::FakeScanner;
using testsupport::KrtPersona;
using testsupport::RequestMatch;

namespace {

using Krt21Ptr = std::unique_ptr<KRT21, Device::Deleter>;

// Runs a KRT21 built from configuration entries through init, run and stop against a scripted
// scanner, and compares the requests the scanner recorded with the expected ones. A test first
// scripts the answers, mostly by changing fields of a KrtPersona, then makes the device and calls
// callInit() before callRun(). Tests that need a special reply to one request register it before
// the standard answers. The fake outlives the devices of a test and keeps its script and records,
// so tests with several rounds clear them in between.
class KRT21Test : public ::testing::Test
{
protected:
    KRT21Test() : m_context(m_bus, &m_state) {}

    // The entries of a test are handed over beside the defaults for the fake's address and port.
    // One test replaces the port this way to reach a scanner that has gone.
    Krt21Ptr makeDevice(std::map<std::string, std::string> entries = {})
    {
        const auto defaults = testsupport::loopbackPeerEntries("5", m_fake.getPort());
        auto krt = testsupport::makeDriver<KRT21>(m_context, "KRT21", "front", defaults, entries);
        EXPECT_NE(krt, nullptr);
        return krt;
    }

    std::vector<std::string> requestTexts() const { return testsupport::requestTexts(m_fake); }
    bool sawCode(const std::string& code) const { return testsupport::sawRequestCode(m_fake, code); }

    // m_context is built from m_bus and m_state, so these two must stay declared before it.
    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    FakeScanner m_fake;
};

// The start sequence after init: matching configuration (no set) and a
// mismatch (set, then data output and output range all the same).
TEST_F(KRT21Test, InitAndRunSendTheStartSequenceInBothBranches)
{
    struct Case {
        const char* scannerConfig;
        // Requests expected between reading the scan configuration and reading the data output
        // configuration; empty when the scanner already has the wanted settings.
        std::vector<std::string> middle;
    };
    // The first token is the scan frequency in hundredths of a hertz, in hex: 9C4 is 2500 and
    // matches the configured 25 Hz, while 1388 is 5000, or 50 Hz, and forces the set request.
    const std::vector<Case> cases = {
        {"9C4 1 9C4 FFF92230 225510", {}},
        {"1388 1 1388 FFF92230 225510", {"MN mLMPsetscancfg 9C4 1 9C4 FFF92230 225510"}},
    };
    std::size_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scannerConfig);
        m_fake.clearScript();
        KrtPersona persona;
        persona.scanConfig = c.scannerConfig;
        // This differs from what SkipNumScans asks for, so the driver has a reason to write the
        // data output configuration in both rounds.
        persona.dataOutput = "1 0 0 0 0 0 0 0 0 0 0 1 0";
        testsupport::addKrtAnswers(m_fake, persona);
        auto device = makeDevice({{"SkipNumScans", "9"}, {"ScanFrequency", "25 Hz"}});
        ASSERT_TRUE(device->callInit());
        EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        EXPECT_EQ(device->getDeviceFirmware(), "KRT21_V1.41");
        EXPECT_EQ(device->getDeviceSerialNumber(), "12345678");
        ASSERT_TRUE(device->callRun());
        EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
        // Requests are compared as one ordered list, so an extra, missing or swapped request fails
        // the test. The login stands before the first request that changes a setting.
        std::vector<std::string> expected = {"RN DeviceIdent",    "RN SerialNumber",  "RN FREchoFilter",
                                             "RN LFPparticle",    "RN LFPmeanfilter", "RN LFPnto1filter",
                                             "MN SetAccessMode +3 3C5E1B80",          "RN LMPscancfg"};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        // The A near the end of the data output request is SkipNumScans plus one in hex: skipping
        // 9 scans means sending every tenth.
        for (const char* text : {"RN LMDscandatacfg", "WN LMDscandatacfg 1 0 0 0 0 0 0 0 0 0 0 A 0",
                                 "WN LMPoutputRange 1 9C4 FFF92230 225510", "MN LMCstartmeas ", "RN field000",
                                 "RN LFEpec", "MN Run ", "EN LMDscandata 1", "EN OPcurtmp 1"}) {
            expected.push_back(text);
        }
        EXPECT_EQ(requestTexts(), expected);
        EXPECT_TRUE(device->callStop());
        device.reset();
        // The fake counts disconnects over its whole life, hence the running number. Clearing the
        // records only after the disconnect keeps late requests of this device out of the next
        // round.
        ASSERT_TRUE(m_fake.waitForDisconnect(++round));
        m_fake.clearRecords();
    }
}

TEST_F(KRT21Test, AnglesOutsideTheLimitsAreRefusedBeforeConnecting)
{
    testsupport::addKrtAnswers(m_fake);
    struct Case {
        const char* start;
        const char* end;
        bool accepted;
        const char* trace;
    };
    // An end angle only 0.005 degrees above the start is accepted, an equal one is not. The stop
    // angle of 200 degrees is normalised before the check, 200 - 360 = -160, and the trace shows
    // that value.
    const Case cases[] = {
        {"135.0 deg", "135.005 deg", true, ""},
        {"-135.02 deg", "135 deg", false, "Scan start angle (-135.02) is outside"},
        {"-10 deg", "200 deg", false, "Scan stop angle (-160) is outside"},
        {"10 deg", "10 deg", false, "must be greater than the scan start angle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + std::string(" ") + c.end);
        testsupport::TraceCapture trace(TLError);
        auto device = makeDevice({{"ScanStartAngle", c.start}, {"ScanEndAngle", c.end}});
        // The accepted case adds a connection of its own, so the refused ones are compared with
        // the count just before their init rather than with zero.
        const std::size_t connections = m_fake.getConnectionCount();
        EXPECT_EQ(device->callInit(), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
            EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
            EXPECT_EQ(m_fake.getConnectionCount(), connections);
        }
    }
}

// A failed connection, identity or type leaves the device not connected;
// run then tries init again.
TEST_F(KRT21Test, FailedConnectionOrTypeLeavesStatusOne)
{
    {
        KrtPersona persona;
        // The scanner answers properly but names another type, so init fails on the identity and
        // not on the connection.
        persona.type = "KRT24";
        testsupport::addKrtAnswers(m_fake, persona);
        auto device = makeDevice();
        EXPECT_FALSE(device->callInit());
        EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
        // Run repeats the init, which fails again for the same reason. No method call or write may
        // have gone out to a scanner of the wrong type, not even the login.
        EXPECT_FALSE(device->callRun());
        EXPECT_FALSE(sawCode("MN"));
        EXPECT_FALSE(sawCode("WN"));
    }
    // Starting a scanner and stopping it again yields a port number on which nothing listens any
    // more.
    FakeScanner closed;
    const std::uint16_t port = closed.getPort();
    closed.stop();
    auto device = makeDevice({{"PortNumber", std::to_string(port)}});
    EXPECT_FALSE(device->callInit());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
}

TEST_F(KRT21Test, RefusedLoginOrScanConfigurationFailsRun)
{
    struct Case {
        const char* login;
        const char* setStatus;
        const char* trace;
    };
    // In the first case the login fails, so its set status is never reached. Status 3 has an error
    // text of its own, while 9 stands for a value the driver does not know.
    const Case cases[] = {
        {"0", "0", "Failed to log in as AuthorizedClient."},
        {"1", "3", "Scanner reports an error while setting the new scan freq/resolution combination."},
        {"1", "9", "Scanner reports an unknown status while setting the new scan parameters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        m_fake.clearScript();
        KrtPersona persona;
        persona.loginStatus = c.login;
        persona.setScanConfigStatus = c.setStatus;
        // The scanner reports 50 Hz against the configured 25 Hz. With matching settings no set
        // request would be sent, and the scripted set status would have no effect.
        persona.scanConfig = "1388 1 1388 FFF92230 225510";
        testsupport::addKrtAnswers(m_fake, persona);
        testsupport::TraceCapture trace(TLError);
        auto device = makeDevice({{"ScanFrequency", "25 Hz"}});
        // Init has to succeed here, which places the login and the scan configuration in run.
        ASSERT_TRUE(device->callInit());
        EXPECT_FALSE(device->callRun());
        EXPECT_NE(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        // Records are not cleared between the cases, so this also covers the earlier ones: no
        // failed run has subscribed to any event.
        EXPECT_FALSE(sawCode("EN"));
    }
}

TEST_F(KRT21Test, ReadOnlyModeWritesNothing)
{
    KrtPersona persona;
    persona.scanConfig = "1388 1 1388 FFF92230 225510";
    testsupport::addKrtAnswers(m_fake, persona);
    // These entries ask for settings that the driver would otherwise have to write to the scanner,
    // which gives read-only mode something to hold back.
    auto device = makeDevice({{"ReadOnlyMode", "true"},
                              {"TimeSyncRole", "Client"},
                              {"TimeSyncTimeServerIPAddress", "127.0.0.1"},
                              {"SkipNumScans", "3"}});
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    // The call reports success although nothing is written. It stands before the check for writes,
    // so that check covers it too.
    EXPECT_TRUE(device->setConfigContamination(KRT21::ContaminationStrategy{1}, 10, 20, 30));
    EXPECT_FALSE(sawCode("WN"));
    // Setting the scan configuration is a method call (MN), which the check for WN would miss.
    for (const std::string& text : requestTexts()) {
        EXPECT_EQ(text.find("mLMPsetscancfg"), std::string::npos);
    }
    // The driver takes over the frequency the scanner reports: 1388 is 5000 hundredths, or 50 Hz.
    EXPECT_FLOAT_EQ(device->getScanFrequency(), 50.0f);
}

TEST_F(KRT21Test, StopPerState)
{
    KrtPersona persona;
    testsupport::addKrtAnswers(m_fake, persona);
    auto device = makeDevice({{"RowDist", "true"}});
    ASSERT_TRUE(device->callInit());
    m_fake.clearRecords();
    EXPECT_TRUE(device->callStop()); // status 3: nothing to stop
    EXPECT_TRUE(m_fake.getRequests().empty());
    ASSERT_TRUE(device->callRun());
    EXPECT_TRUE(device->isRowDistEventSubscribed());
    m_fake.clearRecords();
    EXPECT_TRUE(device->callStop());
    // Stopping ends the event streams in this order. The row-distance request is in the list
    // because RowDist is on for this device.
    EXPECT_EQ(requestTexts(), (std::vector<std::string>{"EN LMDscandata 0", "EN LFErec 0", "EN DLrowdistres 0"}));
    // The device is back to initialised and still connected, so the next run needs no new init.
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);

    // The reader has gone: nothing is sent and the status falls back.
    ASSERT_TRUE(device->callRun());
    m_fake.closeConnection();
    // The close reaches the reader some time later. Calling stop before it has ended would take
    // the branch that still sends requests.
    ASSERT_TRUE(testsupport::waitFor([&] { return !device->isReaderWorking(); }, 5s));
    m_fake.clearRecords();
    EXPECT_TRUE(device->callStop());
    // With the connection gone the status falls below initialised, so a later run has to start
    // with init again.
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_TRUE(m_fake.getRequests().empty());
}

// Answers in single bytes, joined with garbage in front: the same sequence.
TEST_F(KRT21Test, AnswersInPiecesAndAfterGarbageGiveTheSameSequence)
{
    KrtPersona persona;
    persona.pieceSize = 1;
    // The garbage contains the byte 0x03, the ASCII end-of-text character, so the receiver meets
    // an end mark before any telegram has begun.
    persona.inFront = testsupport::textBytes("noise\x03 more");
    testsupport::addKrtAnswers(m_fake, persona);
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    // The last request shows that the start ran to its end. The count would change if a split
    // answer made the driver leave out a step or repeat one.
    EXPECT_EQ(requestTexts().back(), "EN OPcurtmp 1");
    EXPECT_EQ(requestTexts().size(), 16u);
}

// A foreign answer fails only the request it arrived for; the next request
// gets its own answer.
TEST_F(KRT21Test, MisorderedAnswerFailsItsOwnRequestOnly)
{
    // This is registered ahead of the standard answers so that it is the one used for this
    // request. The text is a well-formed answer, only to a different question.
    m_fake.answer(RequestMatch::byName("RN", "LMDscandatacfg"), "RA LMPscancfg 9C4 1 9C4 FFF92230 225510");
    testsupport::addKrtAnswers(m_fake);
    testsupport::TraceCapture trace(TLWarning);
    auto device = makeDevice();
    device->setAnswerWait(200); // the misanswered request fails after its wait
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    EXPECT_TRUE(trace.contains("Reading current scan data config failed. Configuration is not updated!"));
    const auto texts = requestTexts();
    // The output range follows the data output step and is still written, so the failed read did
    // not stop the start or shift the later answers by one.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "WN LMPoutputRange 1 9C4 FFF92230 225510"), texts.end());
    // Without the current configuration the driver has nothing to base the new one on, and it
    // leaves the write out.
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "WN LMDscandatacfg 1 0 0 0 0 0 0 0 0 0 0 1 0"), texts.end());
}

TEST_F(KRT21Test, SilenceMidStartFailsTheStepAfterTheWait)
{
    // Registered before the standard answers, which would otherwise reply to this request.
    m_fake.ignore(RequestMatch::byName("MN", "LMCstartmeas"));
    testsupport::addKrtAnswers(m_fake);
    auto device = makeDevice();
    device->setAnswerWait(200);
    ASSERT_TRUE(device->callInit());
    // The clock starts after init, so the measured time holds only the steps of run, nearly all of
    // it the wait for the missing answer.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->callRun());
    const auto waited = std::chrono::steady_clock::now() - begin;
    // The bound lies 10 ms under the 200 set above to leave some slack in the timing.
    EXPECT_GE(waited, 190ms);
    // The wait counts 200 polls here, which a loaded machine stretches to
    // seconds; the EEPROM wait (23456 polls) or one without end lies beyond
    // this bound even on a quiet machine.
    EXPECT_LT(waited, 20s);
    // Nothing follows the unanswered request, so run gave up at this step instead of going on with
    // the fields and subscriptions.
    EXPECT_EQ(requestTexts().back(), "MN LMCstartmeas ");
}

// Damaged answers fail cleanly: bad hex in a filter, a truncated field, an
// evaluation-case count past its tokens.
TEST_F(KRT21Test, DamagedAnswersFailCleanly)
{
    {
        KrtPersona persona;
        // XZ is no hex number. The filters are read during init, so init is the call that fails.
        persona.particleFilter = "1 XZ";
        testsupport::addKrtAnswers(m_fake, persona);
        auto device = makeDevice();
        EXPECT_FALSE(device->callInit());
        EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    // The script still holds the bad filter answer and would fail the second init as well, so it
    // is emptied before the new persona is added.
    m_fake.clearScript();
    m_fake.closeConnection();
    KrtPersona persona;
    persona.fields = {"3F800000 0 9C4 0 1 1 1 FF"};
    // The count says FFFF, that is 65535 cases, but only two tokens follow. The reader must stop
    // at the end of the text and not trust the count.
    persona.evalCases = "FFFF 1 2";
    testsupport::addKrtAnswers(m_fake, persona);
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    EXPECT_TRUE(device->callRun()); // the KRT21 goes on without fields and cases
    EXPECT_TRUE(device->getFields().getFields().empty());
    EXPECT_TRUE(device->getEvalCases().getEvalCases().empty());
}

// A scanner that answers every field request with an empty field never
// ends the list: the requests stop at their bound.
TEST_F(KRT21Test, FieldListThatNeverEndsIsBounded)
{
    KrtPersona persona;
    // The script holds 50 more answers than the driver may ask for, so the requests end at the
    // driver's bound and not because the answers ran out.
    persona.fields.assign(devices::krt::kMaxFieldRequests + 50, "3F800000 0 9C4 0 1 1 0 0 0 0 1 0 0");
    testsupport::addKrtAnswers(m_fake, persona);
    testsupport::TraceCapture trace(TLWarning);
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    m_fake.clearRecords();
    // Reaching the bound only gives a warning; the run itself still succeeds.
    EXPECT_TRUE(device->callRun());
    std::size_t fieldRequests = 0;
    for (const std::string& text : testsupport::requestTexts(m_fake)) {
        // rfind with position 0 tests for a prefix, which matches a field request whatever its
        // number.
        fieldRequests += text.rfind("RN field", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(fieldRequests, devices::krt::kMaxFieldRequests);
    EXPECT_TRUE(trace.contains("after 256 field requests: the scanner did not end it.")) << trace.text();
    EXPECT_TRUE(device->getFields().getFields().empty());
}

TEST_F(KRT21Test, NoTraceOrConfigurationTextHoldsTheAccessCode)
{
    testsupport::addKrtAnswers(m_fake);
    // Debug level together with BeVerbose makes the driver trace as much as it can, so a leak
    // would show up.
    testsupport::TraceCapture trace(TLDebug);
    auto device = makeDevice({{"BeVerbose", "true"}});
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    const auto texts = requestTexts();
    // The code must really have been sent, or its absence from the trace would prove nothing.
    ASSERT_NE(std::find(texts.begin(), texts.end(), "MN SetAccessMode +3 3C5E1B80"), texts.end());
    EXPECT_FALSE(trace.contains("3C5E1B80"));
    // The mask shows that the login was traced with the code replaced, not simply left out of the
    // trace.
    EXPECT_TRUE(trace.contains("********"));
    EXPECT_EQ(device->toString().find("3C5E1B80"), std::string::npos);
}

TEST_F(KRT21Test, EchoFilterIsNotAskedUpToVersion140)
{
    struct Case {
        const char* version;
        bool asked;
    };
    // The first two cases stand on either side of the version limit. The third has a high enough
    // number but does not begin with V, and the request is left out as well.
    for (const Case& c : {Case{"V1.40", false}, Case{"V1.41", true}, Case{"X1.41", false}}) {
        SCOPED_TRACE(c.version);
        m_fake.clearScript();
        m_fake.closeConnection();
        // Without this, the request recorded for V1.41 would still be found in the X1.41 round.
        m_fake.clearRecords();
        KrtPersona persona;
        persona.version = c.version;
        persona.echoFilter = "2";
        testsupport::addKrtAnswers(m_fake, persona);
        auto device = makeDevice();
        ASSERT_TRUE(device->callInit());
        const auto texts = requestTexts();
        EXPECT_EQ(std::find(texts.begin(), texts.end(), "RN FREchoFilter") != texts.end(), c.asked);
        // The scanner would report 2 in each round, so 0 shows that the driver kept its default
        // where it did not ask.
        EXPECT_EQ(static_cast<int>(device->getEchoFilter()), c.asked ? 2 : 0);
        // The remaining filters are read for each version, whether or not the echo filter is
        // skipped.
        EXPECT_TRUE(device->isParticleFilterEnabled());
        EXPECT_EQ(device->getParticleFilterThreshold(), 20);
        EXPECT_EQ(device->getMeanFilterNumScans(), 10);
    }
}

TEST_F(KRT21Test, ContaminationIsWrittenInItsOrderAndRead)
{
    testsupport::addKrtAnswers(m_fake);
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    m_fake.clearRecords();
    // The thresholds differ from each other so that their order shows in the request: 30, 10, 20
    // are sent as 1E, A, 14, so the last argument comes first. The login goes before the write and
    // the return to run mode after it.
    EXPECT_TRUE(device->setConfigContamination(KRT21::ContaminationStrategy{1}, 10, 20, 30));
    EXPECT_EQ(requestTexts(),
              (std::vector<std::string>{"MN SetAccessMode +3 3C5E1B80", "WN LCMcfg 1 1E A 14", "MN Run "}));
    UINT8 v[7] = {};
    ASSERT_TRUE(device->requestContaminationValues(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
    // The scripted values count up from 1, so two swapped outputs would be noticed.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(v[i], i + 1);
    }
}

TEST_F(KRT21Test, ShortContaminationAnswerLeavesTheValues)
{
    KrtPersona persona;
    persona.contamination = "1 2 3";
    testsupport::addKrtAnswers(m_fake, persona);
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    // The outputs start with a value that is not in the answer, so any assignment would show.
    UINT8 v[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(device->requestContaminationValues(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
    // The short answer does hold a first value, 1, yet the output keeps its 9: nothing is handed
    // over unless all seven can be read.
    EXPECT_EQ(v[0], 9);
}

// A close in the middle of a telegram: not connected, and with automatic
// restart the device runs again on the fake's next connection.
TEST_F(KRT21Test, LostConnectionRestartsTheDevice)
{
    testsupport::addKrtAnswers(m_fake);
    auto device = makeDevice({{"WithAutomaticRestart", "true"}});
    device->setSleepTimeMilliseconds(100);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    device->signalStartupCompleted();
    testsupport::Delivery delivery;
    // The connection closes after six bytes, so the reader is left with the beginning of a
    // telegram that never ends.
    delivery.closeAfter = 6;
    m_fake.send(m_fake.frame("SN LMDscandata 1 0 0 0"), delivery);
    ASSERT_TRUE(m_fake.waitForDisconnect(1));
    ASSERT_TRUE(testsupport::waitFor([&] { return !device->isReaderWorking(); }, 5s));
    // The connection from init counts as the first, so the second can only come from the automatic
    // restart.
    ASSERT_TRUE(m_fake.waitForConnection(2, 30s));
    // A new connection is only the beginning of the restart. The start sequence has to run again
    // before the device counts as running, so both conditions are polled together.
    EXPECT_TRUE(testsupport::waitFor([&] { return device->isRunning() && device->isReaderWorking(); }, 30s));
    EXPECT_TRUE(device->callStop());
}

} // namespace
