// What the workbench's flashing commands need of a multi-layer scanner: its
// version texts, flashing a firmware or FPGA loader file, measuring again
// after a failed flash, and whether it still answers.
#pragma once

#include <string>

namespace vard::research::zel {

class ZelFlashTarget
{
public:
    virtual std::string getFirmwareVersion() const = 0;
    virtual std::string getFPGAVersion() const = 0;
    // The whole loader file in one command; with `reset` the scanner is reset
    // after a successful flash. False, with the device's last error set, when
    // the scanner did not take it.
    virtual bool flashFirmware(const std::string& path, bool reset) = 0;
    virtual bool flashFPGA(const std::string& path, bool reset) = 0;
    // Measuring with the stored frequency, angles and options.
    virtual bool measure() = 0;
    // The connection is open.
    virtual bool isOpen() const = 0;

protected:
    ~ZelFlashTarget() = default;
};

} // namespace vard::research::zel
