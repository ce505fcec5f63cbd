// Scans of known points for the converter's tests, their bytes as a
// recording holds them, and a way to run the converter program and collect
// what it wrote.
#pragma once

#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

inline constexpr double kDegreesPerRadian = 57.29577951308232;

inline float degToRad(double degrees)
{
    return static_cast<float>(degrees / kDegreesPerRadian);
}

struct FixturePoint
{
    double hDegrees;
    float distance;
    vard::research::UINT8 layer;
    vard::research::UINT8 echo;
    float echoWidth;
};

struct FixtureScan
{
    vard::research::UINT16 number = 0;
    vard::research::UINT8 deviceId = 1;
    vard::research::UINT8 scannerType = vard::research::detail::TypeUmboZEL3; // 4 layers, 3 echoes
    vard::research::UINT32 status = 0;
    double startDegrees = 1.0;
    double endDegrees = -1.0;
    std::vector<double> resolutionsDegrees{0.5};
    bool rearMirrorSide = false;
    vard::research::ptime start;
    vard::research::ptime end;
    std::vector<FixturePoint> points;
};

inline vard::research::ptime fixtureTime(long milliseconds)
{
    using namespace boost::posix_time;
    return ptime(boost::gregorian::date(2024, 3, 1), hours(12)) + boost::posix_time::milliseconds(milliseconds);
}

// Scan `number` of `points` points, started `startMs` after the fixture
// time and 40 ms long: the points lie on the five angles from -1 to 1 degree
// (so that all such scans fill the same table columns), on the four layers
// in turn, at distances from `firstDistance` on, one metre apart.
inline FixtureScan steppedFixtureScan(vard::research::UINT16 number, std::size_t points, long startMs,
                                      float firstDistance)
{
    FixtureScan f;
    f.number = number;
    f.start = fixtureTime(startMs);
    f.end = fixtureTime(startMs + 40);
    for (std::size_t p = 0; p < points; ++p) {
        f.points.push_back({-1.0 + 0.5 * static_cast<double>(p % 5), firstDistance + static_cast<float>(p),
                            static_cast<vard::research::UINT8>(p % 4), 0, 1.0f});
    }
    return f;
}

inline vard::research::Scan makeFixtureScan(const FixtureScan& f)
{
    using namespace vard::research;
    ScannerInfo info;
    info.setDeviceID(f.deviceId);
    info.setScannerType(f.scannerType);
    info.setScanNumber(f.number);
    info.setScannerStatus(f.status);
    info.setStartAngle(degToRad(f.startDegrees));
    info.setEndAngle(degToRad(f.endDegrees));
    if (f.rearMirrorSide) {
        info.setScanFlags(ScannerInfo::FlagRearMirrorSide);
    }
    if (!f.start.is_special() && !f.end.is_special()) {
        info.setTimestamps(f.start, f.end);
    }
    ScannerInfo::ResolutionMap map;
    for (double r : f.resolutionsDegrees) {
        map.emplace_back(degToRad(f.startDegrees), degToRad(r));
    }
    info.setResolutionMap(map);

    Scan scan(static_cast<UINT32>(f.points.size()));
    ScannerInfoVector infos;
    infos.push_back(info);
    scan.setScannerInfos(infos);
    scan.setScanNumber(f.number);
    scan.setStartTimestamp(f.start);
    scan.setEndTimestamp(f.end);
    for (const FixturePoint& p : f.points) {
        ScanPoint& point = scan.addNewPoint();
        point.setPolar(p.distance, degToRad(p.hDegrees), 0.0f);
        point.setChannel(p.layer);
        point.setSubchannel(p.echo);
        point.setEchoWidth(p.echoWidth);
        point.setDeviceID(f.deviceId);
    }
    return scan;
}

inline std::vector<std::uint8_t> messageBytes(const vard::research::SerializableMembuf& message)
{
    std::vector<std::uint8_t> bytes(message.getSerializedSize());
    vard::research::UINT8* p = bytes.data();
    message.write(p);
    return bytes;
}

// Replaces every big-endian occurrence of the float `from` in `bytes`;
// returns how many there were.
inline int replaceFloat(std::vector<std::uint8_t>& bytes, float from, float to)
{
    auto be = [](float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                                         static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
    };
    const auto a = be(from);
    const auto b = be(to);
    int count = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::equal(a.begin(), a.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
            std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
            ++count;
            i += 3;
        }
    }
    return count;
}

inline std::string readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines without their line end; a last line without one is kept too.
inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// The fields of a table line: every field ends with ";".
inline std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t begin = 0;
    while (begin < line.size()) {
        const std::size_t end = line.find(';', begin);
        if (end == std::string::npos) {
            fields.push_back(line.substr(begin) + "<no separator>");
            break;
        }
        fields.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    return fields;
}

struct ProgramResult
{
    int status = -1; // exit status, or -1 when the program did not exit normally (a signal)
    std::string out;
    std::string err;
    bool timedOut = false; // killed at the deadline
};

// Runs `program` with `args` in `dir`, standard output and error into files
// there. With a deadline, a program still running then is killed (a test of
// an input that could block fails instead of hanging).
inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& dir,
                                std::chrono::milliseconds deadline = std::chrono::milliseconds(0))
{
    const std::string outPath = (dir / "stdout.txt").string();
    const std::string errPath = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The program runs in `dir`, so relative output names land there.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    ProgramResult result;
    if (spawned != 0) {
        return result;
    }
    int status = 0;
    if (deadline.count() > 0) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        waitpid(pid, &status, 0);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFileBytes(outPath);
    result.err = readFileBytes(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

} // namespace testsupport
