// The client connection against a scripted peer on loopback that speaks
// header plus body with blocking socket calls.
#include "research/comm/ResearchTcpIpInterface.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/device/Manager.hpp"
#include "research/runtime/ThreadReaper.hpp"

#include "support/Hex.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::TraceCapture;
using tcp = boost::asio::ip::tcp;

namespace {

const boost::posix_time::time_duration kTcpItfWait = boost::posix_time::seconds(5);

std::string bytes(const std::string& hexText)
{
    const auto b = fromHex(hexText);
    return std::string(b.begin(), b.end());
}

struct Message
{
    UmboDataHeader header;
    std::string body;
};

// The far end: accepts connections and reads and writes whole messages.
class Peer
{
public:
    Peer() : m_acceptor(m_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {}

    tcp::endpoint endpoint() const { return m_acceptor.local_endpoint(); }

    // Accepts the next connection on a thread of the test, while the client
    // connects on the caller's.
    void acceptAsync()
    {
        m_accepted = std::async(std::launch::async, [this] {
            auto s = std::make_unique<tcp::socket>(m_io);
            m_acceptor.accept(*s);
            return s;
        });
    }
    void waitAccepted() { socket = m_accepted.get(); }

    Message read()
    {
        std::string head(24, '\0');
        boost::asio::read(*socket, boost::asio::buffer(head.data(), head.size()));
        std::istringstream is(head);
        Message m;
        m.header.read(is, false);
        m.body.resize(m.header.getSizeOfThisMsg());
        boost::asio::read(*socket, boost::asio::buffer(m.body.data(), m.body.size()));
        return m;
    }

    void write(UINT16 type, const std::string& body, UINT32 announced)
    {
        std::ostringstream os;
        UmboDataHeader(0, announced, 9, type).write(os);
        os << body;
        boost::asio::write(*socket, boost::asio::buffer(os.str()));
    }
    void write(UINT16 type, const std::string& body) { write(type, body, static_cast<UINT32>(body.size())); }

    void close()
    {
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::future<std::unique_ptr<tcp::socket>> m_accepted;
    std::unique_ptr<tcp::socket> socket;
};

class ResearchTcpIpInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_disconnected = m_monitor.newEvent();
        m_delivered = m_monitor.newEvent();
        conn = ResearchTcpIpInterface::create(nullptr, "client");
        conn->setMessageHandler([this](const Error&, const UmboDataHeader* h, isockstream& in,
                                       ResearchTcpIpInterface::pointer, bool& closeConnection) {
            return onMessage(*h, in, closeConnection);
        });
        conn->setDisconnectedEvent(&m_monitor, m_disconnected);
        connect();
    }
    void TearDown() override
    {
        conn->close();
        conn.reset();
    }

    void connect()
    {
        peer.acceptAsync();
        ASSERT_TRUE(conn->open(1, peer.endpoint()));
        peer.waitAccepted();
    }

    // Reads the first two bytes of each body, keeps the types and bodies seen.
    bool onMessage(const UmboDataHeader& h, isockstream& in, bool& closeConnection)
    {
        std::string start(std::min<UINT32>(2, h.getSizeOfThisMsg()), '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(start);
            m_seenTypes.push_back(h.getDataType());
        }
        closeConnection = (start == "QQ");
        m_monitor.signal(m_delivered);
        return start != "NO";
    }

    bool waitDelivered() { return m_monitor.wait(kTcpItfWait, m_delivered) != 0; }
    // Signals of several messages can merge into one: count what was seen.
    bool waitSeen(std::size_t n)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen().size() < n) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            m_monitor.wait(boost::posix_time::milliseconds(10), m_delivered);
        }
        return true;
    }
    bool waitDisconnected() { return m_monitor.wait(kTcpItfWait, m_disconnected) != 0; }

    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

    EventMonitor m_monitor;
    EventMonitor::Mask m_disconnected = 0;
    EventMonitor::Mask m_delivered = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
    std::vector<UINT16> m_seenTypes;
    Peer peer;
    ResearchTcpIpInterface::pointer conn;
};

using RunCommand = Manager::ManagerCmdReplyEmpty<Manager::ManagerCommand, CmdManagerRun>;
using RunReply = Manager::ManagerCmdReplyEmpty<Manager::ManagerReply, CmdManagerRun>;

} // namespace

TEST_F(ResearchTcpIpInterfaceTest, CommandGetsItsReply)
{
    EXPECT_TRUE(conn->isOpen());
    EXPECT_EQ(conn->getStateAsString(), "OPEN");
    auto server = std::async(std::launch::async, [this] {
        const Message cmd = peer.read();
        peer.write(DataTypeReply, bytes("00 01"));
        return cmd;
    });
    RunReply reply;
    EXPECT_TRUE(conn->command(RunCommand(), reply, boost::posix_time::seconds(5)));
    const Message cmd = server.get();
    EXPECT_EQ(cmd.header.getDataType(), DataTypeCommand);
    EXPECT_EQ(cmd.header.getDeviceID(), 1);
    EXPECT_EQ(cmd.body, bytes("00 01"));
    EXPECT_FALSE(reply.isErrorReply());
    // Replies never reach the handler while a command waits.
    EXPECT_TRUE(seen().empty());
}

TEST_F(ResearchTcpIpInterfaceTest, ErrorReplyAndUnreadableReplyAreFailures)
{
    const struct {
        const char* what;
        std::string body;
        ErrorCode expected;
    } cases[] = {
        {"error reply", bytes("80 01") + "OKZ_COMMAND_UNKNOWN\n", OKZ_COMMAND_UNKNOWN},
        {"error reply claiming success", bytes("80 01") + "OKZ_SUCCESS\n", OKZ_COMMAND_FAILED},
        {"reply of another command", bytes("00 02"), OKZ_COMMAND_NOT_RECVD},
        {"error reply without line feed", bytes("80 01") + "OKZ_COMMAND_UNKNOWN", OKZ_COMMAND_NOT_RECVD},
    };
    for (const auto& c : cases) {
        TraceCapture trace;
        auto server = std::async(std::launch::async, [&] {
            peer.read();
            peer.write(DataTypeReply, c.body);
        });
        RunReply reply;
        EXPECT_FALSE(conn->command(RunCommand(), reply, boost::posix_time::seconds(5))) << c.what;
        server.get();
        EXPECT_EQ(conn->getLastError().code(), c.expected) << c.what;
        EXPECT_TRUE(trace.contains("CmdManagerRun command failed on TCP/IP connection \"client\": ")) << c.what;
        EXPECT_TRUE(conn->isOpen()) << c.what;
    }
}

// A reply cut short by a closing peer fails the waiting command at once,
// wherever the cut falls: inside the reply's identifier or in what follows.
TEST_F(ResearchTcpIpInterfaceTest, ReplyCutByAClosingPeerFailsTheCommandAtOnce)
{
    const struct {
        const char* what;
        std::string sent;
    } cases[] = {
        {"one byte of the identifier", bytes("00")},
        {"an error reply cut in its text", bytes("80 01") + "OKZ_COMM"},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            // The peer closed after the previous case: the connection ends
            // (its reader sees the close) and is opened again.
            ASSERT_TRUE(waitDisconnected());
            connect();
        }
        first = false;
        auto server = std::async(std::launch::async, [&] {
            peer.read();
            peer.write(DataTypeReply, c.sent, 10);
            peer.close();
        });
        RunReply reply;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(conn->command(RunCommand(), reply, boost::posix_time::seconds(30)));
        const auto took = std::chrono::steady_clock::now() - begin;
        server.get();
        EXPECT_EQ(conn->getLastError().code(), OKZ_COMMAND_NOT_RECVD);
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_TRUE(reply.isErrorReply());
    }
}

TEST_F(ResearchTcpIpInterfaceTest, LateReplyIsNeverTakenForALaterCommand)
{
    TraceCapture trace;
    RunReply reply;
    EXPECT_FALSE(conn->command(RunCommand(), reply, boost::posix_time::milliseconds(50)));
    EXPECT_EQ(conn->getLastError().code(), OKZ_COMMAND_TIME_OUT);
    peer.read();

    // The late answer (a failure) comes while the next command waits; then
    // the answer to the next command (a success).
    auto server = std::async(std::launch::async, [this] {
        peer.read();
        peer.write(DataTypeReply, bytes("80 01") + "OKZ_COMMAND_FAILED\n");
        peer.write(DataTypeReply, bytes("00 01"));
    });
    RunReply second;
    EXPECT_TRUE(conn->command(RunCommand(), second, boost::posix_time::seconds(5)));
    server.get();
    EXPECT_EQ(conn->getDiscardedReplyCount(), 1u);
    EXPECT_TRUE(trace.contains("Discarded a late reply (ID 0x8001)"));
}

TEST_F(ResearchTcpIpInterfaceTest, SentMessagesChainTheirPreviousSizes)
{
    EXPECT_TRUE(conn->sendMessage(RunCommand()));
    EXPECT_TRUE(conn->sendMessage(Manager::ErrorReply(5, "SetFilter", Error(OKZ_COMMAND_NOT_RECVD))));
    EXPECT_TRUE(conn->sendMessage(RunCommand()));
    const Message a = peer.read();
    const Message b = peer.read();
    const Message c = peer.read();
    EXPECT_EQ(a.header.getSizeOfPrevMsg(), 0u);
    EXPECT_EQ(b.header.getSizeOfPrevMsg(), 2u);
    EXPECT_EQ(c.header.getSizeOfPrevMsg(), 24u);
    EXPECT_EQ(b.header.getDataType(), DataTypeReply);
    EXPECT_EQ(c.header.getDeviceID(), 1);
}

namespace {
// Announces four body bytes and writes two: an encoding fault of its type.
class MisSizedMessage : public SerializableMembuf
{
public:
    UINT32 getSerializedSize() const override { return 4; }
    DataType getDataType() const override { return DataTypeScanPointList; }

protected:
    void readBody(BodyReader&, const UmboDataHeader&) override {}
    void writeBody(UINT8*& p) const override { memwrite<UINT16>(p, 0x4142); }
};
} // namespace

// A message that cannot be encoded fails the send instead of ending the
// program; its header may have gone out, so the connection sends no more.
TEST_F(ResearchTcpIpInterfaceTest, MessageThatCannotBeEncodedFailsTheSend)
{
    EXPECT_TRUE(conn->sendMessage(RunCommand()));
    EXPECT_EQ(peer.read().header.getSizeOfThisMsg(), 2u);
    TraceCapture trace;
    EXPECT_FALSE(conn->sendMessage(MisSizedMessage()));
    EXPECT_EQ(conn->getLastError().code(), OKZ_COMMAND_NOT_SENT);
    EXPECT_TRUE(trace.contains("TCP/IP connection \"client\" cannot send a message of type 0x2209: Body writer"));
    EXPECT_FALSE(conn->sendMessage(RunCommand()));
    // Received messages still arrive.
    peer.write(0x2209, "OK");
    EXPECT_TRUE(waitDelivered());
}

TEST_F(ResearchTcpIpInterfaceTest, UnreadBodiesAreSkippedByTheirSize)
{
    TraceCapture trace;
    // The handler refuses the first message after reading two bytes; its
    // body holds a magic word that must not be taken for a header.
    const std::string tricky = "NO" + bytes("AF FE C0 C2 00 00 00 00 00 00 00 02") + "xyz";
    peer.write(0x2209, tricky);
    peer.write(0x2209, "OK");
    ASSERT_TRUE(waitSeen(2));
    EXPECT_EQ(seen(), (std::vector<std::string>{"NO", "OK"}));
    EXPECT_TRUE(trace.contains(
        "A message received by TCP/IP connection \"client\" has not been processed (data type 0x2209) "
        "(receive msg handler returned false)"));
    // A reply that no command waits for goes to the handler.
    peer.write(DataTypeReply, bytes("00 01"));
    EXPECT_TRUE(waitSeen(3));
}

TEST_F(ResearchTcpIpInterfaceTest, HugeAnnouncedBodyClosesTheConnection)
{
    TraceCapture trace;
    peer.write(0x2209, "ab", 0xFFFFFFF0u);
    ASSERT_TRUE(waitDisconnected());
    EXPECT_FALSE(conn->isOpen());
    EXPECT_TRUE(trace.contains("more than the limit of 268435456; closing the connection"));
    EXPECT_TRUE(seen().empty());
}

TEST_F(ResearchTcpIpInterfaceTest, PeerCloseEndsTheConnectionAndItCanBeOpenedAgain)
{
    TraceCapture trace;
    peer.write(0x2209, "a"); // ends mid-message for the handler
    ASSERT_TRUE(waitDelivered());
    peer.close();
    ASSERT_TRUE(waitDisconnected());
    EXPECT_FALSE(conn->isOpen());
    EXPECT_FALSE(conn->sendMessage(RunCommand()));
    EXPECT_EQ(conn->getLastError().code(), OKZ_ASIO_NOT_CONNECTED);
    RunReply reply;
    EXPECT_FALSE(conn->command(RunCommand(), reply, boost::posix_time::seconds(5)));
    EXPECT_TRUE(trace.contains("CmdManagerRun command failed on TCP/IP connection \"client\": Transport endpoint is "
                               "not connected"));

    connect();
    EXPECT_TRUE(conn->isOpen());
    peer.write(0x2209, "OK");
    EXPECT_TRUE(waitDelivered());
}

// A sender that keeps writing while the peer goes away: the connection
// ends and closes within bounds however the sends and the end interleave.
TEST_F(ResearchTcpIpInterfaceTest, SenderRacingAPeerCloseNeverStallsTheEnd)
{
    TraceCapture quiet;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            while (!stop) {
                conn->sendMessage(RunCommand());
            }
        });
        peer.close();
        const bool ended = waitDisconnected();
        stop = true;
        auto closing = std::async(std::launch::async, [this] { conn->close(); });
        const bool closed = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        sender.join();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(closed);
        connect();
    }
}

// Opened again the moment it reads as closed, while its ended reception
// thread is still finishing: the new connection comes up.
TEST_F(ResearchTcpIpInterfaceTest, ReopenedWhileTheEndedThreadFinishes)
{
    TraceCapture quiet;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        peer.close();
        ASSERT_TRUE(testsupport::waitFor([&] { return !conn->isOpen(); }));
        peer.acceptAsync();
        auto opening = std::async(std::launch::async, [this] { return conn->open(1, peer.endpoint()); });
        ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(opening.get());
        peer.waitAccepted();
    }
}

TEST_F(ResearchTcpIpInterfaceTest, HandlerCanCloseTheConnectionAndOpenTwiceIsHarmless)
{
    TraceCapture trace;
    EXPECT_TRUE(conn->open(1, peer.endpoint()));
    EXPECT_TRUE(trace.contains("Duplicate OPEN command: TCP/IP connection \"client\" is opened already."));
    peer.write(0x2209, "QQ");
    ASSERT_TRUE(waitDelivered());
    ASSERT_TRUE(waitDisconnected());
    EXPECT_FALSE(conn->isOpen());
    EXPECT_EQ(conn->getStateAsString(), "CONSTRUCTED");
}

// A connection that its owner let go lives on its reception thread; when
// the peer ends it, it is destroyed there, and that thread is joined by the
// reaper instead of being detached.
TEST(ResearchTcpIpInterfaceLifetime, ReleasedOnItsOwnReceptionThreadTheThreadIsJoined)
{
    ThreadReaper& reaper = ThreadReaper::instance();
    ASSERT_TRUE(reaper.waitIdle(std::chrono::seconds(30)));
    const UINT64 joinedBefore = reaper.getJoinedCount();
    Peer peer;
    peer.acceptAsync();
    std::weak_ptr<ResearchTcpIpInterface> watch;
    {
        auto conn = ResearchTcpIpInterface::create(nullptr, "released");
        conn->setMessageHandler([](const Error&, const UmboDataHeader*, isockstream&,
                                   ResearchTcpIpInterface::pointer, bool&) { return true; });
        ASSERT_TRUE(conn->open(1, peer.endpoint()));
        watch = conn;
    }
    peer.waitAccepted();
    EXPECT_FALSE(watch.expired()) << "the reception thread holds it";
    peer.close();
    ASSERT_TRUE(testsupport::waitFor([&] { return reaper.getJoinedCount() > joinedBefore; }));
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(reaper.waitIdle(std::chrono::seconds(30)));
}

// Closing waits for the connection's own threads and for nothing else.
TEST(ResearchTcpIpInterfaceLifetime, CloseWaitsOnlyForItsThreads)
{
    Peer peer;
    constexpr int kConnections = 10;
    std::vector<ResearchTcpIpInterface::pointer> conns;
    for (int i = 0; i < kConnections; ++i) {
        peer.acceptAsync();
        auto conn = ResearchTcpIpInterface::create(nullptr, "client" + std::to_string(i));
        conn->setMessageHandler([](const Error&, const UmboDataHeader*, isockstream&,
                                   ResearchTcpIpInterface::pointer, bool&) { return true; });
        ASSERT_TRUE(conn->open(1, peer.endpoint()));
        peer.waitAccepted();
        conns.push_back(conn);
    }
    // A close that waited for something besides its threads (a reply wait, a
    // poll period of a quarter second or more) would make every close take
    // that long; the fastest of them shows it even when a busy machine slows
    // most of them.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (auto& conn : conns) {
        const auto start = std::chrono::steady_clock::now();
        conn->close();
        fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
        EXPECT_FALSE(conn->isOpen());
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(250));
}

TEST(ResearchTcpIpInterfaceOpen, RefusedConnectFails)
{
    TraceCapture trace;
    tcp::endpoint closed;
    {
        boost::asio::io_context io;
        tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        closed = probe.local_endpoint();
    }
    auto conn = ResearchTcpIpInterface::create(nullptr, "client");
    conn->setMessageHandler([](const Error&, const UmboDataHeader*, isockstream&, ResearchTcpIpInterface::pointer,
                               bool&) { return true; });
    EXPECT_FALSE(conn->open(1, closed));
    EXPECT_EQ(conn->getLastError().code(), OKZ_ASIO_CONNECTION_REFUSED);
    EXPECT_TRUE(trace.contains("Cannot connect TCP/IP connection \"client\" to 127.0.0.1:"));
    EXPECT_FALSE(conn->isOpen());
}
