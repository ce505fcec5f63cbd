// Writing records of 1 KB and 100 KB bodies to a file in /dev/shm with the
// recording writer (on a file of its own, as live recording does, and on a
// caller's file stream, as copying part of a recording does), against one
// write(2) per ready-made record.
#include "BenchRatio.hpp"

#include "research/messages/Serializable.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

const char* kPath = "/dev/shm/rangoram-writer-bench.umr";
// The file is emptied whenever this much has been written, so the shared
// memory does not fill; later writes then leave a hole in front.
constexpr INT64 kResetBytes = 256ll * 1024 * 1024;

// Small messages stand for object lists and vehicle states, large ones for
// scans, each of which also gets a frame index entry.
DataType typeFor(INT64 size)
{
    return size >= 10 * 1024 ? DataTypeScanPointList : DataTypeObjectList;
}

class BodyMessage : public SerializableMembuf
{
public:
    BodyMessage(std::size_t size, DataType type) : m_body(size), m_type(type)
    {
        for (std::size_t i = 0; i < size; ++i) {
            m_body[i] = static_cast<UINT8>(i * 13);
        }
    }
    UINT32 getSerializedSize() const override { return static_cast<UINT32>(m_body.size()); }
    DataType getDataType() const override { return m_type; }
    const std::vector<UINT8>& body() const { return m_body; }

protected:
    void readBody(BodyReader&, const UmboDataHeader&) override {}
    void writeBody(UINT8*& p) const override
    {
        std::memcpy(p, m_body.data(), m_body.size());
        p += m_body.size();
    }

private:
    std::vector<UINT8> m_body;
    DataType m_type;
};

void resetFile(benchmark::State& state, INT64& sinceReset, INT64 recordBytes)
{
    sinceReset += recordBytes;
    if (sinceReset >= kResetBytes) {
        state.PauseTiming();
        if (::truncate(kPath, 0) != 0) {
            state.SkipWithError("truncate failed");
        }
        sinceReset = 0;
        state.ResumeTiming();
    }
}

void BM_RawWritePerRecord(benchmark::State& state)
{
    const BodyMessage msg(static_cast<std::size_t>(state.range(0)), typeFor(state.range(0)));
    std::ostringstream os;
    UmboDataHeader(0, msg.getSerializedSize(), 1, static_cast<UINT16>(msg.getDataType())).write(os);
    std::string record = os.str();
    record.append(reinterpret_cast<const char*>(msg.body().data()), msg.body().size());

    const int fd = ::open(kPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    INT64 sinceReset = 0;
    for (auto _ : state) {
        if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
            state.SkipWithError("write failed");
            break;
        }
        resetFile(state, sinceReset, static_cast<INT64>(record.size()));
    }
    ::close(fd);
    ::unlink(kPath);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(record.size()));
}

void writerLoop(benchmark::State& state, UMRStreamOut& out, const BodyMessage& msg)
{
    INT64 sinceReset = 0;
    const INT64 recordBytes = 24 + msg.getSerializedSize();
    for (auto _ : state) {
        if (!out.write(msg, 1, ptime(boost::posix_time::not_a_date_time))) {
            state.SkipWithError("write failed");
            break;
        }
        resetFile(state, sinceReset, recordBytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(recordBytes));
}

void BM_WriterCallerStream(benchmark::State& state)
{
    const BodyMessage msg(static_cast<std::size_t>(state.range(0)), typeFor(state.range(0)));
    {
        std::ofstream file(kPath, std::ios::binary | std::ios::trunc);
        UMRStreamOut out(file);
        writerLoop(state, out, msg);
    }
    ::unlink(kPath);
}

void BM_WriterOwnFile(benchmark::State& state)
{
    const BodyMessage msg(static_cast<std::size_t>(state.range(0)), typeFor(state.range(0)));
    {
        UMRStreamOut out(kPath);
        writerLoop(state, out, msg);
    }
    ::unlink(kPath);
}

BENCHMARK(BM_RawWritePerRecord)->Arg(1024)->Arg(100 * 1024);
BENCHMARK(BM_WriterCallerStream)->Arg(1024)->Arg(100 * 1024);
BENCHMARK(BM_WriterOwnFile)->Arg(1024)->Arg(100 * 1024);

const bool s_ratios = [] {
    for (const char* size : {"1024", "102400"}) {
        const std::string raw = std::string("BM_RawWritePerRecord/") + size;
        benchratio::addRatio(std::string("BM_WriterCallerStream/") + size, raw, true, 0.9);
        benchratio::addRatio(std::string("BM_WriterOwnFile/") + size, raw, true, 0.9);
    }
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
