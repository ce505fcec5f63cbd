// Driver of the Opal scanners (BRX4 family, 400 to 1000 Hz, +-25 degrees):
// MaVo-A text telegrams over the connection of TavirDevice. init checks the
// angles, connects and accepts only a "BRX4" device type; run subscribes to
// the scan event; stop unsubscribes. Each scan event becomes one Scan with
// one ScannerInfo. The scanner's parameters are never written.
//
// run reports a refused subscription as a failure (status 3).
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/runtime/Timer.hpp"
#include "research/devices/KrtCommon.hpp"
#include "research/devices/MountingParameters.hpp"

#include <memory>
#include <span>
#include <string>

namespace vard::research::devices {

class Opal : public TavirDevice
{
public:
    static const std::string EVENTNAME_SUBSCRIBE_SCANS;

    Opal(const std::string& typeName, const std::string& objectName, DeviceContext& context,
         const ConfigValues& values);

    bool init() override;
    bool run() override;
    bool stop() override;
    bool setScanMode();

    // The host clock of the scan time stamps.
    void setClock(UtcClock clock) { m_clock = std::move(clock); }

    bool isScanEventSubscribed() const { return m_scanEventSubscribed; }
    float getStartAngle() const { return m_startAngle; }
    float getEndAngle() const { return m_endAngle; }

protected:
    ~Opal() override;

    void readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan) override;
    bool processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name,
                        bool& handled) override;

private:
    void decodeScan(std::span<const UINT8> frame, Scan& scan, UINT16 skipped);
    static krt::ScanTraceSink scanTraceSink();

    float m_scanFrequency = 0.0f;
    float m_angleResolution = 0.0f;
    float m_startAngle = 0.0f;
    float m_endAngle = 0.0f;
    UINT16 m_skipNumScans = 0;
    MountingParameters m_mounting;
    bool m_scanEventSubscribed = false;
    bool m_receivingScans = false;
    UINT16 m_skipCounter = 0;
    bool m_scanAreaWarningShown = false;
    UtcClock m_clock;
    std::unique_ptr<krt::ScanTelegram> m_scanTelegram = std::make_unique<krt::ScanTelegram>();
    // The beams' directions of the last scan geometry, kept across scans.
    BeamDirections m_beamDirections;
};

} // namespace vard::research::devices
