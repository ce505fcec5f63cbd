/*
 * Finds a scanner type in a constant table and keeps the row's layer count, echo count and
 * vertical beam divergence. The search runs once, in the constructor, and the getters then return
 * stored values. Whether a type is an 8-layer one is decided apart from the table, by a switch
 * over the type code, so a new 8-layer type needs an entry in both places.
 */
#include "research/data/ScannerProperties.hpp"

#include "research/data/ScannerType.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <iterator>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";

struct Row
{
    detail::LaserscannerType type;
    UINT8 layers;
    UINT8 echoes;
    float divergence; // rad
};

// Divergences given in degrees, converted as degToRad does it in single
// precision; constant-initialised, so records built during static
// initialisation see the table too.
constexpr float fromDegrees(float degrees)
{
    // Multiplying before dividing fixes the rounding; 0.8 degrees comes out as about 0.01396 rad.
    return PI * degrees / 180.0f;
}
constexpr float kDeg08 = fromDegrees(0.8f);
constexpr float kDeg05 = fromDegrees(0.5f);
constexpr float kDeg008 = fromDegrees(0.08f);

// At most one row per type, since the search stops at the first match. The 8-layer types also
// stand here with 4 layers, because a scan holds one record per mirror side for them. A NaN
// divergence marks a value that is not given, and comparing with it is false.
constexpr Row kRows[] = {
    {detail::TypeTolvikXT, 4, 4, kDeg08},
    {detail::TypeUmboZEL1, 4, 3, kDeg08},
    {detail::TypeUmboZEL3, 4, 3, kDeg08},
    {detail::TypeUmboZEL3UpsideDown, 4, 3, kDeg08},
    {detail::TypeUmboZEL3_8Lines, 4, 3, kDeg08},
    {detail::TypeUmboZEL5, 4, 3, kDeg08},
    {detail::TypeUmboZEL5W, 4, 3, kDeg08},
    {detail::TypeVardTXQ8730512K36, 4, 3, kDeg08},
    {detail::TypeUmboZEL5W_8Lines, 4, 3, kDeg08},
    {detail::TypeVardTXQ8, 4, 3, kDeg08},
    {detail::TypeVardTXQ8W, 4, 3, kDeg08},
    {detail::TypeVardTXQ8_8Lines, 4, 3, kDeg08},
    {detail::TypeVardTXQ8W_8Lines, 4, 3, kDeg08},
    {detail::TypeVardTXQ8_8Lines_Tracking, 4, 3, kDeg08},
    {detail::TypeVardKRT32, 1, 1, kDeg08},
    {detail::TypeVardKRT21, 1, 2, 0.015f},
    {detail::TypeVardOPAL, 1, 2, kDeg08},
    {detail::TypeVardKRT65, 1, 5, 0.0047f},
    {detail::TypeVardPLT71, 1, 1, kDeg05},
    {detail::TypeVardVUK620, 1, 1, kDeg08},
    {detail::TypeVardVUK840, 1, 1, kDeg08},
    {detail::TypeVardKRT54, 1, 1, NaN},
    {detail::TypeVardG420, 1, 2, 0.015f},
    {detail::TypeVardG4200, 1, 5, 0.0047f},
    {detail::TypeVardTXW2, 1, 1, kDeg08},
    {detail::TypeVard3DCAM, 1, 1, kDeg008},
    {detail::TypeKinect, 1, 1, kDeg008},
    {detail::TypeVelumScanner, 1, 5, 0.0047f},
    {detail::TypeKQD7000, 1, 1, 0.002f},
};
} // namespace

ScannerProperties::ScannerProperties()
    : m_scannerType(detail::TypeAutomotive), m_numLayers(0), m_maxNumEchos(0), m_verticalBeamDivergence(NaN)
{
}

ScannerProperties::ScannerProperties(detail::LaserscannerType type) : ScannerProperties()
{
    // Set before the search, so a type without a row still reports its own code instead of 0.
    m_scannerType = type;
    for (const Row& row : kRows) {
        if (row.type == type) {
            m_numLayers = row.layers;
            m_maxNumEchos = row.echoes;
            m_verticalBeamDivergence = row.divergence;
            return;
        }
    }
    // Type 0 has no row either: passing it explicitly ends here, while the default constructor
    // gives the same values silently.
    VARD_TRACE(TLNote) << "Unknown scanner type " << hex(type, 0, true)
                       << " - using default properties (NaN and zero)." << std::endl;
}

bool ScannerProperties::is8L() const
{
    // The layer count cannot answer this, as these types have 4 in the table like their 4-layer
    // relatives.
    switch (m_scannerType) {
    case detail::TypeUmboZEL3_8Lines:
    case detail::TypeVardTXQ8730512K36:
    case detail::TypeUmboZEL5W_8Lines:
    case detail::TypeVardTXQ8_8Lines:
    case detail::TypeVardTXQ8W_8Lines:
    case detail::TypeVardTXQ8_8Lines_Tracking:
        return true;
    default:
        return false;
    }
}

} // namespace vard::research
