/*
 * Switches a device's supply through the DTR line of a serial port: on at construction, then off
 * and on again for each cyclePower call. The port is opened for the switching steps and closed
 * again by a scope guard, and the level outlasts the close because opening clears the hang-up
 * flag. Port access and waiting go through a replaceable line object and sleep function, so the
 * sequence itself makes no direct system calls.
 */
#include "research/runtime/PowerCycle.hpp"

#include "research/runtime/Trace.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

class DeviceFileLine : public LinuxPowerCycle::SerialLine
{
public:
    ~DeviceFileLine() override { close(); }

    bool open(const std::string& port) override
    {
        // Drops a port still open from an earlier call, whose descriptor would otherwise be
        // overwritten and leak.
        close();
        // Non-blocking: without CLOCAL a plain open would wait for carrier.
        m_fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0) {
            return false;
        }
        termios settings{};
        // Settings that cannot be read or changed do not fail the open; the result only tells
        // whether the file was opened.
        if (::tcgetattr(m_fd, &settings) == 0 && (settings.c_cflag & HUPCL) != 0) {
            settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            ::tcsetattr(m_fd, TCSANOW, &settings);
        }
        return true;
    }

    bool setDtr(bool on) override
    {
        if (m_fd < 0) {
            return false;
        }
        int bits = TIOCM_DTR;
        // These requests touch just the bits in the mask, so RTS and the other modem lines keep
        // their state.
        return ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }

    void close() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            // Makes a repeated close do nothing, as when the guard has closed the line before the
            // destructor runs; the kernel may have reused the old number.
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

// Closes the line when a switching step leaves early.
class LineCloser
{
public:
    explicit LineCloser(LinuxPowerCycle::SerialLine& line) : m_line(line) {}
    ~LineCloser() { m_line.close(); }
    LineCloser(const LineCloser&) = delete;
    LineCloser& operator=(const LineCloser&) = delete;

private:
    LinuxPowerCycle::SerialLine& m_line;
};
} // namespace

PowerCycle::~PowerCycle() = default;

LinuxPowerCycle::SerialLine::~SerialLine() = default;

std::unique_ptr<LinuxPowerCycle::SerialLine> LinuxPowerCycle::makeDeviceFileLine()
{
    return std::make_unique<DeviceFileLine>();
}

LinuxPowerCycle::LinuxPowerCycle(const std::string& serialPort, const std::string& deviceName)
    : LinuxPowerCycle(serialPort, deviceName, makeDeviceFileLine(),
                      [](const time_duration& d) { vard::research::sleep(d); })
{
}

LinuxPowerCycle::LinuxPowerCycle(const std::string& serialPort, const std::string& deviceName,
                                 std::unique_ptr<SerialLine> line, SleepFunction sleep)
    : m_serialPort(serialPort), m_deviceName(deviceName), m_line(std::move(line)),
      m_sleep(std::move(sleep))
{
    // A null line or an empty sleep function falls back to the real one, so both members can be
    // used unchecked from here on.
    if (!m_line) {
        m_line = makeDeviceFileLine();
    }
    if (!m_sleep) {
        m_sleep = [](const time_duration& d) { vard::research::sleep(d); };
    }
    bool on = false;
    {
        LineCloser closer(*m_line);
        on = m_line->open(m_serialPort) && m_line->setDtr(true);
    }
    if (!on) {
        VARD_TRACE(TLError) << m_deviceName << ": Error setting DTR line on serial port " << m_serialPort
                            << ". (Power on)" << std::endl;
    }
}

LinuxPowerCycle::~LinuxPowerCycle() = default;

bool LinuxPowerCycle::cyclePower()
{
    VARD_TRACE(TLNote) << m_deviceName << ": Start of power cycling sequence. Count: " << m_cycleCount
                       << std::endl;
    {
        LineCloser closer(*m_line);
        if (!m_line->open(m_serialPort)) {
            VARD_TRACE(TLError) << m_deviceName << ": Error opening serial port " << m_serialPort
                                << ". Power will not be cycled." << std::endl;
            return false;
        }
        VARD_TRACE(TLNote) << m_deviceName << ": Powering off." << std::endl;
        if (!m_line->setDtr(false)) {
            VARD_TRACE(TLError) << m_deviceName << ": Error clearing DTR line on serial port "
                                << m_serialPort << ". (Power off)" << std::endl;
            return false;
        }
        VARD_TRACE(TLNote) << m_deviceName << ": Waiting for " << m_offTime << " seconds." << std::endl;
        // The port stays open through the off time, so the same descriptor switches the power back
        // on.
        m_sleep(boost::posix_time::seconds(m_offTime));
        VARD_TRACE(TLNote) << m_deviceName << ": Powering on." << std::endl;
        if (!m_line->setDtr(true)) {
            VARD_TRACE(TLError) << m_deviceName << ": Error setting DTR line on serial port "
                                << m_serialPort << ". (Power on)" << std::endl;
            // The line was cleared above, so the device may be left without power when this step
            // fails.
            return false;
        }
    }
    VARD_TRACE(TLNote) << m_deviceName << ": Waiting for " << m_bootTime
                       << " seconds for the device to boot up." << std::endl;
    // The guard's scope has ended, so this object no longer holds the port while the device boots.
    m_sleep(boost::posix_time::seconds(m_bootTime));
    VARD_TRACE(TLNote) << m_deviceName << ": Power cycle completed." << std::endl;
    ++m_cycleCount;
    return true;
}

} // namespace vard::research
