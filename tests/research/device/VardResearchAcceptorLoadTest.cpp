// The command server under load on loopback: many clients at once, storms of
// short connections, a process without file descriptors left, and clients
// that never read. Every loop is bounded in count and time.
#include "research/device/VardResearchAcceptor.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ParamTime.hpp"

#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

using namespace vard::research;
using testsupport::TraceCapture;
using LoadClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLoadReplySize = 24 + 2; // header and the Run reply
// The time bounds tell a server that serves too late from one that is slow
// because the machine is busy: they hold medians, not the slowest client, and
// sit well above what a loaded two-core machine under the address checker
// takes. The measured figures are printed and recorded as test properties;
// the server's speed is the benchmarks' business. The thread checker slows
// every synchronisation and memory access by a factor that depends on the
// machine's load, so its build checks what the server does and only reports
// how fast.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCheckSpeed = false;
#else
constexpr bool kCheckSpeed = true;
#endif
// A reply that has not come after this long is lost, not late.
constexpr auto kLoadLostReply = std::chrono::seconds(10);

// Checks that a measured speed stays below its bound, or reports it.
#define EXPECT_SPEED_LT(measured, bound)                                                            \
    do {                                                                                            \
        if (kCheckSpeed) {                                                                          \
            EXPECT_LT(measured, bound);                                                             \
        } else {                                                                                    \
            std::cout << "Not checked under ThreadSanitizer: " #measured " < " #bound << std::endl; \
        }                                                                                           \
    } while (false)

std::string loadCommand(UINT16 id)
{
    std::ostringstream os;
    UmboDataHeader(0, 2, 0, DataTypeCommand).write(os);
    write(os, id);
    return os.str();
}

std::string loadMessage(UINT16 type, const std::string& body)
{
    std::ostringstream os;
    UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, type).write(os);
    os << body;
    return os.str();
}

class LoadMessage : public Serializable
{
public:
    explicit LoadMessage(std::string body) : m_body(std::move(body)) {}
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    std::ostream& write(std::ostream& os) const override { return os << m_body; }
    UINT32 getSerializedSize() const override { return static_cast<UINT32>(m_body.size()); }
    DataType getDataType() const override { return static_cast<DataType>(0x2209); }

private:
    std::string m_body;
};

// A server answering Run and SetFilter, as the manager's service would.
std::unique_ptr<VardResearchAcceptor> loadServer(Serializer& bus, const VardResearchAcceptor::Options& options)
{
    using M = Manager;
    auto self = std::make_shared<VardResearchAcceptor*>(nullptr);
    auto server = std::make_unique<VardResearchAcceptor>(
        &bus,
        [self](UINT16 id, const UmboDataHeader* header, std::istream* in, M::ManagerReply** reply,
               ResearchTcpIpInterface::pointer connection) {
            if (id == CmdManagerRun) {
                *reply = new M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerRun>();
                return true;
            }
            if (id == CmdManagerSetFilter) {
                M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter> command;
                command.read(*in, *header);
                (*self)->setFilter(connection, command.getValue());
                *reply = new M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter>();
                return true;
            }
            return false;
        },
        0, options);
    *self = server.get();
    return server->openAcceptor(0) ? std::move(server) : nullptr;
}

int connectNonBlocking(UINT16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients that each connect, send one Run and wait for its reply, all driven
// from one thread with poll.
class LoadSwarm
{
public:
    struct Peer
    {
        int fd = -1;
        bool sent = false;
        std::size_t received = 0;
        LoadClock::time_point began;
        std::chrono::microseconds latency{-1};
    };

    LoadSwarm(UINT16 port, std::size_t count)
    {
        const std::string command = loadCommand(CmdManagerRun);
        for (std::size_t i = 0; i < count; ++i) {
            Peer peer;
            peer.began = LoadClock::now();
            peer.fd = connectNonBlocking(port);
            m_peers.push_back(peer);
        }
        m_command = command;
    }
    ~LoadSwarm() { closeAll(); }

    // Drives the peers until each has its reply, the bound passes, or (with
    // a `quiet` span) nothing happened on any of them for that long; returns
    // how many have their reply.
    std::size_t run(std::chrono::milliseconds bound, std::chrono::milliseconds quiet = {})
    {
        const auto end = LoadClock::now() + bound;
        auto lastProgress = LoadClock::now();
        std::size_t done = 0;
        while (LoadClock::now() < end) {
            if (quiet.count() > 0 && LoadClock::now() - lastProgress > quiet) {
                break;
            }
            std::vector<pollfd> fds;
            std::vector<Peer*> who;
            done = 0;
            for (Peer& peer : m_peers) {
                if (peer.latency.count() >= 0) {
                    ++done;
                } else if (peer.fd >= 0) {
                    fds.push_back({peer.fd, static_cast<short>(peer.sent ? POLLIN : POLLOUT), 0});
                    who.push_back(&peer);
                }
            }
            if (fds.empty()) {
                break;
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            lastProgress = LoadClock::now();
            for (std::size_t i = 0; i < fds.size(); ++i) {
                Peer& peer = *who[i];
                if (fds[i].revents == 0) {
                    continue;
                }
                if (!peer.sent) {
                    int error = 0;
                    socklen_t length = sizeof(error);
                    ::getsockopt(peer.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error == 0 && ::send(peer.fd, m_command.data(), m_command.size(), MSG_NOSIGNAL) ==
                                          static_cast<ssize_t>(m_command.size())) {
                        peer.sent = true;
                    } else {
                        ::close(peer.fd);
                        peer.fd = -1;
                    }
                    continue;
                }
                char buffer[256];
                const ssize_t n = ::recv(peer.fd, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    ::close(peer.fd);
                    peer.fd = -1;
                    continue;
                }
                peer.received += static_cast<std::size_t>(n);
                if (peer.received >= kLoadReplySize) {
                    peer.latency =
                        std::chrono::duration_cast<std::chrono::microseconds>(LoadClock::now() - peer.began);
                }
            }
        }
        return done;
    }

    void closeAll()
    {
        for (Peer& peer : m_peers) {
            if (peer.fd >= 0) {
                ::close(peer.fd);
                peer.fd = -1;
            }
        }
    }

    std::vector<std::chrono::microseconds> latencies() const
    {
        std::vector<std::chrono::microseconds> out;
        for (const Peer& peer : m_peers) {
            if (peer.latency.count() >= 0) {
                out.push_back(peer.latency);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::size_t size() const { return m_peers.size(); }

private:
    std::vector<Peer> m_peers;
    std::string m_command;
};

// One client that sends Run and waits for the reply, blocking with a bound.
class LoadPinger
{
public:
    explicit LoadPinger(UINT16 port) : m_fd(connectNonBlocking(port))
    {
        pollfd fd{m_fd, POLLOUT, 0};
        ::poll(&fd, 1, 2000);
    }
    ~LoadPinger()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    LoadPinger(const LoadPinger&) = delete;
    LoadPinger& operator=(const LoadPinger&) = delete;

    // The round trip, or a negative duration when the reply did not come
    // within the bound.
    std::chrono::microseconds roundTrip(std::chrono::milliseconds bound = std::chrono::seconds(2))
    {
        const auto began = LoadClock::now();
        const std::string command = loadCommand(CmdManagerRun);
        if (m_fd < 0 || ::send(m_fd, command.data(), command.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(command.size())) {
            return std::chrono::microseconds(-1);
        }
        std::size_t received = 0;
        while (received < kLoadReplySize) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(began + bound - LoadClock::now());
            pollfd fd{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return std::chrono::microseconds(-1);
            }
            char buffer[64];
            const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof(buffer), kLoadReplySize - received), 0);
            if (n <= 0) {
                return std::chrono::microseconds(-1);
            }
            received += static_cast<std::size_t>(n);
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(LoadClock::now() - began);
    }

private:
    int m_fd;
};

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// CPU time of a process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0;
    unsigned long stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoul(field);
        } else if (i == 15) {
            stime = std::stoul(field);
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace

TEST(VardResearchAcceptorLoadTest, TwoHundredClientsAtOnceAllGetTheirFirstReplyWithinTwoSeconds)
{
    TraceCapture quiet(TLWarning);
    Serializer bus;
    auto server = loadServer(bus, VardResearchAcceptor::Options());
    ASSERT_TRUE(server);
    LoadSwarm swarm(server->getLocalPort(), 200);
    // Every client is served: the bound only counts when some never are.
    EXPECT_EQ(swarm.run(std::chrono::seconds(60)), swarm.size());
    const auto latencies = swarm.latencies();
    ASSERT_FALSE(latencies.empty());
    const auto median = latencies[latencies.size() / 2];
    const auto slowest = latencies.back();
    std::cout << "First reply of 200 simultaneous clients: median " << median.count() / 1000.0 << " ms, slowest "
              << slowest.count() / 1000.0 << " ms" << std::endl;
    ::testing::Test::RecordProperty("first_reply_median_us", static_cast<int>(median.count()));
    ::testing::Test::RecordProperty("first_reply_slowest_us", static_cast<int>(slowest.count()));
    // A server that took the clients one by one, waiting on each, would leave
    // half of them waiting for seconds; a busy machine delays them all a bit.
    EXPECT_SPEED_LT(median, std::chrono::seconds(5));
    swarm.closeAll();
    EXPECT_TRUE(server->getConnectionCount() <= 200);
}

TEST(VardResearchAcceptorLoadTest, StormOfShortConnectionsLeavesANormalClientServed)
{
    TraceCapture quiet(TLWarning);
    Serializer bus;
    auto server = loadServer(bus, VardResearchAcceptor::Options());
    ASSERT_TRUE(server);
    const UINT16 port = server->getLocalPort();
    LoadPinger normal(port);
    ASSERT_GE(normal.roundTrip(kLoadLostReply).count(), 0);

    std::atomic<bool> stormDone{false};
    std::atomic<int> stormServed{0};
    std::thread storm([&] {
        // 300 connections in waves of 30: each sends Run and leaves, half of
        // them without waiting for the reply.
        for (int wave = 0; wave < 10; ++wave) {
            LoadSwarm swarm(port, 30);
            if (wave % 2 == 0) {
                stormServed += static_cast<int>(swarm.run(std::chrono::seconds(60)));
            }
        }
        stormDone = true;
    });
    std::vector<std::chrono::microseconds> trips;
    bool lost = false;
    const auto until = LoadClock::now() + std::chrono::seconds(120);
    while ((!stormDone || trips.size() < 20) && LoadClock::now() < until) {
        const auto trip = normal.roundTrip(kLoadLostReply);
        if (trip.count() < 0) {
            lost = true;
            break;
        }
        trips.push_back(trip);
    }
    storm.join();
    ASSERT_FALSE(lost);
    ASSERT_FALSE(trips.empty());
    std::sort(trips.begin(), trips.end());
    const auto median = trips[trips.size() / 2];
    std::cout << "Round trip of a normal client during a storm of 300 short connections: median "
              << median.count() / 1000.0 << " ms, slowest " << trips.back().count() / 1000.0 << " ms over "
              << trips.size() << " round trips" << std::endl;
    ::testing::Test::RecordProperty("storm_round_trip_median_us", static_cast<int>(median.count()));
    EXPECT_EQ(stormServed.load(), 150);
    // Served between the storm's connections, not behind them: a normal
    // client queued behind a wave of 30 would wait for the whole wave.
    EXPECT_SPEED_LT(median, std::chrono::milliseconds(250));
}

TEST(VardResearchAcceptorLoadTest, ClientsThatNeverReadHoldNoMoreThanTheBudget)
{
    TraceCapture quiet(TLError);
    Serializer bus;
    VardResearchAcceptor::Options options;
    auto server = loadServer(bus, options);
    ASSERT_TRUE(server);
    const UINT16 port = server->getLocalPort();
    const long before = residentKiB();
    std::vector<int> stalled;
    const std::string filter = loadMessage(DataTypeCommand, std::string("\x00\x05\x00\x02\x00\x00\xFF\xFF", 8));
    for (int i = 0; i < 20; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::send(fd, filter.data(), filter.size(), MSG_NOSIGNAL), static_cast<ssize_t>(filter.size()));
        // The filter's reply, the last thing it ever reads.
        const timeval bound{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        char reply[kLoadReplySize];
        ASSERT_EQ(::recv(fd, reply, sizeof(reply), MSG_WAITALL), static_cast<ssize_t>(sizeof(reply)));
        stalled.push_back(fd);
    }
    // 400 MB offered to them in all: 20 MB each, more than a queue holds.
    const std::string body(200 * 1024, 's');
    std::size_t mostHeld = 0;
    for (int i = 0; i < 100; ++i) {
        bus.notifyMessageHandlers(LoadMessage(body), 1);
        mostHeld = std::max(mostHeld, server->getBufferedBytes());
    }
    const long with = residentKiB();
    for (const int fd : stalled) {
        ::close(fd);
    }
    testsupport::waitFor([&] { return server->getConnectionCount() == 0 && server->getBufferedBytes() == 0; });
    const long after = residentKiB();
    std::cout << "Resident memory with 20 clients that never read: before " << before / 1024 << " MiB, with them "
              << with / 1024 << " MiB, after they left " << after / 1024 << " MiB; server held at most "
              << mostHeld / (1024 * 1024) << " MiB" << std::endl;
    EXPECT_LE(mostHeld, options.maxBufferedBytes);
    EXPECT_EQ(server->getConnectionCount(), 0u);
    EXPECT_EQ(server->getBufferedBytes(), 0u);
}

// Run by the test below in a process of its own, limited to 256 file
// descriptors: serves on loopback until told to stop on standard input, then
// reports how often it traced the shortage.
TEST(VardResearchAcceptorFdLimitChild, DISABLED_Serve)
{
    rlimit limit{256, 256};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    TraceCapture trace(TLNote);
    Serializer bus;
    auto server = loadServer(bus, VardResearchAcceptor::Options());
    ASSERT_TRUE(server);
    // The undefined-behaviour checker probes memory through a pipe when it
    // meets a type for the first time, which fails while no descriptor is
    // free: the types met while serving and failing are met once before.
    {
        LoadPinger warmUp(server->getLocalPort());
        ASSERT_GE(warmUp.roundTrip().count(), 0);
    }
    // Time parameters were also met first while accepting failed (a run
    // ended on the check's false report there): one read of each kind here.
    {
        float seconds = 0.1f;
        const ParamTime plain(seconds, 0.0f, 1.0f);
        boost::posix_time::time_duration duration = boost::posix_time::milliseconds(100);
        const ParamTimeDuration named("WarmUp", duration, "", "");
        const ParamTime& asTime = named;
        EXPECT_FALSE(static_cast<boost::posix_time::time_duration>(plain).is_special());
        EXPECT_FALSE(static_cast<boost::posix_time::time_duration>(asTime).is_special());
    }
    for (const int code : {EMFILE, ENFILE}) {
        const boost::system::error_code ec(code, boost::asio::error::get_system_category());
        EXPECT_FALSE(Error(ec).shortDesc().empty());
    }
    for (const auto misc : {boost::asio::error::eof}) {
        const boost::system::error_code ec = misc;
        EXPECT_FALSE(Error(ec).shortDesc().empty());
    }
    std::cout << "\nSERVER-PORT " << server->getLocalPort() << std::endl;
    std::string line;
    std::getline(std::cin, line);
    server.reset();
    int shortage = 0;
    int again = 0;
    for (const std::string& l : trace.lines()) {
        shortage += l.find("Failed to accept a connection request") != std::string::npos;
        again += l.find("Accepting connection requests again") != std::string::npos;
    }
    std::cout << "\nSERVER-TRACED " << shortage << " " << again << std::endl;
}

TEST(VardResearchAcceptorLoadTest, OutOfDescriptorsTheServerBacksOffAndServesAgainWhenClientsLeave)
{
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    // The child's environment without the sharding of this run, which would
    // leave it no test to run.
    std::vector<std::string> environment;
    std::string ubsanOptions;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "UBSAN_OPTIONS=", 14) == 0) {
            ubsanOptions = *e + 14;
        } else if (std::strncmp(*e, "GTEST_", 6) != 0) {
            environment.emplace_back(*e);
        }
    }
    // Out of descriptors, the dynamic-type check cannot probe memory (it
    // needs a pipe) and reports types it meets for the first time as wrong:
    // the child leaves that one check out.
    const std::string suppressions = ::testing::TempDir() + "fd-limit-child.supp";
    std::ofstream(suppressions) << "vptr_check:*\n";
    environment.push_back("UBSAN_OPTIONS=" + ubsanOptions + (ubsanOptions.empty() ? "" : ":") +
                          "suppressions=" + suppressions);
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=VardResearchAcceptorFdLimitChild.DISABLED_Serve";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    // The server's standard error goes to a file, shown when it ends.
    const std::string childErr = ::testing::TempDir() + "fd-limit-child.err";
    const int errFd = ::open(childErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::dup2(errFd, 2);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::close(errFd);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    auto childErrors = [&] {
        std::ifstream in(childErr);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    FILE* out = ::fdopen(fromChild[0], "r");
    auto readTagged = [&](const std::string& tag) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof(buffer), out)) {
            const std::string line(buffer);
            if (line.rfind(tag, 0) == 0) {
                return line.substr(tag.size());
            }
        }
        return std::string();
    };
    auto finish = [&] {
        ::close(toChild[1]);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        std::fclose(out);
        std::cerr << childErrors();
    };
    const std::string portText = readTagged("SERVER-PORT ");
    if (portText.empty()) {
        finish();
        FAIL() << "the server process did not start";
    }
    const UINT16 port = static_cast<UINT16>(std::stoi(portText));
    {
        // More clients than descriptors: the server runs out while accepting.
        // The span is measured once the server has served all it could: on a
        // busy machine that takes seconds, and work still under way is no
        // sign of a server spinning on the shortage.
        LoadSwarm swarm(port, 300);
        swarm.run(std::chrono::seconds(60), std::chrono::milliseconds(1500));
        const double cpuBefore = cpuSeconds(child);
        const auto measuredFrom = LoadClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the span over which CPU time is measured
        const double busy = (cpuSeconds(child) - cpuBefore) /
                            std::chrono::duration<double>(LoadClock::now() - measuredFrom).count();
        std::cout << "Server CPU while out of descriptors: " << busy * 100.0 << " %" << std::endl;
        // A server spinning on the shortage takes a whole core; one that backs
        // off takes a few per cent, more when the machine is so loaded that
        // the clients' last requests are still coming in.
        EXPECT_SPEED_LT(busy, 0.35);
    }
    // Out of descriptors the undefined-behaviour checker's dynamic-type
    // check cannot probe memory (it needs a pipe): a type it meets there for
    // the first time it reports as invalid, a report no suppression can name
    // a type for, and the server process ends. Such a run says nothing of
    // the server.
    int earlyStatus = 0;
    if (::waitpid(child, &earlyStatus, WNOHANG) == child &&
        childErrors().find("object has invalid vptr") != std::string::npos) {
        finish();
        GTEST_SKIP() << "the dynamic-type check failed for want of a descriptor in the server process";
    }
    // The clients have left; a new one is served soon: the longest back-off
    // is 200 ms, the bound leaves room for a busy machine.
    const auto left = LoadClock::now();
    bool served = false;
    while (!served && LoadClock::now() - left < std::chrono::seconds(30)) {
        LoadPinger pinger(port);
        served = pinger.roundTrip(std::chrono::milliseconds(500)).count() >= 0;
    }
    const auto recovery = LoadClock::now() - left;
    std::cout << "Served again " << std::chrono::duration_cast<std::chrono::milliseconds>(recovery).count()
              << " ms after the clients left" << std::endl;
    EXPECT_TRUE(served);
    EXPECT_SPEED_LT(recovery, std::chrono::seconds(3));
    // A server process that ended early must fail the test, not kill it.
    ::signal(SIGPIPE, SIG_IGN);
    if (::write(toChild[1], "stop\n", 5) != 5) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        finish();
        FAIL() << "the server process ended early"
               << (ended == child ? (WIFSIGNALED(status) ? ", signal " + std::to_string(WTERMSIG(status))
                                                         : ", status " + std::to_string(WEXITSTATUS(status)))
                                  : std::string());
    }
    std::istringstream traced(readTagged("SERVER-TRACED "));
    int shortage = -1;
    int again = -1;
    traced >> shortage >> again;
    finish();
    EXPECT_GE(shortage, 1);
    EXPECT_LE(shortage, 3) << "once per shortage, not once per failed accept";
    EXPECT_GE(again, 1);
}
