/*
 * Supplies fixed figures for a scanner type: layers, echoes and vertical beam divergence. The
 * constructor copies them from a constant table by a linear search, and a type without a row keeps
 * zeros and NaN. Whether a scanner has eight lines is decided separately, from the type alone.
 */
#include "research/ScannerProperties.hpp"

#include "research/Laserscanner.hpp"

#include "research/ByteOrder.hpp"
#include "research/MathUtil.hpp"
#include "research/Trace.hpp"

#include <iterator>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";

struct Row
{
    Laserscanner::ScannerType type;
    UINT8 layers;
    UINT8 echoes;
    float divergence; // rad
};

// Divergences given in degrees, converted as degToRad does it in single
// precision; constant-initialised, so records built during static
// initialisation see the table too.
constexpr float fromDegrees(float degrees)
{
    // In numbers, 0.8 degrees is about 0.01396 rad, 0.5 about 0.00873 and 0.08 about 0.0014.
    return PI * degrees / 180.0f;
}
constexpr float kDeg08 = fromDegrees(0.8f);
constexpr float kDeg05 = fromDegrees(0.5f);
constexpr float kDeg008 = fromDegrees(0.08f);

// The first matching row wins, so a second row for a type would have no effect. The 8Lines types
// are listed with 4 layers as well; is8L() tells them apart. NaN can also stand in a row, as for
// TypeVardKRT54, so it does not prove that a type is unknown, whereas a layer count of 0 does.
constexpr Row kRows[] = {
    {Laserscanner::TypeTolvikXT, 4, 4, kDeg08},
    {Laserscanner::TypeUmboZEL1, 4, 3, kDeg08},
    {Laserscanner::TypeUmboZEL3, 4, 3, kDeg08},
    {Laserscanner::TypeUmboZEL3UpsideDown, 4, 3, kDeg08},
    {Laserscanner::TypeUmboZEL3_8Lines, 4, 3, kDeg08},
    {Laserscanner::TypeUmboZEL5, 4, 3, kDeg08},
    {Laserscanner::TypeUmboZEL5W, 4, 3, kDeg08},
    {Laserscanner::TypeVardTXQ8730512K36, 4, 3, kDeg08},
    {Laserscanner::TypeUmboZEL5W_8Lines, 4, 3, kDeg08},
    {Laserscanner::TypeVardTXQ8, 4, 3, kDeg08},
    {Laserscanner::TypeVardTXQ8W, 4, 3, kDeg08},
    {Laserscanner::TypeVardTXQ8_8Lines, 4, 3, kDeg08},
    {Laserscanner::TypeVardTXQ8W_8Lines, 4, 3, kDeg08},
    {Laserscanner::TypeVardTXQ8_8Lines_Tracking, 4, 3, kDeg08},
    {Laserscanner::TypeVardKRT32, 1, 1, kDeg08},
    {Laserscanner::TypeVardKRT21, 1, 2, 0.015f},
    {Laserscanner::TypeVardOPAL, 1, 2, kDeg08},
    {Laserscanner::TypeVardKRT65, 1, 5, 0.0047f},
    {Laserscanner::TypeVardPLT71, 1, 1, kDeg05},
    {Laserscanner::TypeVardVUK620, 1, 1, kDeg08},
    {Laserscanner::TypeVardVUK840, 1, 1, kDeg08},
    {Laserscanner::TypeVardKRT54, 1, 1, NaN},
    {Laserscanner::TypeVardG420, 1, 2, 0.015f},
    {Laserscanner::TypeVardG4200, 1, 5, 0.0047f},
    {Laserscanner::TypeVardTXW2, 1, 1, kDeg08},
    {Laserscanner::TypeVard3DCAM, 1, 1, kDeg008},
    {Laserscanner::TypeKinect, 1, 1, kDeg008},
    {Laserscanner::TypeVelumScanner, 1, 5, 0.0047f},
    {Laserscanner::TypeKQD7000, 1, 1, 0.002f},
};
} // namespace

// Gives the same values as passing TypeAutomotive, which has no row, but without the trace note.
ScannerProperties::ScannerProperties()
    : m_scannerType(Laserscanner::TypeAutomotive), m_numLayers(0), m_maxNumEchos(0), m_verticalBeamDivergence(NaN)
{
}

// Delegating first sets the defaults, so a failed search needs no further assignment. The
// requested type is kept even then.
ScannerProperties::ScannerProperties(Laserscanner::ScannerType type) : ScannerProperties()
{
    m_scannerType = type;
    for (const Row& row : kRows) {
        if (row.type == type) {
            m_numLayers = row.layers;
            m_maxNumEchos = row.echoes;
            m_verticalBeamDivergence = row.divergence;
            // Leaves before the trace below. TypeVardKRT21, for example, ends here with 1 layer, 2
            // echoes and 0.015 rad.
            return;
        }
    }
    VARD_TRACE(TLNote) << "Unknown scanner type " << hex(type, 0, true)
                       << " - using default properties (NaN and zero)." << std::endl;
}

// Does not consult the table, so a new eight-line type needs a case here besides its row;
// otherwise it gives false, as unknown types do.
bool ScannerProperties::is8L() const
{
    switch (m_scannerType) {
    case Laserscanner::TypeUmboZEL3_8Lines:
    case Laserscanner::TypeVardTXQ8730512K36:
    case Laserscanner::TypeUmboZEL5W_8Lines:
    case Laserscanner::TypeVardTXQ8_8Lines:
    case Laserscanner::TypeVardTXQ8W_8Lines:
    case Laserscanner::TypeVardTXQ8_8Lines_Tracking:
        return true;
    default:
        return false;
    }
}

} // namespace vard::research
