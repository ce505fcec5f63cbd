// Decodes one KRT32 measured-values telegram (start byte, address, length L,
// reply byte 0xB0, count word, n distance words, scan number, checksum) into
// the points of a Scan. Holds no state; the framing and checksum have been
// checked by the caller, which guarantees that the 4 + L + 2 telegram bytes
// are readable.
#pragma once

#include "research/runtime/Types.hpp"

namespace vard::research {

class Scan;

class KRT32Scan
{
public:
    static constexpr UINT8 kMeasuredValuesReply = 0xB0;
    static constexpr unsigned kMaxValues = 361;

    // Bits of the count word.
    static constexpr UINT16 kCountMask = 0x03FF;
    static constexpr UINT16 kStartOffsetMask = 0x1800; // bits 11-12
    static constexpr UINT16 kOneDegreeStepBit = 0x2000;
    static constexpr UINT16 kUnitMask = 0xC000; // 0: centimetres, else millimetres

    // The number of values the count word gives.
    static unsigned getNumValues(UINT16 countWord) { return countWord & kCountMask; }
    // Step and start angle of the count word, degrees.
    static double getStepDegrees(UINT16 countWord);
    static double getStartDegrees(UINT16 countWord);
    // Whether the telegram's data length holds the count word's values and
    // the scan number: n <= 361 and 4 + L >= 8 + 2n.
    static bool fitsLength(UINT16 countWord, UINT16 dataLength);

    // Appends the telegram's points to `scan` and sets its time stamps, scan
    // number and only ScannerInfo. False, with the scan untouched, when the
    // count word does not fit the data length (see fitsLength).
    bool parseToUmboScan(const UINT8* telegram, Scan& scan, UINT8 deviceId) const;

    // The angle in [-pi, pi) by whole turns (pi as the float 3.1415927).
    static double makeAngleValid(double angle);
    static UINT16 readUINT16FromBuffer(const UINT8* p);
};

} // namespace vard::research
