// Random test data for every data type of the library: randgen(x) overwrites
// an existing object with random content in ranges typical of its type,
// randgenT<T>() returns a new random object and randgenU<T>() one whose
// components are all non-negative. Self-tests build their round trips from
// them and the synthetic device draws its live data from them.
//
// All draws come from the shared generator of the self-test helpers, so the
// data repeat whenever the same calls are made in the same order after the
// same seed; the times are taken relative to the generators' clock.
#pragma once

#include "research/geometry/Box2D.hpp"
#include "research/measurements/CANMessage.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/geometry/Ellipse2D.hpp"
#include "research/data/Image.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/Object.hpp"
#include "research/data/Object3D.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/geometry/Polygon3D.hpp"
#include "research/geometry/Position3D.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/recording/SerializableFactoryInfo.hpp"
#include "research/messages/SerializableVector.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/measurements/TagStruct.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"
#include "research/data/TrackedObject3D.hpp"
#include "research/measurements/Trajectory.hpp"
#include "research/runtime/Types.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/testdata/UnitTestHelpers.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace vard::research {
// Their identifiers differ between the builds (DataTypeVariant.hpp).
class InventoryResponseExtended;
class RapidgoInventory;
} // namespace vard::research

namespace vard::research::unittests {

// The clock the random times are drawn around; null restores the host's UTC
// clock. Tests set a fixed one so that two runs give the same data.
void setRandgenClock(UtcClock clock);

// Points and vectors.
void randgen(Point2D& p, bool unsignedValues);
void randgen(Point3D& p, bool unsignedValues);
void randgen(Point3DFloat& p, bool unsignedValues);
void randgen(std::vector<double>& values, UINT32 n, bool unsignedValues);
void randgen(std::vector<Point2D>& points, UINT32 n);
void randgen(Polygon2D& polygon, UINT32 n);
void randgen(std::vector<Point3D>& points, UINT32 n);
void randgen(Polygon3D& polygon, UINT32 n);

// Shapes, poses and positions.
void randgen(Box2D& box);
void randgen(Ellipse2D& ellipse);
void randgen(Position3D& pose);
void randgen(MountingPosition& pose);
void randgen(PositionWGS84& position);

// Times and text.
void randgen(ptime& t);
void randgen(time_duration& d);
void randgen(NTPTime& t);
void randgen(DeviceSpecificTime& t);
void randgen(std::string& text);

// Scan and object data.
void randgen(ScanPoint& point);
void randgen(ScannerInfo& info);
// Up to n - 1 points, 1 to 5 scanner infos of different devices.
void randgen(Scan& scan, UINT32 n);
void randgen(Object& object);
// Up to n - 1 objects.
void randgen(ObjectList& list, UINT32 n);
void randgen(TrackedObject3D& object);
void randgen(TrackedObject3DList& list, UINT32 n);
void randgen(Object3D& object);
void randgen(Object3DList& list, UINT32 n);
void randgen(LabeledObject& label);
void randgen(Image& image);

// Measurement and auxiliary data.
void randgen(CANMessage& message);
void randgen(VehicleStateBasic& state);
void randgen(Trajectory& trajectory, UINT32 n);
void randgen(SystemState& state);
void randgen(TagStruct& tag);
void randgen(RapidgoInventory& inventory);
void randgen(InventoryResponseExtended& response);
void randgen(LogBox2D& shape);
void randgen(LogEllipse2D& shape);
void randgen(LogPoint2D& shape);
void randgen(LogPolygon2D& shape);
void randgen(LogPolygon3D& shape);

// Not random: the type list of a newly built type factory.
void randgen(SerializableFactoryInfo& info);

// 0 to 14 elements, each from the generator of the element type.
template <class V>
void randgen_SerializableVector(V& list)
{
    const auto n = static_cast<std::size_t>(getrand() * 15);
    list.resize(n);
    for (auto& element : list) {
        randgen(element);
    }
}

void randgen(LogBox2DList& list);
void randgen(LogEllipse2DList& list);
void randgen(LogPoint2DList& list);
void randgen(LogPolygon2DList& list);
void randgen(LogPolygon3DList& list);

// Fills the buffer with 31-bit draws, four bytes at a time in the machine's
// byte order; `bytes` must be a multiple of 4.
void memset_rand(char* buffer, std::size_t bytes);

template <class T>
T randgenT()
{
    T value;
    randgen(value);
    return value;
}

template <class T>
T randgenU();

template <>
inline Point2D randgenT<Point2D>()
{
    Point2D p;
    randgen(p, false);
    return p;
}
template <>
inline Point2D randgenU<Point2D>()
{
    Point2D p;
    randgen(p, true);
    return p;
}
template <>
inline Point3D randgenT<Point3D>()
{
    Point3D p;
    randgen(p, false);
    return p;
}
template <>
inline Point3DFloat randgenT<Point3DFloat>()
{
    Point3DFloat p;
    randgen(p, false);
    return p;
}
template <>
inline Point3DFloat randgenU<Point3DFloat>()
{
    Point3DFloat p;
    randgen(p, true);
    return p;
}
template <>
inline Polygon3D randgenT<Polygon3D>()
{
    Polygon3D p;
    randgen(p, 300);
    return p;
}

} // namespace vard::research::unittests
