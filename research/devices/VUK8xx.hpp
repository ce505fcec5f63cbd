// Driver of the small single-layer scanners of the VUK8xx family (270 degree
// scan area): MaVo-A text telegrams over the connection of TavirDevice.
// init checks the scan area, connects and accepts only device types that
// start with "VUK8" and are longer than that; run logs in, reads the scan
// frequency, the output range and the data output configuration, rewrites
// the data output and the output range where they differ from the wanted
// ones, starts measuring, logs out and subscribes to "LMDscandata"; stop
// unsubscribes and leaves the scanner connected (status 2), and the next run
// repeats the whole start sequence.
//
// Each scan event becomes a SensorStateInfo (published before any check of
// the scan) and a Scan with one ScannerInfo.
//
// Read-only mode writes nothing to the scanner (skipped writes count as
// done). A failed start sequence fails run: the connection is closed (its
// reader joined) and the status set to 1, so nothing more of the peer is read
// or published until the next successful init.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"
#include "research/devices/KrtCommon.hpp"
#include "research/devices/KrtScanner.hpp"

#include <memory>
#include <span>
#include <string>

namespace vard::research::devices {

class VUK8xx : public KrtScanner
{
public:
    VUK8xx(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values);

    bool init() override;
    bool run() override;
    bool stop() override;
    bool setScanMode();

    bool action_checkCurrentScanParameters();
    bool action_setScanConfig();
    void mavoA_decodeSetScanConfig(mavoa::TokenCursor* answer);
    void mavoA_decodeScanConfig(mavoa::TokenCursor* answer);

    // The pulse source for "SyncPulsePort" (default: the device's LinuxPPS).
    void setPulseSource(std::unique_ptr<PulseSource> source);

protected:
    ~VUK8xx() override;

    void readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan) override;
    bool processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name,
                        bool& success) override;

private:
    void decodeScan(std::span<const UINT8> frame, Scan& scan);
    void publishSensorState(const krt::ScanTelegram& telegram);
    static krt::ScanTraceSink scanTraceSink();

    bool m_remissionValues = false;
    bool m_scanAreaWarningShown = false;
    ptime m_lastPulseTimestamp;
    std::unique_ptr<PulseSource> m_pulseSource;
};

} // namespace vard::research::devices
