/*
 * Reads and writes message headers, and finds the next header in a stream that has lost its place.
 * The first magic word accepted is kept in m_magicWordIn, and this lock decides which later words
 * match and how many bytes follow the word. A read either searches for that word or demands it at
 * the current position; both ways then parse the fields in takeFieldsAfterMagicWord. The lock
 * outlives a read, so one object should follow one stream, and init clears it for the next.
 * Writing goes by m_magicWord instead, not by the lock.
 */
#include "research/messages/UmboDataHeader.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.4.1";

// Direct access to a stream buffer's get area, so that resynchronisation can
// search whole buffered blocks instead of taking one character at a time.
struct GetArea : std::streambuf
{
    // Naming the protected member through the derived class gives a pointer to a member of
    // std::streambuf, which can be applied to a buffer that is no GetArea.
    static char* begin(std::streambuf* sb) { return (sb->*(&GetArea::gptr))(); }
    static char* end(std::streambuf* sb) { return (sb->*(&GetArea::egptr))(); }
    static void advance(std::streambuf* sb, std::ptrdiff_t n)
    {
        // gbump takes an int; buffered areas are far smaller than that.
        (sb->*(&GetArea::gbump))(static_cast<int>(n));
    }
};

constexpr UINT8 kMagicLead = 0xAF;

} // namespace

UmboDataHeader::UmboDataHeader()
    : m_magicWord(0), m_sizeOfPrevMsg(0), m_sizeOfThisMsg(0), m_reserved(0), m_deviceId(0),
      m_dataType(0), m_timestamp(ptime(boost::posix_time::not_a_date_time)), m_magicWordIn(0),
      m_numLostBytes(0)
{
}

// The given magic word sets only the form to be written. The lock stays 0, so a later read into
// this header still accepts either form.
UmboDataHeader::UmboDataHeader(UINT32 sizeOfPrevMsg, UINT32 sizeOfThisMsg, UINT8 deviceId,
                               UINT16 dataType, const ptime& timestamp, MagicWord magic)
    : m_magicWord(magic), m_sizeOfPrevMsg(sizeOfPrevMsg), m_sizeOfThisMsg(sizeOfThisMsg),
      m_reserved(0), m_deviceId(deviceId), m_dataType(dataType), m_timestamp(timestamp),
      m_magicWordIn(0), m_numLostBytes(0)
{
}

UmboDataHeader::UmboDataHeader(UINT32 sizeOfPrevMsg, UINT32 sizeOfThisMsg, UINT8 deviceId,
                               UINT16 dataType, MagicWord magic)
    : UmboDataHeader(sizeOfPrevMsg, sizeOfThisMsg, deviceId, dataType, universalTime(), magic)
{
}

bool UmboDataHeader::isMagicWordOkay()
{
    return isMagicWordOkay(m_magicWord);
}

bool UmboDataHeader::isMagicWordOkay(UINT32 candidate)
{
    // Once locked, the other form's magic word is refused too: after 0xAFFEC0C2, the bytes AF FE
    // C0 C1 inside damaged data do not count as a header.
    if (m_magicWordIn != 0) {
        return candidate == m_magicWordIn;
    }
    if (candidate == MagicWordLegacy || candidate == MagicWordCurrent) {
        m_magicWordIn = candidate;
        return true;
    }
    return false;
}

bool UmboDataHeader::resync(std::istream& is, UINT64& taken)
{
    // A shift register over the bytes taken. A magic word begins with 0xAF and
    // holds no other 0xAF, so while none of the last three bytes is 0xAF the
    // search may jump straight to the next 0xAF: the bytes jumped over cannot
    // belong to a magic word, and they leave the register before it can match.
    std::streambuf* sb = is.rdbuf();
    // Window and distance live outside the block loop, so a magic word split over two refills is
    // still found.
    UINT32 window = 0;
    unsigned sinceLead = 4; // bytes since the last 0xAF, counting it; 4 = none near
    // For the bytes AF AF FE C0 C2 the second AF sets sinceLead back to 1, and after C2 the window
    // holds 0xAFFEC0C2, the first AF having been shifted out. Matching may set the lock, so at
    // most one form is accepted from then on.
    auto take = [&](UINT8 c) {
        window = (window << 8) | c;
        sinceLead = (c == kMagicLead) ? 1 : std::min(sinceLead + 1, 4u);
        return isMagicWordOkay(window);
    };
    for (;;) {
        const char* g = GetArea::begin(sb);
        const char* e = GetArea::end(sb);
        if (g == e) {
            // Refill, or take a single character from an unbuffered stream.
            if (std::char_traits<char>::eq_int_type(sb->sgetc(), std::char_traits<char>::eof())) {
                m_magicWord = window;
                return false;
            }
            g = GetArea::begin(sb);
            e = GetArea::end(sb);
            // The get area is still empty after sgetc when the buffer hands out single characters;
            // sbumpc then consumes the one just seen, which keeps the loop moving.
            if (g == e) {
                ++taken;
                if (take(static_cast<UINT8>(std::char_traits<char>::to_char_type(sb->sbumpc())))) {
                    m_magicWord = window;
                    return true;
                }
                continue;
            }
        }
        const char* p = g;
        bool found = false;
        while (p != e) {
            if (sinceLead >= 4) {
                const void* hit = std::memchr(p, kMagicLead, static_cast<std::size_t>(e - p));
                if (hit == nullptr) {
                    p = e;
                    break;
                }
                p = static_cast<const char*>(hit);
            }
            if (take(static_cast<UINT8>(*p++))) {
                found = true;
                break;
            }
        }
        // The jumped bytes count as taken as well. Advancing by exactly p - g leaves the stream on
        // the byte behind the magic word, where the remaining fields are read.
        taken += static_cast<UINT64>(p - g);
        GetArea::advance(sb, p - g);
        if (found) {
            m_magicWord = window;
            return true;
        }
    }
}

// A stream that has already failed leaves the header untouched. After a failure further on,
// m_magicWord and the lost-byte count may be new while the other fields still hold the previous
// header's values.
std::istream& UmboDataHeader::read(std::istream& is, bool autoSync)
{
    if (is.fail()) {
        return is;
    }
    m_magicWord = 0;

    if (autoSync) {
        UINT64 taken = 0;
        const bool found = resync(is, taken);
        if (!found) {
            is.setstate(std::ios::eofbit | std::ios::failbit);
        }
        // The count taken includes the four bytes of the word itself: 10 stray bytes in front of a
        // header give taken = 14 and lost = 10. Without a match, all the bytes taken are lost.
        const UINT64 lost = found ? taken - 4 : taken;
#ifdef RANGORAM_CONVERTER_BUILD
        m_numLostBytes = static_cast<LostBytesCount>(lost);
#else
        // The workbench's count is 32 bits wide and wraps.
        m_numLostBytes = static_cast<UINT32>(lost);
#endif
        if (lost > 0 && m_magicWordIn != MagicWordLegacy) {
            VARD_TRACE(TLWarning) << "Magic word mismatch. Resynced automatically. " << lost
                                  << " bytes lost." << std::endl;
        }
        if (!found) {
            return is;
        }
    } else {
        m_numLostBytes = 0;
        UINT32 magic = 0;
        vard::research::read(is, magic);
        m_magicWord = is.fail() ? 0 : magic;
        // The stream is tested first, so a word that did not arrive whole cannot set the lock.
        if (is.fail() || !isMagicWordOkay()) {
            VARD_TRACE(TLError) << "Magic word mismatch (auto-sync disabled)" << std::endl;
            is.setstate(std::ios::failbit);
            return is;
        }
    }

    // Behind the magic word come 4 + 4 + 1 + 1 + 2 = 12 bytes in both forms, then a time stamp of
    // 4 bytes (legacy) or 8 bytes (current).
    const std::size_t rest = (m_magicWordIn == MagicWordLegacy) ? 16 : 20;
    UINT8 block[20];
    // sgetn works on the buffer and does not touch the stream's state, so a short read must be
    // reported here. Parsing waits until the whole block is there.
    if (is.rdbuf()->sgetn(reinterpret_cast<char*>(block), static_cast<std::streamsize>(rest)) !=
        static_cast<std::streamsize>(rest)) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
        return is;
    }
    takeFieldsAfterMagicWord(block);
    return is;
}

// Each read moves p on, so the statements must keep the order of the fields in the stream. The
// lock must be set before the call, because it selects the form of the time stamp.
void UmboDataHeader::takeFieldsAfterMagicWord(const UINT8* p)
{
    m_sizeOfPrevMsg = memread<UINT32>(p);
    m_sizeOfThisMsg = memread<UINT32>(p);
    m_reserved = memread<UINT8>(p);
    m_deviceId = memread<UINT8>(p);
    m_dataType = memread<UINT16>(p);
    if (m_magicWordIn == MagicWordCurrent) {
        m_timestamp.read(p);
    } else {
        const UINT32 ms = memread<UINT32>(p);
        m_timestamp.setFromPTime(startTime() + boost::posix_time::milliseconds(ms));
    }
}

void UmboDataHeader::takeCurrentForm(const UINT8* bytes)
{
    const UINT8* p = bytes;
    m_magicWord = memread<UINT32>(p);
    // As a read of these bytes finds it, also on a header that read nothing yet.
    m_magicWordIn = m_magicWord;
    m_numLostBytes = 0;
    takeFieldsAfterMagicWord(p);
}

bool UmboDataHeader::init(std::istream& is, bool autoSync)
{
    // Without this, an object locked on one form would reject a new stream written in the other.
    m_magicWordIn = 0;
    read(is, autoSync);
    return !is.fail();
}

std::ostream& UmboDataHeader::write(std::ostream& os) const
{
    if (os.fail()) {
        return os;
    }
    UINT8 block[24];
    UINT8* p = block;
    memwrite<UINT32>(p, m_magicWord);
    memwrite<UINT32>(p, m_sizeOfPrevMsg);
    memwrite<UINT32>(p, m_sizeOfThisMsg);
    memwrite<UINT8>(p, m_reserved);
    memwrite<UINT8>(p, m_deviceId);
    memwrite<UINT16>(p, m_dataType);
    if (m_magicWord == MagicWordLegacy) {
        const auto ms = (universalTime() - startTime()).total_milliseconds();
        memwrite<UINT32>(p, static_cast<UINT32>(ms));
    } else {
        m_timestamp.write(p);
    }
    // p has moved past the last field, so n is 20 for the legacy form and 24 otherwise.
    const auto n = static_cast<std::streamsize>(p - block);
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(block), n) != n) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

// Magic word, reserved byte, lock and lost-byte count are left out, so headers that differ only in
// these compare equal.
bool UmboDataHeader::operator==(const UmboDataHeader& other) const
{
    return m_sizeOfPrevMsg == other.m_sizeOfPrevMsg && m_sizeOfThisMsg == other.m_sizeOfThisMsg &&
           m_deviceId == other.m_deviceId && m_dataType == other.m_dataType &&
           m_timestamp == other.m_timestamp;
}

} // namespace vard::research
