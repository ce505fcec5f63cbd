// Scripts of the fake scanner and telegram texts for the VUK8xx scanners, the
// object and row-distance events of a KRT21 with object firmware, and the
// raw received-signal file transfer of a KRT65 behind its hub. Built from the
// telegram layouts, independently of the library's decoders.
#pragma once

#include "support/FakeScanner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// --- VUK8xx

struct VukPersona {
    std::string type = "VUK840";
    std::string version = "V1.10";
    // Behind "RA LMPscancfg ": the scan frequency first (1500: 15 Hz).
    std::string scanConfig = "5DC 1 D05 FFF92230 225510";
    // Behind "RA LMPoutputRange ".
    std::string outputRange = "1 D05 FFF92230 225510";
    // Behind "RA LMDscandatacfg ": 13 tokens, token 3 the remission switch,
    // token 12 the output interval.
    std::string dataOutput = "1 0 1 0 0 0 0 0 0 0 0 +10 1";
    std::string loginStatus = "1";
    std::string startMeasureStatus = "0";
};
// The VUK8xx answers (on top of the common KRT ones: identity, login,
// measuring, log out, events, writes).
void addVukAnswers(FakeScanner& fake, const VukPersona& persona = {});

// --- Any command-protocol scanner driver

// The answers of a scanner that a driver of `driverType` ("KRT21", "KRT65",
// "Opal", "VUK8xx") accepts and starts with its defaults: its decoding tests
// feed telegrams to a device that has been started as the manager starts it.
void addStartableAnswers(FakeScanner& fake, const std::string& driverType);

// --- KRT21 objects and row distances

struct ObjectPoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct ObjectRecordLayout {
    std::uint16_t id = 1;
    std::uint32_t age = 10;
    std::uint32_t hiddenAge = 0;
    ObjectPoint center{1.0f, 2.0f};
    ObjectPoint centerSigma{0.1f, 0.2f};
    ObjectPoint absoluteVelocity{0.5f, 0.0f};
    ObjectPoint absoluteVelocitySigma{0.05f, 0.05f};
    ObjectPoint relativeVelocity{0.25f, 0.0f};
    ObjectPoint relativeVelocitySigma{0.01f, 0.02f};
    ObjectPoint boundingBoxCenter{1.0f, 2.0f};
    ObjectPoint boundingBox{0.8f, 0.6f};
    ObjectPoint objectBox{0.7f, 0.5f};
    float courseAngle = 0.5f;
    ObjectPoint closestPoint{0.9f, 1.8f};
};

struct ContourPointLayout {
    std::uint16_t id = 1;
    ObjectPoint point;
};

struct ObjectTelegramLayout {
    std::uint32_t time = 123456;
    std::vector<ObjectRecordLayout> objects;
    std::vector<ContourPointLayout> contour;
    // The announced object count when it should differ from objects.size().
    std::optional<std::uint32_t> declaredCount;

    std::vector<std::string> tokens() const;
    std::string text() const;
    Bytes frame() const;
};

// "SN DLrowdistres", then per row its distance in mm and 8 more tokens; the
// text has 74 tokens for 8 rows, `extraTokens` more or fewer when given.
std::string rowDistanceText(const std::vector<std::uint16_t>& rowsMm, int extraTokens = 0);

// --- KRT65 raw received-signal files behind the hub

struct RawFilePersona {
    std::string type = "KRT65";
    std::string version = "V2.10";
    std::string loginStatus = "1";
    // Behind "AN mFTcollectraw ".
    std::string collectAnswer = "0 file ram:/raw/rec01";
    std::string fileId = "1";
    // The decoded file text ("12,200,7"), Base64-encoded and sent in
    // `chunks` read answers; the last one carries "CRC".
    std::string decodedText = "12,200,7";
    std::size_t chunks = 3;
    // Collect requests answered (the next ones stay unanswered): 0 = all.
    std::size_t collectsAnswered = 0;
};

// The answers of a KRT65 and of its sensor module behind the hub "{ 00 01 82}":
// identity, filters, login, the hub variables (SYHub, SYStal, SCwdglvl) and
// the file methods, each file method answered asynchronously with "MA" and
// then "AN", both carrying the hub prefix. The read answers of one file are
// given in order; each new file starts at the first chunk again.
void addRawFileAnswers(FakeScanner& fake, const RawFilePersona& persona = {});
// The "AN mFSRdFile" payloads of a file text split into `chunks` (behind "AN
// mFSRdFile ").
std::vector<std::string> rawFileChunks(const std::string& decodedText, std::size_t chunks);
std::string base64Encode(const std::string& bytes);

} // namespace testsupport
