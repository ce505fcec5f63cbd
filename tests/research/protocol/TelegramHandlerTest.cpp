// The request helper of the raw-data driver on a device behind the hub
// prefix, against the fake scanner on 127.0.0.1: the bytes of each request,
// the waits and the refusals.
#include "research/protocol/TelegramHandler.hpp"

#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "support/FakeScanner.hpp"
#include "support/TavirTestDevice.hpp"
#include "support/TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace vard::research;
using devices::TelegramHandler;
using testsupport::FakeScanner;
using testsupport::RequestMatch;
using testsupport::TavirTestDevice;
using testsupport::TraceCapture;

namespace {

constexpr const char* kHandlerHub = "{ 00 01 82}";

// Gives each test an initialised device that talks to a fake scanner through the hub prefix, with
// an empty script and no recorded requests. A test scripts the answers it needs, calls the handler
// and compares the request texts that arrived.
class TelegramHandlerTest : public ::testing::Test
{
protected:
    TelegramHandlerTest() : m_context(m_bus)
    {
        // Needed by callInit() below. Each text in the answer follows its length: 6 for KRT65r and
        // 5 for V2.10.
        m_fake.answer(RequestMatch::byName("RN", "DeviceIdent"), "RA DeviceIdent 6 KRT65r 5 V2.10");
        m_device = TavirTestDevice::create(
            m_context, {{"IPAddress", "127.0.0.1"}, {"PortNumber", std::to_string(m_fake.getPort())},
                        {"TimeSyncTimeServerIPAddress", "127.0.0.1"}});
        // EXPECT is used since the ASSERT macros return from the function, which does not compile
        // in a constructor.
        EXPECT_TRUE(m_device->callInit());
        // The prefix is set on both sides only after the initialisation, which therefore runs
        // without it. Script and records are then cleared, so that the tests neither get the
        // answer scripted above nor see the requests of the initialisation.
        m_device->setHubSubaddress(kHandlerHub);
        m_fake.setHubPrefix(kHandlerHub);
        m_fake.clearScript();
        m_fake.clearRecords();
        m_handler = std::make_unique<TelegramHandler>(m_device.get());
    }

    // The request texts behind the hub prefix; each carried the prefix.
    std::vector<std::string> requestTexts(std::size_t count)
    {
        // Requests arrive on the scanner's side with a delay, so the count is waited for first.
        // All recorded texts are returned, not just that many, so a surplus request recorded by
        // then makes the comparison fail.
        EXPECT_TRUE(m_fake.waitForRequests(count));
        std::vector<std::string> texts;
        for (const auto& request : m_fake.getRequests()) {
            EXPECT_EQ(request.hubPrefix, kHandlerHub);
            texts.push_back(request.text());
        }
        return texts;
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // handler holds a plain pointer to the device and must go before it, and the context is built
    // on the bus.
    Serializer m_bus;
    BasicDeviceContext m_context;
    FakeScanner m_fake;
    TavirTestDevice::Ptr m_device;
    std::unique_ptr<TelegramHandler> m_handler;
};

TEST_F(TelegramHandlerTest, WaitingRequestsSendTheirPayloadsBehindTheHubPrefix)
{
    m_fake.answer(RequestMatch::byName("MN", "SetAccessMode"), "AN SetAccessMode 1");
    m_fake.answer(RequestMatch::byName("MN", "Run"), "AN Run 1");
    m_fake.answer(RequestMatch::byName("RN", "DeviceIdent"), "RA DeviceIdent 6 KRT65r 5 V2.10");
    m_fake.answer(RequestMatch::byName("WN", "SCwdglvl"), "WA SCwdglvl");
    m_fake.answer(RequestMatch::byName("WN", "SYHub"), "WA SYHub");
    m_fake.answer(RequestMatch::byName("WN", "SYStal"), "WA SYStal");

    // Login and logout are checked through the device's state as well as the return value, since
    // the answer has to be decoded and stored there.
    EXPECT_TRUE(m_handler->action_login());
    EXPECT_TRUE(m_device->isLoggedIn());
    EXPECT_TRUE(m_handler->action_logout());
    EXPECT_FALSE(m_device->isLoggedIn());
    EXPECT_TRUE(m_handler->action_getScannerTypeAndVersion());
    EXPECT_EQ(m_device->getScannerName(), "KRT65r");
    TraceCapture trace;
    // The results of these three setters are not looked at here, so a missing answer would show
    // only in the trace.
    m_handler->setSCWatchdogLevel(7);
    m_handler->setHubFuncEnable(0);
    m_handler->setStandAlone(1);
    EXPECT_FALSE(trace.contains("Failed to receive answer.")) << trace.text();
    // The texts must match in order and to the last character, including the blank after Run,
    // which has no arguments.
    EXPECT_EQ(requestTexts(6), (std::vector<std::string>{"MN SetAccessMode +3 3C5E1B80", "MN Run ", "RN DeviceIdent",
                                                         "WN SCwdglvl 7", "WN SYHub 0", "WN SYStal 1"}));
}

TEST_F(TelegramHandlerTest, SubscriptionsNeedTheDriversDecoder)
{
    m_fake.answer(RequestMatch::byName("EN", "LMDscandata"), "EA LMDscandata 1");
    TraceCapture trace;
    // Without a decoder of the driver the acknowledgement decides nothing:
    // the wait runs out.
    m_device->setAnswerWait(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_handler->action_subscribeEvent("LMDscandata"));
    // The wait is 200 ms; the bound is a little lower to allow for the granularity of timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
    EXPECT_TRUE(trace.contains("Error\tCould not subscribe to LMDscandata event."));
    // Stands in for the driver's decoder. It returns false for commands other than TAVIR_EA and
    // leaves the result alone; for TAVIR_EA it puts the decoded value into the result, which lets
    // the wait end with a decision. With the scripted 1 the subscription now succeeds.
    m_device->commandProcessor = [](devices::TavirCommand command, mavoa::TokenCursor* rest, const std::string&,
                                    bool& result) {
        if (command != devices::TAVIR_EA) {
            return false;
        }
        result = TelegramHandler::mavoA_decodeEventAnswer(rest);
        return true;
    };
    EXPECT_TRUE(m_handler->action_subscribeEvent("LMDscandata"));
    m_fake.clearScript();
    m_fake.answer(RequestMatch::byName("EN", "LMDscandata"), "EA LMDscandata 0");
    EXPECT_FALSE(m_handler->action_unsubscribeEvent("LMDscandata"));
    EXPECT_TRUE(trace.contains("Error\tCould not un-subscribe to scan events."));
    // The first subscription is in the list as well: it was sent, and only its wait failed.
    EXPECT_EQ(requestTexts(3),
              (std::vector<std::string>{"EN LMDscandata 1", "EN LMDscandata 1", "EN LMDscandata 0"}));
}

TEST_F(TelegramHandlerTest, FileTransferRequestsOnlySend)
{
    // No answer is scripted, yet the calls return true, because they only send. The angle goes out
    // in degrees as the hex bits of a float: pi / 2 is 90.0, written 42B40000, while 0.0 is
    // written as a plain 0. The 700 becomes hex 2BC, and the 8 is the length of test.bin.
    EXPECT_TRUE(m_handler->invokeMethodByName_FTCOLLECTRAW(TelegramHandler::METHODNAME_FTCOLLECTRAW, "test.bin",
                                                           static_cast<float>(std::numbers::pi / 2), 700));
    EXPECT_TRUE(m_handler->invokeMethodByName_FTCOLLECTRAW("mFTcollectraw", "test.bin", 0.0f, 700));
    EXPECT_TRUE(m_handler->invokeMethodByName_FSOPFILE("test.bin"));
    // Only the low 16 bits of the file id are sent: 0x12345 becomes 2345, and 0xFFFF0000 becomes
    // 0.
    EXPECT_TRUE(m_handler->invokeMethodByName_OnFileId(TelegramHandler::METHODNAME_FSRDFILE, 0x12345));
    EXPECT_TRUE(m_handler->invokeMethodByName_OnFileId(TelegramHandler::METHODNAME_FSDELFILE, 0xFFFF0000));
    EXPECT_EQ(requestTexts(5), (std::vector<std::string>{"MN mFTcollectraw 42B40000 1 1 8 test.bin 0 2BC",
                                                         "MN mFTcollectraw 0 1 1 8 test.bin 0 2BC",
                                                         "MN mFSOpFile 8 test.bin 1 r", "MN mFSRdFile 2345",
                                                         "MN mFSDelFile 0"}));
}

TEST_F(TelegramHandlerTest, RequestsThatDoNotFitTheBufferAreRefused)
{
    TraceCapture trace;
    // The 13 characters of "MN mFSOpFile " and a name of 120 already make 133, more than the 128
    // bytes of the buffer.
    const std::string longName(120, 'f');
    EXPECT_FALSE(m_handler->invokeMethodByName_FSOPFILE(longName));
    EXPECT_FALSE(m_handler->invokeMethodByName_FTCOLLECTRAW("mFTcollectraw", longName, 1.0f, 1));
    // The byte 0x03 ends a MaVo-A frame, so inside a request it would cut the telegram short. The
    // literal is split because a hex escape takes in every hex digit that follows: "\x03b" would
    // be the single character 0x3B.
    EXPECT_FALSE(m_handler->invokeMethodByName_FSOPFILE(std::string("a\x03") + "b"));
    // The name alone exceeds the buffer. Nothing is returned to check here, so the failure is read
    // from the trace.
    m_handler->Tavir_Get_Var(devices::TAVIR_RN, std::string(130, 'v'));
    EXPECT_TRUE(trace.contains("Error\tRefused to send the request MN mFSOpFile: it does not fit the request buffer "
                               "of 128 bytes."));
    EXPECT_TRUE(trace.contains("Refused to send the request MN mFSOpFile: it holds a framing byte."));
    EXPECT_TRUE(trace.contains("Failed to receive answer."));
    // Gives a request sent by mistake time to arrive; without the pause the list could be empty
    // merely because it was read too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(m_fake.getRequests().empty());
}

TEST_F(TelegramHandlerTest, ExpectMNAnswerWaitsTwiceOnSilence)
{
    TraceCapture trace;
    m_device->setAnswerWait(300);
    const auto start = std::chrono::steady_clock::now();
    m_handler->expectMNAnswer(TelegramHandler::METHODNAME_FTCOLLECTRAW);
    const auto took = std::chrono::steady_clock::now() - start;
    // Two waits of 300 ms make 600 ms, less a small allowance for timers.
    EXPECT_GE(took, 590ms);
    // Two waits, not a hang; the count of failures below tells two from three.
    // Each wait counts 300 polls here (the device's answer wait), which a
    // loaded machine stretches to seconds.
    EXPECT_LT(took, 90s);
    std::size_t failures = 0;
    for (const auto& line : trace.lines()) {
        // Compares the whole line, level and tab included, so other messages that merely contain
        // this text are not counted.
        failures += line == "Error\tFailed to receive answer." ? 1 : 0;
    }
    EXPECT_EQ(failures, 2u);
}

// The decoders are static and work on a token cursor alone, so no device or scanner is needed.
TEST(TelegramHandlerDecoderTest, AnswerDecoders)
{
    std::string type;
    std::string version;
    // The type contains a blank, so its end must come from the length 6 and not from the next
    // blank. Splitting at blanks would give "KRT" and then read 65 as a length.
    const std::string identity = "6 KRT 65 5 V2.10";
    mavoa::TokenCursor cursor(identity);
    TelegramHandler::mavoA_decodeScannerTypeAndVersion(&cursor, type, version);
    EXPECT_EQ(type, "KRT 65");
    EXPECT_EQ(version, "V2.10");

    bool loggedIn = true;
    const std::string zero = "0";
    const std::string one = "1";
    mavoa::TokenCursor logoutZero(zero);
    // The flag is both input and output. A 0 means that the logout was not accepted and leaves the
    // login as it was; only the 1 further down clears it.
    TelegramHandler::mavoA_decodeLogout(&logoutZero, loggedIn);
    EXPECT_TRUE(loggedIn);
    mavoa::TokenCursor logoutOne(one);
    TelegramHandler::mavoA_decodeLogout(&logoutOne, loggedIn);
    EXPECT_FALSE(loggedIn);
    mavoa::TokenCursor access(one);
    TelegramHandler::mavoA_decodeAccessMode(&access, loggedIn);
    EXPECT_TRUE(loggedIn);
    const std::string empty;
    mavoa::TokenCursor none(empty);
    // An answer without a value is reported by an exception, not as false, so a caller can tell it
    // from a refusal.
    EXPECT_THROW(TelegramHandler::mavoA_decodeEventAnswer(&none), std::out_of_range);
    // There are two different fallbacks: 0x7FFF is a listed code with a name of its own, while 25
    // is not in the list.
    EXPECT_EQ(TelegramHandler::tavirErrorCodeToString(0x7FFF), "Tavir_Error_Unknown");
    EXPECT_EQ(TelegramHandler::tavirErrorCodeToString(25), "(unknown error code)");
}

} // namespace
