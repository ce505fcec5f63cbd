#include "research/recording/PCLFileIn.hpp"

#include "research/runtime/InputFile.hpp"

#include "research/runtime/Error.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/runtime/Trace.hpp"
#include "research/recording/UMRStreamIn.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <numbers>

namespace vard::research {

namespace {
// Opening and stepping trace with this version, the rest with none.
constexpr const char* kModuleVersion = "0.0.1";
constexpr const char* kNoVersion = "";

float degToRadFloat(double degrees)
{
    return static_cast<float>(degrees * (std::numbers::pi / 180.0));
}

bool isDataLine(const std::string& line)
{
    return !line.empty() && (line[0] == '-' || (line[0] >= '0' && line[0] <= '9'));
}
} // namespace

PCLFileIn::PCLFileIn(const std::string& fileName, bool flag)
    : PCLStreamIn(m_file, flag), m_fileName(fileName)
{
    // A directory opens as a stream on Linux but has no bytes to read; a
    // FIFO without a writer would block the open, a device read without end.
    int error = 0;
    const InputFileCheck check = checkInputFile(fileName, true, &error);
    if (check.ok()) {
        m_file.open(fileName, std::ios::in | std::ios::binary);
    } else {
        VARD_TRACE(TLError) << "PCLFileIn::PCLFileIn: the file '" << fileName << "' "
                            << describeInputFileProblem(check.problem, error) << std::endl;
    }
    const std::streampos start = m_file.tellg();
    m_file.seekg(0, std::ios::end);
    const std::streampos end = m_file.tellg();
    if (!m_file.is_open() || !m_file || start < 0 || end < start) {
        VARD_TRACE(TLError) << "PCLFileIn::PCLFileIn: Failed to open PCL file '" << fileName << "'" << std::endl;
        throw Error(OKZ_IF_FILE_IO_ERROR);
    }
    m_fileSize = static_cast<INT64>(end - start);
    setPos(static_cast<INT64>(0));
    m_file.exceptions(std::ios::failbit | std::ios::badbit);
}

PCLFileIn::~PCLFileIn()
{
    try {
        m_file.exceptions(std::ios::goodbit);
        m_file.close();
    } catch (...) {
        // Nothing to report from a destructor; the file was only read.
    }
}

std::string PCLFileIn::readLine()
{
    std::string line;
    try {
        char c = 0;
        while (m_file.good() && m_bytesRead < m_fileSize) {
            ++m_bytesRead;
            m_file.get(c);
            // A line feed right after the carriage return that ended the
            // line before belongs to that line's end.
            const bool endsLine = c == '\r' || (c == '\n' && !m_afterCarriageReturn);
            const bool feedOfPair = c == '\n' && m_afterCarriageReturn;
            m_afterCarriageReturn = c == '\r';
            if (endsLine) {
                break;
            }
            if (feedOfPair || (c == ' ' && line.empty())) {
                continue;
            }
            if (line.size() < MaxLineLength) {
                line.push_back(c);
            }
        }
    } catch (const std::ios_base::failure&) {
        // A failed read ends the line; the stream stays failed, so the next
        // line is empty and reading ends there.
    }
    return line;
}

bool PCLFileIn::readMsg(Serializable& msg, bool /*unused*/)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Scan* scan = dynamic_cast<Scan*>(&msg);
    if (!scan) {
        TraceBuf(TLError, __FILE__, kNoVersion, __LINE__)
            << "PCLFileIn::readMsg: Message is not a scan, aborting!" << std::endl;
        return false;
    }

    setPos(static_cast<INT64>(0));

    // Header lines, whatever they hold, up to the first data line.
    std::string line;
    do {
        line = readLine();
        if (isDataLine(line)) {
            break;
        }
        line.clear();
    } while (m_file.good() && m_bytesRead < m_fileSize);

    while (!line.empty()) {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        // Overflowing or "nan" numbers would give a point nothing can draw or
        // transform; such a line adds no point, like one with too few numbers.
        if (std::sscanf(line.c_str(), "%f %f %f", &x, &y, &z) == 3 && std::isfinite(x) && std::isfinite(y) &&
            std::isfinite(z)) {
            ScanPoint& point = scan->addNewPoint();
            point.setCartesian(x / 1000.0f, y / 1000.0f, z / 1000.0f, true);
            point.setDeviceID(1);
            point.setValid();
            point.setChannel(0);
            point.setSubchannel(0);
            point.setEchoWidth(100.0f);
        }
        line = readLine();
    }

    const ptime t = localTime();
    const ptime tEnd = t + boost::posix_time::milliseconds(1000);
    scan->setStartTimestamp(t);
    scan->setEndTimestamp(tEnd);
    scan->setFlags(0);
    scan->setScanNumber(0);

    ScannerInfo info;
    info.setStartAngle(degToRadFloat(-180.0));
    info.setEndAngle(degToRadFloat(180.0));
    ScannerInfo::ResolutionMap resolution;
    resolution.push_back(ScannerInfo::ResolutionPair(degToRadFloat(-180.0), degToRadFloat(0.5)));
    info.setResolutionMap(resolution);
    info.setTimestamps(t, tEnd);
    info.setDeviceTimestamps(t, tEnd);
    info.setScanFrequency(1.0f);
    info.setBeamTilt(0.0f);
    info.setScannerStatus(0);
    info.setScanFlags(0);
    info.setScanNumber(0);
    info.setDeviceID(1);
    info.setScannerType(detail::TypeVardKRT65);
    info.setMountingPosition(MountingPosition(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
    ScannerInfoVector infos;
    infos.push_back(info);
    scan->setScannerInfos(infos);
    return true;
}

bool PCLFileIn::firstMsg()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    setPos(static_cast<INT64>(0));
    return true;
}

bool PCLFileIn::lastMsg()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    TraceBuf(TLError, __FILE__, kNoVersion, __LINE__)
        << "PCLFileIn::lastMsg: Not implemented, setting pos to 0!" << std::endl;
    setPos(static_cast<INT64>(0));
    return false;
}

bool PCLFileIn::skipMsg(bool /*unused*/)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    VARD_TRACE(TLError) << "PCLFileIn::skipMsg: Not implemented, aborting!" << std::endl;
    return false;
}

bool PCLFileIn::seekMsg(DataType /*type*/, bool /*forward*/)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    TraceBuf(TLError, __FILE__, kNoVersion, __LINE__)
        << "PCLFileIn::seekMsg: Not implemented, aborting!" << std::endl;
    return false;
}

void PCLFileIn::setPos(INT64 pos)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A read error or the end of the file must not keep a rewind from working.
    m_file.clear();
    seekg64(m_file, pos);
    m_bytesRead = pos;
    m_afterCarriageReturn = false;
}

void PCLFileIn::setPos(float /*fraction*/)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    TraceBuf(TLError, __FILE__, kNoVersion, __LINE__)
        << "PCLFileIn::setPos(float): Not implemented, setting pos to 0!" << std::endl;
    setPos(static_cast<INT64>(0));
}

void PCLFileIn::setPos(const time_duration& /*offset*/)
{
    setPos(0.0f);
}

void PCLFileIn::setPos(const ptime& /*time*/)
{
    setPos(0.0f);
}

} // namespace vard::research
