/*
 * Maps 16-bit message type identifiers to pairs of create and copy functions, so that a message
 * can be built or cloned from its type alone. The constructor fills the map, and the const lookups
 * then only read it. A lookup tries the map first, then the list of refused types, and falls back
 * to UmrBlobMessage for other identifiers. Each entry also owns one storage object, which
 * getStorageObject lends out.
 */
#include "research/SerializableFactory.hpp"

#include "research/ByteOrder.hpp"
#include "research/Exception.hpp"
#include "research/FrameIndex.hpp"
#include "research/Lane.hpp"
#include "research/LaneBoundary.hpp"
#include "research/Line.hpp"
#include "research/LogMsg.hpp"
#include "research/Parabola.hpp"
#include "research/PositionWGS84.hpp"
#include "research/Trace.hpp"
#include "research/Trajectory.hpp"
#include "research/UmrBlobMessage.hpp"
#include "research/VehicleStateBasic.hpp"
#include "research/gridmap/FreeSpaceMap.hpp"
#include "research/gridmap/GroundMap.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"
#include "research/gridmap/OnlineMap3D.hpp"

#include <cassert>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// insertIntoMap compares this text with dataTypeToString, so both must keep the same hex format
// for its missing-name check to work.
std::string fourDigits(UINT16 type)
{
    return hex(type, 4, true);
}

} // namespace

// create() has to run before create is moved from. Members are initialised in declaration order,
// so m_storageObject must be declared ahead of m_newFunction.
SerializableFactory::SerializableCallbacks::SerializableCallbacks(NewFunction create, CopyFunction copy)
    : m_storageObject(create()), m_newFunction(std::move(create)), m_copyFunction(std::move(copy))
{
}

// Clones the storage object, so that two entries never own the same one. An entry without a
// storage object is copied without calling its copy function, which may be unset.
SerializableFactory::SerializableCallbacks::SerializableCallbacks(const SerializableCallbacks& other)
    : m_storageObject(other.m_storageObject ? other.m_copyFunction(*other.m_storageObject) : nullptr),
      m_newFunction(other.m_newFunction),
      m_copyFunction(other.m_copyFunction)
{
}

SerializableFactory::SerializableCallbacks&
SerializableFactory::SerializableCallbacks::operator=(const SerializableCallbacks& other)
{
    if (this != &other) {
        // Clone before changing any member: if the copy function throws, this entry keeps its old
        // state.
        std::unique_ptr<Serializable> storage(other.m_storageObject ? other.m_copyFunction(*other.m_storageObject)
                                                                    : nullptr);
        m_newFunction = other.m_newFunction;
        m_copyFunction = other.m_copyFunction;
        m_storageObject = std::move(storage);
    }
    return *this;
}

SerializableFactory::SerializableFactory() : m_callbackMap(g_maxSizeCallbackMap)
{
    // One row per message type of the library, current identifier first.
    registerType<gridmap::OnlineMap3D>(DataTypeOnlineMap3D);
    registerType<gridmap::OccupancyGridMap>(DataTypeOccupancyGrid, DataTypeOnlineMap);
    registerType<gridmap::GroundMap>(DataTypeGroundMap);
    registerType<gridmap::FreeSpaceMap>(DataTypeFreeSpaceMap);
    // DataTypeVehicleStateBasicObsolete0 is absent here, as DataTypePositionWGS84Obsolete0 is
    // below. Both therefore miss the map and reach traceRefusedType; registering them would bypass
    // that.
    registerType<VehicleStateBasic>(DataTypeVehicleStateBasic, DataTypeVehicleStateBasicObsolete1,
                                    DataTypeVehicleStateBasicObsolete2, DataTypeVehicleStateBasicObsolete3,
                                    DataTypeVehicleStateBasicObsolete4, DataTypeVehicleStateBasicObsolete5,
                                    DataTypeVehicleStateBasicObsolete6);
    registerType<LogMsg>(DataTypeLogError);
    registerType<LogMsg>(DataTypeLogWarning);
    registerType<LogMsg>(DataTypeLogNote);
    registerType<LogMsg>(DataTypeLogDebug);
    registerType<PositionWGS84>(DataTypePositionWGS84, DataTypePositionWGS84Obsolete1,
                                DataTypePositionWGS84Obsolete2, DataTypePositionWGS84Obsolete3);
    registerType<FrameIndex>(DataTypeFrameIndex);
    registerType<Lane>(DataTypeLane);
    registerType<LaneBoundary>(DataTypeLaneBoundary);
    registerType<Line>(DataTypeLine);
    registerType<Parabola>(DataTypeParabola);
    registerType<SerializableFactoryInfo>(DataTypeSerializableFactoryInfo);
    registerType<Trajectory>(DataTypeTrajectory);

    // Every identifier without a class of its own.
    m_callbackMap[DataTypeUndefined] = SerializableCallbacks(&newT<UmrBlobMessage>, &copyT<UmrBlobMessage>);

    // The count includes the fallback entry and must stay strictly below half the limit: with a
    // limit of 100, 49 entries would pass and 50 would not. Builds with NDEBUG skip the check.
    assert(static_cast<float>(m_callbackMap.size()) < 0.5f * static_cast<float>(g_maxSizeCallbackMap));
}

void SerializableFactory::insertIntoMap(DataType type, const SerializableCallbacks& entry)
{
    // Leaves before the duplicate check, so DataTypeUndefined may be passed repeatedly. The
    // constructor writes the fallback entry under that key directly.
    if (type == DataTypeUndefined) {
        return;
    }
    // Two types that agree in their low 16 bits share a key, and the second is rejected as a
    // duplicate.
    const UINT16 key = static_cast<UINT16>(type);
    const std::string h = fourDigits(key);
    if (m_callbackMap.count(key) != 0) {
        exception::traceErrorAndThrow<std::runtime_error>(
            __FILE__, __LINE__,
            "Oops, the data type " + h +
                " already exists in the map of registered data types and was asked to be written a second time. "
                "Did you accidentally type it twice in SerializableFactory?");
    }
    // Getting the bare hex digits back means that dataTypeToString knows no name for this type.
    if (dataTypeToString(type) == h) {
        exception::traceErrorAndThrow<std::runtime_error>(
            __FILE__, __LINE__,
            "Oops, the data type " + h +
                " is not mentioned in the function vard::research::dataTypeToString in Types for enum-to-string "
                "conversion - please fix this!");
    }
    m_callbackMap[key] = entry;
}

// True means that the caller must return null instead of the UmrBlobMessage fallback. The lookups
// ask only after the map has missed, so a case added here has no effect on a registered type.
bool SerializableFactory::traceRefusedType(UINT16 type)
{
    switch (type) {
    case DataTypePositionWGS84Obsolete0:
        VARD_TRACE(TLError) << "This UMR data file contained old PositionWGS84 data types (with degree values) which "
                               "are not supported anymore. Please generate that UMR file again with a new version "
                               "of UmboAPI."
                            << std::endl;
        return true;
    case DataTypeVehicleStateBasicObsolete0:
        VARD_TRACE(TLWarning) << "Ignoring obsolete VehicleStateBasic type " << hex(static_cast<UINT32>(type), 8, true)
                              << "." << std::endl;
        return true;
    case DataTypeObjectListZEL3:
        VARD_TRACE(TLError) << "It is not implemented to read a DataTypeObjectListZEL3 in UmboAPI because you will "
                               "need an UmboZEL::ZEL3RawObjectList object, which is declared in umbointern."
                            << "." << std::endl;
        return true;
    default:
        return false;
    }
}

// The caller owns the result and must expect null for refused types.
Serializable* SerializableFactory::getNewObject(DataType type) const
{
    const UINT16 key = static_cast<UINT16>(type);
    const auto it = m_callbackMap.find(key);
    if (it != m_callbackMap.end()) {
        return it->second.m_newFunction();
    }
    if (traceRefusedType(key)) {
        return nullptr;
    }
    // at() works on the const map and relies on the constructor having stored the fallback entry.
    return m_callbackMap.at(DataTypeUndefined).m_newFunction();
}

// Chooses the copy function by the identifier the message reports, not by its C++ class, so the
// two must match the registration.
Serializable* SerializableFactory::copyObject(const Serializable& message) const
{
    const UINT16 key = static_cast<UINT16>(message.getDataType());
    const auto it = m_callbackMap.find(key);
    if (it != m_callbackMap.end()) {
        return it->second.m_copyFunction(message);
    }
    if (traceRefusedType(key)) {
        return nullptr;
    }
    return m_callbackMap.at(DataTypeUndefined).m_copyFunction(message);
}

SerializableFactoryInfo SerializableFactory::getFactoryInfo() const
{
    SerializableFactoryInfo info;
    // The fallback entry is listed too, under DataTypeUndefined.
    for (const auto& entry : m_callbackMap) {
        info.getNames()[entry.first] = dataTypeToString(static_cast<DataType>(entry.first));
    }
    return info;
}

// The object stays owned by the factory, and repeated calls for a type return the same one, so
// callers must not delete it. Unlike getNewObject, an unregistered type gives null without a trace
// or a fallback.
Serializable* SerializableFactory::getStorageObject(UINT16 type) const
{
    const auto it = m_callbackMap.find(type);
    return it == m_callbackMap.end() ? nullptr : it->second.m_storageObject.get();
}

} // namespace vard::research
