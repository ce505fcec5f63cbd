// Receives the replayed messages of one recording and writes every scan as
// one row into each of two semicolon-separated tables: the polar table
// (distance and echo pulse width per angle bin, layer and echo) and the
// Cartesian table (X, Y, Z and echo pulse width). The first scan fixes the
// conversion state (bin width, layers, echoes, device, reference time) and
// the header lines.
#pragma once

#include "CsvLine.hpp"

#include "research/data/Scan.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

class Converter
{
public:
    // A table could not be written (full disk and the like); the text names
    // the file.
    class WriteError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Opens both tables for writing (truncated; a table that is a link is
    // written through it, so links and modes stay); a failed open leaves that
    // stream closed, see isOpen(). Progress texts go to `progress`.
    Converter(const std::string& polarFileName, const std::string& cartesianFileName, bool onlyFirstEcho,
              std::ostream& progress = std::cout);
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter();

    bool isOpen() const { return m_polarFile.is_open() && m_cartesianFile.is_open(); }

    // The handler on the replay's bus: converts every scan, ignores the rest.
    // The bus keeps exceptions from reaching the replay's caller, so a scan
    // that cannot be converted is kept as the failure and the handler returns
    // false, which ends the replay (it was the only handler).
    bool onData(const vard::research::Serializable& message, vard::research::UINT8 deviceId);
    // The Error trace text of the failure that ended the conversion; empty
    // while there is none.
    const std::string& getFailure() const { return m_failure; }
    // What the user can do instead, said after the failure; empty when
    // there is nothing to add.
    const std::string& getHint() const { return m_hint; }
    // Throws std::runtime_error for scans it cannot convert and WriteError
    // when a table line could not be written.
    void processScan(const vard::research::Scan& scan);
    void initFromFirstScan(const vard::research::Scan& scan);

    // Ends the run: reports the scans fitted into the header's columns and
    // the points left out of the grid, and closes both tables; throws
    // WriteError (with the system's error text) when either could not be
    // written completely.
    void finish();
    // After a run that failed: removes each table that this run created and
    // that is still empty, so a refused input leaves no files behind.
    void removeCreatedEmptyTables();

    // Scans whose own angles differ from the first scan's: their values are
    // placed in the header's columns by their angles.
    vard::research::UINT64 getFittedScans() const { return m_fittedScans; }
    // Points that have no column in the tables (outside the header's angle
    // range, or of a layer or echo the first scan does not have).
    vard::research::UINT64 getDroppedPoints() const { return m_droppedPoints; }
    // Scans after the first whose own angles are damaged (not finite, or
    // far apart): their rows are left out, the run goes on.
    vard::research::UINT64 getLeftOutScans() const { return m_leftOutScans; }
    // Whether the tables lack something of the scans they were given
    // (points without a column, scans left out); the totals say what.
    bool hasLostValues() const { return m_droppedPoints != 0 || m_leftOutScans != 0; }

    // Every table line is flushed by default; the benchmark measures the
    // cost of that.
    void setFlushEachLine(bool flush) { m_flushEachLine = flush; }

    // --- table writers ---------------------------------------------------------
    void writeCommonHeader(std::ostream& os);
    void writePolarHeader(const vard::research::Scan& firstScan);
    void writeCartesianHeader(const vard::research::Scan& firstScan);
    void writeScanColumns(std::ostream& os, const vard::research::Scan& scan);
    void writePolarRow(const vard::research::Scan& scan);
    void writeCartesianRow(const vard::research::Scan& scan);

    // The grid of one scan: bin count and the smaller scan angle.
    struct Bins
    {
        vard::research::UINT32 count;
        float lower; // radians
    };
    // Throws std::runtime_error for angles that cannot give a grid of a sane
    // size (not finite, or a row beyond the cell limit).
    Bins getBins(const vard::research::Scan& scan) const;

    // Rows above this many cells or angle bins are refused: no scanner gives
    // them (a full turn at 1/32 degree is 11,521 bins); sizes this large only
    // come from damaged angles or resolutions.
    static constexpr double kMaxRowCells = 16.0 * 1024 * 1024;
    static constexpr double kMaxAngleBins = 16384.0;

private:
    void writeGridHeader(const vard::research::Scan& firstScan, bool cartesian);
    // The grid a row is laid out on: the header's, once it is written.
    Bins rowBins(const vard::research::Scan& scan) const;
    // Both rows of a scan, each written and flushed as one line.
    void writeRows(const vard::research::Scan& scan);
    void appendScanColumns(const vard::research::Scan& scan);
    // Both tables' grids of one scan from one pass over its points; the
    // number of points outside them.
    vard::research::UINT64 fillGrids(const vard::research::Scan& scan, const Bins& bins);
    void appendGridCells(const std::vector<float>& grid);
    void checkWritten(std::ofstream& file, const std::string& name);
    [[noreturn]] void throwWriteError(const std::string& name, int error);
    void reportTotals();
    // Closes both tables; gives the error number of the first that failed,
    // with its name, or 0.
    int closeTables(std::string& failedName);

    std::string m_polarFileName;
    std::string m_cartesianFileName;
    // Whether each table was there before this run (else this run made it).
    bool m_polarExisted = false;
    bool m_cartesianExisted = false;
    std::ofstream m_polarFile;
    std::ofstream m_cartesianFile;
    bool m_headersWritten = false;
    float m_resolution = 0.25f;
    vard::research::UINT32 m_numLayers = 4;
    vard::research::UINT32 m_numEchos = 3;
    vard::research::UINT32 m_deviceId = 0;
    vard::research::ptime m_referenceTime;
    bool m_onlyFirstEcho;

    std::ostream& m_progress;
    bool m_flushEachLine = true;
    CsvLine m_line;
    std::vector<float> m_polarGrid;     // distance and echo width per layer, for each bin and echo
    std::vector<float> m_cartesianGrid; // X, Y, Z per layer, then echo width per layer
    Bins m_headerBins{0, 0.0f};
    vard::research::UINT64 m_fittedScans = 0;
    vard::research::UINT64 m_droppedPoints = 0;
    vard::research::UINT64 m_leftOutScans = 0;
    bool m_totalsReported = false;
    std::string m_failure;
    std::string m_hint;
};
