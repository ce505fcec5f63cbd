// Power cycling of a device whose supply hangs on a relay driven by the DTR
// modem line of a serial port: DTR set is power on, DTR cleared is power off.
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <functional>
#include <memory>
#include <string>

namespace vard::research {

class PowerCycle
{
public:
    virtual ~PowerCycle();
    // Switches the power off and on again; true when the whole cycle ran.
    virtual bool cyclePower() = 0;
};

class LinuxPowerCycle : public PowerCycle
{
public:
    // The modem control of one serial port. The cycle talks to the port only
    // through this, so it can be checked without a relay box.
    class SerialLine
    {
    public:
        virtual ~SerialLine();
        // Opens the serial device file for reading and writing.
        virtual bool open(const std::string& port) = 0;
        // Sets (true) or clears (false) the DTR bit of the open port and
        // nothing else.
        virtual bool setDtr(bool on) = 0;
        // Closes the port; harmless when it is not open.
        virtual void close() = 0;
    };

    using SleepFunction = std::function<void(const time_duration&)>;

    // The line of the serial device file itself (ioctl TIOCMBIS/TIOCMBIC with
    // TIOCM_DTR). Opening clears the port's hang-up-on-close flag: otherwise
    // the kernel drops DTR when the port is closed, and the relay would never
    // stay on.
    static std::unique_ptr<SerialLine> makeDeviceFileLine();

    // Switches the power on at once (an Error line when that fails; the
    // object is usable anyway).
    LinuxPowerCycle(const std::string& serialPort, const std::string& deviceName);
    // As above, with the line and the waits given by the caller.
    LinuxPowerCycle(const std::string& serialPort, const std::string& deviceName,
                    std::unique_ptr<SerialLine> line, SleepFunction sleep);
    LinuxPowerCycle(const LinuxPowerCycle&) = delete;
    LinuxPowerCycle& operator=(const LinuxPowerCycle&) = delete;
    // Leaves the line as it is.
    ~LinuxPowerCycle() override;

    // Off for the off time, on again, then waits the boot time; blocks the
    // caller for about 23 s with the real waits. Port errors end the cycle
    // early with an Error line and false; a failed cycle is not counted.
    // Two cycles of one object must not overlap.
    bool cyclePower() override;

    const std::string& getSerialPort() const { return m_serialPort; }
    UINT32 getOffTimeSeconds() const { return m_offTime; }
    UINT32 getBootTimeSeconds() const { return m_bootTime; }
    UINT32 getCycleCount() const { return m_cycleCount; }

private:
    std::string m_serialPort;
    std::string m_deviceName;
    UINT32 m_offTime = 3;
    UINT32 m_bootTime = 20;
    UINT32 m_cycleCount = 0;
    std::unique_ptr<SerialLine> m_line;
    SleepFunction m_sleep;
};

} // namespace vard::research
