/*
 * Decodes the sensor message into a record that is kept until the scan with the same number is at
 * hand, then copied into that scan's scanner information.
 */
#include "research/data/Q8SensorInfo.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/data/ScannerInfo.hpp"

#include <string>

namespace vard::research {

void Q8SensorInfo::readMessage(BodyReader& in)
{
    // Checking all 30 bytes up front and filling a local record keeps the old values intact when
    // the message is short.
    in.require(kMessageSize);
    Q8SensorInfo r;
    r.version = in.readLE<UINT16>();
    r.scanNumber = in.readLE<UINT16>();
    for (UINT16& word : r.furtherWords) {
        word = in.readLE<UINT16>();
    }
    r.temperature = in.readLE<INT16>();
    r.apdVoltage = in.readLE<UINT16>();
    r.apdReduction = in.readLE<UINT16>();
    r.rotationDuration = in.readLE<UINT32>();
    r.operatingHours = in.readLE<UINT32>();
    r.stateBits = in.readLE<UINT16>();
    r.estimatedRange = in.readLE<UINT16>();
    *this = r;
}

void Q8SensorInfo::applyTo(ScannerInfo& info, UINT16 scanNumberOfScan) const
{
    // The version test is needed besides the number test: an empty record holds scan number
    // 0xFFFF, which would match a scan numbered 65535.
    if (version == 0 || scanNumber != scanNumberOfScan) {
        return;
    }
    info.setApdVoltage(apdVoltage);
    info.setApdReduction(apdReduction);
    info.setOperatingHours(operatingHours);
    info.setTemperature(temperature);
    if (stateBits & kStateBlind) {
        info.addAdditionalDescriptionText(" Blind!");
    }
    if (stateBits & kStateNoiseReduction) {
        info.addAdditionalDescriptionText(" Noise reduction!");
    }
    if (estimatedRange != kRangeNotAvailable) {
        info.addAdditionalDescriptionText(" Estim. range= " + std::to_string(estimatedRange) + " %.");
    }
    info.addRotationDurationToAdditionalDescriptionText(rotationDuration);
}

} // namespace vard::research
