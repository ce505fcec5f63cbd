/*
 * Codes the name and bit number shared by input and output signals, and fetches and reports on
 * list bodies for the BitSignalList template. The template first takes the whole body from the
 * stream through readBitSignalListBody, then decodes it in memory, and calls failBitSignalListBody
 * when decoding a complete body throws.
 */
#include "research/measurements/BitSignal.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

BitSignal::BitSignal() : m_name("unnamedBitSignal"), m_bit(0), m_mask(1) {}

BitSignal::BitSignal(UINT8 bit, const std::string& name) : m_name(name), m_bit(0), m_mask(1)
{
    setBit(bit);
}

void BitSignal::setBit(UINT8 bit)
{
    m_bit = bit;
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test; bit 5 gives mask
    // 32, bit 40 gives 0.
    m_mask = bit < 32 ? (UINT32(1) << bit) : 0;
}

std::istream& BitSignal::read(std::istream& is)
{
    readString32(is, m_name);
    UINT8 bit = 0;
    vard::research::read(is, bit);
    setBit(bit);
    return is;
}

void BitSignal::read(BodyReader& in)
{
    // The name is replaced before the bit is read, so a throw on the bit leaves the new name with
    // the old bit; the list decodes into a local signal and drops it then.
    m_name = in.readString32();
    setBit(in.read<UINT8>());
}

std::ostream& BitSignal::write(std::ostream& os) const
{
    writeString32(os, m_name);
    vard::research::write(os, m_bit);
    return os;
}

namespace detail {

bool readBitSignalListBody(std::istream& is, const UmboDataHeader& header, std::vector<UINT8>& body)
{
    const UINT32 n = header.getSizeOfThisMsg();
    // The size comes from the header, so it is checked before any body byte is read.
    if (n > UmboDataHeader::MaxBodySize) {
        VARD_TRACE(TLError) << "Message body of " << n << " bytes for data type "
                            << hex(header.getDataType(), 4, true) << " exceeds the limit of "
                            << UmboDataHeader::MaxBodySize << " bytes; refusing to read it." << std::endl;
        is.setstate(std::ios::failbit);
        return false;
    }
    body.clear();
    if (!readGrowing(is, body, n)) {
        VARD_TRACE(TLError) << "The stream ended inside a " << dataTypeToString(static_cast<DataType>(header.getDataType()))
                            << " body of " << n << " bytes" << std::endl;
        // The bytes that did arrive stay in body, letting the list still decode the signals that
        // came through whole.
        return false;
    }
    return true;
}

void failBitSignalListBody(std::istream& is, const UmboDataHeader& header, const char* what)
{
    VARD_TRACE(TLError) << "Cannot decode " << dataTypeToString(static_cast<DataType>(header.getDataType()))
                        << " (" << hex(header.getDataType(), 4, true) << "): " << what << std::endl;
    is.setstate(std::ios::failbit);
}

} // namespace detail

} // namespace vard::research
