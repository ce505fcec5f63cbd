/*
 * Converts a library revision and a map of 16-bit identifiers to names into a message body and
 * back. Writing and size calculation share one length rule, so the size announced matches the
 * bytes written. Reading has two paths: the message path fills locals and then checks the total
 * size, while the stream path fills the members as it goes.
 */
#include "research/recording/SerializableFactoryInfo.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <istream>

namespace vard::research {

namespace {

std::size_t textLength(const std::string& s)
{
    // Names can be put into the map uncut through getNames(), so the limit is applied here for
    // both the size and the writing.
    return std::min(s.size(), SerializableFactoryInfo::kMaxTextLength);
}

// The 8-bit-length form, names longer than 255 characters cut to 255.
void writeText(UINT8*& p, const std::string& s)
{
    const std::size_t n = textLength(s);
    memwrite<UINT8>(p, static_cast<UINT8>(n));
    std::copy_n(s.data(), n, reinterpret_cast<char*>(p));
    p += n;
}

} // namespace

SerializableFactoryInfo::SerializableFactoryInfo()
{
    setLibraryRevision(vard::research::getLibraryRevision());
}

void SerializableFactoryInfo::setLibraryRevision(const std::string& revision)
{
    m_libraryRevision = revision.substr(0, kMaxTextLength);
}

std::vector<UINT16> SerializableFactoryInfo::getKeys() const
{
    std::vector<UINT16> keys;
    keys.reserve(m_names.size());
    for (const auto& entry : m_names) {
        keys.push_back(entry.first);
    }
    return keys;
}

UINT32 SerializableFactoryInfo::getSerializedSize() const
{
    // A length byte, the revision and the 16-bit count; revision "1.2" with one entry "Image"
    // gives 1+3+2 + 3+5 = 14.
    std::size_t size = 1 + textLength(m_libraryRevision) + 2;
    for (const auto& entry : m_names) {
        size += 3 + textLength(entry.second);
    }
    return static_cast<UINT32>(size);
}

// The buffer at p needs room for getSerializedSize() bytes; p ends just past the last one written.
void SerializableFactoryInfo::writeBody(UINT8*& p) const
{
    writeText(p, m_libraryRevision);
    // A map keyed by UINT16 holds at most 65536 entries; the count is 16 bits.
    memwrite<UINT16>(p, static_cast<UINT16>(m_names.size()));
    for (const auto& entry : m_names) {
        memwrite<UINT16>(p, entry.first);
        writeText(p, entry.second);
    }
}

void SerializableFactoryInfo::readBody(BodyReader& in, const UmboDataHeader& /*header*/)
{
    std::string revision = in.readString8();
    const UINT16 count = in.read<UINT16>();
    // The smallest entry is 3 bytes: a 2-byte identifier and the length byte of an empty name.
    in.requireCount(count, 3, "factory entries");
    NameMap names;
    for (UINT16 i = 0; i < count; ++i) {
        const UINT16 id = in.read<UINT16>();
        names[id] = in.readString8();
    }
    m_libraryRevision = std::move(revision);
    m_names = std::move(names);
    // The size is computed from the members, so they are assigned first. A repeated identifier
    // collapses to one map entry, making the size smaller than the bytes consumed.
    if (in.consumed() != getSerializedSize()) {
        throw exception::FormatException("the factory information repeats a data type: " +
                                         std::to_string(count) + " entries read, " + std::to_string(m_names.size()) +
                                         " different data types");
    }
}

std::istream& SerializableFactoryInfo::read(std::istream& is)
{
    std::string revision;
    vard::research::readString8(is, revision);
    if (is.fail()) {
        return is;
    }
    m_libraryRevision = revision;
    // From here a failure leaves the new revision with just the entries read so far.
    m_names.clear();
    UINT16 count = 0;
    vard::research::read(is, count);
    if (is.fail()) {
        return is;
    }
    for (UINT16 i = 0; i < count; ++i) {
        UINT16 id = 0;
        std::string name;
        vard::research::read(is, id);
        vard::research::readString8(is, name);
        if (!is.good()) {
            is.setstate(std::ios::failbit);
            return is;
        }
        m_names[id] = name;
    }
    return is;
}

} // namespace vard::research
