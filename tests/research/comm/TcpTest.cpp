#include "research/comm/Tcp.hpp"

#include "research/runtime/BoundedBuffer.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const boost::asio::ip::address kTcpLoopback = boost::asio::ip::address_v4::loopback();

using testsupport::waitFor;

long elapsedMs(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The far end of a connection: a listener on loopback with an ephemeral port
// and, after accept(), one blocking socket whose reads give up after 3 s.
class Peer
{
public:
    explicit Peer(int backlog = boost::asio::socket_base::max_listen_connections)
        : m_acceptor(m_io)
    {
        const tcp::endpoint endpoint(kTcpLoopback, 0);
        m_acceptor.open(endpoint.protocol());
        m_acceptor.bind(endpoint);
        m_acceptor.listen(backlog);
    }

    UINT16 port() const { return m_acceptor.local_endpoint().port(); }

    void accept()
    {
        m_acceptor.accept(m_socket);
        timeval tv{3, 0};
        ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    void send(const std::string& bytes) { boost::asio::write(m_socket, boost::asio::buffer(bytes)); }

    std::string receive(std::size_t n)
    {
        std::string bytes(n, '\0');
        boost::system::error_code ec;
        const std::size_t got = boost::asio::read(m_socket, boost::asio::buffer(bytes), ec);
        bytes.resize(got);
        return bytes;
    }

    void closeConnection() { m_socket.close(); }

    std::size_t available() { return m_socket.available(); }

    boost::asio::io_context& io() { return m_io; }

private:
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    tcp::socket m_socket{m_io};
};

std::string tcpPattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('A' + i % 23);
    }
    return s;
}

// Counts disconnect notifications, from whichever thread they come.
struct DisconnectCounter
{
    std::atomic<int> calls{0};
    void install(Tcp& tcp)
    {
        tcp.setDisconnectCallbackFunction([this] { ++calls; });
    }
};

class TcpTest : public ::testing::Test
{
protected:
    // Opens `tcp` to `peer` and takes the connection on the peer's side.
    void connect(Tcp& tcp, Peer& peer, bool verbose = false)
    {
        ASSERT_TRUE(tcp.open(kTcpLoopback, peer.port(), verbose, "test"));
        peer.accept();
        ASSERT_TRUE(tcp.isOpen());
    }

    std::string readAll(Tcp& tcp)
    {
        std::vector<UINT8> out(Tcp::kReceiveBufferSize * 2);
        const UINT32 n = tcp.read(out.data(), static_cast<UINT32>(out.size()));
        return std::string(out.begin(), out.begin() + n);
    }

    Peer peer;
    Tcp tcp;
};

} // namespace

TEST(BoundedBufferTest, DropsOldestWhenFullAndSaysSo)
{
    BoundedBuffer<UINT8> buffer(3);
    EXPECT_TRUE(buffer.isEmpty());
    for (UINT8 v : {1, 2, 3}) {
        EXPECT_TRUE(buffer.push(v));
    }
    EXPECT_TRUE(buffer.isFull());
    EXPECT_FALSE(buffer.push(4)); // 1 is gone
    const UINT8 more[] = {5, 6};
    EXPECT_EQ(buffer.push(more, 2), 2u); // 2 and 3 are gone
    EXPECT_EQ(buffer.size(), 3u);

    UINT8 out[4] = {};
    EXPECT_EQ(buffer.pop(out, 4), 3u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 6);
    EXPECT_FALSE(buffer.pop(out));
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(BoundedBufferTest, BlockingPopWaitsForAProducer)
{
    BoundedBuffer<UINT8> buffer(4);
    std::thread producer([&] { buffer.push(42); });
    UINT8 v = 0;
    EXPECT_TRUE(buffer.pop_blocking(&v));
    EXPECT_EQ(v, 42);
    producer.join();
}

TEST_F(TcpTest, ExchangesDataBothWays)
{
    connect(tcp, peer);

    const std::string hello = "hello\r\n";
    EXPECT_TRUE(tcp.write(reinterpret_cast<const UINT8*>(hello.data()), static_cast<UINT32>(hello.size())));
    EXPECT_EQ(peer.receive(hello.size()), hello);
    EXPECT_TRUE(tcp.write(nullptr, 0));

    peer.send("ab");
    ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 2; }));
    EXPECT_EQ(readAll(tcp), "ab");
    EXPECT_EQ(tcp.getNumReadableBytes(), 0u);
    EXPECT_EQ(tcp.getNumDroppedBytes(), 0u);
}

TEST_F(TcpTest, ReadCallbackTakesEveryChunkInsteadOfTheBuffer)
{
    std::mutex mutex;
    std::string received;
    UINT32 largestChunk = 0;
    tcp.setReadCallbackFunction([&](UINT8* data, UINT32& count) {
        std::lock_guard<std::mutex> lock(mutex);
        received.append(reinterpret_cast<const char*>(data), count);
        largestChunk = std::max(largestChunk, count);
    });
    connect(tcp, peer);

    const std::string bytes = tcpPattern(20000);
    peer.send(bytes);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size() >= bytes.size();
    }));
    tcp.close();
    EXPECT_EQ(received, bytes);
    EXPECT_LE(largestChunk, Tcp::kReadBlockSize);
    EXPECT_EQ(tcp.getNumReadableBytes(), 0u);
}

TEST_F(TcpTest, ReadStringReturnsCompleteStringsOnly)
{
    connect(tcp, peer);

    peer.send("ab");
    ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 2; }));
    EXPECT_EQ(tcp.readString('\r'), "");

    peer.send("c\rd");
    ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 3; }));
    EXPECT_EQ(tcp.readString('\r'), "abc");
    EXPECT_EQ(tcp.readString('\r'), ""); // d waits for its terminator

    peer.send("\r");
    ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 1; }));
    EXPECT_EQ(tcp.readString('\r'), "d");
}

TEST_F(TcpTest, OverlongStringIsDiscardedLongMessageFirstThenShort)
{
    testsupport::TraceCapture trace;
    connect(tcp, peer);

    const std::string longText =
        "Receive-String has excessive length (9000 bytes). Clearing string. On serial devices, incorrect "
        "bitrate settings may cause this behaviour.";
    const std::string shortText = "Receive-String has excessive length (9000 bytes). Clearing string.\n";
    for (int round = 0; round < 2; ++round) {
        peer.send(std::string(5000, 'x'));
        ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 5000; }));
        EXPECT_EQ(tcp.readString('\r'), "");
        peer.send(std::string(4000, 'y'));
        ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 4000; }));
        EXPECT_EQ(tcp.readString('\r'), "");
    }
    // Nothing of the discarded text survives into the next string.
    peer.send("ok\r");
    ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 3; }));
    EXPECT_EQ(tcp.readString('\r'), "ok");
    tcp.close();

    const std::string text = trace.text();
    const auto first = text.find(longText);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(longText, first + 1), std::string::npos);
    EXPECT_NE(text.find(shortText), std::string::npos) << text;
}

TEST_F(TcpTest, FullReceiveBufferKeepsTheNewestBytesAndReportsTheLoss)
{
    testsupport::TraceCapture trace(TLWarning);
    connect(tcp, peer);

    const std::string bytes = tcpPattern(10000);
    peer.send(bytes);
    ASSERT_TRUE(waitFor([&] { return tcp.getNumDroppedBytes() == 10000 - Tcp::kReceiveBufferSize; }))
        << tcp.getNumDroppedBytes();
    EXPECT_EQ(tcp.getNumReadableBytes(), Tcp::kReceiveBufferSize);
    EXPECT_EQ(readAll(tcp), bytes.substr(10000 - Tcp::kReceiveBufferSize));
    tcp.close();

    // One Warning for the burst, however many chunks it took.
    EXPECT_EQ(trace.count("Receive buffer full"), 1u) << trace.text();
}

TEST_F(TcpTest, StringInterruptedByLostBytesIsNotSplicedTogether)
{
    connect(tcp, peer);

    peer.send("head");
    ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 4; }));
    EXPECT_EQ(tcp.readString('\r'), "");

    // The start of this line is pushed out of the buffer.
    const std::string flood = std::string(9000, 'z') + "tail\rnext\r";
    peer.send(flood);
    const UINT64 lost = flood.size() - Tcp::kReceiveBufferSize;
    ASSERT_TRUE(waitFor([&] { return tcp.getNumDroppedBytes() == lost; }));
    EXPECT_EQ(tcp.readString('\r'), "next");
}

TEST_F(TcpTest, ConnectToAClosedPortFailsAtOnce)
{
    UINT16 port;
    {
        Peer gone;
        port = gone.port();
    }
    testsupport::TraceCapture trace(TLError);
    DisconnectCounter counter;
    counter.install(tcp);
    // A refusal ends the attempt: waiting out this long deadline instead
    // would take a minute.
    tcp.setConnectTimeout(boost::posix_time::seconds(60));

    const auto start = Clock::now();
    EXPECT_FALSE(tcp.open(kTcpLoopback, port, false, "test"));
    EXPECT_LT(elapsedMs(start), 20000);
    EXPECT_FALSE(tcp.isOpen());
    EXPECT_TRUE(trace.contains("Cannot connect to 127.0.0.1:" + std::to_string(port))) << trace.text();
    EXPECT_EQ(counter.calls.load(), 1); // from the ended I/O thread
    const UINT8 byte = 0;
    EXPECT_FALSE(tcp.write(&byte, 1));
}

namespace {

// A listener whose accept queue is full: the kernel drops further connection
// requests, so a connect to it neither succeeds nor fails until its deadline.
// The queue of a backlog-0 listener holds one connection; one blocking
// connect fills it. Further connects are made with the plain system calls on
// non-blocking sockets: the library's synchronous connect would wait for the
// dropped request without limit.
class UnansweredListener
{
public:
    UnansweredListener() : m_listener(0)
    {
        m_filler.connect(tcp::endpoint(kTcpLoopback, m_listener.port()));
    }
    ~UnansweredListener()
    {
        if (m_probe >= 0) {
            ::close(m_probe);
        }
    }

    UINT16 port() const { return m_listener.port(); }

    // Whether a further connection request really stays unanswered for a
    // while; the test's premise.
    bool dropsRequests(int forMs)
    {
        m_probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (m_probe < 0) {
            return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_probe, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno != EINPROGRESS) {
            return false;
        }
        pollfd p{m_probe, POLLOUT, 0};
        return ::poll(&p, 1, forMs) == 0;
    }

private:
    Peer m_listener;
    tcp::socket m_filler{m_listener.io()};
    int m_probe = -1;
};

} // namespace

TEST_F(TcpTest, ConnectToAPeerThatNeverAnswersEndsAtTheDeadline)
{
    UnansweredListener silent;
    ASSERT_TRUE(silent.dropsRequests(50)) << "the kernel answered a connect to a full accept queue";

    testsupport::TraceCapture trace(TLError);
    DisconnectCounter counter;
    counter.install(tcp);
    EXPECT_EQ(tcp.getConnectTimeout(), boost::posix_time::seconds(2));
    // The attempt ends by the configured deadline's timer: not before it, and
    // well before the 2 s default (and the 10 s the caller waits beyond the
    // deadline for an I/O thread that no longer runs).
    for (const int deadlineMs : {200, 300}) {
        SCOPED_TRACE(deadlineMs);
        tcp.setConnectTimeout(boost::posix_time::milliseconds(deadlineMs));
        trace.clear();
        const auto start = Clock::now();
        EXPECT_FALSE(tcp.open(kTcpLoopback, silent.port(), false, "test"));
        const long took = elapsedMs(start);
        EXPECT_GE(took, deadlineMs - 10);
        EXPECT_LT(took, 1900);
        EXPECT_FALSE(tcp.isOpen());
        EXPECT_TRUE(trace.contains("Cannot connect to 127.0.0.1:" + std::to_string(silent.port()))) << trace.text();
    }
    EXPECT_EQ(counter.calls.load(), 2); // from the ended I/O thread, once for each attempt

    // The object is whole again: the next attempt succeeds.
    connect(tcp, peer);
    tcp.close(); // before the counter goes
}

TEST_F(TcpTest, PeerClosingMidStreamIsReportedAndTheObjectCanReconnect)
{
    EventMonitor monitor;
    const UINT32 lostEvent = monitor.newEvent();
    tcp.setDisconnectedEvent(&monitor, lostEvent);
    DisconnectCounter counter;
    counter.install(tcp);
    testsupport::TraceCapture trace(TLWarning);
    connect(tcp, peer);

    peer.send("partial line without end");
    peer.closeConnection();
    EXPECT_EQ(monitor.wait(boost::posix_time::seconds(3), lostEvent), lostEvent);
    ASSERT_TRUE(waitFor([&] { return counter.calls.load() == 2; })) << counter.calls.load();
    EXPECT_FALSE(tcp.isOpen());
    const UINT8 byte = 0;
    EXPECT_FALSE(tcp.write(&byte, 1));
    // What arrived before the end is still there.
    EXPECT_EQ(readAll(tcp), "partial line without end");

    tcp.close(); // releases the socket and the finished read thread
    EXPECT_TRUE(trace.contains("Connection is lost! Read thread terminates now.")) << trace.text();
    EXPECT_EQ(counter.calls.load(), 2);

    Peer second;
    connect(tcp, second);
    second.send("again");
    ASSERT_TRUE(waitFor([&] { return tcp.getNumReadableBytes() == 5; }));
    EXPECT_EQ(readAll(tcp), "again");
    monitor.releaseEvent(lostEvent);
    tcp.close();
}

TEST_F(TcpTest, CloseEndsBothThreadsPromptlyWhileThePeerIsSilent)
{
    EventMonitor monitor;
    const UINT32 lostEvent = monitor.newEvent();
    tcp.setDisconnectedEvent(&monitor, lostEvent);
    DisconnectCounter counter;
    counter.install(tcp);
    connect(tcp, peer, true);

    testsupport::TraceCapture trace;
    const auto start = Clock::now();
    tcp.close();
    // The read thread polls every 100 ms and is woken by the shutdown; a
    // close that ended a thread only by its 10 s wait, or never, lies far above.
    EXPECT_LT(elapsedMs(start), 5000);
    // Both threads have ended and told so before close returned.
    EXPECT_EQ(counter.calls.load(), 2);
    EXPECT_EQ(monitor.wait(time_duration(0, 0, 0), lostEvent), lostEvent);
    EXPECT_FALSE(tcp.isOpen());
    EXPECT_EQ(peer.receive(1), ""); // the peer sees the end of stream
    EXPECT_FALSE(trace.contains("Connection is lost! Read thread terminates now.\n")) << trace.text();
    EXPECT_TRUE(trace.contains("Tcp::close (test): Done - Connection is now closed.")) << trace.text();

    trace.clear();
    tcp.close();
    EXPECT_EQ(trace.text(), "Debug\tTcp::close (test): Closing Tcp connection.\n"
                            "Debug\tTCP connection is already closed - nothing to do, aborting.\n");
    monitor.releaseEvent(lostEvent);
}

TEST_F(TcpTest, DestroyingAnOpenConnectionJoinsItsThreads)
{
    DisconnectCounter counter;
    {
        Tcp local;
        counter.install(local);
        connect(local, peer);
    }
    EXPECT_EQ(counter.calls.load(), 2);
}

TEST_F(TcpTest, CloseDuringABlockedWriteWakesItAndAReopenedConnectionGetsNoneOfItsBytes)
{
    connect(tcp, peer);
    // The peer reads nothing, so a write far beyond the socket buffers blocks.
    const std::string big = tcpPattern(64U * 1024U * 1024U);
    std::atomic<bool> writeDone{false};
    bool written = true;
    std::thread writer([&] {
        written = tcp.write(reinterpret_cast<const UINT8*>(big.data()), static_cast<UINT32>(big.size()));
        writeDone = true;
    });
    ASSERT_TRUE(waitFor([&] { return peer.available() > 0; }));

    const auto start = Clock::now();
    tcp.close();
    EXPECT_LT(elapsedMs(start), 5000);
    ASSERT_TRUE(waitFor([&] { return writeDone.load(); }));
    writer.join();
    EXPECT_FALSE(written);
    EXPECT_FALSE(tcp.isOpen());

    // The next connection carries only what is written on it.
    Peer second;
    connect(tcp, second);
    ASSERT_TRUE(tcp.write(reinterpret_cast<const UINT8*>("fresh"), 5));
    EXPECT_EQ(second.receive(5), "fresh");
    tcp.close();
    EXPECT_EQ(second.receive(1), "");
}
