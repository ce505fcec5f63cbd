/*
 * Builds the text of navigation-scanner telegrams and registers the fixed answers a fake scanner
 * gives. Fields are separated by single blanks; counts and unsigned values are written in hex, and
 * positions and timestamps in signed decimal. The pose, landmark and scan builders return a block
 * without a leading blank, and the event and answer builders set the blank, the presence fields
 * and the block order around them. Counts are taken from the vectors passed in, so a telegram
 * stays consistent with its contents unless the layout asks for extra channels.
 */
#include "support/FakePltScanner.hpp"

#include <cstdio>

namespace testsupport {

namespace {

// Upper case, without prefix or leading zeros: 255 gives "FF" and 0 gives "0". Eight digits and
// the terminator fit the buffer.
std::string pltHex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%X", static_cast<unsigned>(v));
    return text;
}

// Signed fields in decimal with their sign.
std::string pltSigned(std::int32_t v)
{
    // Widened to 64 bits before negating, because the lowest 32-bit value has no positive
    // counterpart. Zero becomes "+0".
    return (v < 0 ? "-" : "+") + std::to_string(v < 0 ? -static_cast<std::int64_t>(v) : v);
}

// Ends at the timestamp; the caller must append the value count and then the values.
std::string pltChannelHeader(const std::string& name, std::int32_t timestamp)
{
    // scale factor 1.0, offset 0.0, start angle 0, step 0.25 degree in 1/10000
    return name + " 3F800000 00000000 0 9C4 " + pltSigned(timestamp);
}

} // namespace

void addPltAnswers(FakeScanner& fake, const PltPersona& persona)
{
    // Each string is preceded by its length in hex, so the default persona answers "RA 0 5 PLT71 5
    // V1.20".
    fake.answer(RequestMatch::byIndex("RI", 0), "RA 0 " + pltHex(static_cast<std::uint32_t>(persona.type.size())) +
                                                    " " + persona.type + " " +
                                                    pltHex(static_cast<std::uint32_t>(persona.version.size())) + " " +
                                                    persona.version);
    fake.answer(RequestMatch::byName("MN", "SetAccessMode"), "AN SetAccessMode " + persona.loginStatus);
    fake.answer(RequestMatch::byName("MN", "mNEVAChangeState"), "AN mNEVAChangeState " + persona.changeStateStatus);
    fake.answer(RequestMatch::byCode("WN"), "WA");
    for (const char* event : {"NLMDLandmarks", "NLMDData", "NPOSData", "GSENGData"}) {
        fake.answer(RequestMatch::byName("EN", event),
                    std::string("EA ") + event + " " + persona.registrationState);
    }
}

// The field after the heading tells whether the optional fields follow. A default pose gives "+0
// +0 0 1 0 0 0 0 0 0".
std::string pltPoseText(const PltPoseLayout& pose)
{
    std::string t = pltSigned(pose.x) + " " + pltSigned(pose.y) + " " + pltHex(pose.heading) + " " +
                    (pose.optional ? "1" : "0");
    if (pose.optional) {
        t += " 0 " + pltHex(pose.time) + " " + pltHex(pose.steer1) + " " + pltHex(pose.blindAge) + " " +
             pltHex(pose.steer2) + " " + pltHex(pose.steer3);
    }
    return t;
}

std::string pltLandmarksText(const std::vector<PltLandmarkLayout>& landmarks)
{
    std::string t = "0 " + pltHex(static_cast<std::uint32_t>(landmarks.size()));
    for (const PltLandmarkLayout& l : landmarks) {
        // Each of the three parts of a landmark starts with its own 1 or 0, so a part left out
        // still takes one field.
        t += l.cartesian ? " 1 " + pltSigned(l.x) + " " + pltSigned(l.y) : " 0";
        // The polar pair is the same for every landmark and is not derived from x and y.
        t += l.polar ? " 1 1F4 2710" : " 0";
        if (l.optional) {
            t += " 1 " + pltHex(l.id) + " 0 " + pltHex(l.type) + " " + pltHex(l.subtype) + " 0 " + pltHex(l.time) +
                 " " + pltHex(l.size) + " 0 0 0 0";
        } else {
            t += " 0";
        }
    }
    return t;
}

std::string pltScanText(const PltScanLayout& scan)
{
    const bool angles = !scan.angles.empty();
    // The count must match the 32-bit channels written below: distances, angles and one extra
    // channel give 3.
    std::string t = pltHex(static_cast<std::uint32_t>(1 + (angles ? 1 : 0) + scan.extra32BitChannels));
    t += " " + pltChannelHeader(scan.distanceName, scan.timestamp) + " " +
         pltHex(static_cast<std::uint32_t>(scan.distances.size()));
    for (std::uint32_t d : scan.distances) {
        t += " " + pltHex(d);
    }
    if (angles) {
        t += " " + pltChannelHeader("ANGL1", scan.timestamp) + " " +
             pltHex(static_cast<std::uint32_t>(scan.angles.size()));
        for (std::uint32_t a : scan.angles) {
            t += " " + pltHex(a);
        }
    }
    for (int i = 0; i < scan.extra32BitChannels; ++i) {
        // An extra channel is a complete header with zero values, and it reuses the name ANGL1
        // even when real angles are present.
        t += " " + pltChannelHeader("ANGL1", scan.timestamp) + " 0";
    }
    // The number of 16-bit channels is written even when it is 0.
    if (scan.remissions.empty()) {
        t += " 0";
    } else {
        t += " 1 " + pltChannelHeader("RSSI1", scan.timestamp) + " " +
             pltHex(static_cast<std::uint32_t>(scan.remissions.size()));
        for (std::uint16_t r : scan.remissions) {
            t += " " + pltHex(r);
        }
    }
    return t;
}

std::string pltNlmdEvent(const std::string& event, const std::optional<PltPoseLayout>& pose,
                         const std::optional<std::vector<PltLandmarkLayout>>& landmarks,
                         const std::optional<PltScanLayout>& scan, std::uint8_t errorCode)
{
    // Pose is 4, landmarks 2 and scan 1, so a pose with a scan gives 5. An engaged but empty
    // landmark list still sets its bit and writes a block with count 0.
    const unsigned flags = (pose ? 4u : 0u) | (landmarks ? 2u : 0u) | (scan ? 1u : 0u);
    std::string t = "SN " + event + " 1 " + pltHex(errorCode) + " 2 " + pltHex(flags);
    if (pose) {
        t += " 1 " + pltPoseText(*pose);
    }
    if (landmarks) {
        t += " 1 " + pltLandmarksText(*landmarks);
    }
    if (scan) {
        // Unlike the pose and the landmarks, the scan gets no 1 in front; its text starts with the
        // channel count.
        t += " " + pltScanText(*scan);
    }
    return t;
}

std::string pltGetDataAnswer(const std::optional<std::vector<PltLandmarkLayout>>& landmarks,
                             const std::optional<PltScanLayout>& scan, std::uint16_t errorCode)
{
    // The scan's presence is announced before the landmarks, although its block comes last.
    // Missing landmarks leave a 0 here, whereas the event writes nothing for them.
    std::string t = "AN mNLMDGetData 1 " + pltHex(errorCode) + " 0 " + (scan ? "1" : "0");
    t += landmarks ? " 1 " + pltLandmarksText(*landmarks) : " 0";
    if (scan) {
        t += " " + pltScanText(*scan);
    }
    return t;
}

std::string pltGsengEvent(std::uint8_t temperature, const std::vector<PltInertialSample>& accel,
                          const std::vector<PltInertialSample>& gyro)
{
    std::string t = "SN GSENGData " + pltHex(temperature) + " 0 0 0 0";
    for (const auto* samples : {&accel, &gyro}) {
        t += " " + pltHex(static_cast<std::uint32_t>(samples->size()));
        for (const PltInertialSample& s : *samples) {
            // The cast to 16 bits keeps a negative sample at four digits: -2 becomes FFFE, where
            // widening it directly would give FFFFFFFE.
            t += " " + pltHex(static_cast<std::uint16_t>(s.x)) + " " + pltHex(static_cast<std::uint16_t>(s.y)) + " " +
                 pltHex(static_cast<std::uint16_t>(s.z)) + " " + pltHex(s.time);
        }
    }
    return t;
}

// Consecutive values make a shifted or dropped point visible: n = 3 and base 1000 give 1000, 1001,
// 1002.
std::vector<std::uint32_t> pltDistances(std::size_t n, std::uint32_t base)
{
    std::vector<std::uint32_t> d(n);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = base + static_cast<std::uint32_t>(i);
    }
    return d;
}

} // namespace testsupport
