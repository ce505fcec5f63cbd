/*
 * Stores a recording's frame table as a 128-byte prefix followed by 17-byte entries, and finds
 * frames in it by time or file position. Records and index files share one path: read and readFile
 * both end in readFrom, which checks the prefix before it takes entries, and writeFile goes
 * through write. Failures are reported in the stream state, which the file methods turn into a
 * bool. The searches are binary, so entries must be added in ascending order; nothing here sorts
 * them.
 */
#include "research/recording/FrameIndex.hpp"

#include "research/runtime/InputFile.hpp"
#include "research/messages/Serializable.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

constexpr UINT8 kIndexVersion = 2;
constexpr char kMagic[] = "FRAMEINDEX_HEADER";
// The terminating null of the literal is not part of the stored bytes, which leaves 17.
constexpr std::size_t kMagicBytes = sizeof(kMagic) - 1;
constexpr std::size_t kFixedBytes = 2 + kMagicBytes + 8 + 8; // 35
constexpr std::size_t kPolicyRoom = FrameIndex::PrefixBytes - kFixedBytes; // 93
constexpr std::size_t kEntryBytes = FrameIndexEntry::getSerializedSize();

// Milliseconds a duration can hold without reaching its special values.
constexpr INT64 kMaxAbsMilliseconds = 9'000'000'000'000'000LL;

bool millisecondsInRange(INT64 ms)
{
    return ms >= -kMaxAbsMilliseconds && ms <= kMaxAbsMilliseconds;
}

// Unset or infinite durations are written as 0 ms, so that what is written
// always reads back.
INT64 toMilliseconds(const time_duration& d)
{
    // Fractions of a millisecond are cut off: a time of 1.7 ms reads back as 1 ms.
    return d.is_special() ? 0 : d.total_milliseconds();
}

// With entries at 0, 40 and 80 ms, a value of 50 gives i = 2: index 2 at or after it, index 1
// before it. A value of 40 gives 1 and 0, since the entry at 40 itself is not strictly before it.
template <class Key>
int lookup(const FrameIndex::Entries& entries, const Key& value, bool before, Key (*key)(const FrameIndexEntry&))
{
    // Entries ascend in both position and time. Equal keys (frames within one
    // millisecond) resolve to the first of them, as "first at or after" says.
    const auto it = std::lower_bound(entries.begin(), entries.end(), value,
                                     [key](const FrameIndexEntry& e, const Key& v) { return key(e) < v; });
    const auto i = static_cast<long long>(it - entries.begin());
    const long long result = before ? i - 1 : i;
    // Covers both ends and the empty table: nothing lies before the first entry (result -1), and
    // nothing at or after a value beyond the last (result equal to the size).
    if (result < 0 || result >= static_cast<long long>(entries.size())) {
        return -1;
    }
    return static_cast<int>(result);
}

time_duration timeKey(const FrameIndexEntry& e) { return e.getTimestamp(); }
INT64 posKey(const FrameIndexEntry& e) { return e.getFilePos(); }

} // namespace

// --- FrameIndexEntry ----------------------------------------------------------

FrameIndexEntry::FrameIndexEntry() : m_filePos(0), m_timestamp(0, 0, 0, 0), m_fromDeviceId(0) {}

FrameIndexEntry::FrameIndexEntry(INT64 filePos, const time_duration& timestamp, UINT8 deviceId)
    : m_filePos(filePos), m_timestamp(timestamp), m_fromDeviceId(deviceId)
{
}

// The bytes are decoded into locals and the members set last, so a failed read leaves the entry as
// it was.
bool FrameIndexEntry::read(std::istream& is)
{
    try {
        if (!is.good() || is.rdbuf() == nullptr) {
            return false;
        }
        UINT8 bytes[kEntryBytes];
        if (is.rdbuf()->sgetn(reinterpret_cast<char*>(bytes), kEntryBytes) !=
            static_cast<std::streamsize>(kEntryBytes)) {
            // Reading straight from the buffer bypasses the stream's own bookkeeping, so a short
            // read has to be entered in its state by hand.
            is.setstate(std::ios::eofbit | std::ios::failbit);
            return false;
        }
        const UINT8* p = bytes;
        const INT64 pos = static_cast<INT64>(memread<UINT64>(p));
        const INT64 ms = memread<INT64>(p);
        const UINT8 device = memread<UINT8>(p);
        // The stream state is untouched here, as the bytes themselves were read in full; the
        // caller has to act on the returned false.
        if (!millisecondsInRange(ms)) {
            VARD_TRACE(TLError) << "Error reading frame index entry: time of " << ms
                                << " ms is out of range" << std::endl;
            return false;
        }
        m_filePos = pos;
        m_timestamp = boost::posix_time::milliseconds(ms);
        m_fromDeviceId = device;
        return true;
    } catch (...) {
        VARD_TRACE(TLError) << "Error reading" << std::endl;
        return false;
    }
}

// The entry is put together in a local array and handed over in one call, in the field order that
// read expects.
bool FrameIndexEntry::write(std::ostream& os) const
{
    try {
        if (!os.good() || os.rdbuf() == nullptr) {
            return false;
        }
        UINT8 bytes[kEntryBytes];
        UINT8* p = bytes;
        memwrite<UINT64>(p, static_cast<UINT64>(m_filePos));
        memwrite<INT64>(p, toMilliseconds(m_timestamp));
        memwrite<UINT8>(p, m_fromDeviceId);
        if (os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes), kEntryBytes) !=
            static_cast<std::streamsize>(kEntryBytes)) {
            os.setstate(std::ios::eofbit | std::ios::failbit);
            return false;
        }
        return true;
    } catch (...) {
        VARD_TRACE(TLError) << "Error writing" << std::endl;
        return false;
    }
}

// --- FrameIndex ---------------------------------------------------------------

FrameIndex::FrameIndex() : m_lastFrameTime(0, 0, 0, 0) {}

// Timestamp and position should not be lower than those of the entry before, or the lookups go
// wrong. push_back, in contrast, leaves the last frame time alone.
void FrameIndex::addFrame(INT64 filePos, const time_duration& timestamp, UINT8 deviceId)
{
    m_entries.emplace_back(filePos, timestamp, deviceId);
    m_lastFrameTime = timestamp;
}

// The pointer leads into the vector and becomes invalid when entries are added beyond its capacity
// or cleared.
const FrameIndexEntry* FrameIndex::getFrame(unsigned int i) const
{
    return i < m_entries.size() ? &m_entries[i] : nullptr;
}

const FrameIndexEntry* FrameIndex::getFirstFrame() const
{
    return m_entries.empty() ? nullptr : &m_entries.front();
}

const FrameIndexEntry* FrameIndex::getLastFrame() const
{
    return m_entries.empty() ? nullptr : &m_entries.back();
}

int FrameIndex::getFrameIndex(const time_duration& t, bool before) const
{
    return lookup<time_duration>(m_entries, t, before, &timeKey);
}

int FrameIndex::getFrameIndex(INT64 filePos, bool before) const
{
    return lookup<INT64>(m_entries, filePos, before, &posKey);
}

time_duration FrameIndex::getDuration() const
{
    if (m_entries.empty()) {
        return time_duration(0, 0, 0, 0);
    }
    // The stored last frame time is used rather than the time of the last entry; for an index that
    // was read, it comes from the prefix.
    return m_lastFrameTime - m_entries.front().getTimestamp();
}

void FrameIndex::setFramingPolicy(const FramingPolicy& policy)
{
    // A refused policy leaves the one already held in place.
    if (policy.getSerializedSize() > FramingPolicy::FRAMINGPOLICY_MAX_BYTES) {
        VARD_TRACE(TLError) << "Too many entries (" << policy.getTriggerTypeSet().size()
                            << " ) in the FramingPolicy object! Ignoring." << std::endl;
        return;
    }
    m_framingPolicy = policy;
}

UINT32 FrameIndex::getSerializedSize() const
{
    // The policy does not affect the size, since zeros fill up the prefix: three entries give 128
    // + 3 * 17 = 179 bytes.
    return PrefixBytes + static_cast<UINT32>(kEntryBytes * m_entries.size());
}

std::istream& FrameIndex::read(std::istream& is, const UmboDataHeader& header)
{
    // A size of 0 in the header reaches readFrom as "unknown" and switches off its check of the
    // entry count.
    const UINT32 n = header.getSizeOfThisMsg();
    return readBoundedBody(is, header, "Frame index", [this, n](std::istream& body) { readFrom(body, n); });
}

// Entries are appended to those already held. A failure part way keeps what was stored up to then,
// so the stream state must be checked before the index is used.
std::istream& FrameIndex::readFrom(std::istream& is, UINT64 bytesAvailable)
{
    if (!is.good() || is.rdbuf() == nullptr) {
        is.setstate(std::ios::failbit);
        return is;
    }
    std::streambuf& sb = *is.rdbuf();
    // Takes exactly n bytes or fails the stream; the callers then just return.
    auto take = [&](UINT8* out, std::size_t n) {
        if (sb.sgetn(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)) !=
            static_cast<std::streamsize>(n)) {
            is.setstate(std::ios::eofbit | std::ios::failbit);
            return false;
        }
        return true;
    };

    UINT8 prefix[PrefixBytes];
    if (!take(prefix, 2)) {
        return is;
    }
    if (prefix[0] != kIndexVersion) {
        VARD_TRACE(TLError) << "Bad version of index file" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    // Without the flag the policy bytes are skipped and m_framingPolicy keeps its value.
    const bool hasPolicy = prefix[1] != 0;
    if (!take(prefix + 2, kMagicBytes)) {
        return is;
    }
    if (std::memcmp(prefix + 2, kMagic, kMagicBytes) != 0) {
        VARD_TRACE(TLError) << "Missing magic bytes in index file" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    // The rest of the prefix in one piece: an index cut short anywhere in it
    // fails here, the zero fill included.
    if (!take(prefix + 2 + kMagicBytes, PrefixBytes - 2 - kMagicBytes)) {
        return is;
    }
    // Starts at byte 19, behind version, flag and magic: the count fills bytes 19 to 26, the last
    // frame time 27 to 34, and the policy begins at 35.
    BodyReader in(prefix + 2 + kMagicBytes, PrefixBytes - 2 - kMagicBytes);
    // The count is a 32-bit number in a 64-bit field.
    const UINT32 count = static_cast<UINT32>(in.read<UINT64>());
    const INT64 lastMs = in.read<INT64>();
    if (!millisecondsInRange(lastMs)) {
        VARD_TRACE(TLError) << "Last frame time of " << lastMs << " ms in index file is out of range"
                            << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    m_lastFrameTime = boost::posix_time::milliseconds(lastMs);
    if (hasPolicy) {
        // The policy gets a reader of its own over the 93 bytes left in the prefix, and is read
        // into a local so that a bad one does not replace the policy held.
        BodyReader policyBytes(in.position(), kPolicyRoom);
        FramingPolicy policy;
        try {
            policy.read(policyBytes);
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "Bad framing policy in index file: " << e.what() << std::endl;
            is.setstate(std::ios::failbit);
            return is;
        }
        m_framingPolicy = policy;
    }

    // A size of 179 bytes leaves room for (179 - 128) / 17 = 3 entries, so a count of 4 is
    // refused. Sizes below 128 are handled apart because the unsigned subtraction would wrap to a
    // huge number.
    if (bytesAvailable != 0 &&
        static_cast<UINT64>(count) > (bytesAvailable < PrefixBytes ? 0 : (bytesAvailable - PrefixBytes) / kEntryBytes)) {
        VARD_TRACE(TLError) << "Index file claims " << count << " entries, but its " << bytesAvailable
                            << " bytes cannot hold them" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    // Room is reserved only for entries the known size can hold; otherwise
    // the table grows as entries arrive.
    if (bytesAvailable != 0) {
        m_entries.reserve(m_entries.size() + count);
    }
    FrameIndexEntry entry;
    for (UINT32 i = 0; i < count; ++i) {
        if (!entry.read(is)) {
            // Needed because an entry with a time out of range returns false without failing the
            // stream.
            is.setstate(std::ios::failbit);
            return is;
        }
        m_entries.push_back(entry);
    }
    return is;
}

std::ostream& FrameIndex::write(std::ostream& os) const
{
    if (os.fail() || os.rdbuf() == nullptr) {
        return os;
    }
    try {
        std::streambuf& sb = *os.rdbuf();
        // Returns nothing; a short write shows in the stream state, which is tested before each
        // further step.
        auto put = [&](const UINT8* bytes, std::size_t n) {
            if (sb.sputn(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n)) !=
                static_cast<std::streamsize>(n)) {
                os.setstate(std::ios::eofbit | std::ios::failbit);
            }
        };
        // The zeros matter: the part behind the 35 fixed bytes stays untouched and serves as the
        // fill written after the policy.
        UINT8 prefix[PrefixBytes] = {};
        UINT8* p = prefix;
        memwrite<UINT8>(p, kIndexVersion);
        // The policy flag is set in each index written, as a policy is written even when none was
        // set explicitly.
        memwrite<UINT8>(p, 1);
        std::memcpy(p, kMagic, kMagicBytes);
        p += kMagicBytes;
        memwrite<UINT64>(p, static_cast<UINT64>(m_entries.size()));
        memwrite<INT64>(p, toMilliseconds(m_lastFrameTime));
        put(prefix, kFixedBytes);
        if (os.good()) {
            // A policy read from an index fits its prefix; one set here is at
            // most 32 bytes.
            UINT8 policy[kPolicyRoom + 1];
            // Capped so that the fill length below cannot wrap. A policy of 32 bytes leaves 93 -
            // 32 = 61 zeros, and 35 + 32 + 61 makes up the 128 bytes of the prefix.
            const UINT32 n = std::min<UINT32>(m_framingPolicy.getSerializedSize(), kPolicyRoom);
            // Checked before the policy is serialized, since the local buffer has no room for a
            // larger one.
            if (m_framingPolicy.getSerializedSize() <= kPolicyRoom) {
                UINT8* q = policy;
                m_framingPolicy.write(q);
                put(policy, n);
            } else {
                os.setstate(std::ios::failbit);
            }
            if (os.good()) {
                put(prefix + kFixedBytes + n, kPolicyRoom - n); // zeros
            }
        }
        for (const FrameIndexEntry& e : m_entries) {
            if (!os.good()) {
                break;
            }
            if (!e.write(os)) {
                os.setstate(std::ios::failbit);
                break;
            }
        }
    } catch (...) {
        VARD_TRACE(TLError) << "Error writing" << std::endl;
        os.setstate(std::ios::failbit);
    }
    return os;
}

bool FrameIndex::readFile(const char* fileName)
{
    if (fileName == nullptr) {
        return false;
    }
    try {
        // What is not a readable regular file (a FIFO without a writer would
        // block the open, a device would read without end) is refused at once.
        int error = 0;
        const InputFileCheck check = checkInputFile(fileName, true, &error);
        if (!check.ok()) {
            VARD_TRACE(TLError) << "Error reading file " << fileName << ": the file "
                                << describeInputFileProblem(check.problem, error) << std::endl;
            return false;
        }
        std::ifstream in(fileName, std::ios::in | std::ios::binary);
        if (!in) {
            return false;
        }
        UINT64 size = 0;
        // The size is found by seeking to the end and back. An empty file gives 0, which means
        // "unknown" to readFrom, but it still fails there at the first two bytes.
        in.seekg(0, std::ios::end);
        const auto end = in.tellg();
        in.seekg(0, std::ios::beg);
        if (end > 0) {
            size = static_cast<UINT64>(static_cast<std::streamoff>(end));
        }
        if (!in) {
            return false;
        }
        // The file size bounds the entries the way a header's body size does.
        readFrom(in, size);
        // Bytes behind the last counted entry are not looked at and do not make the read fail.
        return !in.fail();
    } catch (...) {
        VARD_TRACE(TLError) << "Error reading file " << fileName << std::endl;
        return false;
    }
}

bool FrameIndex::writeFile(const char* fileName) const
{
    if (fileName == nullptr) {
        return false;
    }
    try {
        // An existing file is emptied at once, so a failure later on leaves a partial file behind.
        // If the open fails, write returns immediately and the result is false.
        std::ofstream out(fileName, std::ios::out | std::ios::binary | std::ios::trunc);
        write(out);
        // Flushed before the state is tested, so that an error in writing out buffered bytes, such
        // as a full disk, still shows in the result.
        out.flush();
        return !out.fail();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Error writing file " << fileName << ": " << e.what() << std::endl;
        return false;
    } catch (...) {
        VARD_TRACE(TLError) << "Error writing file " << fileName << std::endl;
        return false;
    }
}

} // namespace vard::research
