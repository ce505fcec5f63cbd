// Command server throughput for scan-sized data: 5280-point scans published
// on a bus with the server attached, delivered to one and to four protocol
// clients on loopback that drain each message by its size. The baseline is
// what the kernel costs for the same bytes: a plain loopback socket pair per
// client, one writer thread each sending the prepared header and body, the
// reader draining. Figures are scans published per second (bytes: delivered
// to all clients together). BM_ScanToString shows what writing one scan into
// a string stream costs; the server encodes a scan once for all its clients.
//
// The publisher keeps at most kWindow scans ahead of the slowest client, far
// below the server's send queue, so nothing is dropped; a run that drops
// anything is reported as an error instead of a figure.
#include "BenchRatio.hpp"
#include "BenchScan.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/device/Laserscanner.hpp"
#include "research/device/Manager.hpp"
#include "research/comm/ResearchTcpIpInterface.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "research/device/VardResearchAcceptor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using tcp = boost::asio::ip::tcp;
using M = Manager;

namespace {

constexpr UINT32 kPoints = 5280;
// Scans per timed iteration; each iteration ends with every client drained.
constexpr UINT64 kBatch = 64;
constexpr UINT64 kWindow = 16;
constexpr auto kWaitLimit = std::chrono::seconds(30);

Scan makeScan()
{
    return benchscan::makeScan(kPoints);
}

// The bytes the server puts on the wire for one scan: header and body.
std::string wireBytes(const Scan& scan)
{
    std::ostringstream os;
    UmboDataHeader(0, scan.getSerializedSize(), 0, static_cast<UINT16>(scan.getDataType()), universalTime())
        .write(os);
    scan.write(os);
    return os.str();
}

void quietTrace()
{
    static std::ostringstream sink;
    traceInit(sink, TLError, TraceFieldsAll, "%X.%f");
}

tcp::endpoint loopback(UINT16 port)
{
    return tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
}

// --- baseline: plain socket pairs ---------------------------------------------------

class PlainLanes
{
public:
    PlainLanes(std::size_t lanes, const std::string& wire) : m_wire(wire), m_acceptor(m_io, loopback(0))
    {
        for (std::size_t i = 0; i < lanes; ++i) {
            auto lane = std::make_unique<Lane>(m_io);
            lane->reader.connect(loopback(m_acceptor.local_endpoint().port()));
            m_acceptor.accept(lane->writer);
            m_lanes.push_back(std::move(lane));
        }
        for (auto& lane : m_lanes) {
            Lane* l = lane.get();
            l->writerThread = std::thread([this, l] { writeLoop(*l); });
            l->readerThread = std::thread([this, l] { readLoop(*l); });
        }
    }

    ~PlainLanes()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (auto& lane : m_lanes) {
            lane->writerThread.join();
            boost::system::error_code ec;
            lane->writer.shutdown(tcp::socket::shutdown_both, ec);
            lane->readerThread.join();
        }
    }

    // Sends kBatch messages on every lane and waits until all are drained.
    bool runBatch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_batches;
        m_changed.notify_all();
        const UINT64 target = m_batches * kBatch * m_wire.size();
        return m_changed.wait_for(lock, kWaitLimit, [&] {
            for (const auto& lane : m_lanes) {
                if (lane->received < target) {
                    return false;
                }
            }
            return true;
        });
    }

private:
    struct Lane
    {
        explicit Lane(boost::asio::io_context& io) : writer(io), reader(io) {}
        tcp::socket writer;
        tcp::socket reader;
        UINT64 sentBatches = 0; // writer thread only
        UINT64 received = 0;    // guarded by m_mutex
        std::thread writerThread;
        std::thread readerThread;
    };

    void writeLoop(Lane& lane)
    {
        while (true) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_batches > lane.sentBatches; });
                if (m_stop) {
                    return;
                }
            }
            for (UINT64 i = 0; i < kBatch; ++i) {
                boost::system::error_code ec;
                boost::asio::write(lane.writer, boost::asio::buffer(m_wire), ec);
                if (ec) {
                    return;
                }
            }
            ++lane.sentBatches;
        }
    }

    void readLoop(Lane& lane)
    {
        std::vector<char> buffer(256 * 1024);
        while (true) {
            boost::system::error_code ec;
            const std::size_t n = lane.reader.read_some(boost::asio::buffer(buffer), ec);
            if (ec) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                lane.received += n;
            }
            m_changed.notify_all();
        }
    }

    const std::string& m_wire;
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    UINT64 m_batches = 0;
    bool m_stop = false;
};

// --- measured: bus, server and protocol clients ---------------------------------------

class ServerRoad
{
public:
    explicit ServerRoad(std::size_t clients)
    {
        m_acceptor = std::make_unique<VardResearchAcceptor>(
            &m_bus,
            [this](UINT16 id, const UmboDataHeader* h, std::istream* in, M::ManagerReply** reply,
                   ResearchTcpIpInterface::pointer connection) {
                if (id != CmdManagerSetFilter) {
                    *reply = new M::ErrorReply(id, "Unknown", Error(OKZ_COMMAND_UNKNOWN));
                    return false;
                }
                M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter> cmd;
                cmd.read(*in, *h);
                if (in->fail()) {
                    *reply = new M::ErrorReply(id, "SetFilter", Error(OKZ_COMMAND_NOT_RECVD));
                    return false;
                }
                m_acceptor->setFilter(connection, cmd.getValue());
                *reply = new M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter>();
                return true;
            },
            0);
        if (!m_acceptor->openAcceptor(0)) {
            return;
        }
        const UINT16 port = m_acceptor->getLocalPort();
        for (std::size_t i = 0; i < clients; ++i) {
            auto client = std::make_unique<Client>();
            Client* c = client.get();
            client->conn = ResearchTcpIpInterface::create(nullptr, "bench" + std::to_string(i));
            client->conn->setMessageHandler([this, c](const Error&, const UmboDataHeader* header, isockstream&,
                                                      ResearchTcpIpInterface::pointer, bool&) {
                if (Scan::isCompatibleDataType(static_cast<DataType>(header->getDataType()))) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        ++c->received;
                    }
                    m_changed.notify_all();
                }
                return false; // the body is skipped by its size
            });
            if (!client->conn->open(3, loopback(port))) {
                return;
            }
            M::ManagerCmdReplyEmpty<M::ManagerReply, CmdManagerSetFilter> reply;
            const M::ManagerCmdReplyValue<M::ManagerCommand, CmdManagerSetFilter, DataTypeFilter> setFilter(
                Scan::getDataTypeFilter());
            if (!client->conn->command(setFilter, reply, boost::posix_time::seconds(5))) {
                return;
            }
            m_clients.push_back(std::move(client));
        }
        m_ready = true;
    }

    ~ServerRoad()
    {
        for (auto& client : m_clients) {
            client->conn->close();
        }
        m_clients.clear();
        m_acceptor.reset();
    }

    bool isReady() const { return m_ready; }
    UINT64 getDroppedMessageCount() const { return m_acceptor->getDroppedMessageCount(); }

    // Publishes kBatch scans, never more than kWindow ahead of the slowest
    // client, and waits until every client has them all.
    bool runBatch(const Scan& scan)
    {
        for (UINT64 i = 0; i < kBatch; ++i) {
            if (m_published >= kWindow && !waitAll(m_published - kWindow)) {
                return false;
            }
            m_bus.notifyMessageHandlers(scan, 1);
            ++m_published;
        }
        return waitAll(m_published);
    }

private:
    struct Client
    {
        ResearchTcpIpInterface::pointer conn;
        UINT64 received = 0; // guarded by the road's mutex
    };

    bool waitAll(UINT64 count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWaitLimit, [&] {
            for (const auto& client : m_clients) {
                if (client->received < count) {
                    return false;
                }
            }
            return true;
        });
    }

    Serializer m_bus;
    std::unique_ptr<VardResearchAcceptor> m_acceptor;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    UINT64 m_published = 0;
    bool m_ready = false;
};

void setCounters(benchmark::State& state, std::size_t clients, std::size_t wireSize)
{
    const auto scans = static_cast<int64_t>(state.iterations() * kBatch);
    state.SetItemsProcessed(scans);
    state.SetBytesProcessed(scans * static_cast<int64_t>(clients * wireSize));
}

void BM_PlainLoopback(benchmark::State& state)
{
    const auto lanes = static_cast<std::size_t>(state.range(0));
    const std::string wire = wireBytes(makeScan());
    PlainLanes plain(lanes, wire);
    for (auto _ : state) {
        if (!plain.runBatch()) {
            state.SkipWithError("plain socket pair stalled");
            break;
        }
    }
    setCounters(state, lanes, wire.size());
}

// The encoding of one scan: the scan written into a string stream (the
// server writes it once per publication, whatever the number of clients).
void BM_ScanToString(benchmark::State& state)
{
    const Scan scan = makeScan();
    for (auto _ : state) {
        std::ostringstream os;
        scan.write(os);
        benchmark::DoNotOptimize(os.str().size());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ServerScans(benchmark::State& state)
{
    quietTrace();
    const auto clients = static_cast<std::size_t>(state.range(0));
    const Scan scan = makeScan();
    const std::size_t wireSize = wireBytes(scan).size();
    ServerRoad road(clients);
    if (!road.isReady()) {
        state.SkipWithError("server or clients could not be set up on loopback");
        return;
    }
    for (auto _ : state) {
        if (!road.runBatch(scan)) {
            state.SkipWithError("a client stopped receiving");
            break;
        }
    }
    if (road.getDroppedMessageCount() != 0) {
        state.SkipWithError("the server dropped scans");
    }
    setCounters(state, clients, wireSize);
}

const bool registered = [] {
    benchratio::addRatio("BM_ServerScans/1/real_time", "BM_PlainLoopback/1/real_time", true, 0.5);
    benchratio::addRatio("BM_ServerScans/4/real_time", "BM_PlainLoopback/4/real_time", true, 0.5);
    return true;
}();

} // namespace

// Argument: number of clients (socket pairs for the baseline). The work runs
// on other threads, so wall-clock time is what counts.
BENCHMARK(BM_PlainLoopback)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_ServerScans)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_ScanToString);

BENCH_RATIO_MAIN()
