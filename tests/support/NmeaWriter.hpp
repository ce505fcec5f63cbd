// Builds NMEA 0183 sentences for tests: the body between "$" and "*" with
// its XOR checksum, and RMC and GGA sentences from plain values.
#pragma once

#include <string>

namespace testsupport {

// "$" + body + "*hh" + "\r\n"; `withChecksum` false leaves out "*hh".
std::string nmeaSentence(const std::string& body, bool withChecksum = true);
// The two upper-case hexadecimal digits of the XOR of `body`'s characters.
std::string nmeaChecksum(const std::string& body);

struct NmeaFix
{
    std::string talker = "GP";
    std::string time = "123519";  // hhmmss[.sss]
    std::string date = "230394";  // ddmmyy
    double latitudeDeg = 48.1173; // signed: south negative
    double longitudeDeg = 11.51667;
    double altitudeMsl = 545.4;
    double speedKnots = 22.4;
    double courseDeg = 84.4;
    int quality = 1;
    int satellites = 8;
};

// ddmm.mmmmmm / dddmm.mmmmmm with hemisphere, as receivers send them.
std::string nmeaRmc(const NmeaFix& fix);
std::string nmeaGga(const NmeaFix& fix);

} // namespace testsupport
