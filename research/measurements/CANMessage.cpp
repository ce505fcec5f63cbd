/*
 * Keeps a CAN frame consistent while it is built, edited and carried over the wire. The setters
 * for identifier, type and length test a new value before storing it, while the constructor and
 * readBody test the fields once they are filled. writeBody and readBody mirror each other, with
 * the receive-time flag packed into the identifier word. The signal accessors check their byte and
 * bit numbers, then work on the fixed 8-byte buffer whatever length the frame has.
 */
#include "research/measurements/CANMessage.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// The wire's identifier word: the top bit flags a receive time.
constexpr UINT16 kStandardTimestampFlag = 0x8000;
// Both flags lie above the widest valid identifier of their word, 29 bits here and 11 bits above,
// so flag and identifier can share the word.
constexpr UINT32 kExtendedTimestampFlag = 0x80000000u;

std::string lengthError(const char* intro, unsigned length)
{
    return std::string(intro) + std::to_string(length) + " where maximum allowed length is " +
           std::to_string(static_cast<unsigned>(CANMessage::MaxMsgSize));
}

} // namespace

CANMessage::CANMessage() : m_id(0), m_msgType(0), m_length(0), m_data{}, m_deviceId(0) {}

CANMessage::CANMessage(UINT32 id, Type type, UINT8 length)
    : m_id(id), m_msgType(type), m_length(length), m_data{}, m_deviceId(0)
{
    // Inside a constructor the virtual call reaches this class's isValid, not an override in a
    // derived class.
    isValid();
}

// Static and fed with candidate values, so that a setter can test a new pair of identifier and
// type before it touches the members.
void CANMessage::checkId(UINT32 id, UINT8 type)
{
    const UINT32 maxId = maxIdOf(type);
    if (id > maxId) {
        throw std::invalid_argument("CANMessage was set to too large CAN id=" + hex(id, 8, true) +
                                    " where maximum allowed id is " + hex(maxId, 8, true));
    }
}

bool CANMessage::isValid() const
{
    if (m_length > MaxMsgSize) {
        throw std::invalid_argument(lengthError("CANMessage was set to too large length=", m_length));
    }
    checkId(m_id, m_msgType);
    return true;
}

void CANMessage::setCANId(UINT32 id, Type type)
{
    checkId(id, type);
    m_id = id;
    m_msgType = type;
}

void CANMessage::setMsgType(UINT8 type)
{
    // Tests the present identifier against the new type: with identifier 0x800, going from
    // extended to standard throws. setCANId changes both at once and avoids such an intermediate
    // state.
    checkId(m_id, type);
    m_msgType = type;
}

void CANMessage::setLength(unsigned n)
{
    // The comparison has to come before the narrowing to 8 bits, which would turn 256 into 0.
    if (n > MaxMsgSize) {
        throw std::invalid_argument(lengthError("CANMessage::setLength with too large length=", n));
    }
    m_length = static_cast<UINT8>(n);
}

bool CANMessage::update(const CANMessage& other)
{
    // The identifier alone decides the match; type and device are neither compared nor taken over.
    if (other.m_id != m_id) {
        return false;
    }
    m_recvTimestamp = other.m_recvTimestamp;
    std::memcpy(m_data, other.m_data, sizeof(m_data));
    m_length = other.m_length;
    return true;
}

bool CANMessage::operator==(const CANMessage& other) const
{
    // Lengths are known to be equal once memcmp runs, so m_length serves both sides; the minimum
    // keeps the comparison inside the 8-byte buffers.
    return m_id == other.m_id && m_msgType == other.m_msgType && m_length == other.m_length &&
           m_recvTimestamp == other.m_recvTimestamp && m_deviceId == other.m_deviceId &&
           std::memcmp(m_data, other.m_data, std::min<std::size_t>(m_length, MaxMsgSize)) == 0;
}

UINT32 CANMessage::getSerializedSize() const
{
    // Must agree with what writeBody emits. The 3 covers the length byte, the type and the device;
    // a standard frame with 8 data bytes and no receive time takes 3 + 8 + 2 = 13 bytes.
    return 3u + m_length + (hasExtendedCANId() ? 4u : 2u) +
           (hasRecvTimestamp() ? static_cast<UINT32>(DeviceSpecificTime::getSerializedSize()) : 0u);
}

void CANMessage::readBody(BodyReader& in, const UmboDataHeader& header)
{
    try {
        const UINT8 first = in.read<UINT8>();
        if ((first & 0x0F) != 0) {
            throw std::invalid_argument("Invalid version number");
        }
        // The high nibble is the length, the low one the version: 0x80 is version 0 with 8 bytes.
        // A first byte of 0x90 is rejected before m_length or the buffer changes.
        const UINT8 length = first >> 4;
        if (length > MaxMsgSize) {
            throw std::invalid_argument("Invalid data length");
        }
        m_length = length;
        // Only the transmitted bytes are replaced; those behind the new length keep their former
        // content.
        in.readBytes(m_data, m_length);
        // The type has to be read before the identifier, because hasExtendedCANId uses it to
        // choose between a 4-byte and a 2-byte word.
        m_msgType = in.read<UINT8>();
        bool hasTime;
        if (hasExtendedCANId()) {
            const UINT32 word = in.read<UINT32>();
            hasTime = (word & kExtendedTimestampFlag) != 0;
            m_id = word & ~kExtendedTimestampFlag;
        } else {
            const UINT16 word = in.read<UINT16>();
            hasTime = (word & kStandardTimestampFlag) != 0;
            // For example, the word 0x8123 gives identifier 0x123 with a receive time following.
            m_id = word & static_cast<UINT16>(~kStandardTimestampFlag);
        }
        if (hasTime) {
            m_recvTimestamp.read(in);
        } else {
            m_recvTimestamp.clear();
        }
        // Older data types carry no device byte, so the device becomes 0.
        m_deviceId = header.getDataType() > DataTypeCANMessageObsolete0 ? in.read<UINT8>() : 0;
        // Checked last, so that an identifier out of range still leaves the whole body consumed
        // and every field filled.
        if (!isValid()) {
            throw std::invalid_argument("Message verification failed");
        }
    } catch (const std::invalid_argument& e) {
        VARD_TRACE(TLError) << "Exception while reading CAN message (ID " << hex(m_id, 8, true)
                            << "): " << e.what() << std::endl;
    }
}

void CANMessage::writeBody(UINT8*& p) const
{
    // The shift leaves the low nibble 0, the version number that readBody insists on.
    memwrite<UINT8>(p, static_cast<UINT8>(m_length << 4));
    std::memcpy(p, m_data, m_length);
    p += m_length;
    memwrite<UINT8>(p, m_msgType);
    const bool hasTime = hasRecvTimestamp();
    if (hasExtendedCANId()) {
        // The flag bit is cleared from the identifier first, so that a stray high bit cannot
        // announce a receive time that is not written.
        memwrite<UINT32>(p, (m_id & ~kExtendedTimestampFlag) | (hasTime ? kExtendedTimestampFlag : 0u));
    } else {
        memwrite<UINT16>(p, static_cast<UINT16>((m_id & 0x7FFF) | (hasTime ? kStandardTimestampFlag : 0u)));
    }
    if (hasTime) {
        m_recvTimestamp.write(p);
    }
    memwrite<UINT8>(p, m_deviceId);
}

std::string CANMessage::toString() const
{
    std::string s = "[ ID: 0x" + hex(m_id, 3, false) + " Length: " + hex(m_length, 1, false) + " Data: ";
    for (unsigned i = 0; i < m_length && i < MaxMsgSize; ++i) {
        s += hex(m_data[i], 2, true) + " ";
    }
    return s + "]";
}

std::string CANMessage::getInfo() const
{
    return Serializable::getInfo() + "DeviceID: " + std::to_string(m_deviceId) + " " +
           "Timestamp: " + vard::research::to_iso_extended_string(getTimestamp()) + " " +
           "CANId: " + std::to_string(m_id) + " " + "CANData: " + toString() + " ";
}

// --- data access ----------------------------------------------------------

void CANMessage::checkByte(int byte)
{
    if (byte < Byte0 || byte > Byte7) {
        throw std::out_of_range("CANMessage data byte number " + std::to_string(byte) +
                                " is outside 0..7");
    }
}

void CANMessage::checkBit(int bit)
{
    if (bit < Bit0 || bit > Bit7) {
        throw std::out_of_range("CANMessage data bit number " + std::to_string(bit) + " is outside 0..7");
    }
}

// Equal bounds are allowed and mean a one-bit field, so the width computed by the callers is 1 to
// 8.
void CANMessage::checkBitRange(int lsb, int msb)
{
    checkBit(lsb);
    checkBit(msb);
    if (lsb > msb) {
        throw std::invalid_argument("CANMessage bit field with lsb " + std::to_string(lsb) +
                                    " above msb " + std::to_string(msb));
    }
}

// The order of the two bytes does not matter for the count: 2 to 5 and 5 to 2 both give 4, while 6
// to 2 gives 5 and throws.
int CANMessage::spanOf(int first, int last)
{
    checkByte(first);
    checkByte(last);
    const int n = std::abs(last - first) + 1;
    if (n > 4) {
        throw std::invalid_argument("CANMessage 32-bit access over " + std::to_string(n) + " bytes");
    }
    return n;
}

UINT8 CANMessage::getData(ByteNumber byte) const
{
    checkByte(byte);
    return m_data[byte];
}

void CANMessage::setData(ByteNumber byte, UINT8 value)
{
    checkByte(byte);
    m_data[byte] = value;
}

bool CANMessage::getData(ByteNumber byte, BitNumber bit) const
{
    checkByte(byte);
    checkBit(bit);
    return ((m_data[byte] >> bit) & 1u) != 0;
}

void CANMessage::setData(ByteNumber byte, BitNumber bit, bool value)
{
    checkByte(byte);
    checkBit(bit);
    const UINT8 mask = static_cast<UINT8>(1u << bit);
    m_data[byte] = value ? static_cast<UINT8>(m_data[byte] | mask) : static_cast<UINT8>(m_data[byte] & ~mask);
}

UINT8 CANMessage::getData(ByteNumber byte, BitNumber lsb, BitNumber msb) const
{
    checkByte(byte);
    checkBitRange(lsb, msb);
    const unsigned width = static_cast<unsigned>(msb - lsb + 1);
    // For bits 2..4 the width is 3 and the mask 7: 0xB4 shifted down by 2 is 0x2D, masked 5.
    const unsigned mask = (1u << width) - 1u;
    return static_cast<UINT8>((m_data[byte] >> lsb) & mask);
}

void CANMessage::setData(ByteNumber byte, BitNumber lsb, BitNumber msb, UINT8 value)
{
    checkByte(byte);
    checkBitRange(lsb, msb);
    const unsigned width = static_cast<unsigned>(msb - lsb + 1);
    const unsigned mask = ((1u << width) - 1u) << lsb;
    // Bits outside the field survive, and excess bits of value are cut off: writing 0x0D to bits
    // 2..4 uses mask 0x1C and stores 0x14 there.
    m_data[byte] = static_cast<UINT8>((m_data[byte] & ~mask) | ((static_cast<unsigned>(value) << lsb) & mask));
}

UINT16 CANMessage::getData(ByteNumber hi, ByteNumber lo, BitNumber msb, BitNumber lsb) const
{
    checkByte(hi);
    checkByte(lo);
    checkBit(msb);
    checkBit(lsb);
    if (lo != hi + 1) {
        throw std::invalid_argument("CANMessage two-byte field needs neighbouring bytes, got " +
                                    std::to_string(hi) + " and " + std::to_string(lo));
    }
    // With msb 3 and lsb 4, the bytes 0xA5 and 0xC3 give 5 as the upper part and 0xC as the lower,
    // together 0x5C. Note that msb comes before lsb here, unlike in the one-byte overloads.
    const unsigned upper = m_data[hi] & ((1u << (msb + 1)) - 1u);
    return static_cast<UINT16>((upper << (8 - lsb)) | (static_cast<unsigned>(m_data[lo]) >> lsb));
}

INT16 CANMessage::getData(ByteNumber hi, ByteNumber lo, BitNumber msb, BitNumber lsb, bool twosComplement) const
{
    const unsigned raw = getData(hi, lo, msb, lsb);
    // The width runs from 2 to 16 bits. An 8-bit raw value of 0xDC becomes 220 - 256 = -36 in
    // two's complement, but -0x5C = -92 as sign and magnitude.
    const unsigned width = static_cast<unsigned>(msb + 1) + static_cast<unsigned>(8 - lsb);
    const unsigned signBit = 1u << (width - 1);
    if (twosComplement) {
        return static_cast<INT16>((raw & signBit) != 0 ? static_cast<int>(raw) - static_cast<int>(1u << width)
                                                       : static_cast<int>(raw));
    }
    const int magnitude = static_cast<int>(raw & (signBit - 1u));
    return static_cast<INT16>((raw & signBit) != 0 ? -magnitude : magnitude);
}

UINT32 CANMessage::getData32(ByteNumber first, ByteNumber last) const
{
    const int n = spanOf(first, last);
    // Walking downwards reads big-endian signals: bytes 0..3 holding 12 34 56 78 (hex), read from
    // Byte3 to Byte0, give 0x12345678.
    const int step = last >= first ? 1 : -1;
    UINT32 value = 0;
    for (int i = 0; i < n; ++i) {
        value |= static_cast<UINT32>(m_data[first + i * step]) << (8 * i);
    }
    return value;
}

INT32 CANMessage::getDataInt32(ByteNumber first, ByteNumber last) const
{
    const int n = spanOf(first, last);
    UINT32 value = getData32(first, last);
    // Four bytes already fill the result, and a shift by 32 would be undefined. With two bytes FE
    // FF from Byte0 to Byte1, 0xFFFE is extended to 0xFFFFFFFE, which is -2.
    if (n < 4 && (m_data[last] & 0x80) != 0) {
        value |= ~((UINT32{1} << (8 * n)) - 1u);
    }
    return static_cast<INT32>(value);
}

void CANMessage::setData32(UINT32 value, ByteNumber first, ByteNumber towards)
{
    checkByte(first);
    checkByte(towards);
    const int step = towards < first ? -1 : 1;
    // The far end is tested before the first write, so a failing call changes nothing. Only the
    // direction counts: from Byte6 towards Byte7 the value would end at byte 9, which throws.
    checkByte(first + 3 * step);
    for (int i = 0; i < 4; ++i) {
        m_data[first + i * step] = static_cast<UINT8>(value >> (8 * i));
    }
}

void CANMessage::setData32(ByteNumber a, ByteNumber b, UINT32 value)
{
    setData32(value, b, a);
}

UINT64 CANMessage::getData64BigEndian() const
{
    UINT64 value = 0;
    for (UINT8 b : m_data) {
        value = (value << 8) | b;
    }
    return value;
}

UINT64 CANMessage::getData64LittleEndian() const
{
    UINT64 value = 0;
    // The index is signed so that the loop can end below 0.
    for (int i = MaxMsgSize - 1; i >= 0; --i) {
        value = (value << 8) | m_data[i];
    }
    return value;
}

void CANMessage::getData(UINT8* destination) const
{
    // The destination needs room for 8 bytes even when the frame is shorter.
    std::memcpy(destination, m_data, sizeof(m_data));
}

void CANMessage::clearData()
{
    // The length stays as it is, so a frame of length 4 then holds four zero bytes.
    std::memset(m_data, 0, sizeof(m_data));
}

} // namespace vard::research
