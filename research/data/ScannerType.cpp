/*
 * Translates scanner type codes to names and back through one table that both directions search
 * from the top. The two directions treat a miss differently: an unknown code still gives a
 * readable text, while an unknown name is traced and replaced by a fixed type. A new enumerator
 * therefore needs a table entry to be usable by name.
 */
#include "research/data/ScannerType.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <iomanip>
#include <sstream>

namespace vard::research {

namespace {
// Part of the laser scanner module.
constexpr const char* kModuleVersion = "1.3.3";

struct TypeName
{
    detail::LaserscannerType type;
    const char* name;
};

// In the order in which names are looked up.
const TypeName kTypeNames[] = {
    {detail::TypeAutomotive, "TypeAutomotive"},
    {detail::TypeML, "TypeML"},
    {detail::TypeTolvikA0, "TypeTolvikA0"},
    {detail::TypeTolvikXT, "TypeTolvikXT"},
    {detail::TypeECU, "TypeECU"},
    {detail::TypeUmboZEL1, "TypeUmboZEL1"},
    {detail::TypeUmboZEL3, "TypeUmboZEL3"},
    {detail::TypeUmboZEL3UpsideDown, "TypeUmboZEL3UpsideDown"},
    {detail::TypeUmboZEL3_8Lines, "TypeUmboZEL3_8Lines"},
    {detail::TypeUmboZEL5, "TypeUmboZEL5"},
    {detail::TypeUmboZEL5W, "TypeUmboZEL5W"},
    {detail::TypeVardTXQ8730512K36, "TypeVardTXQ8730512K36"},
    {detail::TypeUmboZEL5W_8Lines, "TypeUmboZEL5W_8Lines"},
    {detail::TypeVardTXQ8, "TypeVardTXQ8"},
    {detail::TypeVardTXQ8W, "TypeVardTXQ8W"},
    {detail::TypeVardTXQ8_8Lines, "TypeVardTXQ8_8Lines"},
    {detail::TypeVardTXQ8W_8Lines, "TypeVardTXQ8W_8Lines"},
    {detail::TypeVardTXQ8_8Lines_Tracking, "TypeVardTXQ8_8Lines_Tracking"},
    {detail::TypeUmboZELette, "TypeUmboZELette"},
    {detail::TypeVardKRT32, "TypeVardKRT32"},
    {detail::TypeVardKRT21, "TypeVardKRT21"},
    {detail::TypeVardOPAL, "TypeVardOPAL"},
    {detail::TypeVardKRT65, "TypeVardKRT65"},
    {detail::TypeVardPLT71, "TypeVardPLT71"},
    {detail::TypeVardVUK620, "TypeVardVUK620"},
    {detail::TypeVardVUK840, "TypeVardVUK840"},
    {detail::TypeVardKRT54, "TypeVardKRT54"},
    {detail::TypeVardG420, "TypeVardG420"},
    {detail::TypeVardG4200, "TypeVardG4200"},
    {detail::TypeVardTXW2, "TypeVardTXW2"},
    {detail::TypeVard3DCAM, "TypeVard3DCAM"},
    {detail::TypeKinect, "TypeKinect"},
    {detail::TypeVelumScanner, "TypeVelumScanner"},
    {detail::TypeVardJXA720, "TypeVardJXA720"},
    {detail::TypeKQD7000, "TypeKQD7000"},
};
} // namespace

namespace detail {

std::string scannerTypeToString(LaserscannerType type)
{
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    // Widened to 16 bits to go with the four digits. This text is no table name, so feeding it
    // back to stringToScannerType does not restore the code.
    return "Unknown Type " + hex(static_cast<UINT16>(type), 4, true);
}

LaserscannerType stringToScannerType(const std::string& text)
{
    for (const TypeName& entry : kTypeNames) {
        // The whole string must match, including case and the "Type" prefix: "TypeML" is found,
        // "ML" and "typeml" are not.
        if (text == entry.name) {
            return entry.type;
        }
    }
    VARD_TRACE(TLError) << "Unknown dataType string: " << text << std::endl;
    // The name "TypeECU" gives the same value, so a caller can't recognise a failed lookup from
    // the result; only the trace line tells them apart.
    return detail::TypeECU;
}

} // namespace detail

} // namespace vard::research
