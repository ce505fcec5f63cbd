// Scripts and telegrams of the navigation scanners (PLT71, PLT76_Tessera) for
// the MaVo-A FakeScanner: the answers to identity, access mode, operating
// state, variable writes and event registrations, and builders of the text
// of the data telegrams (pose, landmark and scan blocks in "NLMDData",
// "NPOSData" and "NLMDLandmarks" events, the "GSENGData" event and the
// recorded "sAN mNLMDGetData" answer of dump files).
#pragma once

#include "support/FakeScanner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct PltPersona {
    std::string type = "PLT71";
    std::string version = "V1.20";
    std::string loginStatus = "1";       // behind "AN SetAccessMode "
    std::string changeStateStatus = "0"; // behind "AN mNEVAChangeState "
    std::string registrationState = "1"; // behind "EA <event> " (both directions)
};
// Rules a test adds before addPltAnswers take precedence.
void addPltAnswers(FakeScanner& fake, const PltPersona& persona = {});

struct PltPoseLayout {
    std::int32_t x = 0;        // mm
    std::int32_t y = 0;        // mm
    std::uint32_t heading = 0; // 1/1000 degree
    bool optional = true;
    std::uint32_t time = 0;    // ms of the scanner's clock
    std::uint16_t steer1 = 0;
    std::uint8_t blindAge = 0;
    std::uint32_t steer2 = 0;
    std::uint8_t steer3 = 0;
};

struct PltLandmarkLayout {
    bool cartesian = true;
    std::int32_t x = 0; // mm
    std::int32_t y = 0; // mm
    bool polar = false;
    bool optional = true;
    std::uint16_t id = 0;
    std::uint8_t type = 1;
    std::uint16_t subtype = 2;
    std::uint32_t time = 0;
    std::uint16_t size = 0; // mm
};

struct PltScanLayout {
    std::vector<std::uint32_t> distances; // mm; DIST1
    std::vector<std::uint32_t> angles;    // 1/1000 degree; ANGL1 when not empty
    std::vector<std::uint16_t> remissions; // RSSI1 when not empty
    std::int32_t timestamp = 0;           // ms, of the DIST1 channel
    // Misbehaviour: further 32-bit channels announced, an unknown name.
    int extra32BitChannels = 0;
    std::string distanceName = "DIST1";
};

// Field texts of the blocks (fields in MaVo-A form, separated by blanks).
std::string pltPoseText(const PltPoseLayout& pose);
std::string pltLandmarksText(const std::vector<PltLandmarkLayout>& landmarks);
std::string pltScanText(const PltScanLayout& scan);

// The payload of an event "SN <event> ..." with the blocks given.
std::string pltNlmdEvent(const std::string& event, const std::optional<PltPoseLayout>& pose,
                         const std::optional<std::vector<PltLandmarkLayout>>& landmarks,
                         const std::optional<PltScanLayout>& scan, std::uint8_t errorCode = 0);
// The payload of a recorded answer "AN mNLMDGetData ..." (the dump files hold it behind 's').
std::string pltGetDataAnswer(const std::optional<std::vector<PltLandmarkLayout>>& landmarks,
                             const std::optional<PltScanLayout>& scan, std::uint16_t errorCode = 0);

struct PltInertialSample {
    std::int16_t x = 0, y = 0, z = 0;
    std::uint32_t time = 0;
};
std::string pltGsengEvent(std::uint8_t temperature, const std::vector<PltInertialSample>& accel,
                          const std::vector<PltInertialSample>& gyro);

// n distances of `base` + i mm.
std::vector<std::uint32_t> pltDistances(std::size_t n, std::uint32_t base = 1000);

} // namespace testsupport
