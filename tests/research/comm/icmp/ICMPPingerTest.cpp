/*
 * Tests the ICMP pinger at three levels: header classes on plain bytes, the request cycle with
 * injected send and receive functions, and raw sockets on loopback and between two network
 * namespaces. Builders at the top assemble whole IPv4 packets, which the fixture passes straight
 * to the pinger, while short request intervals bring time-outs within milliseconds. Handlers count
 * their calls and several also stop the io_service, which then has to be restarted before it can
 * run again. Tests on raw sockets skip themselves where such a socket or a namespace cannot be
 * had.
 */
#include "research/comm/icmp/ICMPPinger.hpp"
#include "research/comm/icmp/icmp_header.hpp"
#include "research/comm/icmp/ipv4_header.hpp"

#include "research/runtime/Exception.hpp"
#include "support/Hex.hpp"
#include "support/NetNamespace.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vard::research;
using namespace vard::research::icmp;
using boost::asio::ip::address;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

using Bytes = std::vector<UINT8>;

const address kLoopback = address::from_string("127.0.0.1");

// Sum of a packet's 16-bit words folded to 16 bits; 0xFFFF when its Internet
// checksum is right.
UINT16 foldedSum(const Bytes& b)
{
    UINT32 sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        // The first byte of each pair is the high one, and a missing last byte counts as zero: the
        // bytes 12 34 56 add 0x1234 and 0x5600.
        sum += (UINT32(b[i]) << 8) + (i + 1 < b.size() ? b[i + 1] : 0);
    }
    // One fold can carry again: 0x1FFFF becomes 0x10000, and the second pass gives 0x0001.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<UINT16>(sum);
}

// A 20-byte IPv4 header without options in front of `payload`.
Bytes ipv4(const std::string& source, const std::string& destination, UINT8 protocol, const Bytes& payload,
           UINT8 ttl = 64)
{
    // 0x45 is version 4 with a header of 5 words, 20 bytes. The length at offset 2 is filled in
    // next: 16 bytes of payload give a total of 36, stored as 00 24.
    Bytes b = fromHex("45 00 00 00 00 00 40 00");
    const std::size_t total = 20 + payload.size();
    b[2] = static_cast<UINT8>(total >> 8);
    b[3] = static_cast<UINT8>(total);
    b.push_back(ttl);
    b.push_back(protocol);
    // The header checksum stays zero. Replies built here are still expected to count, so the tests
    // do not rely on the pinger verifying it.
    b.push_back(0);
    b.push_back(0);
    for (const std::string& a : {source, destination}) {
        const auto bytes = boost::asio::ip::address_v4::from_string(a).to_bytes();
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes cut(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

Bytes icmpMessage(UINT8 type, UINT16 identifier, UINT16 sequence, const Bytes& body)
{
    icmp_header h;
    h.type(type);
    h.identifier(identifier);
    h.sequence_number(sequence);
    // The fields have to be set before this, because the checksum covers the header as well as the
    // body.
    compute_checksum(h, body.data(), body.size());
    Bytes b(icmp_header::size + body.size());
    std::copy(h.data(), h.data() + icmp_header::size, b.begin());
    std::copy(body.begin(), body.end(), b.begin() + icmp_header::size);
    return b;
}

const Bytes kHello = fromHex("22 48 65 6C 6C 6F 21 22"); // "Hello!" in double quotes

Bytes echoReply(UINT16 identifier, UINT16 sequence, const std::string& source = "127.0.0.1")
{
    return ipv4(source, "127.0.0.1", 1, icmpMessage(icmp_header::echo_reply, identifier, sequence, kHello));
}

// A destination-unreachable report (host unreachable) from a router, quoting
// the IPv4 header and the first 8 bytes of the failed packet.
Bytes unreachable(const std::string& quotedDestination, UINT8 quotedProtocol, UINT16 identifier, UINT16 sequence)
{
    // The empty body leaves the 8 header bytes that a report quotes. Their checksum differs from
    // that of the request really sent, so a match has to come from the identifier, the sequence
    // number and the quoted IPv4 header.
    Bytes quotedIcmp = icmpMessage(icmp_header::echo_request, identifier, sequence, {});
    Bytes quoted = ipv4("127.0.0.1", quotedDestination, quotedProtocol, quotedIcmp);
    Bytes report = fromHex("03 01 00 00 00 00 00 00");
    report.insert(report.end(), quoted.begin(), quoted.end());
    // The sender is a router, so the source address of a report cannot tell whose request failed;
    // the quoted destination does that.
    return ipv4("10.9.8.7", "127.0.0.1", 1, report);
}

// A pinger without a socket: its requests are collected, packets are handed
// in by the test.
class PingerFixture : public ::testing::Test
{
protected:
    PingerFixture()
        : pinger(io, [this](const Bytes& packet, const address& to) {
              sent.push_back(packet);
              destinations.push_back(to);
              return sendSucceeds;
          })
    {
        pinger.setRequestInterval(boost::posix_time::milliseconds(20));
        pinger.setReplyReceivedHandler([this](boost::asio::io_service& s) {
            ++replies;
            // Stopping makes a running service return early. The unreachable handler below just
            // counts, so tests can watch the cycle go on after a report.
            s.stop();
        });
        pinger.setDestUnreachableHandler([this](boost::asio::io_service&) { ++unreachables; });
    }

    void setTimeoutLimit(UINT8 limit)
    {
        pinger.setTimeoutHandler(
            [this](boost::asio::io_service& s) {
                ++timeouts;
                s.stop();
            },
            limit);
    }

    // Runs the service until `done` holds; fails after a generous bound.
    void runUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            // A fatal assertion returns from this helper and not from the test, whose next lines
            // still run.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not reached";
            // A handler may have stopped the service. Without the restart run_one_for would return
            // at once and the loop would spin until the deadline.
            if (io.stopped()) {
                io.restart();
            }
            io.run_one_for(std::chrono::milliseconds(10));
        }
    }

    // Takes the place of a socket receive. The reply and unreachable handlers run inside this
    // call, so their counters can be checked when it returns.
    void feed(const Bytes& packet) { pinger.handlePacket(packet.data(), packet.size()); }

    UINT16 ourId() const { return ICMPPinger::get_identifier(); }

    testsupport::TraceCapture trace;
    boost::asio::io_service io;
    std::vector<Bytes> sent;
    std::vector<address> destinations;
    bool sendSucceeds = true;
    int replies = 0;
    int unreachables = 0;
    int timeouts = 0;
    // Declared last, so it is built after the service it refers to and destroyed before the
    // counters and vectors its callbacks write to.
    ICMPPinger pinger;
};

} // namespace

TEST(ICMPHeaderTest, EchoRequestBytesAndChecksum)
{
    icmp_header h;
    h.type(icmp_header::echo_request);
    h.code(0);
    h.identifier(0x1234);
    h.sequence_number(1);
    // The words 0800, 1234 and 0001 and the four of kHello add up to 0x12F7A. Folding gives
    // 0x2F7B, and its complement is 0xD084.
    compute_checksum(h, kHello.data(), kHello.size());
    std::ostringstream os;
    os << h;
    EXPECT_EQ("08 00 D0 84 12 34 00 01", toHex(os.str()));
    EXPECT_EQ(0xD084, h.checksum());

    // An odd body: its last byte counts as the high byte of a word.
    Bytes body = kHello;
    body.push_back(0x01);
    h.identifier(0xABCD);
    h.sequence_number(7);
    // The odd byte adds 0x0100. The total 0x1CA19 folds to 0xCA1A, whose complement is 0x35E5.
    compute_checksum(h, body.data(), body.size());
    EXPECT_EQ(0x35E5, h.checksum());

    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    std::istringstream is(std::string("\x00\x05\xAA\xBB\x00\x10\xFF\xFE", 8));
    icmp_header r;
    ASSERT_TRUE(is >> r);
    EXPECT_EQ(0, r.type());
    EXPECT_EQ(5, r.code());
    EXPECT_EQ(0xAABB, r.checksum());
    EXPECT_EQ(0x0010, r.identifier());
    EXPECT_EQ(0xFFFE, r.sequence_number());
}

TEST(IPv4HeaderTest, ReadsHeaderWithOptionsAndRefusesOthers)
{
    // 24 bytes: header length 6 words, one option word, then one payload byte.
    const Bytes withOption = fromHex("46 00 00 19 00 00 40 00 3F 01 00 00 0A 00 00 01 7F 00 00 01 01 01 01 00 99");
    BodyReader in(withOption);
    ipv4_header h;
    h.read(in);
    EXPECT_EQ(4, h.version());
    EXPECT_EQ(24, h.header_length());
    EXPECT_EQ(25, h.total_length());
    EXPECT_EQ(63, h.time_to_live());
    EXPECT_EQ(1, h.protocol());
    EXPECT_EQ("10.0.0.1", h.source_address().to_string());
    EXPECT_EQ("127.0.0.1", h.destination_address().to_string());
    EXPECT_EQ(24u, in.consumed());

    std::istringstream is(std::string(withOption.begin(), withOption.end()));
    ipv4_header s;
    ASSERT_TRUE(is >> s);
    EXPECT_EQ(24, s.header_length());
    EXPECT_EQ(0x99, is.get());

    struct Case
    {
        const char* what;
        const char* hex;
    };
    // Each row breaks one rule. 0x44 gives 4 words, 16 bytes, less than the fixed 20; 0x4F gives
    // 15 words, 60 bytes, while 22 are there; the last row ends after 10 bytes.
    const Case bad[] = {
        {"version 6", "65 00 00 14 00 00 40 00 40 01 00 00 0A 00 00 01 7F 00 00 01"},
        {"header length 16", "44 00 00 14 00 00 40 00 40 01 00 00 0A 00 00 01 7F 00 00 01"},
        {"options cut short", "4F 00 00 14 00 00 40 00 40 01 00 00 0A 00 00 01 7F 00 00 01 00 00"},
        {"fixed part cut short", "45 00 00 14 00 00 40 00 40 01"},
    };
    for (const Case& c : bad) {
        const Bytes bytes = fromHex(c.hex);
        BodyReader r(bytes);
        ipv4_header x;
        EXPECT_THROW(x.read(r), exception::FormatException) << c.what;
        std::istringstream st(std::string(bytes.begin(), bytes.end()));
        EXPECT_FALSE(st >> x) << c.what;
    }
}

TEST_F(PingerFixture, IdentifierIsTheProcessId)
{
    // The identifier field has 16 bits, so a larger process ID loses its upper part: 70000 becomes
    // 4464.
    EXPECT_EQ(static_cast<UINT16>(::getpid() & 0xFFFF), ICMPPinger::get_identifier());
}

TEST_F(PingerFixture, OwnReplyEndsTheCycle)
{
    setTimeoutLimit(3);
    // start() sends the first request itself, before the service has run, so `sent` can be checked
    // right away.
    pinger.start(kLoopback);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kLoopback, destinations[0]);
    const Bytes& request = sent[0];
    ASSERT_EQ(16u, request.size());
    EXPECT_EQ(0x08, request[0]);
    EXPECT_EQ(0x00, request[1]);
    EXPECT_EQ(ourId(), (request[4] << 8) | request[5]);
    EXPECT_EQ("00 01 22 48 65 6C 6C 6F 21 22", toHex(Bytes(request.begin() + 6, request.end())));
    EXPECT_EQ(0xFFFF, foldedSum(request));
    EXPECT_TRUE(trace.contains("ICMP echo sent to 127.0.0.1"));

    feed(echoReply(ourId(), 1));
    EXPECT_EQ(1, replies);
    EXPECT_EQ(1u, pinger.getReplyCount());
    // The 16 bytes are the ICMP part of the 36-byte packet, 8 of header and 8 of body.
    EXPECT_TRUE(trace.contains("16 bytes from 127.0.0.1: icmp_seq=1, ttl=64, time=")) << trace.text();

    // A duplicate changes nothing, and no further request follows.
    feed(echoReply(ourId(), 1));
    EXPECT_EQ(1, replies);
    // The reply handler stopped the service, so without a restart the run below would return at
    // once and prove nothing.
    io.restart();
    io.run_for(std::chrono::milliseconds(60));
    EXPECT_EQ(1u, sent.size());
    EXPECT_EQ(0, timeouts);
    EXPECT_FALSE(trace.contains("Timed out"));
}

TEST_F(PingerFixture, PacketsNotAboutOurRequestAreLeftAlone)
{
    setTimeoutLimit(3);
    pinger.start(kLoopback);
    // One time-out, then the second request: the count stands at 1.
    runUntil([this] { return sent.size() == 2; });
    ASSERT_EQ(1u, pinger.getTimeoutCount());

    // sent[1] carries the right identifier, sequence number and addresses, so the message type
    // alone tells it from a reply.
    Bytes ownRequestLooped = ipv4("127.0.0.1", "127.0.0.1", 1, sent[1]);
    Bytes replyWithUdp = echoReply(ourId(), 2);
    replyWithUdp[9] = 17;
    struct Case
    {
        const char* what;
        Bytes packet;
    };
    // Request 2 is the pending one, and the rows up to the UDP datagram each get one thing about
    // it wrong. The XOR changes the identifier whatever the process ID is, and the cast lets
    // 0xFFFF + 1 wrap to 0. Cutting at 36 keeps 20 bytes of IPv4 header, 8 of the report and 8 of
    // the 20 quoted header bytes.
    const Case foreign[] = {
        {"reply with another identifier", echoReply(static_cast<UINT16>(ourId() ^ 0x5A5A), 2)},
        {"reply to the previous request", echoReply(ourId(), 1)},
        {"reply from another host", echoReply(ourId(), 2, "10.1.2.3")},
        {"our own request seen on loopback", ownRequestLooped},
        {"not an ICMP packet", replyWithUdp},
        {"unreachable for another destination", unreachable("10.1.2.3", 1, ourId(), 2)},
        {"unreachable for another identifier", unreachable("127.0.0.1", 1, static_cast<UINT16>(ourId() + 1), 2)},
        {"unreachable for the previous request", unreachable("127.0.0.1", 1, ourId(), 1)},
        {"unreachable for a UDP datagram", unreachable("127.0.0.1", 17, ourId(), 2)},
        {"unreachable cut before the quoted header", cut(unreachable("127.0.0.1", 1, ourId(), 2), 36)},
        {"truncated IPv4 header", fromHex("45 00 00 14 00 00")},
        {"IPv6 version nibble", fromHex("60 00 00 00 00 08 3A 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
        {"empty", Bytes()},
    };
    // The service does not run in this loop, so no time-out can interfere: a changed count comes
    // from the packet just fed.
    for (const Case& c : foreign) {
        feed(c.packet);
        EXPECT_EQ(0, replies) << c.what;
        EXPECT_EQ(0, unreachables) << c.what;
        EXPECT_EQ(1u, pinger.getTimeoutCount()) << c.what;
        EXPECT_EQ(2u, sent.size()) << c.what;
    }

    // The cycle went on undisturbed: the real reply still ends it.
    feed(echoReply(ourId(), 2));
    EXPECT_EQ(1, replies);
    EXPECT_EQ(0u, pinger.getTimeoutCount());
}

TEST_F(PingerFixture, SilentHostCallsTheTimeoutHandlerAfterTheLimit)
{
    setTimeoutLimit(3);
    pinger.start(kLoopback);
    runUntil([this] { return timeouts == 1; });
    // With a limit of 3 the third time-out calls the handler in place of a fourth request.
    ASSERT_EQ(3u, sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(i + 1, static_cast<std::size_t>((sent[i][6] << 8) | sent[i][7]));
    }
    for (const char* line : {"Timed out ICMP request, num replies:0 num_timeouts:1",
                             "Timed out ICMP request, num replies:0 num_timeouts:2",
                             "Timed out ICMP request, num replies:0 num_timeouts:3"}) {
        EXPECT_TRUE(trace.contains(line)) << line;
    }
    // The count is back at zero once the handler has been called, though it had reached 3.
    EXPECT_EQ(0u, pinger.getTimeoutCount());

    // No further request after the handler.
    io.restart();
    io.run_for(std::chrono::milliseconds(60));
    EXPECT_EQ(3u, sent.size());
    EXPECT_EQ(1, timeouts);
}

TEST_F(PingerFixture, WithoutTimeoutHandlerRequestsGoOn)
{
    pinger.start(kLoopback);
    runUntil([this] { return sent.size() == 5; });
    // The fifth request follows the fourth time-out; without a handler the count just goes on
    // rising.
    EXPECT_EQ(4u, pinger.getTimeoutCount());
    EXPECT_EQ(0, timeouts);
}

TEST_F(PingerFixture, UnsentRequestsEndAsTimeouts)
{
    sendSucceeds = false;
    setTimeoutLimit(2);
    pinger.start(kLoopback);
    // A failed send is traced as a warning and then treated like a request without an answer, so
    // two attempts reach the limit.
    runUntil([this] { return timeouts == 1; });
    EXPECT_EQ(2u, sent.size());
    EXPECT_EQ(0, replies);
    EXPECT_TRUE(trace.contains("Warning\tICMP echo to 127.0.0.1 not sent")) << trace.text();
    EXPECT_FALSE(trace.contains("ICMP echo sent to"));
}

TEST_F(PingerFixture, OwnUnreachableReportCountsAsOneTimeout)
{
    setTimeoutLimit(2);
    pinger.start(kLoopback);
    feed(unreachable("127.0.0.1", 1, ourId(), 1));
    EXPECT_EQ(1, unreachables);
    // The time-out is counted at once; the next request keeps its spacing.
    runUntil([this] { return pinger.getTimeoutCount() == 1; });
    // A second report of the same request is passed on but not counted again.
    feed(unreachable("127.0.0.1", 1, ourId(), 1));
    EXPECT_EQ(2, unreachables);
    runUntil([this] { return sent.size() == 2; });
    // Request 1 was counted through its report; neither the second report nor the end of its
    // interval may add another.
    EXPECT_EQ(1u, pinger.getTimeoutCount());

    feed(unreachable("127.0.0.1", 1, ourId(), 2));
    EXPECT_EQ(3, unreachables);
    // The report for request 2 brings the count from 1 to the limit of 2, so no third request goes
    // out.
    runUntil([this] { return timeouts == 1; });
    EXPECT_EQ(2u, sent.size());
    EXPECT_EQ(0, replies);
}

TEST_F(PingerFixture, ResetEndsTheCycleAndRestartsTheSequence)
{
    setTimeoutLimit(5);
    pinger.start(kLoopback);
    runUntil([this] { return sent.size() == 2; });
    // Called while request 2 is still unanswered, so the pending wait must not lead to request 3.
    pinger.reset();
    EXPECT_EQ(0, pinger.getSequenceNumber());
    EXPECT_EQ(0u, pinger.getTimeoutCount());
    io.restart();
    io.run_for(std::chrono::milliseconds(60));
    EXPECT_EQ(2u, sent.size());

    pinger.start(kLoopback);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(1, (sent[2][6] << 8) | sent[2][7]);
    feed(echoReply(ourId(), 1));
    EXPECT_EQ(1, replies);
}

// Receives that the test completes: a failed one is started again (with the
// next request), and a reply through the new one ends the cycle.
TEST(ICMPPingerReceiveTest, AFailedReceiveIsStartedAgain)
{
    testsupport::TraceCapture trace;
    boost::asio::io_service io;
    std::vector<Bytes*> buffers;
    std::vector<ICMPPinger::ReceiveDone> receives;
    std::size_t requests = 0;
    ICMPPinger pinger(
        io,
        [&](const Bytes&, const address&) {
            ++requests;
            return true;
        },
        [&](Bytes& buffer, ICMPPinger::ReceiveDone done) {
            buffers.push_back(&buffer);
            receives.push_back(std::move(done));
        });
    pinger.setRequestInterval(boost::posix_time::milliseconds(20));
    int replies = 0;
    pinger.setReplyReceivedHandler([&](boost::asio::io_service& s) {
        ++replies;
        s.stop();
    });
    auto runUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (io.stopped()) {
                io.restart();
            }
            io.run_one_for(std::chrono::milliseconds(10));
        }
        return done();
    };

    pinger.start(kLoopback);
    ASSERT_EQ(receives.size(), 1u);
    // Posted, so that it completes inside the service as a real receive would. The callback is
    // copied because it may start another receive, whose push_back could move the stored one while
    // it runs.
    boost::asio::post(io, [done = receives[0]] { done(boost::asio::error::network_down, 0); });
    ASSERT_TRUE(runUntil([&] { return receives.size() == 2; })) << trace.text();
    EXPECT_TRUE(trace.contains("Error\tICMP receive failed")) << trace.text();

    // The failed receive was replaced with a later request, so the pending sequence number is
    // asked for and not assumed to be 1.
    const Bytes reply = echoReply(ICMPPinger::get_identifier(), pinger.getSequenceNumber());
    // Copies into existing bytes without resizing, so the pinger's buffer must hold at least these
    // 36.
    std::copy(reply.begin(), reply.end(), buffers[1]->begin());
    boost::asio::post(io, [done = receives[1], n = reply.size()] { done(boost::system::error_code(), n); });
    ASSERT_TRUE(runUntil([&] { return replies == 1; })) << trace.text();
    EXPECT_GE(requests, 2u);
    EXPECT_EQ(receives.size(), 3u); // and receiving goes on
}

TEST(ICMPPingerLifetimeTest, DestroyedPingerLeavesNoLiveHandlers)
{
    boost::asio::io_service io;
    int sent = 0;
    {
        ICMPPinger pinger(io, [&sent](const Bytes&, const address&) {
            ++sent;
            return true;
        });
        pinger.setRequestInterval(boost::posix_time::milliseconds(5));
        pinger.start(kLoopback);
    }
    // An asio timer destroyed during a wait still has its handler called, with an abort error.
    // That would happen here, after the pinger is gone, so such a handler must not use the object.
    // The run covers six intervals of 5 ms.
    io.run_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1, sent);
}

TEST(ICMPPingerLoopbackTest, PingsLoopback)
{
    testsupport::TraceCapture trace;
    boost::asio::io_service io;
    std::unique_ptr<ICMPPinger> pinger;
    try {
        pinger = std::make_unique<ICMPPinger>(io);
    } catch (const boost::system::system_error& e) {
        GTEST_SKIP() << "no raw ICMP socket (needs root or CAP_NET_RAW): " << e.what();
    }
    int replies = 0;
    int timeouts = 0;
    pinger->setReplyReceivedHandler([&replies](boost::asio::io_service& s) {
        ++replies;
        s.stop();
    });
    pinger->setTimeoutHandler(
        [&timeouts](boost::asio::io_service& s) {
            ++timeouts;
            s.stop();
        },
        3);
    pinger->start(kLoopback);
    io.run_for(std::chrono::seconds(3));
    // On loopback a raw socket can also receive the request itself, which must not count as a
    // reply.
    EXPECT_EQ(1, replies);
    EXPECT_EQ(0, timeouts);
    EXPECT_EQ(1, pinger->getSequenceNumber());
    EXPECT_TRUE(trace.contains("16 bytes from 127.0.0.1: icmp_seq=1, ttl=")) << trace.text();
    EXPECT_EQ(1u, pinger->getReplyCount());
}

// Two namespaces joined by a veth pair: "host" pings, "router" answers for
// 10.213.9.2, ignores echo requests, and reports 10.213.10.0/24 unreachable.
// Nothing of this reaches the machine's own interfaces.
class PingerNamespaceTest : public ::testing::Test
{
protected:
    // One test network for the suite: setting it up costs more than a ping.
    static void SetUpTestSuite()
    {
        host = testsupport::NetNamespace::create("pinghost", why);
        if (host != nullptr) {
            router = testsupport::NetNamespace::create("pingrouter", why);
        }
        if (host == nullptr || router == nullptr) {
            return;
        }
        const std::string h = host->name();
        const std::string r = router->name();
        configured = testsupport::NetNamespace::run({
            "ip -n " + h + " link add ph0 type veth peer name pr0 netns " + r,
            "ip -n " + h + " addr add 10.213.9.1/24 dev ph0",
            "ip -n " + r + " addr add 10.213.9.2/24 dev pr0",
            "ip -n " + h + " link set ph0 up",
            "ip -n " + r + " link set pr0 up",
            "ip -n " + h + " route add 10.213.10.0/24 via 10.213.9.2",
            "ip -n " + r + " route add unreachable 10.213.10.0/24",
            "ip netns exec " + r + " sysctl -qw net.ipv4.ip_forward=1",
            "ip netns exec " + r + " sysctl -qw net.ipv4.icmp_echo_ignore_all=1",
            "ip netns exec " + r + " sysctl -qw net.ipv4.icmp_ratelimit=0",
        });
    }

    static void TearDownTestSuite()
    {
        router.reset();
        host.reset();
    }

    void SetUp() override
    {
        // A missing namespace skips the test, while a failed command inside existing ones is an
        // error. Skipping here keeps the test body from running.
        if (host == nullptr || router == nullptr) {
            GTEST_SKIP() << "no test network namespace: " << why;
        }
        ASSERT_TRUE(configured) << "could not set up the test network";
    }

    struct Outcome {
        int replies = 0;
        int timeouts = 0;
        int unreachables = 0;
        // Tells the test to skip: ping() returns a value, and GTEST_SKIP needs a function
        // returning void.
        bool rawSocket = true;
    };

    // Pings `destination` from inside the host namespace until a handler
    // stops the service or 3 s have passed.
    Outcome ping(const char* destination)
    {
        Outcome outcome;
        // On Linux a socket stays in the network namespace where it was opened, so the pinger is
        // constructed inside runIn().
        const bool entered = host->runIn([&] {
            boost::asio::io_service io;
            std::unique_ptr<ICMPPinger> pinger;
            try {
                pinger = std::make_unique<ICMPPinger>(io);
            } catch (const boost::system::system_error&) {
                outcome.rawSocket = false;
                return;
            }
            pinger->setRequestInterval(boost::posix_time::milliseconds(100));
            pinger->setReplyReceivedHandler([&](boost::asio::io_service& s) {
                ++outcome.replies;
                s.stop();
            });
            pinger->setDestUnreachableHandler([&](boost::asio::io_service& s) {
                ++outcome.unreachables;
                s.stop();
            });
            pinger->setTimeoutHandler(
                [&](boost::asio::io_service& s) {
                    ++outcome.timeouts;
                    s.stop();
                },
                2);
            pinger->start(address::from_string(destination));
            io.run_for(std::chrono::seconds(3));
        });
        EXPECT_TRUE(entered) << "could not enter the test namespace";
        return outcome;
    }

    static inline std::unique_ptr<testsupport::NetNamespace> host;
    static inline std::unique_ptr<testsupport::NetNamespace> router;
    static inline std::string why;
    static inline bool configured = false;
};

TEST_F(PingerNamespaceTest, HostThatDropsRequestsEndsInTheTimeout)
{
    const Outcome outcome = ping("10.213.9.2");
    if (!outcome.rawSocket) {
        GTEST_SKIP() << "no raw ICMP socket (needs root or CAP_NET_RAW)";
    }
    // This counts calls of the handler, not time-outs: two time-outs give one call.
    EXPECT_EQ(1, outcome.timeouts);
    EXPECT_EQ(0, outcome.replies);
    EXPECT_EQ(0, outcome.unreachables);
}

TEST_F(PingerNamespaceTest, RouterReportsTheDestinationUnreachable)
{
    // An address in the network that the router refuses, so the report comes from the router and
    // not from this address.
    const Outcome outcome = ping("10.213.10.5");
    if (!outcome.rawSocket) {
        GTEST_SKIP() << "no raw ICMP socket (needs root or CAP_NET_RAW)";
    }
    EXPECT_EQ(1, outcome.unreachables);
    EXPECT_EQ(0, outcome.replies);
}
