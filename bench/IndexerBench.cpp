// Indexing a recording without a stored index (a scan of every header),
// against reading the whole file once in large blocks (the figure held to
// 1.5x) and against reading each header with one pread and stepping on by its
// body size. The recordings (1 GB each, in /dev/shm, so the page cache is
// warm) are made once and removed at the end.
#include "BenchRatio.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Time.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace vard::research;

namespace {

// Size aimed at for each file, in decimal units: 1,000,000,000 bytes, not 1 GiB.
constexpr INT64 kWantedBytes = 1000LL * 1000 * 1000;

// A recording of records of about `recordBytes`: per cycle a scan, an object
// list and a vehicle state, then a trailer; no frame index.
class Recording
{
public:
    // Fills the file through a memory chunk and finishes it with the trailer that BM_PreadHeaders
    // stops at. Bodies cycle through recordBytes, a half and a quarter of it: 50000, 25000 and
    // 12500 for the large recording.
    Recording(INT64 recordBytes, INT64 totalBytes)
        : m_path("/dev/shm/rangoram-indexer-bench-" + std::to_string(recordBytes) + "-" +
                 std::to_string(::getpid()) + ".umr")
    {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) {
            throw std::runtime_error("cannot create " + m_path);
        }
        std::vector<UINT8> chunk;
        chunk.reserve(4u << 20);
        const UINT16 types[] = {0x2209, 0x2227, 0x2808};
        const UINT32 sizes[] = {static_cast<UINT32>(recordBytes), static_cast<UINT32>(recordBytes / 2),
                                static_cast<UINT32>(recordBytes / 4)};
        // Body size of the record before, written into the next header; 0 for the first record.
        UINT32 prev = 0;
        INT64 written = 0;
        const ptime t0 = universalTime();
        // Appends one 24-byte header: 4 + 4 + 4 + 1 + 1 + 2 bytes, then the 8-byte NTP time. The
        // body size therefore sits at offset 8 and the type at 14, where BM_PreadHeaders reads
        // them; a change here must be made there too.
        auto header = [&](UINT32 size, UINT16 type, UINT8 device) {
            UINT8 h[24];
            UINT8* p = h;
            memwrite<UINT32>(p, 0xAFFEC0C2);
            memwrite<UINT32>(p, prev);
            memwrite<UINT32>(p, size);
            memwrite<UINT8>(p, 0);
            memwrite<UINT8>(p, device);
            memwrite<UINT16>(p, type);
            // Times are 10 ms apart by record count, so record 3 lies 30 ms after t0.
            NTPTime(t0 + boost::posix_time::milliseconds(m_records * 10)).write(p);
            chunk.insert(chunk.end(), h, h + 24);
            prev = size;
            ++m_records;
        };
        auto flush = [&] {
            // A short write counts as a failure too, since a gap would break the chain of body
            // sizes.
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                ::close(fd);
                throw std::runtime_error("cannot write " + m_path);
            }
            written += static_cast<INT64>(chunk.size());
            chunk.clear();
        };
        // Bytes still waiting in the chunk count as well. Records are added whole, so the file may
        // pass totalBytes by part of a record, plus the trailer.
        for (std::size_t i = 0; written + static_cast<INT64>(chunk.size()) < totalBytes; ++i) {
            const std::size_t k = i % 3;
            header(sizes[k], types[k], static_cast<UINT8>(1 + k));
            chunk.resize(chunk.size() + sizes[k], static_cast<UINT8>(i));
            // Flushing from 2 MiB on keeps the chunk below its reserved 4 MiB: the largest record
            // adds only 50024 bytes, so it need not grow.
            if (chunk.size() >= (2u << 20)) {
                flush();
            }
        }
        // The trailer has no body and is counted in m_records like the other records.
        header(0, 0x6120, 0);
        flush();
        ::close(fd);
        m_bytes = written;
    }
    ~Recording() { std::remove(m_path.c_str()); }
    // A copy would remove the same file a second time, or while the other object still uses it.
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    const std::string& path() const { return m_path; }
    INT64 records() const { return m_records; }
    INT64 bytes() const { return m_bytes; }

private:
    std::string m_path;
    INT64 m_records = 0;
    INT64 m_bytes = 0;
};

// Picks the file size from the space left in /dev/shm, or 100 MB if that can't be found out. It is
// asked anew for each recording, so the second answer already reflects the space the first one
// takes.
INT64 totalBytesPerFile()
{
    struct statvfs st {};
    if (::statvfs("/dev/shm", &st) != 0) {
        return kWantedBytes / 10;
    }
    const INT64 free = static_cast<INT64>(st.f_bavail) * static_cast<INT64>(st.f_frsize);
    // Two recordings, with room to spare.
    if (free > 3 * kWantedBytes) {
        return kWantedBytes;
    }
    // With 2 GB free this gives 500 MB.
    const INT64 smaller = free / 4;
    std::printf("Note: /dev/shm has %lld bytes free; using recordings of %lld bytes instead of 1 GB\n",
                static_cast<long long>(free), static_cast<long long>(smaller));
    return smaller;
}

// Makes a recording on first use and hands out the same one afterwards, so benchmarks and their
// repeated runs share a file. The static map destroys the recordings at program exit, which
// removes the files.
Recording& recording(INT64 recordBytes)
{
    static std::map<INT64, std::unique_ptr<Recording>> made;
    auto& r = made[recordBytes];
    if (!r) {
        r = std::make_unique<Recording>(recordBytes, totalBytesPerFile());
    }
    return *r;
}

void BM_PreadHeaders(benchmark::State& state)
{
    Recording& rec = recording(state.range(0));
    const int fd = ::open(rec.path().c_str(), O_RDONLY);
    INT64 headers = 0;
    for (auto _ : state) {
        // Each iteration walks the whole file: with bodies of 50000 and 25000 the headers lie at
        // 0, 50024 and 75048.
        INT64 pos = 0;
        for (;;) {
            UINT8 h[24];
            if (::pread(fd, h, 24, pos) != 24) {
                state.SkipWithError("short pread");
                break;
            }
            ++headers;
            const UINT8* p = h + 8;
            const UINT32 size = memread<UINT32>(p);
            p = h + 14;
            // The trailer must be recognised before stepping on, as a further pread would meet the
            // end of the file and report an error.
            if (memread<UINT16>(p) == 0x6120) {
                break;
            }
            pos += 24 + size;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(headers);
    state.counters["records"] = static_cast<double>(rec.records());
}

// The whole file read once, front to back, in blocks of 1 MiB.
void BM_ReadFileOnce(benchmark::State& state)
{
    Recording& rec = recording(state.range(0));
    const int fd = ::open(rec.path().c_str(), O_RDONLY);
    std::vector<char> block(1u << 20);
    INT64 bytes = 0;
    for (auto _ : state) {
        INT64 pos = 0;
        for (;;) {
            // pread returns 0 at the end of the file, which ends the pass; a last block shorter
            // than 1 MiB is still counted.
            const ssize_t got = ::pread(fd, block.data(), block.size(), pos);
            if (got <= 0) {
                break;
            }
            benchmark::DoNotOptimize(block.data());
            pos += got;
        }
        bytes += pos;
    }
    ::close(fd);
    state.SetBytesProcessed(bytes);
    state.counters["records"] = static_cast<double>(rec.records());
}

void BM_IndexScan(benchmark::State& state)
{
    Recording& rec = recording(state.range(0));
    INT64 headers = 0;
    for (auto _ : state) {
        // A new indexer per iteration, so no index is carried over; building and destroying it is
        // part of the measured time.
        FrameIndexer indexer;
        if (!indexer.readFile(rec.path().c_str(), true)) {
            state.SkipWithError("indexing failed");
            break;
        }
        benchmark::DoNotOptimize(indexer.getFrameIndex().size());
        // Taken from the recording's own count, trailer included, so items per second compare
        // directly with BM_PreadHeaders.
        headers += rec.records();
    }
    state.SetItemsProcessed(headers);
    state.counters["records"] = static_cast<double>(rec.records());
}

BENCHMARK(BM_ReadFileOnce)->Arg(50000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadHeaders)->Arg(50000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexScan)->Arg(50000)->Arg(2000)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    benchratio::addRatio("BM_IndexScan/50000", "BM_ReadFileOnce/50000", false, 1.5);
    benchratio::addRatio("BM_IndexScan/2000", "BM_ReadFileOnce/2000", false, 1.5);
    benchratio::addRatio("BM_IndexScan/50000", "BM_PreadHeaders/50000");
    benchratio::addRatio("BM_IndexScan/2000", "BM_PreadHeaders/2000");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
