// A stand-in for the modem-status requests of a serial port: the test sets
// the lines (terminal status bits such as TIOCM_CTS) and whether queries
// fail; TIOCMBIS and TIOCMBIC set and clear bits of the same word. Any
// descriptor is accepted (open a character device such as a pty for it).
// Safe to change while a driver polls.
#pragma once

#include "research/devices/ComSignals.hpp"

#include <sys/ioctl.h>

#include <atomic>
#include <memory>

namespace testsupport {

class FakeModemLines : public vard::research::devices::ModemLineIo
{
public:
    bool request(int /*fd*/, unsigned long request, int& bits) override
    {
        ++m_requests;
        if (m_failing.load()) {
            return false;
        }
        switch (request) {
        case TIOCMGET:
            bits = m_lines.load();
            return true;
        case TIOCMBIS:
            m_lines.fetch_or(bits);
            return true;
        case TIOCMBIC:
            m_lines.fetch_and(~bits);
            return true;
        default:
            return false;
        }
    }

    void setLines(int bits) { m_lines.store(bits); }
    int getLines() const { return m_lines.load(); }
    // From now on every request fails (as on a line without modem lines).
    void setFailing(bool failing) { m_failing.store(failing); }
    int getRequests() const { return m_requests.load(); }

private:
    std::atomic<int> m_lines{0};
    std::atomic<bool> m_failing{false};
    std::atomic<int> m_requests{0};
};

} // namespace testsupport
