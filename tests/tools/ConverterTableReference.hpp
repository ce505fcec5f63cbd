// The converter tables computed the slow, obvious way from fixture scans
// (printf formats, one cell at a time), to compare the program's files with.
#pragma once

#include "support/ConverterFixtures.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Builds the expected header and data rows as text from fixture scans. The caller fills a
// ReferenceState with the grid settings, and referenceBins derives the bin count and lowest angle
// from one scan's start and end angles. Header and row must use the same state and the same grid
// scan, or their columns drift apart. A row first gathers its points in a sparse map by cell
// index, then prints the cells in the order in which the header's loops name them. Fields end in a
// semicolon, and no line break is added.
struct ReferenceState
{
    double resolution; // degrees, as a float widened
    unsigned layers;
    unsigned echos;
    vard::research::ptime reference;
    bool onlyFirstEcho;
};

inline std::string fmt(const char* format, double v)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, v);
    return text;
}

inline std::string referenceCommonHeader()
{
    return "Scan Number;Scanner status;Timestamp Scan Start[\xB5s];Timestamp Scan End[\xB5s];"
           "Start angle[deg];End angle[deg];Number of scan points;Mirror side;";
}

struct ReferenceBins
{
    unsigned count;
    float lowerRadians;
};

// Both end angles get a bin, hence the + 1: 50 to -50 degrees at 0.25 gives 100 / 0.25 + 0.5 =
// 400.5, cut to 400, so 401 bins. The angles may come in either order. The resolution must not be
// zero.
inline ReferenceBins referenceBins(const FixtureScan& f, double resolution)
{
    const float s = degToRad(f.startDegrees);
    const float e = degToRad(f.endDegrees);
    const float lower = std::min(s, e);
    const double span = std::fabs(double(s) * kDegreesPerRadian - double(e) * kDegreesPerRadian);
    return {static_cast<unsigned>(span / resolution + 0.5) + 1, lower};
}

inline std::string referenceLabel(unsigned b, double resolution, float lower)
{
    return fmt("%.3f", static_cast<float>(b * resolution + double(lower) * kDegreesPerRadian));
}

inline std::string referenceHeader(const FixtureScan& first, const ReferenceState& st, bool cartesian)
{
    std::string line = referenceCommonHeader();
    const ReferenceBins bins = referenceBins(first, st.resolution);
    for (unsigned e = 0; e < st.echos; ++e) {
        for (unsigned b = 0; b < bins.count; ++b) {
            const std::string a = referenceLabel(b, st.resolution, bins.lowerRadians);
            auto name = [&](const char* prefix, unsigned l) {
                line += prefix + a + "].layer" + std::to_string(l) + ".echo[" + std::to_string(e) + "];";
            };
            // Within a bin the distances or X, Y, Z of all layers come first, then the EPW columns
            // of all layers.
            for (unsigned l = 0; l < st.layers; ++l) {
                if (cartesian) {
                    name("X[", l);
                    name("Y[", l);
                    name("Z[", l);
                } else {
                    name("Distance[", l);
                }
            }
            for (unsigned l = 0; l < st.layers; ++l) {
                name("EPW[", l);
            }
        }
    }
    return line;
}

// The row of scan F in the columns of the header of GRID (the first scan;
// by default F itself).
inline std::string referenceRow(const FixtureScan& f, const ReferenceState& st, bool cartesian,
                                const FixtureScan* grid = nullptr)
{
    std::string line = std::to_string(f.number) + ";";
    // The whole word is compared before masking. A status of 0xABCD0000 prints as "0", because %#x
    // puts no 0x before zero.
    if (f.status == 0xFFFFFFFF) {
        line += "n/a;";
    } else {
        char text[16];
        std::snprintf(text, sizeof(text), "%#x", f.status & 0xFFFF);
        line += std::string(text) + ";";
    }
    auto micros = [&](const vard::research::ptime& t) {
        if (t.is_special() || st.reference.is_special()) {
            return std::string("9223372036854775806");
        }
        return std::to_string((t - st.reference).total_microseconds());
    };
    line += micros(f.start) + ";" + micros(f.end) + ";";
    line += fmt("%.5g", double(degToRad(f.startDegrees)) * kDegreesPerRadian) + ";";
    line += fmt("%.5g", double(degToRad(f.endDegrees)) * kDegreesPerRadian) + ";";
    line += std::to_string(f.points.size()) + ";" + (f.rearMirrorSide ? "1;" : "0;");

    // Cell index -> text, from the points in order (a later point wins).
    const ReferenceBins bins = referenceBins(grid != nullptr ? *grid : f, st.resolution);
    const unsigned group = (cartesian ? 4 : 2) * st.layers;
    std::map<std::size_t, float> cells;
    // X, Y and Z as the scan holds them.
    const vard::research::Scan scan = makeFixtureScan(f);
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        const FixturePoint& p = f.points[i];
        const vard::research::ScanPoint& point = scan.getPoint(static_cast<vard::research::UINT32>(i));
        // The columns of later echos stay in the row, but empty.
        if (st.onlyFirstEcho && p.echo > 0) {
            continue;
        }
        const double h = double(degToRad(p.hDegrees)) * kDegreesPerRadian;
        const double pos = (h - double(bins.lowerRadians) * kDegreesPerRadian) / st.resolution + 0.5;
        // Tested before the cast, which would cut -0.1 to bin 0. With bins of 0.5 from -1 to 1
        // degree, -1.3 gives -0.1 and is left out, 1.2 gives 4.9 and lands in bin 4, and 1.3 gives
        // 5.1 and is left out.
        if (pos < 0 || pos >= bins.count || p.layer >= st.layers || p.echo >= st.echos) {
            continue;
        }
        // With 5 bins, 4 layers and a polar table, echo 1 in bin 3 starts at (5 + 3) * 8 = 64, so
        // layer 2 has its distance in cell 66 and its echo width in cell 70.
        const std::size_t base = (std::size_t(p.echo) * bins.count + unsigned(pos)) * group;
        if (cartesian) {
            cells[base + 3 * p.layer] = point.getX();
            cells[base + 3 * p.layer + 1] = point.getY();
            cells[base + 3 * p.layer + 2] = point.getZ();
            cells[base + 3 * st.layers + p.layer] = p.echoWidth;
        } else {
            cells[base + p.layer] = p.distance;
            cells[base + st.layers + p.layer] = p.echoWidth;
        }
    }
    const std::size_t total = std::size_t(st.echos) * bins.count * group;
    for (std::size_t i = 0; i < total; ++i) {
        const auto it = cells.find(i);
        // A cell without a point stays empty, which keeps it distinct from a measured 0.
        if (it != cells.end()) {
            line += fmt("%.5g", it->second);
        }
        line += ";";
    }
    return line;
}

} // namespace testsupport
