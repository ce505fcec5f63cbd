/*
 * Formats a fix as RMC or GGA text: each builder joins its fields into a body, and nmeaSentence
 * adds the "$", the optional checksum and the line end. Time, date and talker go in exactly as the
 * fix holds them.
 */
#include "support/NmeaWriter.hpp"

#include <cmath>
#include <cstdio>

namespace testsupport {

namespace {
// Gives degrees and minutes run together without a sign, so callers add the hemisphere letter:
// -7.5 with two degree digits becomes "0730.000000".
std::string nmeaAngle(double deg, int degreeDigits)
{
    const double a = std::fabs(deg);
    const int whole = static_cast<int>(a);
    const double minutes = (a - whole) * 60.0;
    char text[40];
    std::snprintf(text, sizeof text, "%0*d%09.6f", degreeDigits, whole, minutes);
    return text;
}
} // namespace

std::string nmeaChecksum(const std::string& body)
{
    // XOR over the body alone, without "$" and "*": "AB" gives 41 ^ 42 = "03", an empty body "00".
    unsigned sum = 0;
    for (const char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    char text[3];
    std::snprintf(text, sizeof text, "%02X", sum & 0xFF);
    return text;
}

std::string nmeaSentence(const std::string& body, bool withChecksum)
{
    return "$" + body + (withChecksum ? "*" + nmeaChecksum(body) : std::string()) + "\r\n";
}

std::string nmeaRmc(const NmeaFix& fix)
{
    char speed[32];
    char course[32];
    std::snprintf(speed, sizeof speed, "%.3f", fix.speedKnots);
    std::snprintf(course, sizeof course, "%.2f", fix.courseDeg);
    return nmeaSentence(fix.talker + "RMC," + fix.time + ",A," + nmeaAngle(fix.latitudeDeg, 2) + "," +
                        (fix.latitudeDeg < 0 ? "S" : "N") + "," + nmeaAngle(fix.longitudeDeg, 3) + "," +
                        (fix.longitudeDeg < 0 ? "W" : "E") + "," + speed + "," + course + "," + fix.date + ",,,A");
}

// The 0.9 and 46.9 fields are constants, whatever the fix holds.
std::string nmeaGga(const NmeaFix& fix)
{
    char altitude[32];
    std::snprintf(altitude, sizeof altitude, "%.3f", fix.altitudeMsl);
    char satellites[8];
    std::snprintf(satellites, sizeof satellites, "%02d", fix.satellites);
    return nmeaSentence(fix.talker + "GGA," + fix.time + "," + nmeaAngle(fix.latitudeDeg, 2) + "," +
                        (fix.latitudeDeg < 0 ? "S" : "N") + "," + nmeaAngle(fix.longitudeDeg, 3) + "," +
                        (fix.longitudeDeg < 0 ? "W" : "E") + "," + std::to_string(fix.quality) + "," + satellites +
                        ",0.9," + altitude + ",M,46.9,M,,");
}

} // namespace testsupport
