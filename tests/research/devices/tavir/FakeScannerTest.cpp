// The scripted scanner peer of tests/support, checked with a plain loopback
// client: every scripted answer and misbehaviour gives exactly the bytes
// asked for.
#include "support/FakeScanner.hpp"
#include "support/Hex.hpp"
#include "support/LoopbackClient.hpp"
#include "support/TelegramBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::FakeScanner;
using testsupport::FakeScannerRule;
using testsupport::fromHex;
using testsupport::LoopbackClient;
using testsupport::MaVoEncoding;
using testsupport::RequestMatch;
using testsupport::TelegramBuilder;
using testsupport::textBytes;
using testsupport::toHex;

namespace {

// The window in which the checks for a withheld answer expect no bytes. A much shorter one could
// let a wrong but slow answer pass unnoticed.
constexpr auto kFakeQuiet = 150ms;

// Requests and expected answers come from the same builder, so a comparison shows what the fake
// transmits and not whether the framing itself is right.
Bytes mavoAText(const char* payload) { return TelegramBuilder(payload).mavoA(); }

TEST(FakeScannerTest, AnswersARequestAndRecordsIt)
{
    FakeScanner fake;
    EXPECT_NE(fake.getPort(), 0);
    fake.answer(RequestMatch::byName("RN", "DeviceIdent"), "RA DeviceIdent 5 KRT21 5 V1.41");
    LoopbackClient client(fake.getPort());
    ASSERT_TRUE(fake.waitForConnection());

    // The two stray bytes go out in the same send as the telegram, so the fake has to find the
    // start of the frame behind them. The request record then holds the frame alone, while the
    // received bytes keep both.
    const Bytes garbage = textBytes("xx");
    const Bytes request = mavoAText("RN DeviceIdent");
    client.send(concat({garbage, request}));
    const Bytes expected = mavoAText("RA DeviceIdent 5 KRT21 5 V1.41");
    EXPECT_EQ(toHex(client.read(expected.size())), toHex(expected));

    ASSERT_TRUE(fake.waitForRequests(1));
    const auto requests = fake.getRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, "RN");
    EXPECT_EQ(requests[0].name, "DeviceIdent");
    // The rule number is the position in the script, counted from 0; -1 stands for a request that
    // no rule handled.
    EXPECT_EQ(requests[0].rule, 0);
    EXPECT_EQ(requests[0].frame, request);
    EXPECT_EQ(fake.getReceivedBytes(), concat({garbage, request}));
    EXPECT_FALSE(fake.getReceivedChunks().empty());
    // A request is cut out of bytes that have already arrived, so its time can equal that of the
    // first chunk but not precede it.
    EXPECT_LE(fake.getReceivedChunks().front().time, requests[0].time);
}

TEST(FakeScannerTest, HubPrefixedRequestsAndAnswers)
{
    FakeScanner fake;
    // Set once for the whole fake: the rule below names neither the prefix in its match nor in its
    // answer, yet the request is recognised and the answer carries it.
    fake.setHubPrefix("{ 00 01 82}");
    fake.answer(RequestMatch::byName("MN", "mFSOpFile"), "AN mFSOpFile 0 1");
    LoopbackClient client(fake.getPort());
    client.send(TelegramBuilder("MN mFSOpFile 12 ram:/raw/rec01.bin 1 r").mavoA("{ 00 01 82}"));
    const Bytes expected = TelegramBuilder("AN mFSOpFile 0 1").mavoA("{ 00 01 82}");
    EXPECT_EQ(toHex(client.read(expected.size())), toHex(expected));
    ASSERT_TRUE(fake.waitForRequests(1));
    const auto request = fake.getRequests().at(0);
    EXPECT_EQ(request.hubPrefix, "{ 00 01 82}");
    EXPECT_EQ(request.name, "mFSOpFile");
    EXPECT_EQ(request.dataText(), "12 ram:/raw/rec01.bin 1 r");
}

TEST(FakeScannerTest, MavoBRequestsByIndexAndByName)
{
    FakeScanner fake(MaVoEncoding::B);
    // Each text is preceded by its length as a 16-bit number: TXQ80 and V1.00 both have 5
    // characters. The 16-bit 0 in front is the index that the rule below matches.
    const Bytes identity = TelegramBuilder("RA").u16(0).u16(5).text("TXQ80").u16(5).text("V1.00").mavoB();
    // on() sends the bytes it is given, so they must already be framed; answer() takes a bare
    // payload and frames it in the encoding of the fake.
    fake.on(RequestMatch::byIndex("RI", 0), {identity});
    fake.answer(RequestMatch::byName("EN", "LCMstate"), TelegramBuilder("EA ").text("LCMstate").blank().hex("01"));
    fake.answer(RequestMatch::byName("MN", "SetAccessMode"), "AN x");
    LoopbackClient client(fake.getPort());

    client.send(TelegramBuilder("RI").u16(0).mavoB());
    EXPECT_EQ(toHex(client.read(identity.size())), toHex(identity));
    client.send(TelegramBuilder("EN ").text("LCMstate").blank().hex("01").mavoB());
    const Bytes registered = TelegramBuilder("EA LCMstate ").hex("01").mavoB();
    EXPECT_EQ(toHex(client.read(registered.size())), toHex(registered));
    // Here the name follows its 16-bit length (13 for SetAccessMode) with no blanks around it,
    // while the EN request above ends its name with a blank. Matching by name has to cope with
    // both, and the data starts right behind the name.
    client.send(TelegramBuilder("MN").u16(13).text("SetAccessMode").hex("03 12 34 56 78").mavoB());
    EXPECT_EQ(toHex(client.read(TelegramBuilder("AN x").mavoB().size())), toHex(TelegramBuilder("AN x").mavoB()));
    // a damaged request is recorded with its checksum failure
    client.send(TelegramBuilder("RI").u16(27).mavoB(0x01));

    // The last request gets no answer that the client could read first, so only this wait ensures
    // that all four are recorded before they are inspected.
    ASSERT_TRUE(fake.waitForRequests(4));
    const auto requests = fake.getRequests();
    EXPECT_EQ(requests[0].index, 0);
    EXPECT_EQ(requests[1].name, "LCMstate");
    EXPECT_EQ(toHex(requests[1].data), "01");
    EXPECT_EQ(requests[2].name, "SetAccessMode");
    EXPECT_EQ(toHex(requests[2].data), "03 12 34 56 78");
    EXPECT_EQ(requests[3].index, 27);
    EXPECT_FALSE(requests[3].checksumOk);
    // The script has rules for RI 0, EN and MN only, so index 27 stays without one.
    EXPECT_EQ(requests[3].rule, -1);
}

// Whatever bytes an answer holds go out exactly: other requests' answers,
// garbage, damaged frames, several telegrams, large answers.
TEST(FakeScannerTest, AnswerBytesGoOutExactly)
{
    // The optional arguments of mavoB damage the frame, first the checksum and then the length
    // field. The fake must pass such bytes on without correcting them.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"an answer to another request", TelegramBuilder("RA SerialNumber 1234").mavoB()},
        {"garbage", fromHex("00 FF 41 03 02")},
        {"wrong checksum", TelegramBuilder("RA x").mavoB(0xFF)},
        {"oversized length", TelegramBuilder("RA x").mavoB(0, 24992)},
        {"over 1024 bytes", TelegramBuilder("RA big ").fill(3000, 'z').mavoB()},
        {"two telegrams and part of a third",
         concat({TelegramBuilder("MA m").mavoB(), TelegramBuilder("AN m 1").mavoB(), fromHex("02 02 02")})},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps the rules and the write count of one case out of the
        // next.
        FakeScanner fake(MaVoEncoding::B);
        fake.on(RequestMatch::byCode("RN"), {c.bytes});
        LoopbackClient client(fake.getPort());
        client.send(TelegramBuilder("RN ").text("x").mavoB());
        EXPECT_EQ(toHex(client.read(c.bytes.size())), toHex(c.bytes)) << c.what;
        // The read above stops at the expected length, so surplus bytes would show only here.
        EXPECT_TRUE(client.readQuiet(50ms).empty()) << c.what;
        // The writes are counted once the sending is over; the client may hold the last byte
        // before that.
        ASSERT_TRUE(fake.waitSent());
        EXPECT_EQ(fake.getWrites().size(), 1u) << c.what << ": one write";
    }
}

TEST(FakeScannerTest, PiecesDownToSingleBytes)
{
    FakeScanner fake;
    const Bytes answer = mavoAText("RA LMPscancfg 9C4 1 9C4 FFF92230 225510");
    // Each byte is a write of its own with a pause of 1 ms, which makes a receiver assemble the
    // telegram from many reads. The second rule sends pieces of 7 bytes without a pause.
    fake.on(RequestMatch::byName("RN", "LMPscancfg"), {Answer(answer).inPieces(1, 1ms)});
    fake.on(RequestMatch::byName("RN", "x"), {Answer(answer).inPieces(7, 0ms)});
    LoopbackClient client(fake.getPort());
    client.send(mavoAText("RN LMPscancfg"));
    EXPECT_EQ(client.read(answer.size()), answer);
    ASSERT_TRUE(fake.waitSent());
    auto writes = fake.getWrites();
    ASSERT_EQ(writes.size(), answer.size());
    for (const auto& write : writes) {
        EXPECT_EQ(write.size(), 1u);
    }

    // Without this the writes of the first answer would be counted together with those of the
    // second.
    fake.clearRecords();
    client.send(mavoAText("RN x"));
    EXPECT_EQ(client.read(answer.size()), answer);
    ASSERT_TRUE(fake.waitSent());
    writes = fake.getWrites();
    // Division rounded up, because the last piece may be short: 15 bytes would give (15 + 6) / 7 =
    // 3 writes of 7, 7 and 1.
    ASSERT_EQ(writes.size(), (answer.size() + 6) / 7);
    EXPECT_EQ(fake.getSentBytes(), answer);
}

TEST(FakeScannerTest, LateAnswersAndTriggers)
{
    FakeScanner fake;
    const Bytes late = mavoAText("RA late");
    const Bytes held = mavoAText("AN mFTcollectraw 0 ram:/raw/rec01");
    const Bytes chained = mavoAText("AN mFSRdFile 0 4 data=\"QUJD\"");
    fake.on(RequestMatch::byName("RN", "late"), {Answer(late).after(200ms)});
    // One request with two answers: the first goes out at once, the second stays back until its
    // trigger fires.
    fake.on(RequestMatch::byName("MN", "mFTcollectraw"),
            {Answer(mavoAText("MA mFTcollectraw")), Answer(held).onTrigger("collected")});
    fake.on(RequestMatch::byName("MN", "mFSRdFile"), {Answer(chained).onTrigger("read")});
    // A rule without an answer: its only effect is to fire the trigger that releases the answer to
    // mFSRdFile.
    FakeScannerRule release;
    release.match = RequestMatch::byPattern("^MN mFSOpFile ");
    release.fires = "read";
    fake.addRule(release);
    LoopbackClient client(fake.getPort());

    // Taken before the request is sent, so the measured time includes the whole delay. Only a
    // lower bound is checked, which a slow machine cannot break.
    const auto sent = std::chrono::steady_clock::now();
    client.send(mavoAText("RN late"));
    EXPECT_EQ(client.read(late.size()), late);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 200ms);

    client.send(mavoAText("MN mFTcollectraw 1"));
    EXPECT_EQ(client.read(mavoAText("MA mFTcollectraw").size()), mavoAText("MA mFTcollectraw"));
    EXPECT_TRUE(client.readQuiet(kFakeQuiet).empty()) << "held until the trigger";
    fake.fire("collected");
    EXPECT_EQ(client.read(held.size()), held);

    // answer chain: the answer to one request waits for another request
    client.send(mavoAText("MN mFSRdFile 1"));
    EXPECT_TRUE(client.readQuiet(kFakeQuiet).empty());
    client.send(mavoAText("MN mFSOpFile 12 ram:/raw/rec01.bin 1 r"));
    EXPECT_EQ(client.read(chained.size()), chained);
}

TEST(FakeScannerTest, SequencesSilenceAndIgnoredRequests)
{
    FakeScanner fake;
    // Successive requests get successive answers, and the last one repeats when the list is used
    // up: the loop below asks four times and expects CRC twice.
    fake.onSequence(RequestMatch::byName("MN", "mFSRdFile"),
                    {{mavoAText("AN mFSRdFile 0 1 data=\"QQ==\"")},
                     {mavoAText("AN mFSRdFile 0 1 data=\"Qg==\"")},
                     {mavoAText("AN mFSRdFile 0 3 data=\"CRC\"")}});
    // This stands before the rule for any request, which would match "RN ignored" as well. It
    // takes position 1 in the script although it answers nothing.
    fake.ignore(RequestMatch::byName("RN", "ignored"));
    fake.on(RequestMatch::any(), {mavoAText("FA 5")});
    LoopbackClient client(fake.getPort());
    for (const char* data : {"QQ==", "Qg==", "CRC", "CRC"}) {
        client.send(mavoAText("MN mFSRdFile 1"));
        const std::string length = std::string(data) == "CRC" ? "3" : "1";
        const Bytes expected = mavoAText(("AN mFSRdFile 0 " + length + " data=\"" + data + "\"").c_str());
        EXPECT_EQ(client.read(expected.size()), expected) << data;
    }
    client.send(mavoAText("RN ignored"));
    EXPECT_TRUE(client.readQuiet(kFakeQuiet).empty());
    client.send(mavoAText("RN other"));
    EXPECT_EQ(client.read(mavoAText("FA 5").size()), mavoAText("FA 5"));

    // Silence overrides the script: the request is still recorded, but with rule -1, although the
    // rule for any request matches it.
    fake.setSilent(true);
    client.send(mavoAText("RN other"));
    EXPECT_TRUE(client.readQuiet(kFakeQuiet).empty());
    // Four mFSRdFile requests, the ignored one, and "RN other" before and during the silence make
    // seven. Entry 4 is therefore the ignored request and entry 6 the silent one.
    ASSERT_TRUE(fake.waitForRequests(7));
    EXPECT_EQ(fake.getRequests()[4].rule, 1);
    EXPECT_EQ(fake.getRequests()[6].rule, -1);
}

TEST(FakeScannerTest, CloseMidTelegramThenTheNextConnection)
{
    FakeScanner fake;
    const Bytes answer = mavoAText("RA DeviceIdent 5 KRT21");
    fake.on(RequestMatch::byName("RN", "DeviceIdent"), {Answer(answer).closingAfter(6)});
    LoopbackClient first(fake.getPort());
    LoopbackClient second(fake.getPort()); // waits in the backlog
    first.send(mavoAText("RN DeviceIdent"));
    EXPECT_TRUE(first.waitClosed());
    // Bytes that arrived before the close can still be read after it. Asking for 100 without
    // waiting returns just the 6 that were sent.
    EXPECT_EQ(first.read(100, 0ms), Bytes(answer.begin(), answer.begin() + 6));
    ASSERT_TRUE(fake.waitForDisconnect(1));
    ASSERT_TRUE(fake.waitForConnection(2));

    // The script outlives the connection: the same rule cuts off the second client too, and the
    // request records of both connections add up.
    second.send(mavoAText("RN DeviceIdent"));
    EXPECT_TRUE(second.waitClosed());
    EXPECT_EQ(second.read(100, 0ms).size(), 6u);
    EXPECT_EQ(fake.getRequests().size(), 2u);
}

TEST(FakeScannerTest, EventsOnATimerOnDemandAndWhileRegistered)
{
    FakeScanner fake;
    const Bytes scan = mavoAText("SN LMDscandata 1 2 3");
    const Bytes temperature = mavoAText("SN OPcurtmp 19");
    fake.answer(RequestMatch::byName("EN", "LMDscandata"), "EA LMDscandata 1");
    // The registration request ending in 1 starts the repetition and the one ending in 0 stops it.
    fake.whileRegistered(RequestMatch::byName("EN", "LMDscandata"), scan, 5ms);
    LoopbackClient client(fake.getPort());
    ASSERT_TRUE(fake.waitForConnection());

    fake.addTimer(temperature, 5ms, 3);
    EXPECT_EQ(client.read(3 * temperature.size()), concat({temperature, temperature, temperature}));
    EXPECT_TRUE(client.readQuiet(50ms).empty()) << "the timer ran out";

    const Bytes demand = mavoAText("SN LFErec 0");
    fake.send(demand);
    EXPECT_EQ(client.read(demand.size()), demand);

    client.send(mavoAText("EN LMDscandata 1"));
    const Bytes ack = mavoAText("EA LMDscandata 1");
    EXPECT_EQ(client.read(ack.size()), ack);
    EXPECT_TRUE(fake.isRegistered(RequestMatch::byName("EN", "LMDscandata")));
    EXPECT_EQ(client.read(3 * scan.size()), concat({scan, scan, scan}));

    client.send(mavoAText("EN LMDscandata 0"));
    // The answer to this request cannot be read by itself, since scans sent earlier may still lie
    // before it in the stream.
    ASSERT_TRUE(fake.waitForRequests(2));
    EXPECT_FALSE(fake.isRegistered(RequestMatch::byName("EN", "LMDscandata")));
    ASSERT_TRUE(fake.waitSent());
    const Bytes tail = client.readQuiet(kFakeQuiet);
    // the answer to the unregistration and whole scans
    EXPECT_EQ(tail.size() % scan.size(), ack.size() % scan.size());
    EXPECT_TRUE(client.readQuiet(50ms).empty()) << "no events after unregistering";
}

TEST(FakeScannerTest, StopsAndRestartsOnTheSamePort)
{
    FakeScanner fake;
    const auto port = fake.getPort();
    LoopbackClient client(port);
    ASSERT_TRUE(fake.waitForConnection());
    fake.stop();
    EXPECT_FALSE(fake.isListening());
    EXPECT_TRUE(client.waitClosed());
    LoopbackClient refused;
    EXPECT_FALSE(refused.connect(port));

    ASSERT_TRUE(fake.restart());
    EXPECT_EQ(fake.getPort(), port);
    fake.answer(RequestMatch::byCode("RN"), "RA x");
    LoopbackClient again(port);
    again.send(mavoAText("RN x"));
    EXPECT_EQ(again.read(mavoAText("RA x").size()), mavoAText("RA x"));
    // The connection before the stop and the one after the restart are both counted; the refused
    // attempt is not.
    EXPECT_EQ(fake.getConnectionCount(), 2u);

    fake.closeConnection();
    EXPECT_TRUE(again.waitClosed());
}

TEST(FakeScannerTest, BlastsAPatternAsFastAsItIsRead)
{
    FakeScanner fake(MaVoEncoding::B);
    const Bytes pattern = concat({TelegramBuilder("SI").u16(64).fill(10000, 'd').mavoB(), TelegramBuilder("SA x").mavoB()});
    LoopbackClient client(fake.getPort());
    ASSERT_TRUE(fake.waitForConnection());
    constexpr std::size_t kRepetitions = 200;
    // The read below runs on this same thread, so the blast has to go on by itself while the
    // client drains more than two million bytes.
    fake.blast(pattern, kRepetitions);
    const Bytes received = client.read(pattern.size() * kRepetitions, std::chrono::seconds(20));
    // An ASSERT, because the comparison below indexes into the received bytes and needs the full
    // length.
    ASSERT_EQ(received.size(), pattern.size() * kRepetitions);
    EXPECT_TRUE(fake.waitBlastDone());
    EXPECT_EQ(fake.getBlastBytesSent(), pattern.size() * kRepetitions);
    // Samples repetitions 0, 37, 74, 111, 148 and 185. A byte lost or doubled earlier would shift
    // the later ones and show there.
    for (std::size_t i = 0; i < kRepetitions; i += 37) {
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), received.begin() + static_cast<std::ptrdiff_t>(i * pattern.size())));
    }
    // Blasted bytes have their own counter and leave no entries among the recorded writes.
    EXPECT_TRUE(fake.getWrites().empty());
}

TEST(FakeScannerTest, EndsWithAConnectedPeerAndPendingWork)
{
    // Declared outside the block so that it outlives the fake. The destructor then has to end a
    // running timer, a send due in 10 s and a blast of 100 million bytes that nobody reads.
    LoopbackClient client;
    {
        FakeScanner fake;
        ASSERT_TRUE(client.connect(fake.getPort()));
        ASSERT_TRUE(fake.waitForConnection());
        fake.addTimer(mavoAText("SN x"), 1ms);
        fake.sendAfter(mavoAText("SN y"), 10s);
        fake.blast(Bytes(100000, 'b'), 1000);
    }
    EXPECT_TRUE(client.waitClosed());
}

} // namespace
