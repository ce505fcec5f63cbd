// Encoding and decoding a scan-sized body with the byte-order primitives,
// against memcpy of the same bytes: the body at once through a record writer
// and field by field; finding the next message header in random bytes,
// against memmem.
#include "BenchRatio.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "research/recording/WireRecordWriter.hpp"

#include <cstddef>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

using namespace vard::research;

namespace {

// Mixed fields like a scan point's.
struct Point {
    float x, y, z, echoWidth;
    UINT16 flags;
    UINT8 deviceId, channel, subchannel;
    UINT16 segmentId;
    UINT32 timeOffset;
};
// Adds up the field widths on the wire, 27 bytes. sizeof(Point) does not serve for this, because
// alignment normally pads the struct to 28.
constexpr std::size_t kPointBytes = 4 * 4 + 2 + 1 + 1 + 1 + 2 + 4;
constexpr std::size_t kPoints = 3800; // about 100 KB of body

std::vector<Point> makePoints()
{
    // The fixed seed gives the same points in every run, so all benchmarks here work on identical
    // data.
    std::mt19937 rng(1);
    std::vector<Point> pts(kPoints);
    for (auto& p : pts) {
        // Braces evaluate their elements from left to right, so the order of the rng() calls, and
        // with it the data, is well defined.
        p = Point{float(rng() % 1000) / 10.f, float(rng() % 1000) / 10.f, 0.5f, 1.25f,
                  UINT16(rng()), UINT8(rng()), UINT8(rng() % 4), UINT8(rng() % 3), UINT16(rng()),
                  UINT32(rng())};
    }
    return pts;
}

// The wire form of a Point: every field in declaration order, big-endian.
const WireRecordWriter& pointWriter()
{
    // Built on the first call and then reused. Each pair gives a field's offset in memory and its
    // width, so padding bytes are skipped. A new field has to be added here, in kPointBytes, in
    // encode and decode, and in the reads of BM_DecodeBodyBounded.
    static const WireRecordWriter writer(sizeof(Point), {{offsetof(Point, x), 4},
                                                         {offsetof(Point, y), 4},
                                                         {offsetof(Point, z), 4},
                                                         {offsetof(Point, echoWidth), 4},
                                                         {offsetof(Point, flags), 2},
                                                         {offsetof(Point, deviceId), 1},
                                                         {offsetof(Point, channel), 1},
                                                         {offsetof(Point, subchannel), 1},
                                                         {offsetof(Point, segmentId), 2},
                                                         {offsetof(Point, timeOffset), 4}});
    return writer;
}

// Each memwrite moves p past the field just written. Nothing checks the end, so the target needs
// 27 bytes per point. p is a copy, and the caller's pointer stays where it was.
void encode(const std::vector<Point>& pts, UINT8* p)
{
    for (const auto& pt : pts) {
        memwrite(p, pt.x);
        memwrite(p, pt.y);
        memwrite(p, pt.z);
        memwrite(p, pt.echoWidth);
        memwrite(p, pt.flags);
        memwrite(p, pt.deviceId);
        memwrite(p, pt.channel);
        memwrite(p, pt.subchannel);
        memwrite(p, pt.segmentId);
        memwrite(p, pt.timeOffset);
    }
}

// Mirrors encode field by field. p is a reference here, so the caller's pointer stands at the next
// record afterwards.
void decode(const UINT8*& p, Point& pt)
{
    memread(p, pt.x);
    memread(p, pt.y);
    memread(p, pt.z);
    memread(p, pt.echoWidth);
    memread(p, pt.flags);
    memread(p, pt.deviceId);
    memread(p, pt.channel);
    memread(p, pt.subchannel);
    memread(p, pt.segmentId);
    memread(p, pt.timeOffset);
}

// Copies 3800 * 27 = 102600 bytes, the same amount as the encode and decode runs handle per
// iteration.
void BM_Memcpy(benchmark::State& state)
{
    std::vector<UINT8> src(kPoints * kPointBytes, 1), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler assume that memory is observed here, so it cannot drop the copy as
        // unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy);

// The whole body in one call of the record writer.
void BM_EncodeBody(benchmark::State& state)
{
    const auto pts = makePoints();
    std::vector<UINT8> buf(kPoints * kPointBytes);
    std::vector<UINT8> fieldByField(buf.size());
    // The reference bytes for the comparison after the loop, made once and outside the timing.
    encode(pts, fieldByField.data());
    for (auto _ : state) {
        // A fresh pointer for each pass, so every write starts at the beginning of the buffer.
        UINT8* p = buf.data();
        pointWriter().write(p, pts.data(), pts.size());
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    // A fast writer with wrong output would make the figure worthless, so any difference marks the
    // run as failed. The check stands after the loop and costs no measured time.
    if (buf != fieldByField) {
        state.SkipWithError("record writer bytes differ from the field-by-field bytes");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_EncodeBody);

// One memwrite per field.
void BM_EncodeBodyPerField(benchmark::State& state)
{
    const auto pts = makePoints();
    std::vector<UINT8> buf(kPoints * kPointBytes);
    for (auto _ : state) {
        encode(pts, buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_EncodeBodyPerField);

// Decodes without any bounds check and relies on the buffer holding exactly 3800 records. This is
// what the checked variants are measured against.
void BM_DecodeBodyPointer(benchmark::State& state)
{
    const auto pts = makePoints();
    std::vector<UINT8> buf(kPoints * kPointBytes);
    encode(pts, buf.data());
    std::vector<Point> out(kPoints);
    for (auto _ : state) {
        const UINT8* p = buf.data();
        for (auto& pt : out) {
            decode(p, pt);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_DecodeBodyPointer);

// Reads each field through the reader, ten calls per point, in the order encode wrote them. A
// different order would still use up 27 bytes per point but give wrong values.
void BM_DecodeBodyBounded(benchmark::State& state)
{
    const auto pts = makePoints();
    std::vector<UINT8> buf(kPoints * kPointBytes);
    encode(pts, buf.data());
    std::vector<Point> out(kPoints);
    for (auto _ : state) {
        // Created anew for each pass, so that reading starts again at the first byte.
        BodyReader in(buf);
        for (auto& pt : out) {
            in.read(pt.x);
            in.read(pt.y);
            in.read(pt.z);
            in.read(pt.echoWidth);
            in.read(pt.flags);
            in.read(pt.deviceId);
            in.read(pt.channel);
            in.read(pt.subchannel);
            in.read(pt.segmentId);
            in.read(pt.timeOffset);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_DecodeBodyBounded);

// The pattern for hot decoders: one bounds check per record, then unchecked
// reads inside it.
void BM_DecodeBodyBoundedPerRecord(benchmark::State& state)
{
    const auto pts = makePoints();
    std::vector<UINT8> buf(kPoints * kPointBytes);
    encode(pts, buf.data());
    std::vector<Point> out(kPoints);
    for (auto _ : state) {
        BodyReader in(buf);
        for (auto& pt : out) {
            // Takes all 27 bytes of the record in one step. decode then moves only the local p, so
            // kPointBytes must equal what decode reads.
            const UINT8* p = in.take(kPointBytes);
            decode(p, pt);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_DecodeBodyBoundedPerRecord);

// 100 MB of random bytes without a magic word, then one header.
const std::string& searchInput()
{
    // Built once, on the first call, and shared by both search benchmarks. Each makes its first
    // call ahead of its timed loop, so the generation is not measured.
    static const std::string data = [] {
        std::mt19937_64 rng(7);
        std::string s(100u * 1024u * 1024u, '\0');
        // Fills eight bytes at a time; 104857600 is divisible by 8, so no tail is left unfilled.
        for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
            const UINT64 v = rng();
            std::memcpy(&s[i], &v, 8);
        }
        for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
            // Breaks up every occurrence of the first three magic bytes, which also rules out the
            // full four. Writing 0 cannot form a new match, since 0 is not among them.
            if (UINT8(s[i]) == 0xAF && UINT8(s[i + 1]) == 0xFE && UINT8(s[i + 2]) == 0xC0) {
                s[i] = 0;
            }
        }
        std::ostringstream os;
        UmboDataHeader(0, 0, 1, 0x2209).write(os);
        return s + os.str();
    }();
    return data;
}

void BM_Memmem(benchmark::State& state)
{
    // The only match lies right behind the random bytes, so each search runs through all 104857600
    // of them.
    const std::string& data = searchInput();
    const unsigned char magic[4] = {0xAF, 0xFE, 0xC0, 0xC2};
    for (auto _ : state) {
        const void* hit = memmem(data.data(), data.size(), magic, 4);
        benchmark::DoNotOptimize(hit);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Memmem)->Unit(benchmark::kMillisecond);

void BM_HeaderResync(benchmark::State& state)
{
    setTraceLevel(TLError); // the lost-bytes Warning is expected here
    // Copies the whole input into the stream once, ahead of the loop; iterations only rewind it.
    std::istringstream is(searchInput());
    for (auto _ : state) {
        // The error state is cleared first, because seekg does nothing on a stream that has
        // failed.
        is.clear();
        is.seekg(0);
        UmboDataHeader h;
        h.read(is, true);
        // The header takes the last 24 bytes, so exactly the 104857600 before it must be counted
        // as lost. A smaller number would mean a false hit within the random bytes.
        if (is.fail() || h.getNumLostBytes() != static_cast<UmboDataHeader::LostBytesCount>(searchInput().size() - 24)) {
            state.SkipWithError("header not found");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(searchInput().size()));
}
BENCHMARK(BM_HeaderResync)->Unit(benchmark::kMillisecond);

// Registers the ratios before main() starts; the names must match the functions above. Besides the
// memcpy comparisons, the bounded decoder is set against the pointer one, which shows the cost of
// its checks alone.
const bool s_ratios = [] {
    benchratio::addRatio("BM_EncodeBody", "BM_Memcpy", true, 0.3);
    benchratio::addRatio("BM_EncodeBodyPerField", "BM_Memcpy");
    benchratio::addRatio("BM_DecodeBodyPointer", "BM_Memcpy");
    benchratio::addRatio("BM_DecodeBodyBounded", "BM_Memcpy");
    benchratio::addRatio("BM_DecodeBodyBoundedPerRecord", "BM_Memcpy");
    benchratio::addRatio("BM_DecodeBodyBounded", "BM_DecodeBodyPointer");
    benchratio::addRatio("BM_HeaderResync", "BM_Memmem");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
