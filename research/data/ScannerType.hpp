// The scanner model codes that scans and their scanner information records
// carry, with their names. Laserscanner presents them as its own
// (Laserscanner::ScannerType, Laserscanner::TypeML, ...); this header lets the
// scan records use them without the device framework.
#pragma once

#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research::detail {

enum LaserscannerType : UINT8 {
    TypeAutomotive = 0,
    TypeML = 1,
    TypeTolvikA0 = 2,
    TypeTolvikXT = 3,
    TypeECU = 4,
    TypeUmboZEL1 = 5,
    TypeUmboZEL3 = 6,
    TypeUmboZEL3UpsideDown = 7,
    TypeUmboZEL3_8Lines = 8,
    TypeUmboZEL5 = 16,
    TypeUmboZEL5W = 17,
    TypeVardTXQ8730512K36 = 24,
    TypeUmboZEL5W_8Lines = 25,
    TypeVardTXQ8 = 32,
    TypeVardTXQ8W = 33,
    TypeVardTXQ8_8Lines = 40,
    TypeVardTXQ8W_8Lines = 41,
    TypeVardTXQ8_8Lines_Tracking = 42,
    TypeUmboZELette = 48,
    TypeVardKRT32 = 80,
    TypeVardKRT21 = 81,
    TypeVardOPAL = 82,
    TypeVardKRT65 = 83,
    TypeVardPLT71 = 84,
    TypeVardVUK620 = 85,
    TypeVardVUK840 = 86,
    TypeVardKRT54 = 87,
    TypeVardG420 = 88,
    TypeVardG4200 = 89,
    TypeVardTXW2 = 96,
    TypeVard3DCAM = 129,
    TypeKinect = 130,
    TypeVelumScanner = 131,
    TypeVardJXA720 = 240,
    TypeKQD7000 = 255
};

// The enumerator's name; any other value gives "Unknown Type 0x0009" and the
// like (four hexadecimal digits).
std::string scannerTypeToString(LaserscannerType type);
// The value whose name is exactly `text`; any other text gives TypeECU after
// an Error line.
LaserscannerType stringToScannerType(const std::string& text);

} // namespace vard::research::detail
