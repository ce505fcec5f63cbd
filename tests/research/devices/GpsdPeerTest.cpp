// The NMEA parser against an independent decoder: gpsd reads the same
// sentences on a pseudo-terminal of its own and reports each epoch as a TPV
// line on a loopback port of its own; both must agree.
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/runtime/Time.hpp"
#include "research/devices/NMEAParser.hpp"
#include "support/NmeaWriter.hpp"
#include "support/PtyPair.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// posix_spawn takes the child's environment as an argument; passing environ gives gpsd the one
// this process has.
extern char** environ;

using namespace vard::research;

namespace {

const char* const kGpsdPath = "/usr/sbin/gpsd";

int gpsdLoopbackSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd;
}

sockaddr_in gpsdLoopback(unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binding to port 0 makes the kernel pick an unused port, and getsockname reads back which one it
// took. The socket is closed again so that gpsd can bind the number itself. A failed bind returns
// 0, which the test asserts against.
unsigned short gpsdFreePort()
{
    const int fd = gpsdLoopbackSocket();
    sockaddr_in a = gpsdLoopback(0);
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// gpsd as a child: started from an argument vector, ended with SIGTERM and,
// after 5 s, SIGKILL; its control socket removed with its folder.
class GpsdProcess
{
public:
    GpsdProcess(const std::string& device, unsigned short port)
    {
        // mkdtemp writes the real name over the six X characters, so the template has to be a
        // writable array. If it fails, m_pid stays -1 and started() reports it.
        char folder[] = "/tmp/gpsdpeerXXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return;
        }
        m_folder = folder;
        const std::string socketPath = m_folder + "/gpsd.sock";
        const std::string portText = std::to_string(port);
        // With -N gpsd stays in the foreground, so m_pid is gpsd itself and not a parent that
        // exits at once. With -n it reads the device before a client asks, and -b keeps it from
        // writing to the device.
        std::vector<std::string> args = {kGpsdPath, "-N", "-n", "-b", "-S", portText, "-F", socketPath, device};
        // argv points into the strings of args, so args must stay unchanged and alive until
        // posix_spawn has returned.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns an error number, and the pid is unspecified after a failure. The
        // reset to -1 keeps the destructor from signalling a stray process.
        if (::posix_spawn(&m_pid, kGpsdPath, nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
    }
    ~GpsdProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            // With WNOHANG waitpid returns 0 while gpsd still runs; once it has ended, the call
            // reaps it and the loop stops.
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!m_folder.empty()) {
            // The overload with an error_code reports a failure instead of throwing, which a
            // destructor must not do.
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    std::string m_folder;
};

// Finds the quoted key and lets strtod read up to the first character that is not part of the
// number. The 3 skips two quotes and the colon: for lat the number starts 6 characters after the
// match. A missing key gives NAN, which fails the EXPECT_NEAR it ends up in.
double gpsdNumber(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? NAN : std::strtod(line.c_str() + at + key.size() + 3, nullptr);
}

std::string gpsdText(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) {
        return {};
    }
    // The 4 covers the key's two quotes, the colon and the value's opening quote; the text then
    // runs to the next quote.
    const std::size_t from = at + key.size() + 4;
    return line.substr(from, line.find('"', from) - from);
}

struct GpsdEpoch
{
    double lat, lon, alt, speed;
    std::string time; // hh:mm:ss[.sss]
};

} // namespace

TEST(GpsdPeerTest, GpsdDecodesTheSameEpochs)
{
    if (::access(kGpsdPath, X_OK) != 0) {
        GTEST_SKIP() << "gpsd is not installed (scripts/setup.sh installs it)";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "gpsd opens its pseudo-terminal only when run as root";
    }
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.valid());
    const unsigned short port = gpsdFreePort();
    ASSERT_NE(port, 0);
    GpsdProcess gpsd(pty.path(), port);
    ASSERT_TRUE(gpsd.started());

    int client = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client < 0 && std::chrono::steady_clock::now() < end) {
        // A fresh socket for each attempt, because the state of a socket is unspecified after a
        // failed connect. gpsd needs a moment after the spawn before it listens.
        client = gpsdLoopbackSocket();
        sockaddr_in a = gpsdLoopback(port);
        if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            client = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_GE(client, 0) << "gpsd did not listen on 127.0.0.1:" << port;
    const std::string watch = "?WATCH={\"enable\":true,\"json\":true};\n";
    ASSERT_EQ(::write(client, watch.data(), watch.size()), static_cast<ssize_t>(watch.size()));

    NMEAParser parser(false);
    // Keyed by time of day, so that epochs pair up even when gpsd leaves some out. A later report
    // for the same time replaces the earlier one.
    std::map<std::string, GpsdEpoch> ours; // by time of day
    std::map<std::string, GpsdEpoch> theirs;
    std::string pending;
    // Waits up to waitMs for the first block, then takes what is already there without waiting. An
    // incomplete line stays in pending until a later call brings its end.
    const auto collect = [&](int waitMs) {
        pollfd p{client, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char block[4096];
            const ssize_t n = ::read(client, block, sizeof block);
            if (n <= 0) {
                return;
            }
            pending.append(block, static_cast<std::size_t>(n));
            std::size_t nl = 0;
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (line.find("\"class\":\"TPV\"") == std::string::npos || line.find("\"lat\"") == std::string::npos) {
                    continue;
                }
                const std::string t = gpsdText(line, "time"); // 2026-03-16T10:35:01.000Z
                if (t.size() < 19) {
                    continue;
                }
                // Drops the date and the final Z: of 24 characters, 12 remain from index 11, as in
                // 10:35:01.000. A zero fraction is cut as well, leaving 10:35:01, the form the
                // parser's time has for a whole second.
                std::string tod = t.substr(11, t.size() - 12);
                if (tod.size() > 8 && tod.substr(8) == ".000") {
                    tod = tod.substr(0, 8);
                }
                theirs[tod] = {gpsdNumber(line, "lat"), gpsdNumber(line, "lon"), gpsdNumber(line, "altMSL"),
                               gpsdNumber(line, "speed"), tod};
            }
            waitMs = 0;
        }
    };
    for (int second = 0; second < 12; ++second) {
        testsupport::NmeaFix fix;
        char time[16];
        // Seconds 2, 5, 8 and 11 carry a fraction, so both forms of the time key occur, such as
        // 103501 and 103502.250.
        std::snprintf(time, sizeof time, "1035%02d%s", second, second % 3 == 2 ? ".250" : "");
        fix.time = time;
        fix.date = "160326";
        // The steps per epoch are more than ten times the 1e-7 degree tolerance below, so a
        // position taken from a neighbouring epoch would not pass.
        fix.latitudeDeg = 52.123456 + second * 1.3e-6;
        fix.longitudeDeg = -9.654321 - second * 2.1e-6;
        fix.altitudeMsl = 100.125 + second;
        fix.speedKnots = 3.5 + second;
        fix.quality = 1;
        const std::string gga = testsupport::nmeaGga(fix);
        const std::string rmc = testsupport::nmeaRmc(fix);
        PositionWGS84 position;
        MeasurementList list;
        for (const std::string& s : {gga, rmc}) {
            pty.send(s);
            parser.parseNMEAString(s.substr(0, s.size() - 1), position, list);
        }
        const std::string iso = vard::research::to_iso_extended_string(position.getTimestamp());
        std::string tod = iso.substr(11);
        // Cuts a longer fraction to milliseconds, so 10:35:02.250000 becomes 10:35:02.250 and
        // equals gpsd's key.
        if (tod.size() > 12) {
            tod = tod.substr(0, 12);
        }
        // The last speed: the GGA's export repeats the previous epoch's.
        double speed = NAN;
        for (const Measurement& m : list.getList()) {
            if (m.getKey() == Measurement::SpeedOverGround) {
                speed = m.getValue();
            }
        }
        ours[tod] = {position.getLatitudeInDeg(), position.getLongitudeInDeg(), position.getAltitudeInMeterMSL(),
                     speed, tod};
        // Also paces the epochs: gpsd gets up to 200 ms to report before the next sentences are
        // sent.
        collect(200);
    }
    collect(1000);
    ::close(client);

    int matched = 0;
    for (const auto& [tod, g] : theirs) {
        const auto it = ours.find(tod);
        if (it == ours.end()) {
            ADD_FAILURE() << "gpsd reported an epoch at " << tod << " that the parser did not see";
            continue;
        }
        ++matched;
        EXPECT_NEAR(g.lat, it->second.lat, 1e-7) << tod;
        EXPECT_NEAR(g.lon, it->second.lon, 1e-7) << tod;
        EXPECT_NEAR(g.alt, it->second.alt, 1e-3) << tod;
        EXPECT_NEAR(g.speed, it->second.speed, 2e-3) << tod;
    }
    // An epoch that gpsd does not report is no failure by itself; half of the twelve must match,
    // so that an empty comparison cannot pass.
    EXPECT_GE(matched, 6) << "epochs reported by gpsd: " << theirs.size();
}
