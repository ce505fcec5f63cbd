// Arbitrary bytes as a recording file: opened, stepped and read in both
// directions, positioned, indexed, and read as an index file. Only the
// failures the readers document may come out of them; anything else, a
// crash, a hang or a large allocation is a finding.
#include "research/runtime/Error.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Trace.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UMRStreamIn.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vard::research;

namespace {

// Keeps its body bytes; reads any data type.
class Blob : public SerializableMembuf
{
public:
    UINT32 getSerializedSize() const override { return static_cast<UINT32>(m_bytes.size()); }
    DataType getDataType() const override { return m_type; }

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override
    {
        m_type = static_cast<DataType>(header.getDataType());
        const UINT8* p = in.take(in.remaining());
        m_bytes.assign(p, p + in.size());
    }
    void writeBody(UINT8*& p) const override
    {
        for (UINT8 b : m_bytes) {
            *p++ = b;
        }
    }

private:
    DataType m_type = DataTypeUndefined;
    std::vector<UINT8> m_bytes;
};

std::string g_path;

// Runs one operation; the documented failures end it quietly.
template <class F>
void guarded(F f)
{
    try {
        f();
    } catch (const std::ios_base::failure&) {
    } catch (const Error&) {
    }
}

// A bounded number of steps, so that every input ends quickly.
void walk(UMRFileIn& in, bool forward, bool read)
{
    Blob blob;
    for (int i = 0; i < 64; ++i) {
        const UmboDataHeader* h = read ? in.readMsg(blob, forward) : in.skipMsg(forward);
        if (h == nullptr) {
            return;
        }
    }
}

void exerciseFile(bool autoSync)
{
    guarded([&] {
        UMRFileIn in(g_path, autoSync);
        guarded([&] { walk(in, true, true); });
        guarded([&] { in.lastMsg(); walk(in, false, true); });
        guarded([&] { in.lastMsg(); walk(in, false, false); });
        guarded([&] { in.firstMsg(); in.seekMsg(DataTypeScanPointList, true); });
        guarded([&] { in.lastMsg(); in.seekMsg(DataTypeFrameIndex, false); });
        for (float f : {0.0f, 0.25f, 0.5f, 0.99f, 1.0f}) {
            guarded([&] { in.setPos(f); walk(in, true, false); });
        }
        if (!in.getTotalDuration().is_special()) {
            guarded([&] { in.setPos(in.getTotalDuration() / 3); });
        }
        guarded([&] { in.setPos(static_cast<INT64>(in.getFileSize() / 2 + 1)); walk(in, false, false); });
    });
}

void exerciseStream(const std::string& bytes)
{
    guarded([&] {
        std::istringstream is(bytes);
        UMRStreamIn in(is, true);
        Blob blob;
        for (int i = 0; i < 64 && in.readMsg(blob) != nullptr; ++i) {
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Trace lines are formatted but go nowhere.
    fuzzsupport::installNullTrace();
    const char* dir = std::getenv("TMPDIR");
    const std::string base = (dir != nullptr && *dir != '\0') ? dir : "/dev/shm";
    g_path = base + "/rangoram-fuzz-" + std::to_string(::getpid()) + ".umr";
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    exerciseFile(false);
    exerciseFile(true);
    exerciseStream(bytes);

    for (bool requireSamePolicy : {false, true}) {
        FrameIndexer indexer;
        const bool ok = indexer.readFile(g_path.c_str(), requireSamePolicy);
        // The scan through the block buffer must see what the record-by-record scan sees.
        FrameIndexer byRecord;
        byRecord.setReadInBlocks(false);
        const bool okByRecord = byRecord.readFile(g_path.c_str(), requireSamePolicy);
        const FrameIndex& a = indexer.getFrameIndex();
        const FrameIndex& b = byRecord.getFrameIndex();
        bool same = ok == okByRecord && a.size() == b.size() &&
                    indexer.getNumChainBreaks() == byRecord.getNumChainBreaks() &&
                    indexer.getNumSkippedBytes() == byRecord.getNumSkippedBytes();
        for (std::size_t i = 0; same && i < a.size(); ++i) {
            same = a[i].getFilePos() == b[i].getFilePos() && a[i].getTimestamp() == b[i].getTimestamp() &&
                   a[i].getFromDeviceID() == b[i].getFromDeviceID();
        }
        if (!same) {
            std::abort();
        }
    }
    FrameIndex index;
    index.readFile(g_path.c_str());
    return 0;
}
