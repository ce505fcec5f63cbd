// VUK8xx scan telegrams (a 16-bit distance and an 8-bit remission channel of
// 1082 values each) decoded through the driver's receive path, in bytes per
// second beside a memcpy of the same telegram bytes; allocations of one decode
// of a small and of a full telegram (they must not grow with the points).
// The scanner reports its own scan frequency; the time per telegram and the
// share of one core are given at 50 Hz, the top rate of the single-layer
// scanners of the same protocol.
// The raw received-signal files of the KRT65raw: libb64's stream decoder as
// the driver runs it (block size 32768) beside a plain table decoder of the
// same text, and the sample extraction of the decoded text.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/KRT65raw.hpp"
#include "research/devices/VUK8xx.hpp"

#include <b64/decode.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

constexpr double kVukScansPerSecond = 50.0;

struct VukBenchDevice
{
    Serializer bus;
    BasicDeviceContext context{bus, nullptr};
    std::unique_ptr<devices::VUK8xx, Device::Deleter> vuk;

    VukBenchDevice()
    {
        ConfigValues values("VUK8xx", "bench");
        values.insert_or_assign("DeviceID", "3");
        values.insert_or_assign("IPAddress", "127.0.0.1");
        values.insert_or_assign("PortNumber", "1");
        values.insert_or_assign("WithAutomaticRestart", "false");
        vuk.reset(dynamic_cast<devices::VUK8xx*>(DeviceFactory().create("VUK8xx", "bench", context, values)));
    }
};

VukBenchDevice& vukBenchDevice()
{
    static std::ostringstream quiet;
    static const bool silenced = (traceInit(quiet, TLError, TraceFieldsAll, "%X.%f"), true);
    (void)silenced;
    static VukBenchDevice device;
    return device;
}

// The telegram text in the scanner's form: hex numbers, REAL as float bits.
std::string vukTelegram(std::size_t n)
{
    std::string text = "\x02sSN LMDscandata 1 1 1234567 0 0 1 1 F4240 F4628 0 0 0 0 0 5DC 32A 0 1 DIST1 40000000 "
                       "00000000 FFF92230 9C4 ";
    char number[16];
    std::snprintf(number, sizeof number, "%zX", n);
    text += number;
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(number, sizeof number, " %zX", 1000 + (i * 37) % 30000);
        text += number;
    }
    text += " 1 RSSI1 3F800000 00000000 FFF92230 9C4 ";
    std::snprintf(number, sizeof number, "%zX", n);
    text += number;
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(number, sizeof number, " %zX", (i * 13) % 256);
        text += number;
    }
    text += " 0 0 0 0 0\x03";
    return text;
}

void feedVukBench(devices::TavirDevice& device, std::string& frame)
{
    UINT32 length = static_cast<UINT32>(frame.size());
    device.readCallbackFunction(reinterpret_cast<UINT8*>(frame.data()), length);
}

void BM_DecodeVuk8xx(benchmark::State& state)
{
    auto& d = vukBenchDevice();
    std::string frame = vukTelegram(1082);
    for (auto _ : state) {
        feedVukBench(*d.vuk, frame);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    state.counters["scans_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), kVukScansPerSecond);
}
BENCHMARK(BM_DecodeVuk8xx);

void BM_MemcpyVuk8xx(benchmark::State& state)
{
    benchratio::memcpyBaseline(state, vukTelegram(1082));
}
BENCHMARK(BM_MemcpyVuk8xx);

std::size_t vukAllocationsOfDecode(std::string& frame)
{
    auto& d = vukBenchDevice();
    feedVukBench(*d.vuk, frame);
    const std::size_t before = benchalloc::allocations();
    feedVukBench(*d.vuk, frame);
    return benchalloc::allocations() - before;
}

// Counters: allocations of one decode with 10 values per channel and with
// the full telegram; equal counts mean none grows with the point count.
void BM_Vuk8xxAllocationsPerScan(benchmark::State& state)
{
    std::string small = vukTelegram(10);
    std::string full = vukTelegram(1082);
    for (auto _ : state) {
        state.counters["small"] = static_cast<double>(vukAllocationsOfDecode(small));
        state.counters["full"] = static_cast<double>(vukAllocationsOfDecode(full));
    }
}
BENCHMARK(BM_Vuk8xxAllocationsPerScan)->Iterations(1);

// --- Raw received-signal files

// The Base64 text of a raw file of `samples` comma-separated values.
const std::string& rawFileBase64()
{
    static const std::string encoded = [] {
        std::string decoded;
        for (std::size_t i = 0; i < 16384; ++i) {
            decoded += std::to_string((i * 7) % 256);
            decoded += ',';
        }
        static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < decoded.size(); i += 3) {
            const unsigned v = (static_cast<unsigned char>(decoded[i]) << 16) |
                               (static_cast<unsigned char>(decoded[i + 1]) << 8) |
                               static_cast<unsigned char>(decoded[i + 2]);
            out += kAlphabet[(v >> 18) & 63];
            out += kAlphabet[(v >> 12) & 63];
            out += kAlphabet[(v >> 6) & 63];
            out += kAlphabet[v & 63];
        }
        return out; // the last (at most 2) bytes left out: no padding needed
    }();
    return encoded;
}

void BM_Base64Libb64Stream(benchmark::State& state)
{
    const std::string& encoded = rawFileBase64();
    base64::decoder decoder(devices::KRT65raw::kBase64BlockSize);
    std::stringstream in;
    for (auto _ : state) {
        in.str(encoded);
        in.clear();
        std::stringstream out;
        decoder.decode(in, out);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64Libb64Stream);

// A plain decoder: one table look-up per character, four characters to three
// bytes, into a reused buffer.
void BM_Base64PlainTable(benchmark::State& state)
{
    const std::string& encoded = rawFileBase64();
    std::array<signed char, 256> table{};
    table.fill(-1);
    const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    std::vector<char> out(encoded.size());
    for (auto _ : state) {
        std::size_t n = 0;
        unsigned acc = 0;
        int bits = 0;
        for (const char c : encoded) {
            const int v = table[static_cast<unsigned char>(c)];
            if (v < 0) {
                continue;
            }
            acc = (acc << 6) | static_cast<unsigned>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out[n++] = static_cast<char>((acc >> bits) & 0xFF);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64PlainTable);

void BM_ExtractRecvSig(benchmark::State& state)
{
    const std::string& encoded = rawFileBase64();
    std::stringstream in(encoded);
    std::stringstream decodedStream;
    base64::decoder(devices::KRT65raw::kBase64BlockSize).decode(in, decodedStream);
    const std::string decoded = decodedStream.str();
    for (auto _ : state) {
        std::istringstream text(decoded);
        benchmark::DoNotOptimize(devices::KRT65raw::extractRecvSig(text).size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded.size()));
}
BENCHMARK(BM_ExtractRecvSig);

const bool kVukRawRatios = [] {
    benchratio::addRatio("BM_DecodeVuk8xx", "BM_MemcpyVuk8xx");
    benchratio::addCoreShare("BM_DecodeVuk8xx", kVukScansPerSecond);
    benchratio::addRatio("BM_Base64Libb64Stream", "BM_Base64PlainTable");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
