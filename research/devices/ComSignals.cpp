/*
 * Holds one descriptor of a character device and turns modem-status requests on it into line
 * states. openComPort checks the path and fills m_fd; the getters go through readSignals, which
 * fetches a fresh status word for them to mask one bit out of, and the setters go through setLine.
 * While m_fd is negative no request is issued and the calls give 0 or false.
 */
#include "research/devices/ComSignals.hpp"

#include "research/runtime/Trace.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.1";

class TerminalModemLines : public ModemLineIo
{
public:
    bool request(int fd, unsigned long request, int& bits) override { return ::ioctl(fd, request, &bits) == 0; }
};
} // namespace

std::shared_ptr<ModemLineIo> ModemLineIo::terminal()
{
    static const std::shared_ptr<ModemLineIo> io = std::make_shared<TerminalModemLines>();
    return io;
}

ComSignals::ComSignals(std::shared_ptr<ModemLineIo> io) : m_io(io ? std::move(io) : ModemLineIo::terminal()) {}

ComSignals::~ComSignals()
{
    closeComPort();
}

bool ComSignals::openComPort(const std::string& path)
{
    // A port opened earlier is closed even if the new path then fails, so a false result leaves
    // the object closed.
    closeComPort();
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        // Copied at once, as tracing may change errno before strerror reads it.
        const int error = errno;
        VARD_TRACE(TLError) << "Cannot identifiy " << path << ": " << std::strerror(error) << std::endl;
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        VARD_TRACE(TLError) << path << " is is not a character device." << std::endl;
        return false;
    }
    // O_NOCTTY keeps the port from becoming the controlling terminal; O_CLOEXEC keeps the
    // descriptor out of programs started with exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        VARD_TRACE(TLError) << "Cannot open " << path << "." << std::endl;
        return false;
    }
    m_fd = fd;
    return true;
}

void ComSignals::closeComPort()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool ComSignals::readSignals(int& status) const
{
    status = 0;
    if (m_fd < 0) {
        return false;
    }
    int bits = 0;
    if (!m_io->request(m_fd, TIOCMGET, bits)) {
        return false;
    }
    status = bits;
    return true;
}

int ComSignals::readSignals() const
{
    int status = 0;
    readSignals(status);
    return status;
}

bool ComSignals::getCTS() const
{
    return (readSignals() & kCTS) != 0;
}

bool ComSignals::getDSR() const
{
    return (readSignals() & kDSR) != 0;
}

bool ComSignals::getRI() const
{
    return (readSignals() & kRI) != 0;
}

bool ComSignals::getDCD() const
{
    return (readSignals() & kDCD) != 0;
}

bool ComSignals::setLine(int mask, bool value)
{
    if (m_fd < 0) {
        return false;
    }
    // The request that is not wanted gets mask 0 and changes no line: setRTS(true) sends TIOCMBIS
    // with 0x004, then TIOCMBIC with 0.
    int set = value ? mask : 0;
    int clear = value ? 0 : mask;
    const bool setDone = m_io->request(m_fd, TIOCMBIS, set);
    const bool clearDone = m_io->request(m_fd, TIOCMBIC, clear);
    return setDone && clearDone;
}

bool ComSignals::setRTS(bool value)
{
    return setLine(kRTS, value);
}

bool ComSignals::setDTR(bool value)
{
    return setLine(kDTR, value);
}

} // namespace vard::research::devices
