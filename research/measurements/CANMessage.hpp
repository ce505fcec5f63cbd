// One frame of a CAN bus as a message: identifier, frame kind, up to 8 data
// bytes, the time of reception and the device that received it. Data bytes
// and bit fields can be read and written at fixed positions, so that signals
// are packed and unpacked in place.
#pragma once

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

class CANMessage : public SerializableMembuf
{
public:
    enum Constants { MaxMsgSize = 8 };

    // The frame kind. Bit 1 marks a 29-bit (extended) identifier.
    enum Type : UINT8 {
        TypeStandard = 0,      // data frame, 11-bit identifier
        TypeRemoteRequest = 1, // remote request frame
        TypeExtended = 2,      // data frame, 29-bit identifier (CAN 2.0B)
        TypeError = 64,        // error frame
        TypeStatus = 128       // status information
    };

    enum ByteNumber { Byte0 = 0, Byte1, Byte2, Byte3, Byte4, Byte5, Byte6, Byte7 };
    // Bit0 is the least significant bit of a byte.
    enum BitNumber { Bit0 = 0, Bit1, Bit2, Bit3, Bit4, Bit5, Bit6, Bit7 };

    static constexpr UINT32 MaxStandardId = 0x7FF;
    static constexpr UINT32 MaxExtendedId = 0x1FFFFFFF;

    CANMessage();
    // Data zero, no receive time, device 0. Throws std::invalid_argument when
    // the identifier does not fit the type or the length exceeds 8.
    CANMessage(UINT32 id, Type type, UINT8 length);
    CANMessage(const CANMessage&) = default;
    CANMessage& operator=(const CANMessage&) = default;
    ~CANMessage() override = default;

    using SerializableMembuf::read;
    using SerializableMembuf::write;

    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeCANMessage; }
    std::string getInfo() const override;

    // True, or throws std::invalid_argument naming the bad length or
    // identifier. A message read from outside may break the identifier rule:
    // the reader reports it and keeps what it read.
    virtual bool isValid() const;

    UINT32 getCANId() const { return m_id; }
    UINT8 getMsgType() const { return m_msgType; }
    UINT8 getLength() const { return m_length; }
    UINT8 getDeviceID() const { return m_deviceId; }
    const DeviceSpecificTime& getRecvTimestamp() const { return m_recvTimestamp; }
    bool hasExtendedCANId() const { return (m_msgType & TypeExtended) != 0; }
    bool hasRecvTimestamp() const { return m_recvTimestamp.isSet(); }
    // The receive time's equivalent UTC.
    ptime getTimestamp() const { return m_recvTimestamp.equivalentUTC(); }

    // The setters throw std::invalid_argument and leave the message unchanged
    // when the result would break the length or identifier rule.
    void setCANId(UINT32 id, Type type);
    void setMsgType(UINT8 type);
    void setLength(unsigned n);
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    void setDeviceSpecificTime(const DeviceSpecificTime& t) { m_recvTimestamp = t; }

    // With an equal identifier: takes the other's receive time, its length and
    // all 8 data bytes and returns true. Otherwise false, nothing changed.
    bool update(const CANMessage& other);

    // Identifier, type, length, receive time, device and the valid data bytes;
    // bytes behind the length are not compared.
    bool operator==(const CANMessage& other) const;
    bool operator!=(const CANMessage& other) const { return !(*this == other); }

    // "[ ID: 0x540 Length: 4 Data: 0xFF 0xFF 0xFF 0x0F ]"
    std::string toString() const;

    // Data access. Byte and bit numbers outside 0..7 throw std::out_of_range;
    // a bit range with lsb > msb and byte pairs that are not neighbours throw
    // std::invalid_argument.
    UINT8 getData(ByteNumber byte) const;
    void setData(ByteNumber byte, UINT8 value);
    bool getData(ByteNumber byte, BitNumber bit) const;
    void setData(ByteNumber byte, BitNumber bit, bool value);
    // Bits lsb..msb of the byte, shifted down to bit 0.
    UINT8 getData(ByteNumber byte, BitNumber lsb, BitNumber msb) const;
    // Stores the lowest msb - lsb + 1 bits of value into bits lsb..msb.
    void setData(ByteNumber byte, BitNumber lsb, BitNumber msb, UINT8 value);
    // A field spanning two neighbouring bytes (lo = hi + 1): bits 0..msb of hi
    // are its upper part, bits lsb..7 of lo its lower part.
    UINT16 getData(ByteNumber hi, ByteNumber lo, BitNumber msb, BitNumber lsb) const;
    // The same field as a signed value: with twosComplement its top bit is
    // sign-extended; otherwise its top bit is a sign flag and the bits below
    // are the magnitude.
    INT16 getData(ByteNumber hi, ByteNumber lo, BitNumber msb, BitNumber lsb, bool twosComplement) const;
    // Bytes first..last (up or down, at most 4), byte first least significant.
    UINT32 getData32(ByteNumber first, ByteNumber last) const;
    // As getData32, the byte last sign-extended.
    INT32 getDataInt32(ByteNumber first, ByteNumber last) const;
    // The 4 bytes of value, least significant first, into byte first and the
    // next three towards `towards` (downwards when towards < first).
    void setData32(UINT32 value, ByteNumber first, ByteNumber towards);
    // The same as setData32(value, b, a).
    void setData32(ByteNumber a, ByteNumber b, UINT32 value);
    // All 8 bytes, Byte0 most (big-endian) or least (little-endian) significant.
    UINT64 getData64BigEndian() const;
    UINT64 getData64LittleEndian() const;
    // Copies all 8 data bytes.
    void getData(UINT8* destination) const;
    void clearData();

protected:
    // Errors of the body's content are traced and end the read early; the
    // fields read before them keep their new values. A body that ends too
    // early throws exception::TruncatedDataException.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    static UINT32 maxIdOf(UINT8 type) { return (type & TypeExtended) != 0 ? MaxExtendedId : MaxStandardId; }
    static void checkId(UINT32 id, UINT8 type);
    static void checkByte(int byte);
    static void checkBit(int bit);
    static void checkBitRange(int lsb, int msb);
    // The byte indexes of a 32-bit access, checked; returns the count.
    static int spanOf(int first, int last);

    UINT32 m_id;
    UINT8 m_msgType;
    UINT8 m_length;
    UINT8 m_data[MaxMsgSize];
    DeviceSpecificTime m_recvTimestamp;
    UINT8 m_deviceId;
};

} // namespace vard::research
