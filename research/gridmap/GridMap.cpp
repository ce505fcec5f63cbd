/*
 * Reports problems the grid-map templates detect; the checks themselves are made by the callers. A
 * corrected heading is only traced, an oversized row or origin throws std::invalid_argument, and a
 * refused body fails its stream.
 */
#include "research/gridmap/GridMap.hpp"

#include "research/runtime/Trace.hpp"

#include <istream>
#include <sstream>

namespace vard::research::gridmap::detail {

namespace {
constexpr const char* kModuleVersion = "1.1.0";
} // namespace

void traceVehPsiNormalized(float given, float normalized)
{
    VARD_TRACE(TLWarning) << "GridMap::setVehPsi was called with angle " << given
                          << " which is outside of its [-pi,pi) definition range (but the calling function "
                             "should have ensured to normalize into that interval) - normalizing it back into "
                             "that range now ("
                          << normalized << ")." << std::endl;
}

void throwTooManyCellsPerRow()
{
    exception::traceErrorAndThrow<std::invalid_argument>(__FILE__, __LINE__, "Number of cells per row exceeded.");
}

void throwVehOriginTooLarge(bool isX, UINT16 value, UINT16 numCells)
{
    std::ostringstream text;
    // The map is square, so isX changes only the wording; origin 200 in a 200-cell map ends up
    // here, 199 being the last valid index.
    if (isX) {
        text << "New VehOriginX=" << value << " was greater than or equal to the number of cells in a row = "
             << numCells;
    } else {
        text << "New VehOriginY=" << value << " was greater than or equal to the number of cells in a column = "
             << numCells;
    }
    throw std::invalid_argument(text.str());
}

void refuseBody(std::istream& is, const char* typeName, UINT16 dataType, const std::string& reason)
{
    VARD_TRACE(TLError) << "Refusing a " << typeName << " body of data type " << hex(dataType, 4, true) << ": "
                        << reason << std::endl;
    // Set after the trace, since setstate itself throws if the stream has exceptions enabled for
    // failbit.
    is.setstate(std::ios::failbit);
}

} // namespace vard::research::gridmap::detail
