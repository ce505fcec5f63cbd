// The latest sensor information of a multi-layer scanner, as its drivers keep
// it: temperature, APD values, operating hours, rotation duration, state bits
// and estimated range. Never serialized by the system; the drivers fill it
// from the scanner's sensor-information message and copy it into the
// ScannerInfo of the scan it belongs to.
#pragma once

#include "research/runtime/Types.hpp"

#include <cstddef>

namespace vard::research {

class BodyReader;
class ScannerInfo;

class Q8SensorInfo
{
public:
    static constexpr UINT16 kStateBlind = 0x0001;
    static constexpr UINT16 kStateNoiseReduction = 0x0002;
    static constexpr UINT16 kRangeNotAvailable = 0xFFFF;
    // Bytes of the scanner's sensor-information message of version 1.
    static constexpr std::size_t kMessageSize = 30;

    // 1 once filled from a message of version 1; 0 means empty.
    UINT16 version = 0;
    UINT16 scanNumber = 0xFFFF;
    UINT16 furtherWords[4] = {0, 0, 0, 0};
    // Degrees Celsius.
    INT16 temperature = 0x7FFF;
    // Volts.
    UINT16 apdVoltage = 0xFFFF;
    UINT16 apdReduction = 0xFFFF;
    // Microseconds; 0xFFFFFFFF: not available.
    UINT32 rotationDuration = 0xFFFFFFFF;
    // Hours.
    UINT32 operatingHours = 0x0000FFFF;
    UINT16 stateBits = 0;
    // Percent; 0xFFFF: not available.
    UINT16 estimatedRange = kRangeNotAvailable;

    // The 30 little-endian bytes of the scanner's message, fields in the
    // order above. Throws exception::TruncatedDataException, changing
    // nothing, when fewer bytes are left.
    void readMessage(BodyReader& in);

    // Copies the values into the record of the scan with `scanNumber`: APD
    // values, hours and temperature, and the state, range and rotation
    // duration as description text. Does nothing while the record is empty
    // or belongs to another scan.
    void applyTo(ScannerInfo& info, UINT16 scanNumberOfScan) const;
};

} // namespace vard::research
