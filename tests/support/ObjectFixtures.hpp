// A tracked object with a distinct, exactly representable value in every
// field, and its bytes in each of the five object forms.
#pragma once

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/data/Object.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace testsupport {

// 2000-01-01 00:00:00.5 UTC: NTP BC17C200 80000000.
inline boost::posix_time::ptime sampleObjectTime()
{
    return boost::posix_time::ptime(boost::gregorian::date(2000, 1, 1), boost::posix_time::milliseconds(500));
}

inline vard::research::Object sampleObject()
{
    using vard::research::Point2D;
    vard::research::Object o;
    o.setObjectId(0x0102);
    o.setFlags(0x0304);
    o.setObjectAge(0x05060708);
    o.setHiddenStatusAge(0x090A);
    o.setTimestamp(vard::research::DeviceSpecificTime(boost::posix_time::microseconds(3000), sampleObjectTime()));
    o.setClassification(vard::research::Object::Car);
    o.setClassificationAge(0x11);
    o.setClassificationQuality(0.5f);
    o.setBoundingBoxCenter(Point2D(1, 2));
    o.setBoundingBox(Point2D(2, 1));
    o.setCenterPoint(Point2D(10, -5));
    o.setCenterPointSigma(Point2D(0.5f, 0.25f));
    o.setObjectBox(Point2D(4, 2));
    o.setObjectBoxSigma(Point2D(0.125f, 0.5f));
    o.setCourseAngle(1.5f);
    o.setCourseAngleSigma(0.25f);
    o.setRelativeVelocity(Point2D(-1, 0));
    o.setRelativeVelocitySigma(Point2D(0.5f, 0.5f));
    o.setAbsoluteVelocity(Point2D(3, 4)); // maximum 5
    o.setAbsoluteVelocitySigma(Point2D(0.25f, 0.25f));
    o.setVehicleWLANid(0x1122334455667788ull);
    o.setObjectHeight(1.5f);
    o.setObjectHeightSigma(0.125f);
    o.setObjectMass(1200);
    o.setNormalizedMeanPointDist(0.5f);
    o.setTotalTrackingDuration(2);
    o.setTotalTrackedPathLength(10);
    o.addContourPoint(Point2D(9, -4));
    o.addContourPoint(Point2D(11, -6));
    o.setClosestPoint(Point2D(11, -6));
    return o;
}

// Version 5, 164 bytes: ids and ages, UTC, hidden age, class, quality,
// class age, bounding box center and size, center and sigma, box and sigma,
// course and sigma, velocities and sigmas, WLAN id, height and sigma, mass,
// the four track statistics, count 2, closest index 1, the contour.
inline const char* const kSampleObjectV5 =
    "01 02 03 04 05 06 07 08 BC 17 C2 00 80 00 00 00 09 0A 05 32 00 00 00 11 "
    "3F 80 00 00 40 00 00 00 40 00 00 00 3F 80 00 00 "
    "41 20 00 00 C0 A0 00 00 3F 00 00 00 3E 80 00 00 "
    "40 80 00 00 40 00 00 00 3E 00 00 00 3F 00 00 00 "
    "3F C0 00 00 3E 80 00 00 "
    "BF 80 00 00 00 00 00 00 3F 00 00 00 3F 00 00 00 "
    "40 40 00 00 40 80 00 00 3E 80 00 00 3E 80 00 00 "
    "11 22 33 44 55 66 77 88 3F C0 00 00 3E 00 00 00 04 B0 "
    "40 A0 00 00 3F 00 00 00 40 00 00 00 41 20 00 00 "
    "02 01 41 10 00 00 C0 80 00 00 41 30 00 00 C0 C0 00 00";

// Version 4, 148 bytes: version 5 without the track statistics.
inline const char* const kSampleObjectV4 =
    "01 02 03 04 05 06 07 08 BC 17 C2 00 80 00 00 00 09 0A 05 32 00 00 00 11 "
    "3F 80 00 00 40 00 00 00 40 00 00 00 3F 80 00 00 "
    "41 20 00 00 C0 A0 00 00 3F 00 00 00 3E 80 00 00 "
    "40 80 00 00 40 00 00 00 3E 00 00 00 3F 00 00 00 "
    "3F C0 00 00 3E 80 00 00 "
    "BF 80 00 00 00 00 00 00 3F 00 00 00 3F 00 00 00 "
    "40 40 00 00 40 80 00 00 3E 80 00 00 3E 80 00 00 "
    "11 22 33 44 55 66 77 88 3F C0 00 00 3E 00 00 00 04 B0 "
    "02 01 41 10 00 00 C0 80 00 00 41 30 00 00 C0 C0 00 00";

// Version 3, 152 bytes: the whole 12-byte timestamp (device time 3000 us),
// the closest point itself, no bounding box center, a 16-bit count.
inline const char* const kSampleObjectV3 =
    "01 02 03 04 05 06 07 08 09 0A 00 00 0B B8 BC 17 C2 00 80 00 00 00 05 00 00 00 11 32 "
    "41 20 00 00 C0 A0 00 00 3F 00 00 00 3E 80 00 00 "
    "3F C0 00 00 3E 80 00 00 "
    "BF 80 00 00 00 00 00 00 3F 00 00 00 3F 00 00 00 "
    "40 40 00 00 40 80 00 00 3E 80 00 00 3E 80 00 00 "
    "40 80 00 00 40 00 00 00 3E 00 00 00 3F 00 00 00 "
    "40 00 00 00 3F 80 00 00 41 30 00 00 C0 C0 00 00 "
    "11 22 33 44 55 66 77 88 3F C0 00 00 3E 00 00 00 04 B0 "
    "00 02 41 10 00 00 C0 80 00 00 41 30 00 00 C0 C0 00 00";

// Version 1, 82 bytes: compressed metres (0.01 m) and radians (0.0001 rad);
// object box sigma (0.25, 0.5).
inline const char* const kSampleObjectV1 =
    "01 02 03 04 05 06 07 08 09 0A 00 00 0B B8 BC 17 C2 00 80 00 00 00 05 00 00 00 11 32 "
    "03 E8 FE 0C 00 32 00 19 3A 98 09 C4 FF 9C 00 00 00 32 00 32 "
    "01 2C 01 90 00 19 00 19 01 90 00 C8 00 19 00 32 00 C8 00 64 04 4C FD A8 "
    "00 02 03 84 FE 70 04 4C FD A8";

// Version 2, 92 bytes: version 1, then WLAN id 0x55667788, height 1.5,
// height sigma 0.25 and mass 1200.
inline const char* const kSampleObjectV2 =
    "01 02 03 04 05 06 07 08 09 0A 00 00 0B B8 BC 17 C2 00 80 00 00 00 05 00 00 00 11 32 "
    "03 E8 FE 0C 00 32 00 19 3A 98 09 C4 FF 9C 00 00 00 32 00 32 "
    "01 2C 01 90 00 19 00 19 01 90 00 C8 00 19 00 32 00 C8 00 64 04 4C FD A8 "
    "00 02 03 84 FE 70 04 4C FD A8 55 66 77 88 00 96 00 19 04 B0";

} // namespace testsupport
