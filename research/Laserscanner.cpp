/*
 * Turns a scanner type into the spelling of its enumerator, and a value without a case into a text
 * that carries its number, so the result is never empty.
 */
#include "research/Laserscanner.hpp"

#include "research/ByteOrder.hpp"

namespace vard::research {

std::string Laserscanner::scannerTypeToString(ScannerType type)
{
    // There is no default branch, so a compiler that checks switches over enums can report an
    // enumerator that was added without a case here. Without that warning the new type would
    // simply come out as unknown.
    switch (type) {
    case TypeAutomotive: return "TypeAutomotive";
    case TypeML: return "TypeML";
    case TypeTolvikA0: return "TypeTolvikA0";
    case TypeTolvikXT: return "TypeTolvikXT";
    case TypeECU: return "TypeECU";
    case TypeUmboZEL1: return "TypeUmboZEL1";
    case TypeUmboZEL3: return "TypeUmboZEL3";
    case TypeUmboZEL3UpsideDown: return "TypeUmboZEL3UpsideDown";
    case TypeUmboZEL3_8Lines: return "TypeUmboZEL3_8Lines";
    case TypeUmboZEL5: return "TypeUmboZEL5";
    case TypeUmboZEL5W: return "TypeUmboZEL5W";
    case TypeVardTXQ8730512K36: return "TypeVardTXQ8730512K36";
    case TypeUmboZEL5W_8Lines: return "TypeUmboZEL5W_8Lines";
    case TypeVardTXQ8: return "TypeVardTXQ8";
    case TypeVardTXQ8W: return "TypeVardTXQ8W";
    case TypeVardTXQ8_8Lines: return "TypeVardTXQ8_8Lines";
    case TypeVardTXQ8W_8Lines: return "TypeVardTXQ8W_8Lines";
    case TypeVardTXQ8_8Lines_Tracking: return "TypeVardTXQ8_8Lines_Tracking";
    case TypeUmboZELette: return "TypeUmboZELette";
    case TypeVardKRT32: return "TypeVardKRT32";
    case TypeVardKRT21: return "TypeVardKRT21";
    case TypeVardOPAL: return "TypeVardOPAL";
    case TypeVardKRT65: return "TypeVardKRT65";
    case TypeVardPLT71: return "TypeVardPLT71";
    case TypeVardVUK620: return "TypeVardVUK620";
    case TypeVardVUK840: return "TypeVardVUK840";
    case TypeVardKRT54: return "TypeVardKRT54";
    case TypeVardG420: return "TypeVardG420";
    case TypeVardG4200: return "TypeVardG4200";
    case TypeVardTXW2: return "TypeVardTXW2";
    case TypeVard3DCAM: return "TypeVard3DCAM";
    case TypeKinect: return "TypeKinect";
    case TypeVelumScanner: return "TypeVelumScanner";
    case TypeVardJXA720: return "TypeVardJXA720";
    case TypeKQD7000: return "TypeKQD7000";
    }
    // Reached by a value that matches no case, since an enum variable can hold numbers that have
    // no enumerator. Four hex digits cover the 16 bits that the cast keeps; a value above 0xFFFF
    // would lose its upper bits in the text.
    return "Unknown Type " + hex(static_cast<UINT16>(type), 4, true);
}

} // namespace vard::research
