// The message header that precedes every body in recording files and on the
// system's own connections: magic word, previous and own body size, device
// identifier, data type and time stamp. The current form is 24 bytes (magic
// 0xAFFEC0C2, NTP time stamp); the legacy 20-byte form (magic 0xAFFEC0C1,
// milliseconds since the writer's process start) is still read.
#pragma once

#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>

namespace vard::research {

class UmboDataHeader
{
public:
    enum MagicWord : UINT32 { MagicWordLegacy = 0xAFFEC0C1, MagicWordCurrent = 0xAFFEC0C2 };

    // Bytes skipped before this header. The converter counts them in 64
    // bits; the workbench keeps its 32-bit count, which wraps (the reader
    // narrows it), in the same type.
    using LostBytesCount = INT64;

    // Largest body the stream readers accept from a header: bodies are read as
    // their bytes arrive, so a damaged size in a file fails at the end of the
    // file, and on a connection fails at this limit instead of allocating it.
    static constexpr UINT32 MaxBodySize = 256u * 1024u * 1024u;

    UmboDataHeader();
    UmboDataHeader(UINT32 sizeOfPrevMsg, UINT32 sizeOfThisMsg, UINT8 deviceId, UINT16 dataType,
                   const ptime& timestamp, MagicWord magic = MagicWordCurrent);
    UmboDataHeader(UINT32 sizeOfPrevMsg, UINT32 sizeOfThisMsg, UINT8 deviceId, UINT16 dataType,
                   MagicWord magic = MagicWordCurrent);

    // Reads one header. With autoSync, bytes before the next magic word are
    // skipped and counted as lost; without it, a wrong magic word fails the
    // stream.
    std::istream& read(std::istream& is, bool autoSync);
    // Takes a header of the current form from 24 bytes in memory whose magic
    // word the caller has found equal to the one this header locked on: the
    // same fields as read(is, false) gives from those bytes.
    void takeCurrentForm(const UINT8* bytes);
    // Clears the magic-word lock, then reads; true when the stream has not failed.
    bool init(std::istream& is, bool autoSync);
    std::ostream& write(std::ostream& os) const;

    bool isMagicWordOkay();

    UINT32 getSizeOfPrevMsg() const { return m_sizeOfPrevMsg; }
    UINT32 getSizeOfThisMsg() const { return m_sizeOfThisMsg; }
    UINT8 getDeviceID() const { return m_deviceId; }
    UINT16 getDataType() const { return m_dataType; }
    UINT8 getReserved() const { return m_reserved; }
    ptime getTimestamp() const { return m_timestamp.toPtime(); }
    const NTPTime& getNTPTimestamp() const { return m_timestamp; }
    void setTimestamp(const ptime& t) { m_timestamp.setFromPTime(t); }
    LostBytesCount getNumLostBytes() const { return m_numLostBytes; }
    UINT32 getMagicWordIn() const { return m_magicWordIn; }
    UINT32 getMagicWordOut() const { return m_magicWord; }

    // 24 for either form.
    static UINT32 getSerializedSize() { return 24; }

    bool operator==(const UmboDataHeader& other) const;

private:
    // The fields behind the magic word, in the form the header locked on.
    void takeFieldsAfterMagicWord(const UINT8* p);
    bool isMagicWordOkay(UINT32 candidate);
    // Skips to the next magic word; false at the end of the input.
    bool resync(std::istream& is, UINT64& taken);

    UINT32 m_magicWord;
    UINT32 m_sizeOfPrevMsg;
    UINT32 m_sizeOfThisMsg;
    UINT8 m_reserved;
    UINT8 m_deviceId;
    UINT16 m_dataType;
    NTPTime m_timestamp;
    UINT32 m_magicWordIn;
    LostBytesCount m_numLostBytes;
};

} // namespace vard::research
