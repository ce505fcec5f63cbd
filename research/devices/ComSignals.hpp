// Access to the modem status lines of a serial character device: CTS, DSR, RI
// and DCD are read, RTS and DTR can be driven. The port is used for its lines
// only; nothing is read or written on it.
//
// The status requests (TIOCMGET, TIOCMBIS, TIOCMBIC) go through a ModemLineIo,
// the terminal interface unless another one is given (a stand-in for tests:
// pseudo-terminals have no modem lines).
#pragma once

#include <memory>
#include <string>

namespace vard::research::devices {

class ModemLineIo
{
public:
    virtual ~ModemLineIo() = default;
    // One modem-status request on `fd` (TIOCMGET fills `bits`, TIOCMBIS and
    // TIOCMBIC take it); true when it succeeded.
    virtual bool request(int fd, unsigned long request, int& bits) = 0;

    // The terminal interface (ioctl).
    static std::shared_ptr<ModemLineIo> terminal();
};

class ComSignals
{
public:
    // Terminal status word bits.
    static constexpr int kCTS = 0x020;
    static constexpr int kDCD = 0x040;
    static constexpr int kRI = 0x080;
    static constexpr int kDSR = 0x100;
    static constexpr int kRTS = 0x004;
    static constexpr int kDTR = 0x002;

    explicit ComSignals(std::shared_ptr<ModemLineIo> io = ModemLineIo::terminal());
    ~ComSignals();
    ComSignals(const ComSignals&) = delete;
    ComSignals& operator=(const ComSignals&) = delete;

    // Opens a character device for its lines; false with an Error line when
    // the path cannot be examined, is no character device or does not open.
    bool openComPort(const std::string& path);
    void closeComPort();
    bool isOpen() const { return m_fd >= 0; }

    // The terminal status word; 0 when the query fails (e.g. while closed).
    int readSignals() const;
    // The status word; false when the query fails (e.g. while closed).
    bool readSignals(int& status) const;

    // One status query each; false when it fails.
    bool getCTS() const;
    bool getDSR() const;
    bool getRI() const;
    bool getDCD() const;

    // False while closed; otherwise sets or clears the line.
    bool setRTS(bool value);
    bool setDTR(bool value);

private:
    bool setLine(int mask, bool value);

    std::shared_ptr<ModemLineIo> m_io;
    int m_fd = -1;
};

} // namespace vard::research::devices
