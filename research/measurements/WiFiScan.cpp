/*
 * Writes and reads WiFi beacon records and the scan that closes with an NTP time. The size
 * calculation and the writers share the same caps on texts and lists, so both count the same bytes
 * even when something is cut. Reading works on bounded readers: a beacon has its own byte range,
 * the extension a smaller one inside it, and both must be used up exactly. A scan lets its base
 * class handle the leading part and adds the time after it.
 */
#include "research/measurements/WiFiScan.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cstring>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

std::size_t textBytes(const std::string& s)
{
    return std::min(s.size(), vardwifi::Beacon::kMaxTextLength);
}

// A 16-bit length comes before the bytes, with no terminator. The cap counts bytes, so a cut can
// fall inside a multi-byte character.
void writeText(UINT8*& p, const std::string& s)
{
    const std::size_t n = textBytes(s);
    if (n < s.size()) {
        VARD_TRACE(TLWarning) << "WiFi beacon text of " << s.size() << " bytes is written cut to " << n
                              << " bytes" << std::endl;
    }
    memwrite<UINT16>(p, static_cast<UINT16>(n));
    std::memcpy(p, s.data(), n);
    p += n;
}

std::string readText(BodyReader& in)
{
    const UINT16 n = in.read<UINT16>();
    const UINT8* bytes = in.take(n);
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Size calculations pass false for trace, so that a shortened list is reported when it is written
// and not on each size query.
template <class V>
std::size_t listItems(const V& list, const char* what, bool trace)
{
    const std::size_t n = std::min(list.size(), vardwifi::Beacon::kMaxListItems);
    if (trace && n < list.size()) {
        VARD_TRACE(TLWarning) << "WiFi beacon list of " << list.size() << " " << what << " is written cut to "
                              << n << " items" << std::endl;
    }
    return n;
}

UmboDataHeader recordHeader(const UmboDataHeader& header, UINT32 size)
{
    return UmboDataHeader(header.getSizeOfPrevMsg(), size, header.getDeviceID(), header.getDataType(),
                          header.getTimestamp(), UmboDataHeader::MagicWordCurrent);
}

void requireConsumed(const BodyReader& in, const char* what)
{
    if (!in.atEnd()) {
        throw exception::FormatException(std::string(what) + " of " + std::to_string(in.size()) +
                                         " bytes holds " + std::to_string(in.remaining()) +
                                         " bytes more than its fields");
    }
}

} // namespace

namespace vardwifi {

// The extension takes 1 + 1 + 4 + 1 = 7 bytes. Only the low 8 bits of m_code go out: 0x102 is read
// back as 2.
void BeaconExtension::write(UINT8*& p) const
{
    memwrite<UINT8>(p, m_byte1);
    memwrite<UINT8>(p, m_byte2);
    memwrite<UINT32>(p, m_word);
    memwrite<UINT8>(p, static_cast<UINT8>(m_code & 0xFFu));
}

void BeaconExtension::read(BodyReader& in, const UmboDataHeader& /*header*/)
{
    m_byte1 = in.read<UINT8>();
    m_byte2 = in.read<UINT8>();
    m_word = in.read<UINT32>();
    m_code = in.read<UINT8>();
}

// Must add up to exactly what write emits. A number costs 4 bytes; a list text costs its 2-byte
// length plus its bytes, so "abc" adds 5.
UINT32 Beacon::getSerializedSize() const
{
    std::size_t size = kFixedSize + textBytes(m_text1) + textBytes(m_text2) + textBytes(m_text3) +
                       textBytes(m_text4);
    size += 4 * listItems(m_numbers, "numbers", false);
    const std::size_t texts = listItems(m_texts, "texts", false);
    for (std::size_t i = 0; i < texts; ++i) {
        size += 2 + textBytes(m_texts[i]);
    }
    return static_cast<UINT32>(size);
}

void Beacon::write(UINT8*& p) const
{
    memwrite<UINT32>(p, m_number);
    memwrite<INT32>(p, m_value1);
    memwrite<INT32>(p, m_value2);
    memwrite<INT32>(p, m_value3);
    memwrite<UINT8>(p, static_cast<UINT8>(m_kind & 0xFFu));
    memwrite<double>(p, m_real);
    memwrite<UINT8>(p, m_flag ? 1 : 0);
    writeText(p, m_text1);
    writeText(p, m_text2);
    writeText(p, m_text3);
    writeText(p, m_text4);
    const std::size_t numbers = listItems(m_numbers, "numbers", true);
    // The count travels in one byte, so kMaxListItems must not exceed 255.
    memwrite<UINT8>(p, static_cast<UINT8>(numbers));
    for (std::size_t i = 0; i < numbers; ++i) {
        memwrite<UINT32>(p, m_numbers[i]);
    }
    const std::size_t texts = listItems(m_texts, "texts", true);
    memwrite<UINT8>(p, static_cast<UINT8>(texts));
    for (std::size_t i = 0; i < texts; ++i) {
        writeText(p, m_texts[i]);
    }
    // The announced size must equal what the extension writes, or read will refuse the beacon.
    memwrite<UINT32>(p, m_extension.getSerializedSize());
    m_extension.write(p);
}

// The reader must span exactly one beacon. Members are overwritten as fields arrive, so an
// exception leaves the beacon partly changed.
void Beacon::read(BodyReader& in, const UmboDataHeader& header)
{
    m_number = in.read<UINT32>();
    m_value1 = in.read<INT32>();
    m_value2 = in.read<INT32>();
    m_value3 = in.read<INT32>();
    m_kind = in.read<UINT8>();
    m_real = in.read<double>();
    m_flag = in.read<UINT8>() != 0;
    m_text1 = readText(in);
    m_text2 = readText(in);
    m_text3 = readText(in);
    m_text4 = readText(in);

    m_numbers.clear();
    const UINT8 numbers = in.read<UINT8>();
    // The count is checked at 4 bytes per number before memory is reserved for it.
    in.requireCount(numbers, 4, "WiFi beacon numbers");
    m_numbers.reserve(numbers);
    for (UINT8 i = 0; i < numbers; ++i) {
        m_numbers.push_back(in.read<UINT32>());
    }

    m_texts.clear();
    const UINT8 texts = in.read<UINT8>();
    // Two bytes is the least a text takes: an empty one is just its length.
    in.requireCount(texts, 2, "WiFi beacon texts");
    m_texts.reserve(texts);
    for (UINT8 i = 0; i < texts; ++i) {
        m_texts.push_back(readText(in));
    }

    const UINT32 extensionSize = in.read<UINT32>();
    BodyReader extension = in.sub(extensionSize);
    m_extension.read(extension, recordHeader(header, extensionSize));
    requireConsumed(extension, "WiFi beacon extension");
    // A beacon whose size disagrees with its fields would shift every beacon
    // after it.
    requireConsumed(in, "WiFi beacon");
}

void Beacon::read(const BYTE*& p, const UmboDataHeader& header)
{
    BodyReader in(p, header.getSizeOfThisMsg());
    read(in, header);
    // Not reached on an exception, so p then keeps its value.
    p = in.position();
}

} // namespace vardwifi

UINT32 WiFiScan::getSerializedSize() const
{
    return Base::getSerializedSize() + static_cast<UINT32>(NTPTime::getSerializedSize());
}

void WiFiScan::readBody(BodyReader& in, const UmboDataHeader& header)
{
    Base::readBody(in, header);
    // The time is the last field, so the base part has to be read first.
    setTimestamp(NTPTime::readNTP64(in));
}

void WiFiScan::writeBody(UINT8*& p) const
{
    Base::writeBody(p);
    NTPTime::writeNTP64(p, getTimestamp());
}

} // namespace vard::research
