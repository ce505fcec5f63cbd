/*
 * Exercises a UDP interface over the loopback device, with the test holding both ends. A plain
 * peer socket sends datagrams to the interface and receives what it sends, while an inbox records
 * what the interface's I/O thread hands to the message handler. Since handlers and time-outs run
 * on that thread, results cross to the test thread under a mutex, and waits are bounded by a
 * condition variable or poll. Tests that receive follow a fixed order: open the interface, set the
 * handler, send from the peer, then wait for the inbox before looking at it. Failure paths are
 * checked through the return value, the stored last error and the captured trace text.
 */
#include "research/comm/ResearchUdpIpInterface.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

using namespace vard::research;
using boost::asio::ip::udp;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// Upper bound for a wait, not a delay: waits end as soon as the datagram or call arrives, so the
// full two seconds pass only when something expected is missing.
constexpr auto kUdpItfWait = std::chrono::seconds(2);

// A message whose body is a fixed byte string; it can fail its stream after
// writing part of it.
class BytesMessage : public Serializable
{
public:
    // With the default SIZE_MAX the limit lies above the body size, so the whole body is written
    // and the stream stays good.
    explicit BytesMessage(std::vector<UINT8> bytes, std::size_t failAfter = SIZE_MAX)
        : m_bytes(std::move(bytes)), m_failAfter(failAfter)
    {
    }
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    std::ostream& write(std::ostream& os) const override
    {
        // Six bytes with failAfter 3 give n = 3: three bytes reach the stream, then 3 < 6 sets
        // badbit. The sender is thus left with a partly filled stream and must discard it.
        const std::size_t n = std::min(m_bytes.size(), m_failAfter);
        os.write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(n));
        if (n < m_bytes.size()) {
            os.setstate(std::ios::badbit);
        }
        return os;
    }
    // Reports the full body size even when write() will stop early, so the announced size and the
    // bytes written differ in the failing case.
    UINT32 getSerializedSize() const override { return static_cast<UINT32>(m_bytes.size()); }
    DataType getDataType() const override { return DataType(0); }

private:
    std::vector<UINT8> m_bytes;
    std::size_t m_failAfter;
};

// A port that is free now: bound and released again.
UINT16 freePort()
{
    boost::asio::io_context io;
    // Port 0 lets the kernel pick an unused port. The socket closes on return, so the number is
    // only a good guess: another process may bind it before the caller does, which is why
    // openInterface() retries.
    udp::socket s(io, udp::endpoint(boost::asio::ip::address_v4::any(), 0));
    return s.local_endpoint().port();
}

udp::endpoint loopback(UINT16 port)
{
    return udp::endpoint(boost::asio::ip::address_v4::loopback(), port);
}

// The test's side of the exchange: a socket on a loopback ephemeral port.
class UdpPeer
{
public:
    UdpPeer() : m_socket(m_io, loopback(0)) {}
    UINT16 port() const { return m_socket.local_endpoint().port(); }
    void sendTo(UINT16 port, const std::vector<UINT8>& bytes)
    {
        m_socket.send_to(boost::asio::buffer(bytes), loopback(port));
    }
    // The next datagram, or nothing within the wait.
    std::optional<std::vector<UINT8>> receive(std::chrono::milliseconds wait = kUdpItfWait)
    {
        // receive_from() blocks without limit, so poll() supplies the time limit. A time-out (0)
        // and a poll error (-1) both come back as no datagram.
        pollfd fd{m_socket.native_handle(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) != 1) {
            return std::nullopt;
        }
        // Larger than the biggest possible UDP payload, so the peer itself cannot cut a datagram
        // and hide a wrong length. The resize below shrinks the buffer to the number of bytes
        // received.
        std::vector<UINT8> buffer(70000);
        udp::endpoint from;
        buffer.resize(m_socket.receive_from(boost::asio::buffer(buffer), from));
        return buffer;
    }

private:
    // Must stay declared before the socket, which is constructed on it and has to be destroyed
    // first.
    boost::asio::io_context m_io;
    udp::socket m_socket;
};

struct Received
{
    // The code and count are what the interface reported, while bytes is what its stream really
    // yielded. They are kept apart so that a test can catch a disagreement between them.
    ErrorCode code;
    UINT32 count;
    std::vector<UINT8> bytes;
    bool sameInterface;
};

// Collects what a message handler is given, for the test thread to wait on.
class Inbox
{
public:
    ResearchUdpIpInterface::MessageHandler handler(ResearchUdpIpInterface* expected)
    {
        // The lambda holds a plain pointer to this inbox, so the inbox must exist whenever a
        // datagram can still be delivered. The expected pointer is only compared, and does not
        // keep the interface alive.
        return [this, expected](const Error& e, std::istream& is, UINT32 count, ResearchUdpIpInterface::Ptr self) {
            // Stream buffer iterators take every byte up to the end of the stream. Formatted
            // extraction would skip bytes that look like white space, such as 0x0A or 0x20.
            std::vector<UINT8> bytes((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back({e.code(), count, std::move(bytes), self.get() == expected});
            // The waiting test can wake here while this call still holds its shared pointer to the
            // interface, the overlap that the owner-drops-it test relies on.
            m_cv.notify_all();
            return true;
        };
    }
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before sleeping, so datagrams that arrived earlier count too.
        // On a time-out the result is whether n items are there by then.
        return m_cv.wait_for(lock, kUdpItfWait, [&] { return m_items.size() >= n; });
    }
    std::vector<Received> items()
    {
        // Hands out a copy made under the lock, so the test can examine it while the I/O thread
        // goes on appending.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Received> m_items;
};

class ResearchUdpIpInterfaceTest : public ::testing::Test
{
protected:
    // Opens on a free port; a port taken in between by someone else is
    // retried.
    ResearchUdpIpInterface::Ptr openInterface()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto itf = ResearchUdpIpInterface::create("udp", freePort());
            if (itf->open()) {
                return itf;
            }
        }
        // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. The
        // test goes on after it, so callers must check the returned pointer themselves.
        ADD_FAILURE() << "no free UDP port";
        return nullptr;
    }
};

} // namespace

TEST_F(ResearchUdpIpInterfaceTest, CreatedClosedWithTypeAndName)
{
    auto itf = ResearchUdpIpInterface::create("NetscanInterface", 30718);
    EXPECT_EQ(itf->getType(), "UPD Interface");
    EXPECT_EQ(itf->getName(), "NetscanInterface");
    EXPECT_EQ(itf->getLocalPort(), 30718);
    EXPECT_FALSE(itf->isOpen());
    EXPECT_EQ(itf->getBroadcastAddress().to_string(), "255.255.255.255");
}

TEST_F(ResearchUdpIpInterfaceTest, OpenTwiceWarnsAndFails)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    EXPECT_TRUE(itf->isOpen());
    TraceCapture trace;
    EXPECT_FALSE(itf->open());
    EXPECT_TRUE(trace.contains("Warning\tTried to open udp socket, but is already open: ")) << trace.text();
    // The refused second open must leave the running socket alone.
    EXPECT_TRUE(itf->isOpen());
}

TEST_F(ResearchUdpIpInterfaceTest, BindFailureLeavesInterfaceClosedAndReopenable)
{
    boost::asio::io_context io;
    // Held by pointer so that the port can be given up in the middle of the test, while the
    // io_context it belongs to stays alive.
    auto blocker = std::make_unique<udp::socket>(io, loopback(0));
    const UINT16 port = blocker->local_endpoint().port();
    auto itf = ResearchUdpIpInterface::create("udp", port);
    {
        TraceCapture trace;
        EXPECT_FALSE(itf->open());
        EXPECT_TRUE(trace.contains("Error\tError opening and binding udp socket: ")) << trace.text();
    }
    EXPECT_FALSE(itf->isOpen());
    EXPECT_EQ(itf->getLastError().code(), OKZ_ASIO_ADDRESS_IN_USE);

    // Closes the blocking socket and frees the port, so the same interface object can now bind the
    // port it was refused before.
    blocker.reset();
    EXPECT_TRUE(itf->open());
    EXPECT_TRUE(itf->isOpen());
}

// Sockets a child process inherits, counted from inside the child.
static int socketsSeenByAChild()
{
    // Descriptors without close-on-exec pass through the shell into ls, which lists its own table
    // through /proc/self/fd. grep -c prints a number even when nothing matches, so 0 is a real
    // count and -1 means the measurement failed.
    FILE* pipe = ::popen("ls -l /proc/self/fd 2>/dev/null | grep -c 'socket:'", "r");
    if (pipe == nullptr) {
        return -1;
    }
    int count = -1;
    if (std::fscanf(pipe, "%d", &count) != 1) {
        count = -1;
    }
    ::pclose(pipe);
    return count;
}

TEST_F(ResearchUdpIpInterfaceTest, ChildProcessesDoNotInheritTheSocket)
{
    // The test process may itself have been started with inheritable sockets, so the check
    // compares against this baseline instead of expecting zero.
    const int before = socketsSeenByAChild();
    // Without this check, two failed measurements would compare as -1 == -1 and the test would
    // pass without having measured anything.
    ASSERT_GE(before, 0);
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    EXPECT_EQ(socketsSeenByAChild(), before);
}

TEST_F(ResearchUdpIpInterfaceTest, PortZeroOpensNothing)
{
    auto itf = ResearchUdpIpInterface::create("udp", 0);
    TraceCapture trace;
    // With port 0, open() reports success yet creates no socket, so its result alone does not tell
    // whether sending is possible. Sending and setting a handler both fail afterwards.
    EXPECT_TRUE(itf->open());
    EXPECT_FALSE(itf->isOpen());
    EXPECT_FALSE(itf->sendMessageTo(loopback(9), BytesMessage({1})));
    EXPECT_EQ(itf->getLastError().code(), OKZ_ASIO_NOT_SOCKET);
    Inbox inbox;
    EXPECT_FALSE(itf->setMessageHandler(inbox.handler(itf.get())));
    EXPECT_TRUE(trace.contains("Error\tBefore setting a message handler open() needs to be called.")) << trace.text();
}

TEST_F(ResearchUdpIpInterfaceTest, SendingWhileClosedFailsWithNotSocket)
{
    auto itf = ResearchUdpIpInterface::create("udp", freePort());
    const BytesMessage message({1, 2, 3});
    TraceCapture trace;
    EXPECT_FALSE(itf->broadcastMessage(30718, message));
    EXPECT_EQ(itf->getLastError().code(), OKZ_ASIO_NOT_SOCKET);
    EXPECT_EQ(itf->getLastError().shortDesc(), "Socket operation on non-socket");
    EXPECT_TRUE(trace.contains("Error\tTried to broadcast message without open socket. ")) << trace.text();

    // Clears the error left by the broadcast, so the check below proves that sendMessageTo() set
    // it itself.
    itf->setLastError(OKZ_SUCCESS);
    EXPECT_FALSE(itf->sendMessageTo("127.0.0.1", 9, message));
    EXPECT_EQ(itf->getLastError().code(), OKZ_ASIO_NOT_SOCKET);
}

TEST_F(ResearchUdpIpInterfaceTest, MessageBodyLeavesAsOneDatagram)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    UdpPeer peer;
    // 16 bytes: a net-scan request as it goes out.
    const std::string golden = "10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    const BytesMessage message(fromHex(golden));

    EXPECT_TRUE(itf->sendMessageTo(loopback(peer.port()), message));
    auto first = peer.receive();
    ASSERT_TRUE(first);
    // The expected text is also the source of the body, so equality shows that nothing was put
    // before, after or between the message bytes.
    EXPECT_EQ(toHex(*first), golden);

    EXPECT_TRUE(itf->sendMessageTo("127.0.0.1", peer.port(), message));
    auto second = peer.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(toHex(*second), golden);
}

TEST_F(ResearchUdpIpInterfaceTest, BroadcastGoesToTheBroadcastTarget)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    itf->setBroadcastAddress(boost::asio::ip::address_v4::loopback());
    UdpPeer peer;
    EXPECT_TRUE(itf->broadcastMessage(peer.port(), BytesMessage(fromHex("10 00 AF FE"))));
    auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(toHex(*got), "10 00 AF FE");
}

TEST_F(ResearchUdpIpInterfaceTest, SendFailuresAreReportedAndLeaveNothingBehind)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    UdpPeer peer;
    struct Case
    {
        const char* what;
        std::string address;
        // An int, so that bad values reach the interface unchanged. A 16-bit type would turn 70000
        // into 4464 and -1 into 65535, both valid ports.
        int port;
        BytesMessage message;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"write fails midway", "127.0.0.1", peer.port(), BytesMessage(fromHex("01 02 03 04 05 06"), 3),
         "the message could not be written"},
        {"empty body", "127.0.0.1", peer.port(), BytesMessage({}), "the message is empty"},
        {"not an address", "127.0.0", peer.port(), BytesMessage({1}), "not an IPv4 address"},
        {"port too large", "127.0.0.1", 70000, BytesMessage({1}), "port out of range"},
        {"negative port", "127.0.0.1", -1, BytesMessage({1}), "port out of range"},
        // The kernel refuses destination port 0.
        {"kernel refuses", "127.0.0.1", 0, BytesMessage({1}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must set its own error; otherwise the one left by the previous case would
        // satisfy the check.
        itf->setLastError(OKZ_SUCCESS);
        TraceCapture trace;
        EXPECT_FALSE(itf->sendMessageTo(c.address, c.port, c.message));
        EXPECT_NE(itf->getLastError().code(), OKZ_SUCCESS);
        const std::string prefix =
            "Error\tException during broadcasting message to " + c.address + ":" + std::to_string(c.port) + ": ";
        EXPECT_TRUE(trace.contains(prefix + c.trace)) << trace.text();
    }
    // Proving silence costs the whole wait, hence 50 ms here and not the two-second default.
    EXPECT_FALSE(peer.receive(std::chrono::milliseconds(50))) << "a failed send must not send anything";

    // The bytes of the failed write do not precede the next message.
    EXPECT_TRUE(itf->sendMessageTo(loopback(peer.port()), BytesMessage(fromHex("AA BB"))));
    auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(toHex(*got), "AA BB");
}

TEST_F(ResearchUdpIpInterfaceTest, DatagramsReachTheHandlerCutToTheReceiveSize)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    Inbox inbox;
    ASSERT_TRUE(itf->setMessageHandler(inbox.handler(itf.get())));
    UdpPeer peer;

    struct Case
    {
        std::size_t size;
        UINT32 delivered;
        ErrorCode code;
    };
    // The sizes sit around the 4096-byte limit: 4096 arrives whole and 4097 loses one byte. The
    // three long datagrams in a row form a single run, and the 3-byte one after them shows that
    // normal delivery resumes.
    const std::vector<Case> cases = {
        {1, 1, OKZ_SUCCESS},
        {4096, 4096, OKZ_SUCCESS},
        {4097, 4096, OKZ_BUFFER_OVERFLOW},
        {5000, 4096, OKZ_BUFFER_OVERFLOW},
        {5000, 4096, OKZ_BUFFER_OVERFLOW},
        {3, 3, OKZ_SUCCESS},
    };
    TraceCapture trace;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<UINT8> bytes(cases[i].size);
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            // Shifting the pattern by the datagram's index makes neighbours differ: datagram 1
            // starts 01 02 and datagram 2 starts 02 03. Bytes left over from an earlier datagram
            // would therefore show up in the comparison.
            bytes[k] = static_cast<UINT8>(k + i);
        }
        peer.sendTo(itf->getLocalPort(), bytes);
        // Waiting before the next send keeps item i matched to case i. The assertion is fatal
        // because indexing the items would otherwise run past the end.
        ASSERT_TRUE(inbox.waitFor(i + 1)) << "datagram " << i;
        const Received got = inbox.items()[i];
        SCOPED_TRACE(cases[i].size);
        EXPECT_EQ(got.code, cases[i].code);
        EXPECT_EQ(got.count, cases[i].delivered);
        bytes.resize(cases[i].delivered);
        EXPECT_EQ(got.bytes, bytes) << "only this datagram's own first bytes";
        EXPECT_TRUE(got.sameInterface);
    }
    // Counts each cut datagram (4097, 5000 and 5000), unlike the warning, which is given once for
    // the run.
    EXPECT_EQ(itf->getTruncatedDatagramCount(), 3u);
    // The last datagram was delivered with success, yet the overflow is still stored: a good
    // receive does not clear the last error.
    EXPECT_EQ(itf->getLastError().code(), OKZ_BUFFER_OVERFLOW);
    // One warning per run of cut datagrams.
    const std::string warning = "longer than 4096 bytes";
    std::size_t warnings = 0;
    for (const std::string& line : trace.lines()) {
        // Adds 1 for a line that begins with the warning level and also contains the text. rfind()
        // limited to position 0 acts as a starts-with test.
        warnings += line.rfind("Warning\t", 0) == 0 && line.find(warning) != std::string::npos;
    }
    EXPECT_EQ(warnings, 1u) << trace.text();
}

TEST_F(ResearchUdpIpInterfaceTest, SecondHandlerReplacesTheFirstWithOneReceive)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    Inbox first;
    Inbox second;
    ASSERT_TRUE(itf->setMessageHandler(first.handler(itf.get())));
    ASSERT_TRUE(itf->setMessageHandler(second.handler(itf.get())));
    UdpPeer peer;
    // Two datagrams are needed: if a receive belonging to the first handler were still pending, it
    // would take one of them and the second inbox would never reach two.
    peer.sendTo(itf->getLocalPort(), {1});
    peer.sendTo(itf->getLocalPort(), {2});
    ASSERT_TRUE(second.waitFor(2));
    const auto items = second.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].bytes, std::vector<UINT8>{1});
    EXPECT_EQ(items[1].bytes, std::vector<UINT8>{2});
    EXPECT_TRUE(first.items().empty());
}

TEST_F(ResearchUdpIpInterfaceTest, ReopenedInterfaceReceivesAgain)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    Inbox inbox;
    ASSERT_TRUE(itf->setMessageHandler(inbox.handler(itf.get())));
    UdpPeer peer;
    peer.sendTo(itf->getLocalPort(), {1});
    ASSERT_TRUE(inbox.waitFor(1));

    {
        TraceCapture trace;
        itf->close();
        EXPECT_TRUE(trace.contains("Debug\tClosing UDP socket ")) << trace.text();
    }
    EXPECT_FALSE(itf->isOpen());
    {
        TraceCapture trace;
        EXPECT_FALSE(itf->sendMessageTo(loopback(peer.port()), BytesMessage({1})));
    }

    ASSERT_TRUE(itf->open());
    // The handler is set again after reopening, and only once open() has succeeded, because
    // setting one without a socket is refused.
    ASSERT_TRUE(itf->setMessageHandler(inbox.handler(itf.get())));
    peer.sendTo(itf->getLocalPort(), {2});
    ASSERT_TRUE(inbox.waitFor(2));
    // The inbox still holds the datagram from before the close at index 0, so the new one is at
    // index 1.
    EXPECT_EQ(inbox.items()[1].bytes, std::vector<UINT8>{2});
    EXPECT_EQ(inbox.items()[1].code, OKZ_SUCCESS);
}

TEST_F(ResearchUdpIpInterfaceTest, NewTimeoutReplacesThePendingOne)
{
    // Port 0 is enough here, since time-outs work without an open socket.
    auto itf = ResearchUdpIpInterface::create("udp", 0);
    std::mutex mutex;
    std::condition_variable cv;
    int firstCalls = 0;
    std::vector<ErrorCode> secondCalls;
    itf->setTimeout(10, [&](const Error&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++firstCalls;
    });
    itf->setTimeout(60, [&](const Error& e) {
        std::lock_guard<std::mutex> lock(mutex);
        secondCalls.push_back(e.code());
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kUdpItfWait, [&] { return !secondCalls.empty(); }));
    // The second fired after the first's deadline had passed.
    EXPECT_EQ(firstCalls, 0);
    // Exactly one call with success: replacing the first time-out neither fires the second early
    // with an error nor runs it twice.
    EXPECT_EQ(secondCalls, std::vector<ErrorCode>{OKZ_SUCCESS});
}

TEST_F(ResearchUdpIpInterfaceTest, CloseCancelsAPendingTimeout)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    // Atomic because the callback, if it wrongly ran, would do so on the I/O thread while the test
    // thread reads the count.
    std::atomic<int> calls{0};
    itf->setTimeout(30, [&](const Error&) { ++calls; });
    itf->close();
    ASSERT_TRUE(itf->open());
    // A fresh time-out runs the I/O thread again, past the cancelled one's
    // deadline.
    std::mutex mutex;
    std::condition_variable cv;
    bool fired = false;
    // These 60 ms start after the 30 ms time-out was set, so once this one fires the cancelled one
    // has had its chance to run.
    itf->setTimeout(60, [&](const Error&) {
        std::lock_guard<std::mutex> lock(mutex);
        fired = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kUdpItfWait, [&] { return fired; }));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(ResearchUdpIpInterfaceTest, ThrowingHandlerIsContainedAndReceivingGoesOn)
{
    auto itf = openInterface();
    ASSERT_TRUE(itf);
    Inbox inbox;
    auto record = inbox.handler(itf.get());
    // The wrapper records before it throws, so the inbox also counts calls that end in an
    // exception. The explicit bool is needed because a body without a return statement would be
    // deduced as void.
    ASSERT_TRUE(itf->setMessageHandler(
        [&](const Error& e, std::istream& is, UINT32 n, ResearchUdpIpInterface::Ptr self) -> bool {
            record(e, is, n, self);
            throw std::runtime_error("bad datagram");
        }));
    TraceCapture trace;
    UdpPeer peer;
    peer.sendTo(itf->getLocalPort(), {1});
    // This second datagram is the real check: it arrives only if receiving was started again after
    // the first exception.
    peer.sendTo(itf->getLocalPort(), {2});
    ASSERT_TRUE(inbox.waitFor(2));
    itf->close(); // joins the I/O thread before the trace is read
    EXPECT_TRUE(trace.contains("bad datagram")) << trace.text();
}

TEST_F(ResearchUdpIpInterfaceTest, OwnerMayDropTheInterfaceRightAfterADatagram)
{
    // The owner lets go while the I/O thread is still inside the receive;
    // destruction must stay on the owner's thread, which joins the I/O thread.
    UdpPeer peer;
    // Whether the I/O thread still holds its reference at the reset depends on timing, so the race
    // is tried twenty times with a new interface each round.
    for (int round = 0; round < 20; ++round) {
        auto itf = openInterface();
        ASSERT_TRUE(itf);
        Inbox inbox;
        ASSERT_TRUE(itf->setMessageHandler(inbox.handler(itf.get())));
        peer.sendTo(itf->getLocalPort(), {static_cast<UINT8>(round)});
        ASSERT_TRUE(inbox.waitFor(1));
        itf.reset();
    }
}
