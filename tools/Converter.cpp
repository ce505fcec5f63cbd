/*
 * Turns scans into CSV lines on a fixed grid of echoes, angle bins and layers. onData hands scan
 * messages to processScan, which on the first scan derives the grid, writes both header lines and
 * only then lets rows through. For a row, fillGrids sorts the points into two flat float arrays
 * whose storage order is the column order of the header, and the shared buffer m_line carries the
 * text to the files. Exceptions raised on the way end up in m_failure and stop the replay. finish
 * must follow a good run, because it is what turns a failed close into an exception.
 */
#include "Converter.hpp"

#include "ConverterTrace.hpp"

#include "research/messages/DataType.hpp"
#include "research/runtime/Error.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/runtime/StringUtil.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>

using namespace vard::research;

namespace {

// Being a double, it lifts the float angles it multiplies into double arithmetic.
constexpr double K = 57.29577951308232; // 180 / pi
// Cells no point has filled.
constexpr float kEmptyCell = CsvLine::kEmptyCell;

// The scan times in microseconds from the reference; an unset time gives the
// tick count of the not-a-date-time duration.
INT64 microsecondsSince(const ptime& t, const ptime& reference)
{
    return (t - reference).ticks();
}

// Appends one column name with its separator: prefix "EPW[", label "1.500", layer 2 and echo 0
// give "EPW[1.500].layer2.echo[0];". The prefix brings the opening bracket, and the closing one is
// added here.
void appendName(CsvLine& line, std::string_view prefix, const std::string& label, UINT32 layer, UINT32 echo)
{
    line.appendText(prefix);
    line.appendText(label);
    line.appendText("].layer");
    line.appendUnsigned(layer);
    line.appendText(".echo[");
    line.appendUnsigned(echo);
    line.appendText("];");
}

} // namespace

Converter::Converter(const std::string& polarFileName, const std::string& cartesianFileName, bool onlyFirstEcho,
                     std::ostream& progress)
    : m_polarFileName(polarFileName),
      m_cartesianFileName(cartesianFileName),
      m_onlyFirstEcho(onlyFirstEcho),
      m_progress(progress)
{
    // Must be asked before the opens below, which create a file that is not there yet;
    // removeCreatedEmptyTables relies on the answer. With the error code the query does not throw,
    // and a path that cannot be examined counts as not existing.
    std::error_code ec;
    m_polarExisted = std::filesystem::exists(m_polarFileName, ec);
    m_cartesianExisted = std::filesystem::exists(m_cartesianFileName, ec);
    m_polarFile.open(m_polarFileName, std::ios::out | std::ios::trunc);
    m_cartesianFile.open(m_cartesianFileName, std::ios::out | std::ios::trunc);
    // Keeps a global locale's decimal comma or digit grouping out of whatever the streams format
    // themselves.
    m_polarFile.imbue(std::locale::classic());
    m_cartesianFile.imbue(std::locale::classic());
}

// Covers runs that never reached finish. After finish it does nothing more, since the totals are
// reported once and closed streams are skipped. A close error is dropped here because a destructor
// must not throw.
Converter::~Converter()
{
    reportTotals();
    std::string failedName;
    closeTables(failedName);
}

int Converter::closeTables(std::string& failedName)
{
    int error = 0;
    for (auto [file, name] : {std::pair{&m_polarFile, &m_polarFileName}, std::pair{&m_cartesianFile, &m_cartesianFileName}}) {
        if (!file->is_open()) {
            continue;
        }
        // Cleared for each file, so that an error number left by an earlier call is not taken for
        // this close. A stream that had already failed before the close may leave it at 0, and EIO
        // then stands in.
        errno = 0;
        file->close();
        // Only the first failure is kept, but the loop goes on so that the second table is closed
        // too.
        if (file->fail() && error == 0) {
            error = errno != 0 ? errno : EIO;
            failedName = *name;
        }
    }
    return error;
}

void Converter::removeCreatedEmptyTables()
{
    std::string failedName;
    // Closing comes first: text still in a stream's buffer would otherwise let a table look empty
    // and be deleted.
    closeTables(failedName);
    for (auto [name, existed] : {std::pair{&m_polarFileName, m_polarExisted}, std::pair{&m_cartesianFileName, m_cartesianExisted}}) {
        std::error_code ec;
        if (!existed && std::filesystem::is_regular_file(*name, ec) && std::filesystem::file_size(*name, ec) == 0 &&
            !ec) {
            std::filesystem::remove(*name, ec);
        }
    }
}

bool Converter::onData(const Serializable& message, UINT8 /*deviceId*/)
{
    // The first failure sticks: later messages are refused without being looked at, so its text is
    // not overwritten.
    if (!m_failure.empty()) {
        return false;
    }
    if (message.getDataType() != DataTypeScanPointList) {
        return true;
    }
    try {
        // A message that reports the scan type but is no Scan throws std::bad_cast here, which
        // becomes a failure like the others. WriteError has to be caught ahead of std::exception,
        // its base, to keep its text free of the "Exception: " prefix.
        processScan(dynamic_cast<const Scan&>(message));
        return true;
    } catch (const WriteError& e) {
        m_failure = e.what();
    } catch (const Error& e) {
        m_failure = "Exception: " + e.shortDesc();
    } catch (const std::exception& e) {
        m_failure = std::string("Exception: ") + e.what();
    } catch (...) {
        m_failure = "Exception: unknown";
    }
    return false;
}

void Converter::processScan(const Scan& scan)
{
    if (!m_headersWritten) {
        m_progress << "Conversion started" << '\n';
        initFromFirstScan(scan);
        // One clearing serves both headers, as the polar file is checked before anything goes to
        // the Cartesian one. The flag is set last, so it stays false if either write throws.
        errno = 0;
        writePolarHeader(scan);
        checkWritten(m_polarFile, m_polarFileName);
        writeCartesianHeader(scan);
        checkWritten(m_cartesianFile, m_cartesianFileName);
        m_headersWritten = true;
    }
    if (scan.getDeviceID() != m_deviceId) {
        throw std::runtime_error("Scans of more than one scanner inside the file.");
    }
    Bins bins{};
    try {
        // The first scan has already passed this call in initFromFirstScan, where bad angles end
        // the conversion. Only later scans can land in the handler below.
        bins = getBins(scan);
    } catch (const std::runtime_error& e) {
        // The rows are laid out on the header's grid, so a later scan's
        // angles only tell whether it fits; damaged ones leave its row out
        // (its points' angles come from the same damaged record).
        if (m_leftOutScans == 0) {
            CONVERTER_TRACE(TLWarning) << e.what() << ": its row is left out." << std::endl;
        }
        ++m_leftOutScans;
        return;
    }
    // The lower angle is compared exactly, so even a tiny shift counts the scan as fitted. A
    // changed end angle counts only if it changes the rounded number of bins.
    if (bins.count != m_headerBins.count || bins.lower != m_headerBins.lower) {
        // Every row keeps the header's columns: the scan's values are placed
        // by their angles, and what falls outside is counted.
        if (m_fittedScans == 0) {
            CONVERTER_TRACE(TLWarning) << "Scan " << scan.getScanNumber()
                                       << " has other scan angles than the first scan: its values are placed "
                                          "in the header's columns by their angles."
                                       << std::endl;
        }
        ++m_fittedScans;
    }
    if (scan.getScanNumber() % 10 == 0) {
        m_progress << '.';
    }
    writeRows(scan);
}

void Converter::initFromFirstScan(const Scan& scan)
{
    const ScannerInfoVector& infos = scan.getScannerInfos();
    if (infos.size() > 1) {
        // The set sorts the IDs and removes repeats: records of devices 2, 1 and 2 are listed as
        // "1, 2", while the hint still counts three records.
        std::set<unsigned> ids;
        for (const ScannerInfo& info : infos) {
            ids.insert(info.getDeviceID());
        }
        std::string devices;
        for (const unsigned id : ids) {
            devices += (devices.empty() ? " " : ", ") + std::to_string(id);
        }
        // What to convert instead follows the refusal on a line of its own.
        m_hint = "The first scan joins " + std::to_string(infos.size()) + " scanner records (device IDs" +
                 devices + "); convert a recording that holds the scans of one scanner.";
        throw std::runtime_error("Not able to handle fused scans.");
    }
    // The bin width in degrees is the smallest usable resolution of the first scanner record, with
    // 10 as the upper bound and the fallback. Entries of 0.5, 0.25 and 0 degrees give 0.25.
    float width = 10.0f;
    if (!infos.empty()) {
        for (const auto& entry : infos.front().getResolutionMap()) {
            const float r = static_cast<float>(static_cast<double>(entry.second) * K);
            // A width of zero or below, or not a number, cannot make a grid.
            if (std::isfinite(r) && r > 0.0f && r < width) {
                width = r;
            }
        }
    }
    m_resolution = width;
    m_numEchos = m_onlyFirstEcho ? 1u : ScannerInfo::getMaxNumEchos(infos);
    m_numLayers = ScannerInfo::getMaxNumLayers(infos);
    m_referenceTime = scan.getStartTimestamp().getEquivalentUTC();
    m_deviceId = scan.getDeviceID();
    // Has to come last, as getBins reads the resolution, layer count and echo count set above.
    m_headerBins = getBins(scan);
}

void Converter::finish()
{
    // Reported before the close, so the totals are traced even when a write error is thrown below.
    reportTotals();
    std::string failedName;
    const int error = closeTables(failedName);
    if (error != 0) {
        throwWriteError(failedName, error);
    }
}

// Relies on the caller having set errno to 0 before writing; otherwise an old error number would
// be named as the reason.
void Converter::checkWritten(std::ofstream& file, const std::string& name)
{
    if (!file) {
        throwWriteError(name, errno != 0 ? errno : EIO);
    }
}

void Converter::throwWriteError(const std::string& name, int error)
{
    throw WriteError("Writing " + name + " failed. " + std::generic_category().message(error) + ".");
}

void Converter::reportTotals()
{
    if (m_totalsReported) {
        return;
    }
    m_totalsReported = true;
    if (m_fittedScans != 0) {
        CONVERTER_TRACE(TLWarning) << m_fittedScans
                                   << " scans with other scan angles than the first scan were fitted into the "
                                      "header's columns."
                                   << std::endl;
    }
    if (m_droppedPoints != 0) {
        CONVERTER_TRACE(TLError) << m_droppedPoints << " scan points outside the CSV grid were left out."
                                 << std::endl;
    }
    if (m_leftOutScans != 0) {
        CONVERTER_TRACE(TLError) << m_leftOutScans
                                 << (m_leftOutScans == 1 ? " scan with invalid scan angles was left out."
                                                         : " scans with invalid scan angles were left out.")
                                 << std::endl;
    }
}

// Both end angles get a bin of their own: -60 to 60 degrees at 0.25 gives 120 / 0.25 = 480 steps,
// hence 481 bins. Adding 0.5 before the floor rounds to the nearest step, which absorbs small
// float errors. The scan may run in either direction, since the span is absolute and the smaller
// angle becomes the lower one.
Converter::Bins Converter::getBins(const Scan& scan) const
{
    const float s = scan.getStartScanAngle();
    const float e = scan.getEndScanAngle();
    if (!std::isfinite(s) || !std::isfinite(e)) {
        throw std::runtime_error("Invalid scan angles in scan " + std::to_string(scan.getScanNumber()));
    }
    const float lower = (e < s) ? e : s;
    // In double until it is known to fit: angles and widths from the file
    // may ask for any number of bins.
    const double bins = std::floor(std::fabs(s * K - e * K) / static_cast<double>(m_resolution) + 0.5) + 1.0;
    // Sized for the wider Cartesian table, with four values per layer: 481 bins, 4 layers and 3
    // echoes make 23,088 cells.
    const double cells = bins * 4.0 * m_numLayers * m_numEchos;
    // The negated form also refuses a NaN, and passing it guarantees that the cast to UINT32 below
    // is in range.
    if (!(bins <= kMaxAngleBins) || !(cells <= kMaxRowCells)) {
        throw std::runtime_error("Invalid scan angles in scan " + std::to_string(scan.getScanNumber()) +
                                 ": the CSV grid would need " + doubleToString(bins, 0) + " angle bins");
    }
    return Bins{static_cast<UINT32>(bins), lower};
}

// --- table writers -----------------------------------------------------------

void Converter::writeCommonHeader(std::ostream& os)
{
    // 0xB5 is the micro sign of Latin-1 / Windows-1252, as the tables are 8-bit text.
    os << "Scan Number;Scanner status;Timestamp Scan Start[\xB5s];Timestamp Scan End[\xB5s];"
          "Start angle[deg];End angle[deg];Number of scan points;Mirror side;";
}

void Converter::writePolarHeader(const Scan& firstScan)
{
    writeGridHeader(firstScan, false);
}

void Converter::writeCartesianHeader(const Scan& firstScan)
{
    writeGridHeader(firstScan, true);
}

// The column order here must match the index arithmetic in fillGrids: echo, then bin, then the
// measured values layer by layer, then the echo widths of the layers. Changing one without the
// other puts values under wrong names.
void Converter::writeGridHeader(const Scan& firstScan, bool cartesian)
{
    std::ofstream& file = cartesian ? m_cartesianFile : m_polarFile;
    writeCommonHeader(file);
    const Bins bins = getBins(firstScan);
    m_line.clear();
    // The line goes out in pieces: its names take far more room than a row.
    constexpr std::size_t kHeaderPieceBytes = 64 * 1024;
    for (UINT32 e = 0; e < m_numEchos; ++e) {
        for (UINT32 b = 0; b < bins.count; ++b) {
            // Checked once per bin, so a piece can exceed the limit by the names of one bin.
            if (m_line.size() >= kHeaderPieceBytes) {
                m_line.writeTo(file);
                m_line.clear();
            }
            // The label is the middle of the bin, as fillGrids rounds to the nearest one: from -60
            // degrees at 0.25, bin 2 is -59.5. Multiplying by the index avoids the error that
            // repeated adding would build up.
            const float a = static_cast<float>(b * static_cast<double>(m_resolution) + bins.lower * K);
            const std::string label = doubleToString(a, 3);
            for (UINT32 l = 0; l < m_numLayers; ++l) {
                if (cartesian) {
                    appendName(m_line, "X[", label, l, e);
                    appendName(m_line, "Y[", label, l, e);
                    appendName(m_line, "Z[", label, l, e);
                } else {
                    appendName(m_line, "Distance[", label, l, e);
                }
            }
            for (UINT32 l = 0; l < m_numLayers; ++l) {
                appendName(m_line, "EPW[", label, l, e);
            }
        }
    }
    m_line.writeLineTo(file, m_flushEachLine);
}

// Writes no line end; writePolarRow or writeCartesianRow completes the line, as those put out
// cells only.
void Converter::writeScanColumns(std::ostream& os, const Scan& scan)
{
    m_line.clear();
    appendScanColumns(scan);
    m_line.writeTo(os);
}

// Keeps the column order of writeCommonHeader and ends each column with a separator, so the grid
// cells can follow directly.
void Converter::appendScanColumns(const Scan& scan)
{
    m_line.appendUnsigned(scan.getScanNumber());
    m_line.appendSeparator();
    const UINT32 status = scan.getScannerStatus();
    if (status == 0xFFFFFFFF) {
        m_line.appendText("n/a;");
    } else {
        m_line.appendHexWithBase(status & 0xFFFF);
        m_line.appendSeparator();
    }
    // Signed, because a scan may start before the first one, whose start is the reference.
    m_line.appendSigned(microsecondsSince(scan.getStartTimestamp().getEquivalentUTC(), m_referenceTime));
    m_line.appendSeparator();
    m_line.appendSigned(microsecondsSince(scan.getEndTimestamp().getEquivalentUTC(), m_referenceTime));
    m_line.appendSeparator();
    m_line.appendGeneral5(scan.getStartScanAngle() * K);
    m_line.appendSeparator();
    m_line.appendGeneral5(scan.getEndScanAngle() * K);
    m_line.appendSeparator();
    m_line.appendUnsigned(scan.getNumPoints());
    m_line.appendSeparator();
    const ScannerInfoVector& infos = scan.getScannerInfos();
    m_line.appendUnsigned((!infos.empty() && infos.front().isRearMirrorSide()) ? 1 : 0);
    m_line.appendSeparator();
}

void Converter::writePolarRow(const Scan& scan)
{
    // Both tables leave out the same points; they are counted with this one.
    m_droppedPoints += fillGrids(scan, rowBins(scan));
    m_line.clear();
    appendGridCells(m_polarGrid);
    m_line.writeLineTo(m_polarFile, m_flushEachLine);
}

// Fills both grids again, so calling this after writePolarRow walks the points twice; writeRows
// needs one pass.
void Converter::writeCartesianRow(const Scan& scan)
{
    fillGrids(scan, rowBins(scan));
    m_line.clear();
    appendGridCells(m_cartesianGrid);
    m_line.writeLineTo(m_cartesianFile, m_flushEachLine);
}

// Only processScan sets the flag, so the row writers called on their own use the scan's own grid
// and can throw on its angles.
Converter::Bins Converter::rowBins(const Scan& scan) const
{
    return m_headersWritten ? m_headerBins : getBins(scan);
}

void Converter::writeRows(const Scan& scan)
{
    m_droppedPoints += fillGrids(scan, m_headerBins);
    errno = 0; // a failed write leaves its reason here
    for (auto [file, grid, name] : {std::tuple{&m_polarFile, &m_polarGrid, &m_polarFileName},
                                    std::tuple{&m_cartesianFile, &m_cartesianGrid, &m_cartesianFileName}}) {
        // The scan's columns, its cells and the line end in one buffer: one
        // write of the line, which the flush then finds done.
        m_line.clear();
        appendScanColumns(scan);
        appendGridCells(*grid);
        m_line.writeLineTo(*file, m_flushEachLine);
        // Checked per table, so errno still belongs to this file. If the Cartesian write fails,
        // the polar table already holds the scan's row.
        checkWritten(*file, *name);
    }
}

UINT64 Converter::fillGrids(const Scan& scan, const Bins& bins)
{
    const std::size_t numLayers = m_numLayers;
    const std::size_t groups = static_cast<std::size_t>(m_numEchos) * bins.count;
    // Resets every cell, so no value of the previous scan survives where this one has no point.
    m_polarGrid.assign(groups * 2 * numLayers, kEmptyCell);
    m_cartesianGrid.assign(groups * 4 * numLayers, kEmptyCell);

    const double lowerDegrees = bins.lower * K;
    const double resolution = m_resolution;
    UINT64 dropped = 0;
    for (const ScanPoint& point : scan.getPointList()) {
        // Skipped ahead of the count, since echoes the user chose to leave out are no lost values.
        if (m_onlyFirstEcho && point.getSubchannel() > 0) {
            continue;
        }
        // With a lower angle of -60 degrees and a width of 0.25, a point at -59.9 gets position
        // 0.9 and bin 0, one at -59.85 gets 1.1 and bin 1, and one at -60.2 gets -0.3 and is
        // dropped.
        const double h = point.getHAngle();
        // Signed, so that points below the smaller scan angle do not fold
        // over into the bins above it.
        const double position = (h * K - lowerDegrees) / resolution + 0.5;
        const UINT32 echo = point.getSubchannel();
        const UINT32 layer = point.getChannel();
        // The negated test also drops a NaN angle. The checks must precede the cast and the
        // indexing below, which would otherwise leave the grids.
        if (!(position >= 0.0) || position >= static_cast<double>(bins.count) || echo >= m_numEchos ||
            layer >= m_numLayers) {
            ++dropped;
            continue;
        }
        // With 481 bins and 4 layers, echo 1 in bin 2 is group 483. Its polar cells start at 483 *
        // 8 = 3864, so layer 3 has its distance at 3867 and its echo width at 3871.
        const std::size_t group = static_cast<std::size_t>(echo) * bins.count + static_cast<std::size_t>(position);
        float* polar = m_polarGrid.data() + group * 2 * numLayers;
        // A second point with the same echo, bin and layer overwrites the first and is not counted
        // as dropped.
        polar[layer] = point.getDist();
        polar[numLayers + layer] = point.getEchoWidth();
        float* cartesian = m_cartesianGrid.data() + group * 4 * numLayers;
        cartesian[3 * layer] = point.getX();
        cartesian[3 * layer + 1] = point.getY();
        cartesian[3 * layer + 2] = point.getZ();
        cartesian[3 * numLayers + layer] = point.getEchoWidth();
    }
    return dropped;
}

void Converter::appendGridCells(const std::vector<float>& grid)
{
    m_line.appendGeneral5Cells(grid.data(), grid.size());
}
