// The KRT65 raw received-signal driver against the hub-aware fake scanner on
// 127.0.0.1: developer login and hub set-up, the answer-driven file transfer
// (collect, open, three reads, delete, collect again) and the "RawRecvSig"
// it publishes, refusals (login, read-only mode), damaged answers that end
// the cycle, and a stop in the middle of a transfer after which no transfer
// request goes out. Also the sample and attribute extraction.
#include "research/devices/KRT65raw.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/KrtScripts.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace vard::research;
using namespace std::chrono_literals;
using testsupport::RequestMatch;

namespace {

using RawPtr = std::unique_ptr<devices::KRT65raw, Device::Deleter>;

// Hub prefix that both directions share: hubRequests() counts a request only when it carries
// exactly this text, and the scripted answers are wrapped with it through mavoA().
const std::string kRawHub = "{ 00 01 82}";

// Fixture with a fake scanner, a message bus and a recorder on that bus. The drivers are locals of
// the tests, so they are destroyed before the bus, state and context they were built with.
class KRT65rawTest : public ::testing::Test
{
protected:
    KRT65rawTest() : m_context(m_bus, &m_state) {}

    // Builds a driver that connects to the fake's port. The "4" given here is the device ID that
    // rawSignals() expects in the published messages. The ASSERT macros do not compile in a
    // function that returns a value, so a null driver is reported here and still handed back to
    // the caller.
    RawPtr make(std::map<std::string, std::string> entries = {})
    {
        testsupport::DriverEntries defaults = testsupport::loopbackPeerEntries("4", m_fake.getPort());
        defaults.emplace("ScanStartAngle", "-95 deg");
        defaults.emplace("ScanEndAngle", "95 deg");
        auto raw = testsupport::makeDriver<devices::KRT65raw>(m_context, "KRT65raw", "raw", defaults, entries);
        EXPECT_NE(raw, nullptr);
        return raw;
    }

    // Requests behind the hub whose text starts with `prefix`.
    std::size_t hubRequests(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& request : m_fake.getRequests()) {
            // rfind() from position 0 can match only at the start, which makes this a starts-with
            // test, and a match adds true as 1. A short prefix counts longer texts too: "MN
            // mFSRdFile" counts the reads whatever follows the name.
            n += request.hubPrefix == kRawHub && request.text().rfind(prefix, 0) == 0;
        }
        return n;
    }

    // Collects the BLOB of each recorded "RawRecvSig" list and skips messages with another list
    // name or without a BLOB. The result is built anew with each call, so a test can poll it while
    // the driver publishes; the two expectations then run again with each poll.
    std::vector<std::string> rawSignals() const
    {
        std::vector<std::string> out;
        for (const SensorStateInfo& info : m_recorder.messages<SensorStateInfo>()) {
            const MeasurementList& list = info.getMeasurementList();
            if (list.getListName() == "RawRecvSig" && list.contains(Measurement::BLOB)) {
                EXPECT_EQ(info.getDeviceID(), 4u);
                EXPECT_EQ(list.size(), 1u);
                out.push_back(list.get(Measurement::BLOB).getAs<std::string>());
            }
        }
        return out;
    }

    // True for the collect request and for the file commands that start with mFS (open, read,
    // delete). The hub prefix is not looked at, so a transfer request sent without it would be
    // noticed as well.
    static bool isTransferRequest(const testsupport::FakeScannerRequest& request)
    {
        return request.code == "MN" && (request.name == "mFTcollectraw" || request.name.rfind("mFS", 0) == 0);
    }

    // The order of these members matters: m_context is built from m_bus and the address of
    // m_state, and m_recorder from m_bus. Members are destroyed in reverse order, so the recorder
    // goes before the bus it listens on.
    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    testsupport::FakeScanner m_fake;
    testsupport::BusCapture m_recorder{m_bus};
};

TEST_F(KRT65rawTest, OneFileInThreeChunksIsPublishedAndTheNextCollectFollows)
{
    testsupport::RawFilePersona persona;
    persona.decodedText = "12,200,#comment,7,0,255,\n33\n";
    // With a single collect answered, the cycle runs once and halts at the second collect. That
    // makes the exact request counts below possible.
    persona.collectsAnswered = 1;
    testsupport::addRawFileAnswers(m_fake, persona);
    auto raw = make({{"BeVerbose", "true"}});
    // Captures down to debug level, and the driver is made verbose, so that the checks for absent
    // trace text cover the detailed output too.
    testsupport::TraceCapture trace(TLDebug);
    ASSERT_TRUE(raw->callInit());
    EXPECT_EQ(raw->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_EQ(raw->getDeviceFirmware(), "KRT65_V2.10");
    // The second collect comes after the delete, so once it is seen the open, read and delete
    // requests of the first file have all gone out and can be counted.
    ASSERT_TRUE(testsupport::waitFor([&] { return hubRequests("MN mFTcollectraw") == 2; }, 10s));
    ASSERT_TRUE(testsupport::waitFor([&] { return rawSignals().size() == 1; }, 10s));
    // The comment and the empty field after 255 give no byte, while the sample 0 does: 12, 200, 7,
    // 0, 255, 33 become 0C C8 07 00 FF 21. The explicit length 6 is needed because the zero byte
    // would otherwise end the string after 07.
    EXPECT_EQ(rawSignals()[0], std::string("\x0C\xC8\x07\x00\xFF\x21", 6));
    EXPECT_EQ(hubRequests("MN mFTcollectraw 42B40000 1 1 8 test.bin 0 2BC"), 2u);
    // The number before the path is its length in hex: "ram:/raw/rec01.bin" has 18 characters,
    // hence 12. In the collect request above, the 8 stands before the eight characters of
    // "test.bin" in the same way.
    EXPECT_EQ(hubRequests("MN mFSOpFile 12 ram:/raw/rec01.bin 1 r"), 1u);
    EXPECT_EQ(hubRequests("MN mFSRdFile 1"), 3u);
    EXPECT_EQ(hubRequests("MN mFSDelFile 1"), 1u);
    EXPECT_EQ(raw->getFileNameOnDevice(), "ram:/raw/rec01.bin");

    // The set-up: developer login at the main module, the hub variables, then
    // the same behind the hub.
    const std::vector<std::string> texts = testsupport::requestTexts(m_fake);
    // Index of the first request with exactly this text. The login is sent twice, and find()
    // returns the earlier one. A text that was not sent gets the size of the list, so it cannot
    // count as coming before another.
    const auto at = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    EXPECT_LT(at("MN SetAccessMode +7 6E04C187"), at("WN SYHub 1"));
    EXPECT_LT(at("WN SYHub 1"), at("WN SYStal 2"));
    EXPECT_EQ(hubRequests("MN SetAccessMode +7 6E04C187"), 1u);
    EXPECT_EQ(hubRequests("RN DeviceIdent"), 1u);
    // The access code never shows in a trace line; every variable access got
    // its answer, with or without the hub prefix.
    EXPECT_FALSE(trace.contains("6E04C187"));
    EXPECT_FALSE(trace.contains("Failed to receive answer."));

    EXPECT_TRUE(raw->callRun());
    EXPECT_TRUE(raw->isRunning());
    EXPECT_TRUE(raw->callRun()); // duplicate: nothing sent
    // Forgets the requests of init and run, so that the front of the list below is the first
    // request of the stop.
    m_fake.clearRecords();
    EXPECT_TRUE(raw->callStop());
    EXPECT_EQ(raw->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    const std::vector<std::string> stopTexts = testsupport::requestTexts(m_fake);
    // "WN SYStal 1" has to open the stop. For "WN SYHub 0" just its presence is checked, not its
    // place among the later requests.
    EXPECT_EQ(stopTexts.front(), "WN SYStal 1");
    EXPECT_NE(std::find(stopTexts.begin(), stopTexts.end(), "WN SYHub 0"), stopTexts.end());
}

// Two refusals with one fake. The inner block destroys the first driver and its trace capture
// before the script is replaced for the second.
TEST_F(KRT65rawTest, ARefusedLoginOrReadOnlyModeFailsInit)
{
    {
        testsupport::RawFilePersona persona;
        persona.loginStatus = "0";
        testsupport::addRawFileAnswers(m_fake, persona);
        auto raw = make();
        testsupport::TraceCapture trace(TLError);
        EXPECT_FALSE(raw->callInit());
        EXPECT_TRUE(trace.contains("Failed to log in as Developer at FieldEval."));
        // No variable is written after the refused login, so the hub set-up has not begun.
        EXPECT_FALSE(testsupport::sawRequestCode(m_fake, "WN"));
        EXPECT_EQ(raw->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    // Removes the refusing login answer; the second half must fail because of the mode alone, with
    // a scanner that would accept the login.
    m_fake.clearScript();
    m_fake.clearRecords();
    testsupport::addRawFileAnswers(m_fake);
    auto raw = make({{"ReadOnlyMode", "true"}});
    testsupport::TraceCapture trace(TLError);
    EXPECT_FALSE(raw->callInit());
    EXPECT_TRUE(trace.contains("cannot run in read-only mode"));
    // The mode is checked before anything is sent: not even a login reaches the scanner.
    EXPECT_TRUE(m_fake.getRequests().empty());
}

// Each case damages one kind of answer and leaves the rest of the script intact. Init still
// succeeds, since the transfer fails after it, and the error shows in the trace.
TEST_F(KRT65rawTest, DamagedAnswersEndTheCycleWithAnError)
{
    struct RawDamageCase
    {
        const char* name;
        std::function<void(testsupport::FakeScanner&)> script;
        const char* trace;
        // Compared as a prefix, so the parameters of the request do not matter.
        const char* lastRequest; // the last transfer request sent
    } cases[] = {
        {"collect answer without a path",
         [](testsupport::FakeScanner& fake) {
             fake.on(RequestMatch::byName("MN", "mFTcollectraw"),
                     {testsupport::TelegramBuilder("AN mFTcollectraw 0 nothing here").mavoA(kRawHub)});
         },
         "names no file path", "MN mFTcollectraw"},
        {"read answer shorter than its chunk",
         [](testsupport::FakeScanner& fake) {
             // FF announces 255 characters, but data="QUJD" has only 11, so the chunk cannot be
             // complete.
             fake.on(RequestMatch::byName("MN", "mFSRdFile"),
                     {testsupport::TelegramBuilder("AN mFSRdFile 0 FF data=\"QUJD\"").mavoA(kRawHub)});
         },
         "ends before its chunk of 255 characters", "MN mFSRdFile"},
        {"read answer without a length",
         [](testsupport::FakeScanner& fake) {
             fake.on(RequestMatch::byName("MN", "mFSRdFile"),
                     {testsupport::TelegramBuilder("AN mFSRdFile 0").mavoA(kRawHub)});
         },
         "Dropped a malformed answer mFSRdFile", "MN mFSRdFile"},
    };
    for (const RawDamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.clearScript();
        m_fake.clearRecords();
        // The damaged answer is registered ahead of the normal ones, which also contain an answer
        // for the same command, so that it is the one used.
        c.script(m_fake);
        testsupport::addRawFileAnswers(m_fake);
        auto raw = make();
        testsupport::TraceCapture trace(TLError);
        ASSERT_TRUE(raw->callInit());
        ASSERT_TRUE(testsupport::waitFor([&] { return trace.contains(c.trace); }, 10s)) << trace.text();
        ASSERT_TRUE(m_fake.waitSent());
        std::vector<testsupport::FakeScannerRequest> transfers;
        for (const auto& request : m_fake.getRequests()) {
            if (isTransferRequest(request)) {
                transfers.push_back(request);
            }
        }
        ASSERT_FALSE(transfers.empty());
        // The request with the damaged answer must be the last of the transfer: no further read,
        // no delete and no new collect follow it.
        EXPECT_EQ(transfers.back().text().rfind(c.lastRequest, 0), 0u) << transfers.back().text();
        EXPECT_TRUE(rawSignals().empty());
        // The next case builds a new driver on the same fake, so this driver goes first and its
        // connection is closed after it.
        raw.reset();
        m_fake.closeConnection();
    }
}

// A sensor module that never ends its file (no read answer carries "CRC"):
// the file text stops growing at its bound, the file is dropped with a
// Warning and deleted, nothing is published, and the cycle collects anew.
TEST_F(KRT65rawTest, AFileThatNeverEndsIsDroppedAtItsBoundAndDeleted)
{
    // The announced length covers the whole attribute with its name and quotes: 6 + 59960 + 1 =
    // 59967 characters, EA3F in hex. The buffer of 8 holds these four digits and the terminator.
    const std::string data = "data=\"" + std::string(59960, 'Q') + "\"";
    char length[8];
    std::snprintf(length, sizeof(length), "%zX", data.size());
    const auto hubAnswer = [](const std::string& payload) {
        return testsupport::Answer(testsupport::TelegramBuilder(payload).mavoA(kRawHub));
    };
    // The same pair of answers serves every read, so no read brings the end mark and only the
    // bound can end the file.
    m_fake.on(RequestMatch::byName("MN", "mFSRdFile"),
              {hubAnswer("MA mFSRdFile"), hubAnswer("AN mFSRdFile 0 " + std::string(length) + " " + data)});
    testsupport::RawFilePersona persona;
    persona.collectsAnswered = 1;
    testsupport::addRawFileAnswers(m_fake, persona);
    auto raw = make();
    testsupport::TraceCapture trace(TLWarning);
    ASSERT_TRUE(raw->callInit());
    ASSERT_TRUE(testsupport::waitFor([&] { return hubRequests("MN mFTcollectraw") == 2; }));
    const std::size_t bound = devices::KRT65raw::kMaxFileContent;
    EXPECT_EQ(trace.count("without its end (\"CRC\"): the file is dropped and deleted"), 1u) << trace.text();
    // Each read adds the 59960 characters between the quotes. bound / 59960 reads still fit, and
    // the one after them goes over the bound and ends the reading.
    EXPECT_EQ(hubRequests("MN mFSRdFile"), bound / 59960 + 1);
    EXPECT_EQ(hubRequests("MN mFSDelFile 1"), 1u);
    EXPECT_TRUE(raw->getFileContent().empty());
    EXPECT_TRUE(rawSignals().empty());
}

TEST_F(KRT65rawTest, NoTransferRequestAfterStopEvenWhenAnAnswerArrivesLate)
{
    const std::vector<std::string> chunks = testsupport::rawFileChunks("1,2,3,4,5,6", 3);
    const auto hubAnswer = [](const std::string& payload) {
        return testsupport::Answer(testsupport::TelegramBuilder(payload).mavoA(kRawHub));
    };
    // The second read gets its "MA" at once, but its "AN" waits for the trigger. This lets the
    // stop fall between the acknowledgement and the data, with the third chunk still to be
    // requested.
    m_fake.onSequence(RequestMatch::byName("MN", "mFSRdFile"),
                      {{hubAnswer("MA mFSRdFile"), hubAnswer("AN mFSRdFile " + chunks[0])},
                       {hubAnswer("MA mFSRdFile"), hubAnswer("AN mFSRdFile " + chunks[1]).onTrigger("late")}});
    testsupport::addRawFileAnswers(m_fake);
    auto raw = make();
    ASSERT_TRUE(raw->callInit());
    ASSERT_TRUE(raw->callRun());
    ASSERT_TRUE(testsupport::waitFor([&] { return hubRequests("MN mFSRdFile") == 2; }, 10s));
    // Taken before the stop, so that the requests sent during the stop are checked as well as
    // those after the late answer.
    const std::size_t before = m_fake.getRequests().size();
    EXPECT_TRUE(raw->callStop());
    // Fired after callStop() has returned, so the answer meets a driver that has already ended its
    // cycle.
    m_fake.fire("late");
    ASSERT_TRUE(m_fake.waitSent());
    // The late answer has been handled once a request sent after it is answered.
    ASSERT_TRUE(raw->action_getSerialNumber());
    const std::vector<testsupport::FakeScannerRequest> all = m_fake.getRequests();
    for (std::size_t i = before; i < all.size(); ++i) {
        EXPECT_FALSE(isTransferRequest(all[i])) << all[i].text();
    }
    EXPECT_TRUE(rawSignals().empty());
}

// The files flow from init on, through the run; a stop ends them, and the
// next run starts the cycle again, also after a stop that failed (the
// scanner never answered the logout) and left the device running.
TEST_F(KRT65rawTest, FilesFlowFromInitAndAgainWithEveryRunAfterAStopOrAFailedStop)
{
    testsupport::addRawFileAnswers(m_fake);
    auto raw = make();
    // Waits for a file beyond the given count. The recorder is not cleared in this test, so
    // callers pass the count they have already seen.
    const auto more = [&](std::size_t than) {
        return testsupport::waitFor([&] { return rawSignals().size() > than; }, 10s);
    };
    ASSERT_TRUE(raw->callInit());
    ASSERT_TRUE(more(0)) << "from init on";
    ASSERT_TRUE(raw->callRun());
    // The count is read after callRun(), so files published between init and run do not satisfy
    // this wait.
    ASSERT_TRUE(more(rawSignals().size())) << "while running";
    ASSERT_TRUE(raw->callStop());
    // Answers still in flight publish nothing: the identity's answer comes
    // behind them.
    const std::size_t stopped = rawSignals().size();
    ASSERT_TRUE(raw->action_getSerialNumber());
    EXPECT_EQ(rawSignals().size(), stopped) << "after the stop";

    ASSERT_TRUE(raw->callRun());
    ASSERT_TRUE(more(stopped)) << "after the next run";

    m_fake.clearScript();
    // Registered before the normal answers so that "MN Run" stays unanswered; the stop then runs
    // into its timeout.
    m_fake.ignore(RequestMatch::byName("MN", "Run"));
    testsupport::addRawFileAnswers(m_fake);
    // Sets the wait for the answer that will not come, so the failing stop does not depend on the
    // driver's own default.
    raw->setAnswerWait(300);
    EXPECT_FALSE(raw->callStop());
    EXPECT_EQ(raw->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    const std::size_t failed = rawSignals().size();
    // The device still counts as running here, yet this run must not be treated as a mere
    // duplicate: the failed stop has ended the file cycle, and it has to start again.
    ASSERT_TRUE(raw->callRun());
    EXPECT_EQ(raw->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    ASSERT_TRUE(more(failed)) << "after a failed stop and the next run";
    raw->callShutdown();
}

// Fields are split at commas; blanks, line ends and empty fields give no sample. 300 does not fit
// a byte and becomes 255 with a warning, as does a number too long for an integer type. In
// "abc,4,-1" just the 4 is kept, because neither text nor a negative number is a sample. A field
// that starts with # is skipped.
TEST(KRT65rawSamples, ExtractRecvSigReadsTheCommaSeparatedSamples)
{
    struct RecvSigCase
    {
        std::string text;
        std::vector<UINT8> samples;
        const char* trace;
    } cases[] = {
        {"12,#c,300, 7", {12, 255, 7}, "Value Overflow!"},
        {"\n5,\n6\n,", {5, 6}, ""},
        {"abc,4,-1", {4}, "no numbers"},
        {"", {}, ""},
        {"99999999999999999999999", {255}, "Value Overflow!"},
    };
    for (const RecvSigCase& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::TraceCapture trace(TLWarning);
        std::istringstream in(c.text);
        EXPECT_EQ(devices::KRT65raw::extractRecvSig(in), c.samples);
        // An empty text means that the case makes no statement about the trace.
        if (*c.trace != '\0') {
            EXPECT_TRUE(trace.contains(c.trace));
        }
    }
}

// The value runs from behind the opening quote of the named attribute to the next quote. Without
// the attribute it starts at the beginning of the text, so abc"def" gives abc; without a closing
// quote it runs to the end. An empty attribute gives an empty value, not the text of another
// attribute.
TEST(KRT65rawSamples, StripXmlFieldTakesTheAttributeValue)
{
    struct XmlFieldCase
    {
        std::string text;
        std::string value;
    } cases[] = {
        {"x data=\"QUJD\" CRC=\"1\"", "QUJD"},
        {"abc\"def\"", "abc"},
        {"no attribute", "no attribute"},
        {"data=\"open", "open"},
        {"other=\"1\" data=\"\"", ""},
    };
    for (const XmlFieldCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(devices::KRT65raw::stripXMLfield(c.text, "data"), c.value);
    }
}

} // namespace
