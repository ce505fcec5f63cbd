// The server on loopback, with a small command handler in place of the
// manager's, protocol clients and raw sockets for misbehaving peers.
#include "research/device/VardResearchAcceptor.hpp"

#include "research/runtime/ByteOrder.hpp"

#include "support/Hex.hpp"
#include "support/LoopbackClient.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::TraceCapture;
using tcp = boost::asio::ip::tcp;
using M = Manager;

namespace {

const boost::posix_time::time_duration kWait = boost::posix_time::seconds(5);

class TestMessage : public Serializable
{
public:
    TestMessage(UINT16 type, std::string body) : m_type(type), m_body(std::move(body)) {}
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    std::ostream& write(std::ostream& os) const override { return os << m_body; }
    UINT32 getSerializedSize() const override { return static_cast<UINT32>(m_body.size()); }
    DataType getDataType() const override { return static_cast<DataType>(m_type); }

private:
    UINT16 m_type;
    std::string m_body;
};

// Counts how often it is encoded.
class CountingMessage : public TestMessage
{
public:
    using TestMessage::TestMessage;
    std::ostream& write(std::ostream& os) const override
    {
        ++writes;
        return TestMessage::write(os);
    }
    mutable std::atomic<int> writes{0};
};

// A body that tells by itself whether it arrived whole: its number, then
// bytes that follow from the number, of a length that varies with it.
std::string numberedBody(UINT32 seq)
{
    std::string body(4 + 512 + (seq % 7) * 6000, '\0');
    UINT8* p = reinterpret_cast<UINT8*>(body.data());
    memwrite(p, seq);
    for (std::size_t i = 4; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + (seq + i) % 26);
    }
    return body;
}

std::string rawMessage(UINT16 type, const std::string& body, UINT32 announced)
{
    std::ostringstream os;
    UmboDataHeader(0, announced, 0, type).write(os);
    os << body;
    return os.str();
}

std::string bytes(const std::string& hexText)
{
    const auto b = fromHex(hexText);
    return std::string(b.begin(), b.end());
}

int threadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            n += e->d_name[0] != '.';
        }
        closedir(dir);
    }
    return n;
}

// A protocol client that records the data types it receives.
struct Client
{
    explicit Client(UINT16 port) : conn(ResearchTcpIpInterface::create(nullptr, "client"))
    {
        received = monitor.newEvent();
        conn->setMessageHandler([this](const Error&, const UmboDataHeader* h, isockstream&,
                                       ResearchTcpIpInterface::pointer, bool&) {
            ++count;
            lastType = h->getDataType();
            lastDevice = h->getDeviceID();
            monitor.signal(received);
            return false; // the body is skipped by its size
        });
        EXPECT_TRUE(conn->open(3, tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)));
    }
    ~Client() { conn->close(); }

    bool setFilter(const DataTypeFilter& filter)
    {
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter> reply;
        return conn->command(M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter>(filter),
                             reply, kWait);
    }
    bool run()
    {
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun> reply;
        return conn->command(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerRun>(), reply, kWait);
    }

    EventMonitor monitor;
    EventMonitor::Mask received = 0;
    std::atomic<int> count{0};
    std::atomic<UINT16> lastType{0};
    std::atomic<UINT8> lastDevice{255};
    ResearchTcpIpInterface::pointer conn;
};

// A protocol client that checks the sequence numbers at the start of the
// bodies it receives: from 0 without a gap, or, for a client that joins
// while data flows, rising and each body whole (see numberedBody()).
struct SequenceClient
{
    explicit SequenceClient(UINT16 port, bool joinsLate = false)
        : conn(ResearchTcpIpInterface::create(nullptr, "fast"))
    {
        conn->setMessageHandler([this, joinsLate](const Error&, const UmboDataHeader* h, isockstream& in,
                                                  ResearchTcpIpInterface::pointer, bool&) {
            std::string body(joinsLate ? h->getSizeOfThisMsg() : 4, '\0');
            in.read(body.data(), static_cast<std::streamsize>(body.size()));
            if (in.fail() || body.size() < 4) {
                return false;
            }
            const UINT8* p = reinterpret_cast<const UINT8*>(body.data());
            const UINT32 seq = memread<UINT32>(p);
            std::lock_guard<std::mutex> lock(mutex);
            if (joinsLate ? (count > 0 && seq <= last) : seq != count) {
                outOfOrder = true;
            }
            damaged = damaged || (joinsLate && body != numberedBody(seq));
            last = seq;
            ++count;
            changed.notify_all();
            return true; // the rest of the body is skipped by its size
        });
        EXPECT_TRUE(conn->open(3, tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)));
    }
    ~SequenceClient() { conn->close(); }

    bool setFilter(const DataTypeFilter& filter)
    {
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter> reply;
        return conn->command(M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter>(filter),
                             reply, kWait);
    }
    bool waitReceived(UINT32 n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    UINT32 received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

    std::mutex mutex;
    std::condition_variable changed;
    UINT32 count = 0;
    UINT32 last = 0;
    std::atomic<bool> outOfOrder{false};
    std::atomic<bool> damaged{false};
    ResearchTcpIpInterface::pointer conn;
};

class VardResearchAcceptorTest : public ::testing::Test
{
protected:
    void start(const VardResearchAcceptor::Options& options = VardResearchAcceptor::Options())
    {
        acceptor = std::make_unique<VardResearchAcceptor>(
            &bus,
            [this](UINT16 id, const UmboDataHeader* h, std::istream* in, M::ManagerReply** reply,
                   ResearchTcpIpInterface::pointer connection) {
                ++commands;
                if (beforeReply) {
                    beforeReply(connection);
                }
                if (id == CmdManagerRun) {
                    *reply = new M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun>();
                    return true;
                }
                if (id == CmdManagerSetFilter) {
                    M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter> cmd;
                    cmd.read(*in, *h);
                    if (in->fail()) {
                        *reply = new M::ErrorReply(id, "SetFilter", Error(OKZ_COMMAND_NOT_RECVD));
                        return false;
                    }
                    acceptor->setFilter(connection, cmd.getValue());
                    *reply = new M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter>();
                    return true;
                }
                *reply = new M::ErrorReply(id, "Unknown", Error(OKZ_COMMAND_UNKNOWN));
                return false;
            },
            0, options);
        ASSERT_TRUE(acceptor->openAcceptor(0));
        port = acceptor->getLocalPort();
    }

    void TearDown() override { acceptor.reset(); }

    // Waits until the table holds n connections.
    bool waitConnections(std::size_t n)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (acceptor->getConnectionCount() != n) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::unique_ptr<tcp::socket> rawClient(int receiveBuffer = 0)
    {
        auto s = std::make_unique<tcp::socket>(io);
        s->open(tcp::v4());
        if (receiveBuffer > 0) {
            s->set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
        }
        s->connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
        return s;
    }

    Serializer bus;
    std::atomic<int> commands{0};
    // Runs on the server's reception thread before each reply is made; set
    // before start().
    std::function<void(const ResearchTcpIpInterface::pointer&)> beforeReply;
    std::unique_ptr<VardResearchAcceptor> acceptor;
    UINT16 port = 0;
    boost::asio::io_context io;
};

} // namespace

TEST_F(VardResearchAcceptorTest, CommandsAreAnsweredAndStateChangesTracedWithThePeer)
{
    TraceCapture trace;
    start();
    {
        Client client(port);
        EXPECT_TRUE(client.run());
        // An unknown command gets the handler's error reply; the client reports failure.
        M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerGetConfig> reply;
        EXPECT_FALSE(
            client.conn->command(M::ManagerCmdReplyEmpty<M::ManagerCommand, CmdManagerGetConfig>(), reply, kWait));
        EXPECT_EQ(client.conn->getLastError().code(), OKZ_COMMAND_UNKNOWN);
        EXPECT_TRUE(client.conn->isOpen());
    }
    acceptor.reset(); // its threads trace no more
    EXPECT_TRUE(trace.contains("Note\tCommand CmdManagerRun (ID 0x0001) from 127.0.0.1"));
    EXPECT_TRUE(trace.contains("Connection request from 127.0.0.1"));
    EXPECT_TRUE(trace.contains("Command with id 0x0003 was not understood by Manager. Sending an error reply."));
}

TEST_F(VardResearchAcceptorTest, ClientsReceiveOnlyTheTypesOfTheirFilter)
{
    start();
    Client client(port);
    ASSERT_TRUE(waitConnections(1));
    bus.notifyMessageHandlers(TestMessage(0x2209, "before"), 7);
    ASSERT_TRUE(client.setFilter(DataTypeFilter::single(static_cast<DataType>(0x2209))));
    bus.notifyMessageHandlers(TestMessage(0x2227, "objects"), 7);
    bus.notifyMessageHandlers(TestMessage(0x2209, "scan"), 7);
    ASSERT_NE(client.monitor.wait(kWait, client.received), 0u);
    EXPECT_EQ(client.count.load(), 1);
    EXPECT_EQ(client.lastType.load(), 0x2209);
    // Sent with the connection's device identifier, not the publisher's.
    EXPECT_EQ(client.lastDevice.load(), 0);
}

TEST_F(VardResearchAcceptorTest, FilterForAnUnknownOrMissingConnectionIsAnError)
{
    TraceCapture trace;
    start();
    acceptor->setFilter(ResearchTcpIpInterface::pointer(), DataTypeFilter::single(static_cast<DataType>(0x2209)));
    EXPECT_TRUE(trace.contains("Error\tSetFilter command for no connection failed because the connection was not yet "
                               "fully registered."));
}

TEST_F(VardResearchAcceptorTest, StalledClientLosesDataWhileFiveOthersGetEverything)
{
    TraceCapture trace(TLWarning);
    VardResearchAcceptor::Options options;
    options.maxQueuedBytes = 512 * 1024;
    start(options);
    auto stalled = rawClient(4096);
    // Set-filter "all types", then never read again.
    boost::asio::write(*stalled,
                       boost::asio::buffer(rawMessage(DataTypeCommand, bytes("00 05 00 02 00 00 FF FF"), 8)));
    std::vector<std::unique_ptr<SequenceClient>> fast;
    for (int i = 0; i < 5; ++i) {
        fast.push_back(std::make_unique<SequenceClient>(port));
        ASSERT_TRUE(fast.back()->setFilter(DataTypeFilter::allTypes()));
    }
    ASSERT_TRUE(waitConnections(6));

    // More than the kernel's socket buffers and the queue hold for the stalled
    // one. The fast ones are kept at most two messages behind, so their queues
    // never fill: they must lose nothing.
    constexpr UINT32 kMessages = 48;
    std::string body(128 * 1024, 'x');
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (UINT32 seq = 0; seq < kMessages; ++seq) {
        for (auto& client : fast) {
            ASSERT_TRUE(client->waitReceived(seq >= 2 ? seq - 2 : 0)) << seq;
        }
        UINT8* p = reinterpret_cast<UINT8*>(body.data());
        memwrite(p, seq);
        const auto before = std::chrono::steady_clock::now();
        bus.notifyMessageHandlers(TestMessage(0x2209, body), 1);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
    }
    for (auto& client : fast) {
        ASSERT_TRUE(client->waitReceived(kMessages));
        EXPECT_EQ(client->received(), kMessages);
        EXPECT_FALSE(client->outOfOrder.load());
    }
    // Publishing only queues: a full socket never holds it up.
    EXPECT_LT(slowest, std::chrono::milliseconds(500));
    EXPECT_GT(acceptor->getDroppedMessageCount(), 0u);

    // Once the stalled one goes, its connection is removed; the others stay.
    stalled.reset();
    EXPECT_TRUE(waitConnections(5));
    fast.clear();
    acceptor.reset(); // its threads trace no more
    EXPECT_TRUE(trace.contains("Warning\tConnection TCP/IP connection \"127.0.0.1\" cannot keep up with the data: 1 "
                               "messages dropped for slow clients so far"));
}

// Peers that vanish part-way through a message, in either direction.
TEST_F(VardResearchAcceptorTest, PeerVanishingMidMessageIsRemovedAndOthersAreServed)
{
    struct Case
    {
        const char* what;
        std::string sent;
        bool receiving; // sets a filter and leaves while a large message comes
    };
    const std::string header = rawMessage(DataTypeCommand, "", 1000);
    const Case cases[] = {
        {"inside the header", header.substr(0, 10), false},
        {"inside a command body", header + std::string(10, 'a'), false},
        {"while a message is sent to it", "", true},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = rawClient(4096);
        boost::asio::write(*peer, boost::asio::buffer(c.sent));
        if (c.receiving) {
            boost::asio::write(*peer,
                               boost::asio::buffer(rawMessage(DataTypeCommand, bytes("00 05 00 02 00 00 FF FF"), 8)));
            // The set-filter reply.
            std::string reply(26, '\0');
            boost::asio::read(*peer, boost::asio::buffer(reply.data(), reply.size()));
            bus.notifyMessageHandlers(TestMessage(0x2209, std::string(1024 * 1024, 'y')), 1);
            std::string part(100, '\0');
            boost::asio::read(*peer, boost::asio::buffer(part.data(), part.size()));
        } else {
            ASSERT_TRUE(waitConnections(1));
        }
        peer.reset(); // unread data makes this a reset
        EXPECT_TRUE(waitConnections(0));
        // The publisher is not held up by the gone peer, and others are served.
        bus.notifyMessageHandlers(TestMessage(0x2209, "after"), 1);
        Client next(port);
        EXPECT_TRUE(next.run());
    }
}

TEST_F(VardResearchAcceptorTest, StalledOrVanishingPeersBlockNobodyAndAreRemoved)
{
    TraceCapture trace;
    start();
    // Announces a 1000-byte command and sends 10 bytes of it.
    auto stalled = rawClient();
    boost::asio::write(*stalled, boost::asio::buffer(rawMessage(DataTypeCommand, std::string(10, 'a'), 1000)));
    // Announces a 4 GB body.
    auto huge = rawClient();
    boost::asio::write(*huge, boost::asio::buffer(rawMessage(DataTypeCommand, "ab", 0xFFFFFFFFu)));

    {
        Client client(port);
        EXPECT_TRUE(client.run());
        EXPECT_TRUE(client.run());
    }
    // The huge one is closed and removed; the stalled one goes once it leaves.
    char c;
    boost::system::error_code ec;
    boost::asio::read(*huge, boost::asio::buffer(&c, 1), ec);
    EXPECT_TRUE(ec);
    stalled->close();
    EXPECT_TRUE(waitConnections(0));
    acceptor.reset(); // its threads trace no more
    EXPECT_TRUE(trace.contains("more than the limit of 268435456; closing the connection"));
}

TEST_F(VardResearchAcceptorTest, CommandZeroDropsTheConnectionWithoutReply)
{
    start();
    auto raw = rawClient();
    ASSERT_TRUE(waitConnections(1));
    boost::asio::write(*raw, boost::asio::buffer(rawMessage(DataTypeCommand, bytes("00 00"), 2)));
    char c;
    boost::system::error_code ec;
    const std::size_t n = boost::asio::read(*raw, boost::asio::buffer(&c, 1), ec);
    EXPECT_EQ(n, 0u); // closed, nothing sent
    EXPECT_TRUE(waitConnections(0));
    EXPECT_EQ(commands.load(), 0);
}

TEST_F(VardResearchAcceptorTest, ListensOnLoopbackAndRefusesPeersOutsideTheAllowList)
{
    TraceCapture trace;
    VardResearchAcceptor::Options options;
    options.allowedPeers.insert(boost::asio::ip::make_address("127.0.0.2"));
    start(options);
    auto raw = rawClient();
    char c;
    boost::system::error_code ec;
    EXPECT_EQ(boost::asio::read(*raw, boost::asio::buffer(&c, 1), ec), 0u);
    EXPECT_EQ(acceptor->getConnectionCount(), 0u);
    acceptor.reset(); // its threads trace no more
    EXPECT_TRUE(trace.contains("Warning\tRefused connection request from 127.0.0.1: peer is not allowed"));
}

TEST_F(VardResearchAcceptorTest, NoThreadIsLeftBehind)
{
    const int before = threadCount();
    start();
    {
        Client a(port);
        Client b(port);
        EXPECT_TRUE(a.run());
        EXPECT_TRUE(b.run());
    }
    auto raw = rawClient();
    ASSERT_TRUE(waitConnections(1));
    acceptor.reset();
    raw.reset();
    EXPECT_EQ(threadCount(), before);
}

// A client's disconnect command that meets the server's shutdown: the
// connection leaves the table while the server closes every connection, and
// must still be closed with the others, its threads joined before the server
// is gone.
TEST_F(VardResearchAcceptorTest, ADisconnectDuringTheShutdownLeavesNoThreadBehind)
{
    const int before = threadCount();
    for (int round = 0; round < 200; ++round) {
        start();
        auto raw = rawClient();
        ASSERT_TRUE(waitConnections(1));
        boost::asio::write(*raw, boost::asio::buffer(rawMessage(DataTypeCommand, bytes("00 00"), 2)));
        // The shutdown starts at a different point of the command's handling
        // in each round.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10 * (round % 40));
        while (std::chrono::steady_clock::now() < until) {
        }
        acceptor.reset();
        raw.reset();
    }
    EXPECT_EQ(threadCount(), before);
}

// Commands that end their connection: the error reply arrives first, and the
// close does not wait for a body that is not wanted.
TEST_F(VardResearchAcceptorTest, RefusedCommandsAreAnsweredThenClosedAtOnce)
{
    struct Case
    {
        const char* what;
        std::string sent;
    };
    const std::string notReceived = bytes("FF FF") + "OKZ_COMMAND_NOT_RECVD\n";
    const Case cases[] = {
        {"one byte", rawMessage(DataTypeCommand, "x", 1)},
        {"no byte", rawMessage(DataTypeCommand, "", 0)},
        // 100 MiB announced for a command that takes up to 64 MiB; only the
        // identifier follows.
        {"above the limit of its identifier", rawMessage(DataTypeCommand, bytes("00 06"), 100u << 20)},
        // A command without payload announcing 1 MiB.
        {"payload for a command without one", rawMessage(DataTypeCommand, bytes("00 01"), 1u << 20)},
        {"unknown identifier with a large body", rawMessage(DataTypeCommand, bytes("12 34"), 10u << 20)},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LoopbackClient peer(port);
        peer.send(testsupport::Bytes(c.sent.begin(), c.sent.end()));
        const auto began = std::chrono::steady_clock::now();
        const testsupport::Bytes reply = peer.read(24 + notReceived.size(), std::chrono::seconds(3));
        ASSERT_EQ(reply.size(), 24 + notReceived.size());
        EXPECT_EQ(std::string(reply.begin() + 24, reply.end()), notReceived);
        EXPECT_TRUE(peer.waitClosed(std::chrono::seconds(3)));
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        EXPECT_TRUE(waitConnections(0));
    }
    EXPECT_EQ(commands.load(), 0);
    // Released once the writer is back from the last send.
    EXPECT_TRUE(testsupport::waitFor([&] { return acceptor->getBufferedBytes() == 0; }));
}

// A reply is reported as sent only once it has gone out. Here the server
// connection's send lock is held by another thread while the writer tries
// the reply: the send fails, and so does the error reply that answers it.
TEST_F(VardResearchAcceptorTest, AReplyThatNeverGoesOutIsReportedAsNotSent)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::atomic<bool> holdNext{true};
    std::thread holder;
    beforeReply = [&](const ResearchTcpIpInterface::pointer& connection) {
        if (!holdNext.exchange(false)) {
            return;
        }
        holder = std::thread([&, connection] {
            std::lock_guard<Interface::Mutex> hold(connection->getMutex());
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; });
    };
    TraceCapture trace;
    start();
    testsupport::LoopbackClient peer(port);
    const std::string runText = rawMessage(DataTypeCommand, bytes("00 01"), 2);
    const testsupport::Bytes run(runText.begin(), runText.end());
    peer.send(run);
    const bool reported = testsupport::waitFor(
        [&] { return trace.contains("Could not send an error reply OKZ_COMMAND_TIME_OUT"); }, std::chrono::seconds(20));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    if (holder.joinable()) {
        holder.join();
    }
    EXPECT_TRUE(reported) << trace.text();
    EXPECT_TRUE(trace.contains("Error\tError on sending the reply for command 0x0001")) << trace.text();
    EXPECT_FALSE(trace.contains("Finished sending the reply for command 0x0001")) << trace.text();

    // The connection goes on: the next reply goes out and is reported so.
    peer.send(run);
    const testsupport::Bytes reply = peer.read(26, std::chrono::seconds(10));
    ASSERT_EQ(reply.size(), 26u);
    EXPECT_EQ(std::string(reply.begin() + 24, reply.end()), bytes("00 01"));
    EXPECT_TRUE(testsupport::waitFor([&] { return trace.contains("Finished sending the reply for command 0x0001"); }))
        << trace.text();
}

TEST_F(VardResearchAcceptorTest, CommandBodyBeyondTheMemoryBudgetIsRefusedAndTheConnectionGoesOn)
{
    TraceCapture trace(TLWarning);
    VardResearchAcceptor::Options options;
    options.maxBufferedBytes = 256 * 1024;
    start(options);
    Client client(port);
    ASSERT_TRUE(waitConnections(1));
    // A set-filter command of 1 MiB: within its own limit, not within the budget.
    const std::string big = rawMessage(DataTypeCommand, bytes("00 05") + std::string(1u << 20, '\0'), (1u << 20) + 2);
    auto raw = rawClient();
    ASSERT_TRUE(waitConnections(2));
    boost::asio::write(*raw, boost::asio::buffer(big));
    std::string reply(24 + 24, '\0');
    boost::asio::read(*raw, boost::asio::buffer(reply.data(), reply.size()));
    EXPECT_EQ(reply.substr(24), bytes("FF FF") + "OKZ_COMMAND_NOT_RECVD\n");
    // The body was skipped by its size: the next command on it is read.
    boost::asio::write(*raw, boost::asio::buffer(rawMessage(DataTypeCommand, bytes("00 01"), 2)));
    std::string run(26, '\0');
    boost::asio::read(*raw, boost::asio::buffer(run.data(), run.size()));
    EXPECT_EQ(run.substr(24), bytes("00 01"));
    EXPECT_TRUE(client.run());
    // Released once the writer is back from the last send.
    EXPECT_TRUE(testsupport::waitFor([&] { return acceptor->getBufferedBytes() == 0; }));
    raw.reset();
    acceptor.reset(); // its threads trace no more
    EXPECT_TRUE(trace.contains("Warning\tCommand 0x0005 of 1048578 bytes from 127.0.0.1 refused: the server's memory "
                               "budget of 262144 bytes is used up"));
}

// Clients that never read: together they hold no more than the budget, and
// each is disconnected once its queue has stayed full for the time allowed.
TEST_F(VardResearchAcceptorTest, ClientsThatNeverReadShareOneBudgetAndAreDisconnected)
{
    TraceCapture trace(TLWarning);
    VardResearchAcceptor::Options options;
    options.maxQueuedBytes = 1u << 20;
    options.maxBufferedBytes = (3u << 20) / 2;
    options.maxQueueFullTime = std::chrono::milliseconds(300);
    start(options);
    std::vector<std::unique_ptr<tcp::socket>> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(rawClient(4096));
        boost::asio::write(*stalled.back(),
                           boost::asio::buffer(rawMessage(DataTypeCommand, bytes("00 05 00 02 00 00 FF FF"), 8)));
    }
    SequenceClient fast(port);
    ASSERT_TRUE(fast.setFilter(DataTypeFilter::allTypes()));
    ASSERT_TRUE(waitConnections(4));
    const std::string body(64 * 1024, 'z');
    std::size_t mostHeld = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    UINT32 seq = 0;
    while (acceptor->getConnectionCount() > 1 && std::chrono::steady_clock::now() < until) {
        std::string numbered = body;
        UINT8* p = reinterpret_cast<UINT8*>(numbered.data());
        memwrite(p, seq++);
        bus.notifyMessageHandlers(TestMessage(0x2209, numbered), 1);
        mostHeld = std::max(mostHeld, acceptor->getBufferedBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a data rate, not an ordering
    }
    EXPECT_EQ(acceptor->getConnectionCount(), 1u) << "the stalled ones are gone, the reading one stays";
    EXPECT_LE(mostHeld, options.maxBufferedBytes);
    EXPECT_TRUE(fast.conn->isOpen());
    EXPECT_TRUE(testsupport::waitFor([&] { return acceptor->getBufferedBytes() == 0; }));
    stalled.clear();
    acceptor.reset(); // its threads trace no more
    EXPECT_TRUE(trace.contains("Warning\tConnection TCP/IP connection \"127.0.0.1\" took no data for 300 ms while its "
                               "queue was full; disconnecting it"));
}

TEST_F(VardResearchAcceptorTest, RequestsAboveTheConnectionLimitAreClosedAtOnce)
{
    TraceCapture trace(TLNote);
    VardResearchAcceptor::Options options;
    options.maxConnections = 2;
    start(options);
    auto a = std::make_unique<Client>(port);
    Client b(port);
    ASSERT_TRUE(waitConnections(2));
    for (int i = 0; i < 3; ++i) {
        testsupport::LoopbackClient refused(port);
        EXPECT_TRUE(refused.waitClosed(std::chrono::seconds(2)));
    }
    EXPECT_EQ(acceptor->getRefusedConnectionCount(), 3u);
    EXPECT_TRUE(b.run());
    // Room again once one leaves.
    a.reset();
    ASSERT_TRUE(waitConnections(1));
    Client c(port);
    EXPECT_TRUE(c.run());
    acceptor.reset(); // its threads trace no more
    EXPECT_EQ(trace.text().find("the limit of 2 connections is reached"),
              trace.text().rfind("the limit of 2 connections is reached"))
        << "one line per burst";
    EXPECT_TRUE(trace.contains("Warning\tRefused connection request from 127.0.0.1: the limit of 2 connections is "
                               "reached"));
    EXPECT_TRUE(trace.contains("Note\t3 connection requests were refused at the limit of 2 connections"));
}

TEST_F(VardResearchAcceptorTest, ServerConnectionsUseBuffersOfTheirOwnSize)
{
    TraceCapture trace;
    VardResearchAcceptor::Options options;
    options.receiveBufferSize = 4096;
    options.sendBufferSize = 8192;
    start(options);
    Client client(port);
    EXPECT_TRUE(client.run());
    EXPECT_TRUE(trace.contains("Input buffer of TCP/IP connection \"127.0.0.1\" has 4096 bytes"));
    EXPECT_TRUE(trace.contains("Output buffer of TCP/IP connection \"127.0.0.1\" has 8192 bytes"));
}

// One publication is encoded once; every client whose filter passes it gets
// the same bytes (header as the connection writes it, then the body), also
// clients of one and the same filter, and the bus sees one handler that
// wants what any client wants.
TEST_F(VardResearchAcceptorTest, PublishedMessageIsEncodedOnceAndEveryClientGetsItsBytes)
{
    struct Peer
    {
        const char* what;
        std::string filter; // the set-filter command's body
        bool wantsScans;
        std::unique_ptr<tcp::socket> socket;
    };
    Peer peers[] = {
        {"scans", bytes("00 05 00 02 22 09 22 09"), true, nullptr},
        {"scans as well", bytes("00 05 00 02 22 09 22 09"), true, nullptr},
        {"two ranges, objects among them", bytes("00 05 00 04 10 00 10 FF 22 20 22 30"), false, nullptr},
        {"objects", bytes("00 05 00 02 22 27 22 27"), false, nullptr},
    };
    start();
    for (Peer& peer : peers) {
        peer.socket = rawClient();
        boost::asio::write(*peer.socket, boost::asio::buffer(rawMessage(DataTypeCommand, peer.filter,
                                                                        static_cast<UINT32>(peer.filter.size()))));
        std::string reply(26, '\0');
        boost::asio::read(*peer.socket, boost::asio::buffer(reply.data(), reply.size()));
        ASSERT_EQ(reply.substr(24), bytes("00 05")) << peer.what;
    }
    ASSERT_TRUE(waitConnections(4));
    EXPECT_EQ(bus.getNumberOfHandlers(), 1u);
    for (const auto& [type, wanted] : std::vector<std::pair<UINT16, bool>>{
             {0x2209, true}, {0x2227, true}, {0x1050, true}, {0x2211, false}, {0x2300, false}}) {
        EXPECT_EQ(bus.isAnybodyInterestedInDataType(static_cast<DataType>(type)), wanted) << hex(type, 4, true);
    }

    // Larger than the kernel takes at once, so the body goes out in parts.
    std::string body(3u << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 131 + i / 4099);
    }
    const CountingMessage scan(0x2209, body);
    bus.notifyMessageHandlers(scan, 1);
    bus.notifyMessageHandlers(TestMessage(0x2227, "objects"), 1);
    EXPECT_EQ(scan.writes.load(), 1);

    std::ostringstream header;
    UmboDataHeader(2, static_cast<UINT32>(body.size()), 0, 0x2209).write(header);
    for (Peer& peer : peers) {
        SCOPED_TRACE(peer.what);
        if (peer.wantsScans) {
            std::string wire(24 + body.size(), '\0');
            boost::asio::read(*peer.socket, boost::asio::buffer(wire.data(), wire.size()));
            // All but the time stamp, which is the sending time.
            EXPECT_EQ(wire.substr(0, 16), header.str().substr(0, 16));
            EXPECT_TRUE(wire.compare(24, std::string::npos, body) == 0);
        } else {
            std::string wire(24 + 7, '\0');
            boost::asio::read(*peer.socket, boost::asio::buffer(wire.data(), wire.size()));
            EXPECT_EQ(wire.substr(24), "objects");
        }
    }

    for (Peer& peer : peers) {
        peer.socket.reset();
    }
    // Taken off the bus once the last one is removed.
    ASSERT_TRUE(testsupport::waitFor([&] { return bus.getNumberOfHandlers() == 0; }));
    EXPECT_FALSE(bus.isAnybodyInterestedInDataType(static_cast<DataType>(0x2209)));
}

// Clients come and go while a publisher keeps sending: each gets whole
// messages in order, the bus's handler follows the clients, and nothing of
// the budget is left held.
TEST_F(VardResearchAcceptorTest, ClientsJoiningAndLeavingWhileMessagesArePublishedGetWholeMessagesInOrder)
{
    TraceCapture quiet;
    start();
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        for (UINT32 seq = 0; !stop; ++seq) {
            bus.notifyMessageHandlers(TestMessage(0x2209, numberedBody(seq)), 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // a data rate, not an ordering
        }
    });
    std::vector<std::thread> visitors;
    std::atomic<int> served{0};
    for (int v = 0; v < 3; ++v) {
        visitors.emplace_back([&, v] {
            for (int round = 0; round < 6; ++round) {
                SequenceClient client(port, true);
                const bool filtered = client.setFilter((v + round) % 2 == 0
                                                           ? DataTypeFilter::allTypes()
                                                           : DataTypeFilter::single(static_cast<DataType>(0x2209)));
                const bool received = filtered && client.waitReceived(3);
                EXPECT_TRUE(received);
                EXPECT_FALSE(client.damaged.load());
                EXPECT_FALSE(client.outOfOrder.load());
                served += received && !client.damaged && !client.outOfOrder;
            }
        });
    }
    for (std::thread& t : visitors) {
        t.join();
    }
    stop = true;
    publisher.join();
    EXPECT_EQ(served.load(), 18);
    EXPECT_TRUE(waitConnections(0));
    EXPECT_TRUE(testsupport::waitFor([&] { return bus.getNumberOfHandlers() == 0; }));
    EXPECT_TRUE(testsupport::waitFor([&] { return acceptor->getBufferedBytes() == 0; }));
}
