/*
 * Tests the receive path and the request calls of TavirBase, mostly once per encoding: MaVo-A,
 * text between STX and ETX, and MaVo-B, binary with length and checksum. The first group feeds raw
 * bytes through a probe on the test's own thread, so callbacks and parked answers can be checked
 * as soon as the feed returns. The second group connects to a FakeScanner, where a reader thread
 * cuts the telegrams; there an answer is scripted before the request and later effects are waited
 * for. An answer handed out through a raw pointer belongs to the caller.
 */
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirBase.hpp"
#include "research/protocol/TavirEventMessage.hpp"

#include "support/FakeScanner.hpp"
#include "support/PollWait.hpp"
#include "support/TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::Answer;
using testsupport::Bytes;
using testsupport::FakeScanner;
using testsupport::MaVoEncoding;
using testsupport::RequestMatch;
using testsupport::TelegramBuilder;

namespace {

using namespace std::chrono_literals;

// Exposes the receive path and the wait, so that they can be fed without a socket.
class TavirBaseProbe : public TavirBase
{
public:
    using TavirBase::mavoA_decodeScannerTypeAndVersion;
    using TavirBase::mavoB_decodeScannerTypeAndVersion;
    using TavirBase::receiveAnswer;

    // Runs on the caller's thread, so events are dispatched and answers parked when it returns.
    // The copy dies with the call; a telegram split over two feeds is completed only because the
    // base keeps the first part itself.
    void feed(const Bytes& bytes)
    {
        Bytes copy = bytes;
        UINT32 n = static_cast<UINT32>(copy.size());
        readCallbackFunction(copy.data(), n);
    }
    // Takes the telegram parked in the slot when it answers a read of `name`.
    std::unique_ptr<TavirAnswer> takeRead(const std::string& name, bool& ok)
    {
        TavirAnswer* answer = nullptr;
        // A time-out of 0 is enough, since feed has parked the answer before it returned.
        ok = receiveAnswer(TAVIRBASE_RA, name, 0, answer);
        return std::unique_ptr<TavirAnswer>(answer);
    }
};

TavirBase::TavirProtocol tavirProtocolOf(MaVoEncoding encoding)
{
    return encoding == MaVoEncoding::A ? TavirBase::MaVo_A : TavirBase::MaVo_B;
}

// GoogleTest takes only letters, digits and underscores in this suffix, hence no hyphen.
std::string tavirEncodingName(const testing::TestParamInfo<MaVoEncoding>& info)
{
    return info.param == MaVoEncoding::A ? "MaVoA" : "MaVoB";
}

// An event telegram by name in either encoding.
Bytes tavirEvent(MaVoEncoding encoding, const std::string& name, const std::string& data = "1")
{
    if (encoding == MaVoEncoding::A) {
        return TelegramBuilder("SN " + name + " " + data).mavoA();
    }
    return TelegramBuilder("SN").blank().text(name).blank().text(data).mavoB();
}

// A read answer by name in either encoding.
Bytes tavirReadAnswer(MaVoEncoding encoding, const std::string& name, const std::string& data)
{
    if (encoding == MaVoEncoding::A) {
        return TelegramBuilder("RA " + name + " " + data).mavoA();
    }
    return TelegramBuilder("RA").blank().text(name).blank().text(data).mavoB();
}

// A missing or invalid answer gives an empty string. In MaVo-B the data run on through the
// checksum byte, so "second" comes back as seven characters and callers cut the text with substr
// before they compare.
std::string tavirAnswerText(const TavirAnswer* answer)
{
    if (answer == nullptr || !answer->isValid()) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(answer->getBuffer()), answer->size());
}

// Runs the probe without a connection: no test on this fixture calls connect, so bytes arrive only
// through feed. Each "evt" event that gets through adds an entry to events, which makes its size
// the count of delivered telegrams.
class TavirReceiveTest : public testing::TestWithParam<MaVoEncoding>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.init(tavirProtocolOf(GetParam()), boost::asio::ip::make_address("127.0.0.1"), 1, false,
                              false, false, {}));
        base.setEventCallbackFunction([this](TavirEventMessage& m) { events.push_back(m.toString() + "|" + m.getCommandString()); },
                                      "evt");
    }

    Bytes event(const std::string& data = "1") const { return tavirEvent(GetParam(), "evt", data); }

    // Must stand before base, which is bound to the object it holds; members are initialised in
    // order of declaration.
    std::unique_ptr<TavirBaseProbe> owner = std::make_unique<TavirBaseProbe>();
    TavirBaseProbe& base = *owner;
    std::vector<std::string> events;
};

} // namespace

TEST_P(TavirReceiveTest, CutsJoinedAndSplitTelegramsAndDropsGarbageInFront)
{
    const Bytes joined = testsupport::concat({testsupport::textBytes("xx\x01garbage"), event("1"), event("2")});
    const Bytes third = event("3");
    Bytes chunk = joined;
    // In MaVo-B these five bytes are the four STX and one of the four length bytes, so not even
    // the length is known when the chunk ends. In MaVo-A the cut falls inside the text, before the
    // ETX.
    chunk.insert(chunk.end(), third.begin(), third.begin() + 5);
    testsupport::TraceCapture trace(TLWarning);
    base.feed(chunk);
    EXPECT_EQ(events.size(), 2u);
    base.feed(Bytes(third.begin() + 5, third.end()));
    ASSERT_EQ(events.size(), 3u);
    if (GetParam() == MaVoEncoding::A) {
        EXPECT_EQ(events[0], "sSN evt 1|SN");
        EXPECT_EQ(events[2], "sSN evt 3|SN");
    }
    EXPECT_EQ(trace.text(), "");
    // No start of a telegram at all: emptied.
    base.feed(testsupport::textBytes("no telegram here"));
    base.feed(event());
    EXPECT_EQ(events.size(), 4u);
}

TEST_P(TavirReceiveTest, TwentyFiveThousandBytesWithoutATelegramAreDropped)
{
    // MaVo-A: an STX and 24999 bytes without ETX fill the buffer. MaVo-B: the
    // first 24999 bytes of a 25000-byte telegram; the next chunk fits only in
    // part (and completes that telegram with a byte of its own).
    Bytes stuck;
    if (GetParam() == MaVoEncoding::A) {
        stuck.push_back(0x02);
        stuck.resize(TavirBase::kReceiveBufferSize, 'a');
    } else {
        // A MaVo-B telegram adds 9 bytes to its payload: four STX, four length bytes and a
        // checksum. Prefix, command, name and blanks take 8 bytes and the fill 24983, so 24991 + 9
        // = 25000. Without the checksum byte one place in the buffer stays free.
        stuck = TelegramBuilder("SN").blank().text("evt").blank().fill(24991 - 8, 'a').mavoB();
        ASSERT_EQ(stuck.size(), TavirBase::kReceiveBufferSize);
        stuck.pop_back();
    }
    for (std::size_t at = 0; at < stuck.size(); at += 4096) {
        base.feed(Bytes(stuck.begin() + at, stuck.begin() + std::min(stuck.size(), at + 4096)));
    }
    testsupport::TraceCapture trace(TLWarning);
    // In MaVo-B only the first byte of this event fits, and it lands where the checksum belongs,
    // so the long telegram is not delivered either, although it is named "evt". Afterwards the
    // buffer must be free again, or "kept" would be lost too.
    base.feed(event("lost"));
    if (GetParam() == MaVoEncoding::B) {
        EXPECT_TRUE(trace.contains("Input buffer space is to small, transferring only 1 from")) << trace.text();
    }
    EXPECT_TRUE(events.empty());
    base.feed(event("kept"));
    EXPECT_EQ(events.size(), 1u);
}

TEST_P(TavirReceiveTest, UnknownEventsAreTracedAndRemoved)
{
    testsupport::TraceCapture trace(TLWarning);
    base.feed(tavirEvent(GetParam(), "other"));
    base.feed(event());
    EXPECT_EQ(events.size(), 1u);
    const auto lines = trace.lines();
    if (GetParam() == MaVoEncoding::A) {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("Received an unknown event! Event name is: other."), std::string::npos);
        EXPECT_NE(lines[1].find("Frame is: sSN other 1."), std::string::npos);
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Received an unknown event! Short name is: other - 0"), std::string::npos);
        trace.clear();
        // An event sent by index has no name, so the trace shows an empty one and index 7, whereas
        // the event by name showed index 0.
        base.feed(TelegramBuilder("SI").u16(7).hex("01").mavoB());
        EXPECT_TRUE(trace.contains("Short name is:  - 7")) << trace.text();
    }
}

TEST_P(TavirReceiveTest, EvalCaseCallbackIsReachedByIndexAndByName)
{
    int calls = 0;
    // One registration serves two ways in: the index 5 given here and the name LFErec, which the
    // caller never states.
    base.setEvalCaseCallbackFunction([&](TavirEventMessage&) { ++calls; }, 5);
    base.feed(tavirEvent(GetParam(), "LFErec"));
    EXPECT_EQ(calls, 1);
    if (GetParam() == MaVoEncoding::B) {
        base.feed(TelegramBuilder("SI").u16(5).hex("0102").mavoB());
        EXPECT_EQ(calls, 2);
    }
}

TEST_P(TavirReceiveTest, ThrowingCallbackIsCaughtAndReceptionGoesOn)
{
    base.setEventCallbackFunction([](TavirEventMessage&) { throw std::out_of_range("bad field"); }, "bad");
    testsupport::TraceCapture trace(TLError);
    // Both telegrams are in one chunk, so the exception arises while the second still waits in the
    // buffer. If it left the receive call, that event would not be cut in this feed.
    base.feed(testsupport::concat({tavirEvent(GetParam(), "bad"), event()}));
    EXPECT_TRUE(trace.contains("event callback failed")) << trace.text();
    EXPECT_EQ(events.size(), 1u);
}

TEST_P(TavirReceiveTest, AnswersAreParkedWithTheLaterOneWinningAndLargeOnesFit)
{
    // Both answers arrive before one is taken. The slot holds a single answer, so the later one
    // replaces the earlier.
    base.feed(testsupport::concat({tavirReadAnswer(GetParam(), "v", "first"), tavirReadAnswer(GetParam(), "v", "second")}));
    bool ok = false;
    auto answer = base.takeRead("v", ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(tavirAnswerText(answer.get()).substr(0, 6), "second");

    // Larger than the 1024-byte send buffer.
    const std::string big(3000, 'D');
    const Bytes frame = tavirReadAnswer(GetParam(), "big", big);
    for (std::size_t at = 0; at < frame.size(); at += 1000) {
        base.feed(Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 1000)));
    }
    answer = base.takeRead("big", ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(tavirAnswerText(answer.get()).substr(0, 3000), big);
}

TEST_P(TavirReceiveTest, TimeOutZeroLooksOnce)
{
    TavirAnswer* answer = nullptr;
    // A long configured time-out, so that taking 0 for it would wait a minute.
    base.setAnswerTimeout(60000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(base.receiveAnswer(TavirBase::TAVIRBASE_RA, std::string("v"), 0, answer));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(answer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Encodings, TavirReceiveTest, testing::Values(MaVoEncoding::A, MaVoEncoding::B),
                         tavirEncodingName);

TEST(TavirReceiveMaVoBTest, LengthLimitAndChecksumDropOnlyTheBadTelegram)
{
    TavirBaseProbe base;
    ASSERT_TRUE(base.init(TavirBase::MaVo_B, boost::asio::ip::make_address("127.0.0.1"), 1, false, false, false, {}));
    // Sizes count the whole telegram: good has 7 bytes of payload and reports 7 + 9 = 16. The
    // vector is not cleared between the steps, so its expected size runs on as 1, 2, 4, 5, 7, 8.
    std::vector<UINT32> sizes;
    base.setEventCallbackFunction([&](TavirEventMessage& m) { sizes.push_back(m.size()); }, "e");
    const Bytes good = TelegramBuilder("SN").blank().text("e").blank().hex("01").mavoB();

    // L = 24991: a 25000-byte telegram is taken.
    TelegramBuilder largest("SN");
    // In front of the fill stand 1 prefix byte, 2 command bytes and 3 bytes for name and blanks,
    // which brings the payload to exactly 24991.
    largest.blank().text("e").blank().fill(24991 - 1 - 2 - 3, 'x');
    const Bytes frame = largest.mavoB();
    ASSERT_EQ(frame.size(), 25000u);
    for (std::size_t at = 0; at < frame.size(); at += 4096) {
        base.feed(Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 4096)));
    }
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], 25000u);

    testsupport::TraceCapture trace(TLWarning);
    // L = 24992: refused as soon as its header is in; the good telegram
    // behind it is cut.
    base.feed(testsupport::concat({Bytes{2, 2, 2, 2, 0x00, 0x00, 0x61, 0xA0}, good}));
    EXPECT_TRUE(trace.contains("Frame too big for receive buffer. Frame discarded with length:24992")) << trace.text();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1], good.size());

    // A wrong checksum loses that telegram alone.
    trace.clear();
    // Three telegrams go in and two are counted. The length of the first is right, so its end is
    // known and the next one starts directly behind it.
    base.feed(testsupport::concat({TelegramBuilder("SN").blank().text("e").blank().hex("02").mavoB(0x55), good, good}));
    EXPECT_TRUE(trace.contains("Wrong checksum, Frame discarded.")) << trace.text();
    EXPECT_EQ(sizes.size(), 4u);

    // Garbage in front of the synchronisation.
    base.feed(testsupport::concat({Bytes{0x02, 0x02, 0x41, 0x02, 0x02, 0x41}, good}));
    EXPECT_EQ(sizes.size(), 5u);

    // A stray 0x02 in front of a telegram, whole and in single bytes.
    base.feed(testsupport::concat({Bytes{0x02}, good, good}));
    EXPECT_EQ(sizes.size(), 7u);
    const Bytes stray = testsupport::concat({Bytes{0x02}, good});
    for (const UINT8 b : stray) {
        base.feed(Bytes{b});
    }
    EXPECT_EQ(sizes.size(), 8u);
}

// A stray STX in a MaVo-A stream is a false start: the telegram behind it
// is cut from its own STX.
TEST(TavirReceiveMaVoATest, StrayStxDoesNotCostTheNextTelegram)
{
    TavirBaseProbe base;
    ASSERT_TRUE(base.init(TavirBase::MaVo_A, boost::asio::ip::make_address("127.0.0.1"), 1, false, false, false, {}));
    std::vector<std::string> texts;
    base.setEventCallbackFunction([&](TavirEventMessage& m) { texts.push_back(m.toString()); }, "e");
    const Bytes good = TelegramBuilder("SN e 1").mavoA();
    // Two false starts: an STX directly in front of the real one, and an STX with two letters
    // behind it. Unless cutting begins again at the later STX, the telegram would carry the stray
    // bytes in front of its sSN.
    base.feed(testsupport::concat({Bytes{0x02}, good, testsupport::textBytes("\x02xy"), good}));
    EXPECT_EQ(texts.size(), 2u);
    for (const UINT8 b : testsupport::concat({Bytes{0x02, 0x41}, good})) {
        base.feed(Bytes{b});
    }
    EXPECT_EQ(texts.size(), 3u);
}

TEST(TavirIdentityDecodeTest, MalformedAndBoundedIdentities)
{
    TavirBaseProbe base;
    // The lengths are hexadecimal and they, not the blanks, decide where a field ends: 5 takes "KR
    // 21" with its blank, then 4 takes "V1.0".
    EXPECT_TRUE(base.mavoA_decodeScannerTypeAndVersion("5 KR 21 4 V1.0"));
    EXPECT_EQ(base.getScannerName(), "KR 21");
    EXPECT_EQ(base.getScannerVersion(), "V1.0");
    testsupport::TraceCapture trace(TLError);
    // In turn: a length of 65535 with two characters behind it, a version length that is no
    // number, no text at all, and a name length without a name.
    for (const char* bad : {"FFFF KR", "5 KR 21 zz V1", "", "5"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base.mavoA_decodeScannerTypeAndVersion(bad));
    }
    const Bytes good = TelegramBuilder().u16(3).text("ABC").u16(2).text("V2").payload();
    EXPECT_TRUE(base.mavoB_decodeScannerTypeAndVersion(good.data(), static_cast<UINT32>(good.size())));
    EXPECT_EQ(base.getScannerName(), "ABC");
    EXPECT_EQ(base.getScannerVersion(), "V2");
    // The name claims 65535 bytes and has 3; in the next case the version claims 9 and has 1. A
    // claimed length must be checked against the bytes left before it is used.
    const Bytes huge = TelegramBuilder().u16(0xFFFF).text("ABC").payload();
    EXPECT_FALSE(base.mavoB_decodeScannerTypeAndVersion(huge.data(), static_cast<UINT32>(huge.size())));
    const Bytes shortVersion = TelegramBuilder().u16(1).text("A").u16(9).text("V").payload();
    EXPECT_FALSE(base.mavoB_decodeScannerTypeAndVersion(shortVersion.data(), static_cast<UINT32>(shortVersion.size())));
    EXPECT_FALSE(base.mavoB_decodeScannerTypeAndVersion(nullptr, 0));
}

// --- End to end against the fake scanner

namespace {

// Prepares a scripted FakeScanner and its client but does not connect, so a test can still change
// script, time-out or callbacks. The fake comes first because init needs its port, and the
// identity rule must be in place before connect, which reads index 0 and fails without a usable
// answer.
class TavirConnectedTest : public testing::TestWithParam<MaVoEncoding>
{
protected:
    void SetUp() override
    {
        fake = std::make_unique<FakeScanner>(GetParam());
        identityRule = answerIdentity("KR 21", "V1.0");
        base = std::make_unique<TavirBaseProbe>();
        ASSERT_TRUE(base->init(tavirProtocolOf(GetParam()), boost::asio::ip::make_address("127.0.0.1"),
                               fake->getPort(), true, false, false, [this] { ++disconnects; }));
    }
    void TearDown() override
    {
        base->disconnect(); // the reader thread ends before the pointer its callbacks use is reset
        base.reset();
        fake.reset();
    }

    bool isA() const { return GetParam() == MaVoEncoding::A; }

    // For "KR 21" and "V1.0" the MaVo-A text is RA 0 5 KR 21 4 V1.0, with hexadecimal lengths.
    // MaVo-B carries index and lengths as 16-bit numbers without blanks. The whole text must fit
    // 128 bytes including its end mark, since snprintf cuts off the rest.
    int answerIdentity(const std::string& name, const std::string& version)
    {
        if (isA()) {
            char text[128];
            std::snprintf(text, sizeof(text), "RA 0 %zX %s %zX %s", name.size(), name.c_str(), version.size(),
                          version.c_str());
            return fake->answer(RequestMatch::byIndex("RI", 0), std::string(text));
        }
        return fake->answer(RequestMatch::byIndex("RI", 0), TelegramBuilder("RA")
                                                                 .u16(0)
                                                                 .u16(static_cast<std::uint16_t>(name.size()))
                                                                 .text(name)
                                                                 .u16(static_cast<std::uint16_t>(version.size()))
                                                                 .text(version));
    }

    std::size_t requestsWithCode(const std::string& code) const
    {
        std::size_t n = 0;
        for (const auto& r : fake->getRequests()) {
            n += r.code == code ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<FakeScanner> fake;
    std::unique_ptr<TavirBaseProbe> base;
    // Atomic because the disconnect callback counts it up while the test reads it. It is declared
    // behind base and would be destroyed before it, so the disconnect in TearDown has to end the
    // callbacks first.
    std::atomic<int> disconnects{0};
    int identityRule = -1;
};

} // namespace

TEST_P(TavirConnectedTest, ConnectReadsTheIdentityWithABlankInTheName)
{
    ASSERT_TRUE(base->connect());
    EXPECT_TRUE(base->isConnected());
    EXPECT_EQ(base->getScannerName(), "KR 21");
    EXPECT_EQ(base->getScannerVersion(), "V1.0");
    const auto requests = fake->getRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].code, "RI");
    EXPECT_EQ(requests[0].index, std::optional<std::uint16_t>(0));
    // Connecting again closes the first connection.
    ASSERT_TRUE(base->connect());
    EXPECT_TRUE(fake->waitForConnection(2));
    EXPECT_TRUE(testsupport::waitFor([&] { return disconnects.load() == 1; }));
}

TEST_P(TavirConnectedTest, RefusedPortAndFailedIdentityRead)
{
    base->setAnswerTimeout(50);
    fake->clearScript();
    fake->ignore(RequestMatch::any());
    // The TCP connection stands although the identity read failed, so connect returns false in
    // state CONNECTED. False does not mean that nothing is open; it takes a disconnect to get back
    // to CONSTRUCTED.
    EXPECT_FALSE(base->connect());
    EXPECT_EQ(base->getState(), TavirBase::CONNECTED);
    EXPECT_TRUE(base->disconnect());
    EXPECT_EQ(base->getState(), TavirBase::CONSTRUCTED);

    // A malformed identity fails the read without an exception.
    fake->clearScript();
    if (isA()) {
        fake->answer(RequestMatch::byIndex("RI", 0), "RA 0 FFFF KR");
    } else {
        fake->answer(RequestMatch::byIndex("RI", 0), TelegramBuilder("RA").u16(0).u16(0xFFFF).text("KR"));
    }
    EXPECT_FALSE(base->connect());
    EXPECT_EQ(base->getState(), TavirBase::CONNECTED);

    fake->stop();
    base->disconnect();
    testsupport::TraceCapture trace(TLNote);
    // With the fake stopped the failure comes before a connection exists, so the state stays
    // CONSTRUCTED.
    EXPECT_FALSE(base->connect());
    EXPECT_EQ(base->getState(), TavirBase::CONSTRUCTED);
    EXPECT_TRUE(trace.contains("init(): ERROR: Failed to establish TCP connection, aborting."));
    EXPECT_TRUE(trace.contains("run: Initialisation failed."));
}

TEST_P(TavirConnectedTest, PeerCloseKeepsStateAndReconnectWorks)
{
    ASSERT_TRUE(base->connect());
    fake->stop();
    ASSERT_TRUE(testsupport::waitFor([&] { return disconnects.load() >= 1; }));
    // The state follows connect and disconnect, not the socket: after the peer has closed,
    // isConnected still gives true, and the callback and failing requests tell of the loss.
    EXPECT_TRUE(base->isConnected());
    TavirAnswer* answer = nullptr;
    base->setAnswerTimeout(200); // the closed peer answers nothing
    EXPECT_FALSE(base->readVariable("x", answer)); // cannot be sent
    ASSERT_TRUE(fake->restart());
    EXPECT_TRUE(base->disconnect());
    // The callback already ran when the peer closed; disconnect must not report the same
    // connection again.
    EXPECT_EQ(disconnects.load(), 1);
    ASSERT_TRUE(base->connect());
    EXPECT_EQ(base->getScannerName(), "KR 21");
}

TEST_P(TavirConnectedTest, ReadsByNameAndIndex)
{
    ASSERT_TRUE(base->connect());
    if (isA()) {
        fake->answer(RequestMatch::byName("RN", "LMPscancfg"), "RA LMPscancfg 1 2 3");
        fake->answer(RequestMatch::byIndex("RI", 0x1A), "RA 1A AB");
        fake->answer(RequestMatch::byName("RN", "empty"), "RA empty");
    } else {
        fake->answer(RequestMatch::byName("RN", "LMPscancfg"), TelegramBuilder("RA").blank().text("LMPscancfg").blank().hex("010203"));
        fake->answer(RequestMatch::byIndex("RI", 0x1A), TelegramBuilder("RA").u16(0x1A).hex("0A0B"));
    }
    TavirAnswer* raw = nullptr;
    ASSERT_TRUE(base->readVariable("LMPscancfg", raw));
    std::unique_ptr<TavirAnswer> answer(raw);
    ASSERT_TRUE(answer);
    if (isA()) {
        EXPECT_EQ(tavirAnswerText(answer.get()), "1 2 3");
    } else {
        // The data run to the end of the telegram, checksum byte included.
        ASSERT_EQ(answer->size(), 4u);
        EXPECT_EQ(answer->getBuffer()[0], 0x01);
        EXPECT_EQ(answer->getBuffer()[2], 0x03);
    }
    // The unique_ptr owns the first answer by now. Clearing raw keeps a failed read from leaving
    // the old pointer for a second owner.
    raw = nullptr;
    ASSERT_TRUE(base->readVariable(UINT16{0x1A}, raw));
    answer.reset(raw);
    ASSERT_TRUE(answer);
    if (isA()) {
        EXPECT_EQ(tavirAnswerText(answer.get()), "AB");
        EXPECT_EQ(fake->getRequests().back().text(), "RI 1A");
        // Nothing behind the name: success without data.
        raw = nullptr;
        EXPECT_TRUE(base->readVariable("empty", raw));
        EXPECT_EQ(raw, nullptr);
    } else {
        const Bytes sent = TelegramBuilder("RA").u16(0x1A).hex("0A0B").mavoB();
        ASSERT_EQ(answer->size(), 3u);
        EXPECT_EQ(answer->getBuffer()[0], 0x0A);
        EXPECT_EQ(answer->getBuffer()[1], 0x0B);
        EXPECT_EQ(answer->getBuffer()[2], sent.back());
    }
}

TEST_P(TavirConnectedTest, ForeignAnswersAndErrorAnswers)
{
    ASSERT_TRUE(base->connect());
    // One request gets two answers: at first one for "other", and 100 ms later the one for "x".
    // The encodings differ in what the first does to the wait.
    fake->on(RequestMatch::byName("RN", "x"), {Answer(tavirReadAnswer(GetParam(), "other", "9")),
                                               Answer(tavirReadAnswer(GetParam(), "x", "2")).after(100ms)});
    TavirAnswer* raw = nullptr;
    const bool ok = base->readVariable("x", raw);
    std::unique_ptr<TavirAnswer> answer(raw);
    if (isA()) {
        EXPECT_TRUE(ok); // the foreign answer is skipped
        EXPECT_EQ(tavirAnswerText(answer.get()), "2");
    } else {
        EXPECT_FALSE(ok); // the first telegram ends the wait
        EXPECT_FALSE(answer);
        ASSERT_TRUE(fake->waitSent());
        ASSERT_TRUE(testsupport::waitFor([&] { return fake->getSentBytes().size() > 0; }));
    }
    // A late answer of the earlier request does not end the next one.
    fake->clearScript();
    fake->on(RequestMatch::byName("RN", "y"), {Answer(tavirReadAnswer(GetParam(), "y", "7")).after(20ms)});
    // The reader keeps the order of the telegrams: once an event sent after
    // the late answer of "x" is dispatched, that answer has arrived.
    auto marks = std::make_shared<std::atomic<int>>(0);
    base->setEventCallbackFunction([marks](TavirEventMessage&) { ++*marks; }, "evt");
    fake->send(tavirEvent(GetParam(), "evt"));
    ASSERT_TRUE(testsupport::waitFor([&] { return marks->load() == 1; }));
    raw = nullptr;
    EXPECT_TRUE(base->readVariable("y", raw));
    answer.reset(raw);
    EXPECT_EQ(tavirAnswerText(answer.get()).substr(0, 1), "7");

    // Error answers.
    fake->clearScript();
    if (isA()) {
        fake->answer(RequestMatch::byName("RN", "z"), "FA 5");
    } else {
        fake->answer(RequestMatch::byName("RN", "z"), TelegramBuilder("FA").hex("0005"));
    }
    raw = nullptr;
    // Both encodings report failure on FA, but MaVo-A still hands out the error data, which must
    // be freed although the call returned false.
    EXPECT_FALSE(base->readVariable("z", raw));
    answer.reset(raw);
    if (isA()) {
        EXPECT_EQ(tavirAnswerText(answer.get()), "5");
    } else {
        EXPECT_FALSE(answer);
    }
}

TEST_P(TavirConnectedTest, WritesRegistrationsAndMethods)
{
    ASSERT_TRUE(base->connect());
    base->setAnswerTimeout(200);
    UINT8 value[] = {'1'};
    if (isA()) {
        // Each write takes the next entry: WA for another name fails, WA x succeeds, and a WA
        // without a name counts as success too.
        fake->onSequence(RequestMatch::byName("WN", "x"), {{Answer(TelegramBuilder("WA other").mavoA())},
                                                           {Answer(TelegramBuilder("WA x").mavoA())},
                                                           {Answer(TelegramBuilder("WA").mavoA())}});
        EXPECT_FALSE(base->writeVariable("x", value, 1)); // acknowledges another variable
        EXPECT_TRUE(base->writeVariable("x", value, 1));
        EXPECT_TRUE(base->writeVariable("x", value, 1));
        EXPECT_EQ(fake->getRequests().back().text(), "WN x 1");
        fake->answer(RequestMatch::byName("EN", "LFErec"), "EA LFErec 1");
        fake->answer(RequestMatch::byName("MN", "LMCstartmeas"), "AN LMCstartmeas 0");
    } else {
        testsupport::TraceCapture trace(TLError);
        EXPECT_FALSE(base->writeVariable("x", value, 1));
        EXPECT_TRUE(trace.contains("write variable mavo-b by Name: NOT IMPLEMENTED"));
        fake->answer(RequestMatch::byName("EN", "LFErec"), TelegramBuilder("EA").blank().text("LFErec").blank().hex("01"));
        fake->answer(RequestMatch::byName("MN", "LMCstartmeas"),
                     TelegramBuilder("AN").blank().text("LMCstartmeas").blank().hex("00"));
        fake->answer(RequestMatch::byIndex("EI", 5), TelegramBuilder("EA").u16(5).hex("01"));
        fake->answer(RequestMatch::byIndex("MI", 9), TelegramBuilder("AI").u16(9).hex("0102"));
        // The rule sends the same EA telegram with 01 to both calls, so unregisterEvent succeeds
        // without a 00 in the answer. Only the request differs: 0x01 registers, 0x00 unregisters.
        EXPECT_TRUE(base->registerEvent(UINT16{5}));
        EXPECT_EQ(fake->getRequests().back().data, Bytes{0x01});
        EXPECT_TRUE(base->unregisterEvent(UINT16{5}));
        EXPECT_EQ(fake->getRequests().back().data, Bytes{0x00});
        UINT8 param[] = {0x07};
        TavirAnswer* raw = nullptr;
        EXPECT_TRUE(base->invokeMethod(UINT16{9}, param, 1, raw));
        std::unique_ptr<TavirAnswer> answer(raw);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size(), 3u);
        EXPECT_EQ(fake->getRequests().back().data, Bytes{0x07});
    }
    EXPECT_TRUE(base->registerEvent(TavirBase::EVENTNAME_SUBSCRIBE_EVALCASES));
    EXPECT_EQ(fake->getRequests().back().data, isA() ? testsupport::textBytes("1") : Bytes{0x01});
    EXPECT_TRUE(base->unregisterEvent(TavirBase::EVENTNAME_SUBSCRIBE_EVALCASES));
    EXPECT_EQ(fake->getRequests().back().data, isA() ? testsupport::textBytes("0") : Bytes{0x00});
    UINT8 params[] = {'+', '3'};
    TavirAnswer* raw = nullptr;
    // The parameters go out as given in both encodings, so the caller has to encode them; here
    // they are the two characters of +3.
    EXPECT_TRUE(base->invokeMethode(TavirBase::METHODNAME_START_MEASURE, params, 2, raw));
    std::unique_ptr<TavirAnswer> answer(raw);
    ASSERT_TRUE(answer);
    EXPECT_EQ(fake->getRequests().back().name, "LMCstartmeas");
    EXPECT_EQ(fake->getRequests().back().dataText(), "+3");
}

TEST_P(TavirConnectedTest, RefusalsAndReadOnlyModeSendNothing)
{
    ASSERT_TRUE(base->connect());
    const std::size_t before = fake->getRequests().size();
    testsupport::TraceCapture trace(TLNote);
    UINT8 value[] = {'1'};
    base->setReadOnlyMode(true);
    EXPECT_TRUE(base->isReadOnly());
    // Read-only mode drops a write and still reports success, so true does not prove that the
    // scanner took the value. The mode is checked before the support for the write: by index the
    // result is true here and false once the mode is off.
    EXPECT_TRUE(base->writeVariable("x", value, 1));
    EXPECT_TRUE(base->writeVariable(UINT16{3}, value, 1));
    EXPECT_TRUE(trace.contains("writeVariable: ReadOnly Modus - ignore writing to variable 'x'"));
    EXPECT_TRUE(trace.contains("writeVariable: ReadOnly Modus - ignore writing to variable index '3'"));
    base->setReadOnlyMode(false);
    EXPECT_FALSE(base->writeVariable(UINT16{3}, value, 1));
    EXPECT_TRUE(trace.contains("write variable by index: NOT IMPLEMENTED"));
    TavirAnswer* raw = nullptr;
    if (isA()) {
        EXPECT_FALSE(base->invokeMethod(UINT16{1}, value, 1, raw));
        EXPECT_FALSE(base->registerEvent(UINT16{1}));
        EXPECT_FALSE(base->unregisterEvent(UINT16{1}));
        EXPECT_TRUE(trace.contains("Invoke method mavo-a by index not supported."));
        EXPECT_TRUE(trace.contains("register event mavo-a by index not supported."));
        EXPECT_TRUE(trace.contains("unregister event mavo-a by index not supported."));
    }
    // Beyond the build buffer.
    EXPECT_FALSE(base->readVariable(std::string(200, 'n'), raw));
    UINT8 big[200] = {};
    EXPECT_FALSE(base->invokeMethode("m", big, sizeof(big), raw));
    EXPECT_TRUE(trace.contains("does not fit the 128-byte build buffer"));
    EXPECT_EQ(raw, nullptr);
    // A read still goes out: the requests before it were never sent.
    fake->on(RequestMatch::byName("RN", "r"), {Answer(tavirReadAnswer(GetParam(), "r", "1"))});
    base->setReadOnlyMode(true);
    EXPECT_TRUE(base->readVariable("r", raw));
    delete raw;
    const auto requests = fake->getRequests();
    // The one request more is the read, so the refused and ignored calls above have sent nothing.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().code, "RN");
}

TEST_P(TavirConnectedTest, MalformedAnswersFailCleanlyAndTheConnectionStaysUsable)
{
    ASSERT_TRUE(base->connect());
    testsupport::TraceCapture trace(TLError);
    TavirAnswer* raw = nullptr;
    if (isA()) {
        fake->answer(RequestMatch::byIndex("RI", 2), "RA zz 1");
        EXPECT_FALSE(base->readVariable(UINT16{2}, raw));
    } else {
        fake->answer(RequestMatch::byIndex("RI", 2), TelegramBuilder("RA").hex("00"));
        EXPECT_FALSE(base->readVariable(UINT16{2}, raw));
        // The name "qqq" begins with the one asked for but is not equal to it, and no data follow.
        fake->answer(RequestMatch::byName("RN", "q"), TelegramBuilder("RA").blank().text("qqq"));
        EXPECT_FALSE(base->readVariable("q", raw));
    }
    EXPECT_EQ(raw, nullptr);
    fake->on(RequestMatch::byName("RN", "r"), {Answer(tavirReadAnswer(GetParam(), "r", "1"))});
    EXPECT_TRUE(base->readVariable("r", raw));
    delete raw;
}

TEST_P(TavirConnectedTest, RequestFromACallbackIsRefusedAtOnce)
{
    std::atomic<int> result{-1};
    // Starts as true, so that a false can only come from the callback.
    std::atomic<bool> disconnectResult{true};
    base->setEventCallbackFunction(
        [&](TavirEventMessage&) {
            TavirAnswer* raw = nullptr;
            // Callbacks run on the reader thread, the one that would have to receive the answer,
            // so waiting here could not succeed. disconnect has the same problem: it would wait
            // for its own thread to end.
            const bool read = base->readVariable("x", raw);
            disconnectResult = base->disconnect();
            result = read ? 1 : 0; // last: the test reads both once this is set
        },
        "evt");
    ASSERT_TRUE(base->connect());
    // A request that waited out its time-out would also fail: a long one
    // (two minutes) tells the refusal from the wait.
    base->setAnswerTimeout(120000);
    const auto start = std::chrono::steady_clock::now();
    fake->send(tavirEvent(GetParam(), "evt"));
    ASSERT_TRUE(testsupport::waitFor([&] { return result.load() != -1; }, 60s));
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(disconnectResult.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(base->isConnected());
}

TEST_P(TavirConnectedTest, RequestsWhileEventsFloodThenPeerClose)
{
    std::atomic<int> events{0};
    base->setEventCallbackFunction([&](TavirEventMessage&) { ++events; }, "LMDscandata");
    ASSERT_TRUE(base->connect());
    // Events and answers share one stream. An event each millisecond must neither pass for an
    // answer nor push one out, so all 200 reads have to succeed.
    const int timer = fake->addTimer(tavirEvent(GetParam(), "LMDscandata", "0 1 2 3 4 5 6 7"), 1ms);
    fake->on(RequestMatch::byName("RN", "v"), {Answer(tavirReadAnswer(GetParam(), "v", "1"))});
    int good = 0;
    for (int i = 0; i < 200; ++i) {
        TavirAnswer* raw = nullptr;
        good += base->readVariable("v", raw) ? 1 : 0;
        // Deleting a null pointer does nothing, so a failed read needs no branch.
        delete raw;
    }
    fake->removeTimer(timer);
    EXPECT_EQ(good, 200);
    EXPECT_GT(events.load(), 0);
    fake->closeConnection();
    ASSERT_TRUE(testsupport::waitFor([&] { return disconnects.load() >= 1; }));
    EXPECT_TRUE(base->isConnected());
    // Also ends the reader before the local counter, which the event callback holds by reference,
    // goes out of scope.
    base->disconnect();
    EXPECT_EQ(disconnects.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Encodings, TavirConnectedTest, testing::Values(MaVoEncoding::A, MaVoEncoding::B),
                         tavirEncodingName);

TEST(TavirBaseInitTest, UnknownEncodingIsRefused)
{
    TavirBase base;
    testsupport::TraceCapture trace(TLError);
    // init must refuse the value instead of falling back to one of the two encodings. The object
    // stays usable: it reports MaVo_A, is not connected, and disconnect succeeds with nothing to
    // close.
    EXPECT_FALSE(base.init(static_cast<TavirBase::TavirProtocol>(2), boost::asio::ip::make_address("127.0.0.1"), 1,
                           false, false, false, {}));
    EXPECT_TRUE(trace.contains("unknown protocol"));
    EXPECT_EQ(base.getProtocol(), TavirBase::MaVo_A);
    EXPECT_FALSE(base.isConnected());
    EXPECT_TRUE(base.disconnect());
}
