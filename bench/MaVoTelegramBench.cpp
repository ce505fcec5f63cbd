// Receiving command telegrams: a stream of ~10 KB scan telegrams and short
// answers, in each encoding, arrives in 4096-byte chunks; each telegram is
// cut with the frame finder, checked, and its command code and name or index
// read. Baseline: memcpy of the same bytes in the same chunks into the same
// receive buffer.
//
// Reading a scan telegram's 2000 values with the token cursor and the token
// readers, against std::from_chars over the same tokens; the allocations made
// while reading are counted per token.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"

#include "research/protocol/MaVoFrameSearch.hpp"
#include "research/runtime/Trace.hpp"
#include "research/protocol/mavoa.hpp"
#include "research/protocol/mavob.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace vard::research;


namespace {

constexpr std::size_t kChunk = 4096;
// A lower bound: makeStream appends whole patterns until it is reached, so the stream ends
// somewhat above 4 MiB and on a telegram's last byte.
constexpr std::size_t kStreamBytes = 4u << 20;
constexpr int kScanValues = 2000;

// The payload of a scan event: name, a header, then hex values.
std::string scanPayloadA()
{
    // The header's last token, 7D0, is hexadecimal for the 2000 values that follow. scanValuesText
    // searches for its first occurrence to find the values, so no earlier token may contain those
    // characters, and a change of kScanValues has to be made here as well.
    std::string text = "SN LMDscandata 1 1 8A3C4E 0 0 1F4 1F5 0 0 7 0 0 1388 168 0 1 DIST1 3F800000 0 FFF92230 1388 7D0";
    unsigned value = 0x1A3;
    for (int i = 0; i < kScanValues; ++i) {
        char digits[8];
        const auto r = std::to_chars(digits, digits + sizeof(digits), value, 16);
        text += ' ';
        for (char* p = digits; p != r.ptr; ++p) {
            // std::to_chars writes hexadecimal digits in lower case; the telegram text uses upper
            // case.
            text += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        }
        // A fixed sequence, so each run decodes the same bytes: 0x1A3 is 419, and 419 * 7 + 13 =
        // 2946 gives B82 next. The remainder stays below 0xFFFF, so a value has at most four
        // digits and fits the UINT16 that both readers decode into.
        value = (value * 7 + 13) % 0xFFFF;
    }
    return text;
}

std::vector<UINT8> frameA(const std::string& payload)
{
    std::vector<UINT8> frame(payload.size() + 3);
    // The length is 16 bits wide, so a payload must stay below 65536 bytes. The scan keeps well
    // under that: 2000 values of at most four digits and a blank make 10000 characters, plus the
    // header.
    UINT16 length = static_cast<UINT16>(payload.size());
    mavoa::addFrameToBuffer(frame.data(), reinterpret_cast<const UINT8*>(payload.data()), &length);
    return frame;
}

std::vector<UINT8> frameB(const std::vector<UINT8>& payload)
{
    std::vector<UINT8> frame(payload.size() + mavob::kFrameOverhead);
    UINT16 length = static_cast<UINT16>(payload.size());
    mavob::addFrameToBuffer(frame.data(), payload.data(), &length);
    return frame;
}

std::vector<UINT8> bytesOf(const std::string& text) { return std::vector<UINT8>(text.begin(), text.end()); }

// One scan telegram, then three short answers, over and over.
std::vector<UINT8> makeStream(bool mavoB)
{
    std::vector<std::vector<UINT8>> pattern;
    if (!mavoB) {
        pattern = {frameA(scanPayloadA()), frameA("RA DeviceIdent 5 KRT21 5 V1.41"), frameA("AN LMCstartmeas 0"),
                   frameA("EA LFErec 1")};
    } else {
        std::vector<UINT8> scan = {'S', 'I', 0x00, 0x40};
        // Five bytes per value give 10000 bytes, about the size of the scan in the text encoding.
        // As 31 is odd, the sequence runs through all 256 byte values, so the payload is truly
        // binary.
        for (int i = 0; i < 5 * kScanValues; ++i) {
            scan.push_back(static_cast<UINT8>(i * 31 + 7));
        }
        pattern = {frameB(scan), frameB(bytesOf("RA DeviceIdent 00 05 TXQ80")), frameB({'A', 'I', 0x00, 0x00, 0x01}),
                   frameB(bytesOf("EA LCMstate \x01"))};
    }
    std::vector<UINT8> stream;
    while (stream.size() < kStreamBytes) {
        for (const auto& frame : pattern) {
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
    }
    return stream;
}

const std::vector<UINT8>& streamA()
{
    // Built on first use and kept for the whole run, so the decoding benchmark and its memcpy
    // baseline read the very same bytes.
    static const std::vector<UINT8> s = makeStream(false);
    return s;
}

const std::vector<UINT8>& streamB()
{
    static const std::vector<UINT8> s = makeStream(true);
    return s;
}

// A receiver's buffer: chunks are appended behind what is still held; what
// was handled is removed once per chunk.
struct BenchReceiveBuffer {
    // append does not check for room. The size suffices here because at most one unfinished
    // telegram of about 10 KB is held when the next 4096 bytes arrive.
    std::vector<UINT8> bytes = std::vector<UINT8>(65536);
    std::size_t begin = 0;
    std::size_t end = 0;

    void append(const UINT8* chunk, std::size_t n)
    {
        // The unhandled rest moves to the front before the chunk goes in behind it. Source and
        // target can overlap, hence memmove. Spans taken from held() earlier no longer show the
        // same bytes afterwards.
        if (begin != 0) {
            std::memmove(bytes.data(), bytes.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        std::memcpy(bytes.data() + end, chunk, n);
        end += n;
    }
    std::span<const UINT8> held() const { return {bytes.data() + begin, end - begin}; }
};

// Code and name or index of a frame; returns something that depends on them.
std::size_t readHeadA(std::span<const UINT8> frame)
{
    mavoa::TokenCursor cursor(mavoa::getTelegramText(frame));
    const std::string_view code = cursor.next();
    if (code.size() == 2 && code[1] == 'I') {
        return code[0] + mavoa::decodeUINT16(&cursor);
    }
    return code[0] + cursor.next().size();
}

std::size_t readHeadB(std::span<const UINT8> frame)
{
    const std::string code = mavob::getCommandStringFromBuffer(frame.data(), frame.size());
    // The binary stream exercises both branches: SI and AI carry an index, RA and EA a name.
    if (code[1] == 'I') {
        UINT16 pos = mavob::kIndexOffset;
        return code[0] + mavob::getIntegerFromBuffer<UINT16>(frame.data(), pos, frame.size());
    }
    UINT16 dataPos = 0;
    return code[0] + mavob::getIdentifierFromBuffer(frame.data(), dataPos, static_cast<UINT16>(frame.size())).size() +
           dataPos;
}

template <bool MavoB>
void decodeStream(benchmark::State& state)
{
    const std::vector<UINT8>& stream = MavoB ? streamB() : streamA();
    BenchReceiveBuffer buffer;
    std::size_t telegrams = 0;
    std::size_t sum = 0;
    for (auto _ : state) {
        for (std::size_t from = 0; from < stream.size(); from += kChunk) {
            buffer.append(stream.data() + from, std::min(kChunk, stream.size() - from));
            // One chunk can complete several short answers, so frames are cut until the finder
            // asks for more. A 10 KB scan, in turn, needs about three chunks before it is found.
            // The span is taken anew in each round because begin has moved on.
            for (;;) {
                const std::span<const UINT8> held = buffer.held();
                const MaVoFrameSearch r = MavoB ? mavob::findFrame(held) : mavoa::findFrame(held, 65536);
                if (r.status == MaVoFrameStatus::Frame) {
                    sum += MavoB ? readHeadB(held.subspan(r.start, r.length)) : readHeadA(held.subspan(r.start, r.length));
                    ++telegrams;
                    // Positions in the result count from the start of the held span, not of the
                    // buffer, so they are added to begin. The bytes themselves stay in place until
                    // the next append.
                    buffer.begin += r.end();
                } else if (r.status == MaVoFrameStatus::NeedMore) {
                    // Skips what lies before the unfinished telegram and keeps its first part for
                    // the next chunk.
                    buffer.begin += r.start;
                    break;
                } else {
                    // The stream consists of well-formed frames only, so another status means that
                    // the measurement would be worthless.
                    state.SkipWithError("unexpected frame finding");
                    return;
                }
            }
        }
        // Each pass starts with an empty buffer. Nothing is lost, as the stream ends with a
        // complete telegram.
        buffer.begin = buffer.end = 0;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["telegrams/s"] = benchmark::Counter(static_cast<double>(telegrams), benchmark::Counter::kIsRate);
}

template <bool MavoB>
void copyStream(benchmark::State& state)
{
    const std::vector<UINT8>& stream = MavoB ? streamB() : streamA();
    BenchReceiveBuffer buffer;
    for (auto _ : state) {
        for (std::size_t from = 0; from < stream.size(); from += kChunk) {
            buffer.append(stream.data() + from, std::min(kChunk, stream.size() - from));
            benchmark::DoNotOptimize(buffer.bytes.data());
            // Emptying the buffer after each chunk keeps begin at 0, so append never reaches its
            // memmove and the baseline is the memcpy alone.
            buffer.begin = buffer.end = 0;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

// Plain functions around the templates give the benchmarks the names under which the ratios below
// look them up.
void BM_DecodeTelegramsMaVoA(benchmark::State& state) { decodeStream<false>(state); }
void BM_MemcpyChunksMaVoA(benchmark::State& state) { copyStream<false>(state); }
void BM_DecodeTelegramsMaVoB(benchmark::State& state) { decodeStream<true>(state); }
void BM_MemcpyChunksMaVoB(benchmark::State& state) { copyStream<true>(state); }
BENCHMARK(BM_DecodeTelegramsMaVoA);
BENCHMARK(BM_MemcpyChunksMaVoA);
BENCHMARK(BM_DecodeTelegramsMaVoB);
BENCHMARK(BM_MemcpyChunksMaVoB);

// --- Token readers over the 2000 values of a scan telegram

std::string_view scanValuesText()
{
    static const std::string payload = scanPayloadA();
    // Skips the three characters of 7D0 and the blank behind them. Both strings are static, so the
    // returned view stays valid after the call.
    static const std::string values = payload.substr(payload.find("7D0") + 4);
    return values;
}

void BM_ReadScanValuesTokenCursor(benchmark::State& state)
{
    const std::string_view text = scanValuesText();
    std::size_t tokens = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = benchalloc::allocations();
        // Reading uses the cursor up, so each iteration makes a new one; it lies inside the
        // counted span, and an allocation by its constructor would show.
        mavoa::TokenCursor cursor(text);
        // Cannot overflow: 2000 values below 0xFFFF add up to less than 132 million.
        UINT32 sum = 0;
        for (int i = 0; i < kScanValues; ++i) {
            sum += mavoa::decodeUINT16(&cursor);
        }
        benchmark::DoNotOptimize(sum);
        allocations += benchalloc::allocations() - before;
        tokens += kScanValues;
    }
    state.SetItemsProcessed(static_cast<int64_t>(tokens));
    state.counters["allocs/token"] = static_cast<double>(allocations) / static_cast<double>(tokens);
}
BENCHMARK(BM_ReadScanValuesTokenCursor);

void BM_ReadScanValuesFromChars(benchmark::State& state)
{
    const std::string_view text = scanValuesText();
    std::size_t tokens = 0;
    for (auto _ : state) {
        const char* p = text.data();
        const char* end = text.data() + text.size();
        UINT32 sum = 0;
        for (int i = 0; i < kScanValues; ++i) {
            UINT16 value = 0;
            const auto r = std::from_chars(p, end, value, 16);
            sum += value;
            // Steps over the blank behind the value. After the last value the pointer is already
            // at the end and must not go beyond it.
            p = r.ptr < end ? r.ptr + 1 : end;
        }
        benchmark::DoNotOptimize(sum);
        tokens += kScanValues;
    }
    state.SetItemsProcessed(static_cast<int64_t>(tokens));
}
BENCHMARK(BM_ReadScanValuesFromChars);

// The initializer runs before main, so the ratios are registered by the time the benchmarks start.
const bool kMaVoRatios = [] {
    benchratio::addRatio("BM_DecodeTelegramsMaVoA", "BM_MemcpyChunksMaVoA");
    benchratio::addRatio("BM_DecodeTelegramsMaVoB", "BM_MemcpyChunksMaVoB");
    benchratio::addRatio("BM_ReadScanValuesTokenCursor", "BM_ReadScanValuesFromChars");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
