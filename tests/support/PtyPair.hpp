// A pseudo-terminal pair: the object under test opens the slave's path, the
// test plays the device on the master side. The pair keeps a slave
// descriptor of its own open, so the line's settings can be read back and
// the master stays usable while the object under test closes and reopens the
// port. The line starts raw (no echo, no line editing).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace testsupport {

class PtyPair
{
public:
    PtyPair()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            m_path = name;
            termios settings{};
            if (::tcgetattr(m_slave, &settings) == 0) {
                ::cfmakeraw(&settings);
                ::tcsetattr(m_slave, TCSANOW, &settings);
            }
        }
    }
    ~PtyPair()
    {
        closeMaster();
        if (m_slave >= 0) {
            ::close(m_slave);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }

    // The output speed the line is set to now (a B... constant).
    speed_t outputSpeed() const
    {
        termios settings{};
        return ::tcgetattr(m_slave, &settings) == 0 ? ::cfgetospeed(&settings) : speed_t(0);
    }

    void send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }

    // What the device wrote, waiting at most 3 s for `n` bytes.
    std::string receive(std::size_t n)
    {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            char block[512];
            const ssize_t got = ::read(m_master, block, std::min(sizeof block, n - out.size()));
            if (got <= 0) {
                break;
            }
            out.append(block, static_cast<std::size_t>(got));
        }
        return out;
    }

    void closeMaster()
    {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

} // namespace testsupport
