// The parts of one G420/G4200 measurement telegram: the 8-byte header after
// the RK512 start (three big-endian words and the little-endian protocol
// version) and the little-endian body with its 12-byte head and the
// measurement words. Writing mirrors reading. The CRC that guards a telegram
// is G420::calcChecksumCRC16.
#pragma once

#include "research/runtime/Types.hpp"

#include <string>
#include <vector>

namespace vard::research {

class Scan;

class G420_Header
{
public:
    static constexpr UINT16 kVersion0102 = 0x0102; // size word counts header, body and CRC
    static constexpr UINT16 kVersion0103 = 0x0103; // size word counts the body alone

    // Reads the 8 bytes at `data`.
    void read(const UINT8* data);
    void write(UINT8* data) const;
    static constexpr std::size_t getSerializedSize() { return 8; }

    // Whether the protocol version is one of the two known ones.
    bool hasKnownVersion() const;
    // The body length B given by the size word and the version (negative
    // for a size word too small for version 0x0102). An unknown version is
    // traced as an Error and gives twice the size word, so the telegram can
    // be read past.
    int getNumBodyBytes() const;

    UINT16 dataBlockNumber = 0;
    UINT16 sizeTelegramWithHeaderInWords = 0;
    UINT16 coordinationFlagDeviceAddress = 0;
    UINT16 protocolVersion = 0;
};

class G420_Message
{
public:
    static constexpr std::size_t kHeadSize = 12;
    // Bits of a measurement word.
    static constexpr UINT16 kDistanceMask = 0x1FFF; // centimetres
    static constexpr UINT16 kReflectorBit = 0x2000;
    static constexpr UINT16 kLeftCoveredBit = 0x4000;
    static constexpr UINT16 kRightCoveredBit = 0x8000;
    // Points farther than this (metres) are marked as dirt.
    static constexpr float kDirtDistance = 29.9f;

    // Reads the head and the values of a body of `length` bytes; a body
    // shorter than the head leaves the message as it was and gives false.
    bool read(const UINT8* data, int length);
    bool read(const std::string& bytes);
    void write(UINT8* data) const;
    // Into a buffer of the message's own, valid until the next call.
    const std::string& write() const;
    std::size_t getSerializedSize() const { return kHeadSize + 2 * values.size(); }

    // The number of measurement words in a body of `length` bytes (an odd
    // last byte is ignored); 0 for a body shorter than the head.
    static unsigned getNumMeasurements(unsigned length);

    // Fills the points of `scan` (the caller has cleared it): value i at
    // startAngle + i * angleStep (radians), with its distance and marks.
    void toScan(Scan& scan, UINT8 deviceId, float startAngle, float angleStep) const;

    UINT16 headWord0 = 0;
    UINT32 scanCounter = 0;
    UINT16 scanNumber = 0;
    UINT16 headWord8 = 0;
    UINT16 headWord10 = 0;
    std::vector<UINT16> values;

private:
    mutable std::string m_writeBuffer;
};

} // namespace vard::research
