// The serial-line scanners' receive paths: G420 telegrams of 541 values
// through the driver's parsing loop (parseInput) into published scans, and
// KRT32 telegrams of 361 values framed and decoded into scans; beside them
// the framing with its checksum alone, and memcpy of the same bytes as the
// baseline of the same run. Allocations are counted and reported per point.
// The line these run behind carries 500 kBaud, about 50 KB/s. The time per
// telegram and the share of one core are given at the highest scan rates,
// 33.3 Hz (G4200 at 0.5 degrees) and the KRT32's 10 Hz.
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/KRT32Scan.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/G420.hpp"
#include "research/devices/G420_Message.hpp"
#include "research/devices/KRT32.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {
// Counts calls of the replaced operator new in the whole program. It is atomic because other
// threads may allocate too; relaxed order is enough, as no other data depends on the count.
std::atomic<std::size_t> g_serialBenchAllocations{0};
} // namespace

// Replaces the global operator new, which has to stand outside any namespace. The default array
// form ends up here as well and is counted. A size of 0 asks malloc for 1 byte, because malloc(0)
// may return null and that would be taken for a failure.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    g_serialBenchAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// Memory comes from malloc, so both forms of delete must hand it to free. The sized form is
// replaced too, because compilers may call it for objects of known size.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace vard::research;
using devices::G420;
using devices::KRT32;

namespace {

// One iteration works through this many telegrams, so figures per telegram divide by iterations *
// 64.
constexpr std::size_t kTelegramsPerRun = 64;
constexpr std::size_t kG420Values = 541;
constexpr std::size_t kKrt32Values = 361;
constexpr double kG420ScansPerSecond = 100.0 / 3.0;
constexpr double kKrt32ScansPerSecond = 10.0;

// Reads a byte string in place.
class SerialBenchBytesBuf : public std::streambuf
{
public:
    // setg() wants a non-const pointer, but the buffer is only read. The string is not copied and
    // must outlive this object. There is no refill, so the stream reports its end after the last
    // byte.
    explicit SerialBenchBytesBuf(const std::string& bytes)
    {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

// Builds the telegrams back to back. Each has four zero bytes, the header from byte 4, the message
// from byte 12 and two checksum bytes.
std::string g420Stream()
{
    std::string out;
    for (std::size_t t = 0; t < kTelegramsPerRun; ++t) {
        G420_Header header;
        // The size is given in 16-bit words: (12 + 1082 + 10) / 2 = 552.
        header.sizeTelegramWithHeaderInWords = static_cast<UINT16>((12 + 2 * kG420Values + 10) / 2);
        header.coordinationFlagDeviceAddress = 0xFF07;
        header.protocolVersion = G420_Header::kVersion0102;
        G420_Message message;
        message.scanCounter = static_cast<UINT32>(t);
        message.scanNumber = static_cast<UINT16>(t);
        for (std::size_t i = 0; i < kG420Values; ++i) {
            // The values rise from 100 to 100 + 540 * 5 = 2800 and so fit 16 bits.
            message.values.push_back(static_cast<UINT16>(100 + i * 5));
        }
        std::string telegram(12, '\0');
        header.write(reinterpret_cast<UINT8*>(telegram.data()) + 4);
        telegram += message.write();
        // The checksum leaves out the first four bytes and must be computed before its own two
        // bytes are appended, low byte first. BM_G420Framing checks the same range.
        const UINT16 crc = G420::calcChecksumCRC16(reinterpret_cast<const UINT8*>(telegram.data()) + 4,
                                                   static_cast<UINT16>(telegram.size() - 4));
        telegram.push_back(static_cast<char>(crc & 0xFF));
        telegram.push_back(static_cast<char>(crc >> 8));
        out += telegram;
    }
    return out;
}

// Each telegram has 4 leading bytes, 3 + 722 + 1 = 726 data bytes and 2 checksum bytes, 732 in
// all.
std::string krt32Stream()
{
    std::string out;
    for (std::size_t t = 0; t < kTelegramsPerRun; ++t) {
        std::vector<UINT8> data = {0xB0, 0x69, 0x41}; // 361 values in millimetres
        for (std::size_t i = 0; i < kKrt32Values; ++i) {
            // Distances run from 1000 to 1360 and are stored low byte first.
            const UINT16 v = static_cast<UINT16>(1000 + i);
            data.push_back(static_cast<UINT8>(v & 0xFF));
            data.push_back(static_cast<UINT8>(v >> 8));
        }
        data.push_back(static_cast<UINT8>(t));
        std::vector<UINT8> telegram(data.size() + 6);
        telegram[0] = 0x02;
        telegram[1] = 0x80;
        // The length field counts the data alone, 726, without the leading bytes or the checksum.
        KRT32::KRT_convertUINT16toBuffer(static_cast<UINT16>(data.size()), telegram.data() + 2);
        std::memcpy(telegram.data() + 4, data.data(), data.size());
        // The length passed is 730 of the 732 bytes, which leaves the last two for the checksum.
        KRT32::KRT_addChecksumToCommand(telegram.data(), static_cast<UINT16>(data.size() + 4));
        out.append(telegram.begin(), telegram.end());
    }
    return out;
}

// Call this after the timed loop, when the iteration count is final. With no points it reports 0
// per point instead of dividing by zero.
void reportAllocations(benchmark::State& state, std::size_t allocations, std::size_t points)
{
    state.counters["allocs_per_point"] =
        benchmark::Counter(points == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(points));
    state.counters["allocs_per_telegram"] = benchmark::Counter(
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * kTelegramsPerRun));
}

// Feeds the byte stream straight into the driver's parsing loop, without a serial port. The scans
// come back through a handler on the bus, which adds up their points for the allocation figure.
void BM_G420ParseInput(benchmark::State& state)
{
    benchtrace::quiet();
    const std::string bytes = g420Stream();
    Serializer bus;
    BasicDeviceContext context(bus);
    ConfigValues values("G420", "bench");
    values.insert_or_assign("DeviceID", std::string("1"));
    G420::Ptr device(new G420("G420", "bench", context, values));
    std::size_t points = 0;
    const auto handler = bus.registerMessageHandler(
        [&points](const Serializable& m, UINT8) {
            // The cast is unchecked and the filter lets all types through, so this relies on
            // parseInput sending nothing but scans to this bus.
            points += static_cast<const Scan&>(m).getNumPoints();
            return true;
        },
        DataTypeFilter::allTypes(), "bench");
    // Taken after the setup, so building the stream, the device and the handler does not count.
    const std::size_t before = g_serialBenchAllocations.load();
    for (auto _ : state) {
        // The stream is used up after one pass, so each iteration starts with a new one over the
        // same bytes.
        SerialBenchBytesBuf buffer(bytes);
        std::istream stream(&buffer);
        device->parseInput(stream, bus);
    }
    reportAllocations(state, g_serialBenchAllocations.load() - before, points);
    // The handler refers to the local point counter and is removed before that goes out of scope.
    bus.unregisterMessageHandler(handler);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    benchratio::countTelegrams(state, static_cast<double>(state.iterations() * kTelegramsPerRun), kG420ScansPerSecond);
}
BENCHMARK(BM_G420ParseInput);

void BM_G420Framing(benchmark::State& state)
{
    const std::string bytes = g420Stream();
    const auto* data = reinterpret_cast<const UINT8*>(bytes.data());
    for (auto _ : state) {
        std::size_t good = 0;
        for (std::size_t at = 0; at + 12 <= bytes.size();) {
            G420_Header header;
            header.read(data + at + 4);
            // 12 bytes up to the body, the body, and 2 for the checksum. The checked range starts
            // at byte 4 and ends before the checksum, hence total - 6 below.
            const std::size_t total = 12 + static_cast<std::size_t>(header.getNumBodyBytes()) + 2;
            const UINT16 crc = G420::calcChecksumCRC16(data + at + 4, static_cast<UINT16>(total - 6));
            good += crc == static_cast<UINT16>(data[at + total - 2] | (data[at + total - 1] << 8)) ? 1 : 0;
            at += total;
        }
        benchmark::DoNotOptimize(good);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_G420Framing);

// The driver's receive step: top up the buffer, find, decode, consume.
template <bool decode>
void krt32Receive(benchmark::State& state)
{
    benchtrace::quiet();
    const std::string bytes = krt32Stream();
    Scan scan(5280);
    KRT32Scan decoder;
    std::size_t points = 0;
    const std::size_t before = g_serialBenchAllocations.load();
    for (auto _ : state) {
        UINT8 buffer[KRT32::kReceiveBufferSize];
        UINT16 valid = 0;
        // Goes on while input is left or bytes remain in the buffer, because the last telegrams
        // are handled after all input has been copied in.
        for (std::size_t at = 0; at < bytes.size() || valid > 0;) {
            // Fills whatever room is free. Once the input is used up this is 0 and the copy does
            // nothing.
            const std::size_t n = std::min<std::size_t>(KRT32::kReceiveBufferSize - valid, bytes.size() - at);
            std::memcpy(buffer + valid, bytes.data() + at, n);
            valid = static_cast<UINT16>(valid + n);
            at += n;
            // Takes the count of valid bytes by address and may change it, so the steps below use
            // the value it leaves. A result of 0 ends the pass, since otherwise the loop could
            // turn without consuming anything.
            const UINT16 total = KRT32::KRT_findTelegram(buffer, &valid);
            if (total == 0) {
                break;
            }
            if (decode) {
                // The same scan object serves all telegrams and is emptied first, so the points
                // added below are those of one telegram.
                scan.clear();
                decoder.parseToUmboScan(buffer, scan, 1);
                points += scan.getNumPoints();
            }
            // The driver's shift, without its trace line per telegram.
            std::memmove(buffer, buffer + total, valid - total);
            // Must come after the move, which needs the old count to know how many bytes remain.
            valid = static_cast<UINT16>(valid - total);
        }
        benchmark::DoNotOptimize(scan);
    }
    if (decode) {
        reportAllocations(state, g_serialBenchAllocations.load() - before, points);
        benchratio::countTelegrams(state, static_cast<double>(state.iterations() * kTelegramsPerRun),
                                   kKrt32ScansPerSecond);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
// Both run the same receive loop, so the difference between them is the cost of decoding.
void BM_KRT32Decode(benchmark::State& state) { krt32Receive<true>(state); }
void BM_KRT32Framing(benchmark::State& state) { krt32Receive<false>(state); }
BENCHMARK(BM_KRT32Decode);
BENCHMARK(BM_KRT32Framing);

// The baseline: the same bytes copied.
void BM_MemcpyG420Bytes(benchmark::State& state) { benchratio::memcpyBaseline(state, g420Stream()); }
void BM_MemcpyKRT32Bytes(benchmark::State& state) { benchratio::memcpyBaseline(state, krt32Stream()); }
BENCHMARK(BM_MemcpyG420Bytes);
BENCHMARK(BM_MemcpyKRT32Bytes);

// The initializer registers the ratios before main() runs, as main() itself comes from the macro
// below. The strings must match the benchmark function names exactly.
const bool kSerialBenchRatios = [] {
    benchratio::addRatio("BM_G420ParseInput", "BM_MemcpyG420Bytes");
    benchratio::addRatio("BM_G420Framing", "BM_MemcpyG420Bytes");
    benchratio::addRatio("BM_KRT32Decode", "BM_MemcpyKRT32Bytes");
    benchratio::addRatio("BM_KRT32Framing", "BM_MemcpyKRT32Bytes");
    benchratio::addCoreShare("BM_G420ParseInput", kG420ScansPerSecond);
    benchratio::addCoreShare("BM_KRT32Decode", kKrt32ScansPerSecond);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
