/*
 * Builds a registry from 16-bit identifiers to classes and creates, copies and lists message
 * objects from it. The constructor fills the map row by row, and each identifier gets an entry
 * with its own storage object, a create function and, where the class allows it, a copy function.
 * Lookups that find no entry fall back on the one under identifier 0, which the constructor adds
 * last. Copying trusts the identifier a message reports to choose the class, and a wrong pairing
 * ends in null rather than in an exception.
 */
#include "research/recording/SerializableFactory.hpp"
#include "research/messages/DataTypeVariant.hpp"

#include "research/messages/ApplicationOutputText.hpp"
#include "research/measurements/BitInputSignal.hpp"
#include "research/measurements/BitOutputSignal.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/measurements/CANMessage.hpp"
#include "research/measurements/DeviceInfo.hpp"
#include "research/data/EvalCaseResults.hpp"
#include "research/data/EvalCases.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/Fields.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/data/Image.hpp"
#include "research/measurements/InertialMeasurement.hpp"
#include "research/measurements/InventoryResponseExtended.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/geometry/Lane.hpp"
#include "research/geometry/LaneBoundary.hpp"
#include "research/geometry/Line.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/messages/Notification.hpp"
#include "research/data/Object3D.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/Parabola.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/measurements/RFIDTagData.hpp"
#include "research/measurements/RapidgoInventory.hpp"
#include "research/data/Scan.hpp"
#include "research/data/Segment.hpp"
#include "research/data/SensorNoiseMap.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/SerializableVector.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/runtime/Trace.hpp"
#include "research/data/TrackedObject3D.hpp"
#include "research/measurements/Trajectory.hpp"
#include "research/measurements/Trigger.hpp"
#include "research/messages/UmrBlobMessage.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/measurements/WiFiScan.hpp"
#include "research/data/ZEL3Scan.hpp"
#include "research/gridmap/FreeSpaceMap.hpp"
#include "research/gridmap/GroundMap.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"
#include "research/gridmap/OnlineMap3D.hpp"

#include <cassert>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// Serves the trace lines and also the check for missing names in insertIntoMap, so a change of
// format here changes that check too.
std::string fourDigits(UINT16 type)
{
    return hex(type, 4, true);
}

} // namespace

// Members are initialized in the order of their declaration, with m_storageObject first, so
// create() runs before `create` is moved from. Declaring m_newFunction ahead of the storage object
// would call an emptied function, which throws std::bad_function_call.
SerializableFactory::SerializableCallbacks::SerializableCallbacks(NewFunction create, CopyFunction copy)
    : m_storageObject(create()), m_newFunction(std::move(create)), m_copyFunction(std::move(copy))
{
}

namespace {

// Returns a new object that the caller must take over. A default-constructed entry has no storage
// object and gives null, and its empty functions are then never called.
Serializable* copyStorage(const SerializableFactory::SerializableCallbacks& entry)
{
    if (!entry.m_storageObject) {
        return nullptr;
    }
    // A class without a copy function gets a fresh object, so the contents of the source's storage
    // object are not carried over.
    return entry.m_copyFunction ? entry.m_copyFunction(*entry.m_storageObject) : entry.m_newFunction();
}

} // namespace

// The unique_ptr member rules out a generated copy constructor. Sharing the pointer instead would
// let messages of two identifiers overwrite each other and delete the object twice.
SerializableFactory::SerializableCallbacks::SerializableCallbacks(const SerializableCallbacks& other)
    : m_storageObject(copyStorage(other)),
      m_newFunction(other.m_newFunction),
      m_copyFunction(other.m_copyFunction)
{
}

SerializableFactory::SerializableCallbacks&
SerializableFactory::SerializableCallbacks::operator=(const SerializableCallbacks& other)
{
    if (this != &other) {
        // The copy is made before any member changes, so an exception from it leaves this entry as
        // it was. The unique_ptr frees the copy if one of the function assignments below throws.
        std::unique_ptr<Serializable> storage(copyStorage(other));
        m_newFunction = other.m_newFunction;
        m_copyFunction = other.m_copyFunction;
        m_storageObject = std::move(storage);
    }
    return *this;
}

// The number given to the map is a minimum count of buckets, not a limit on entries. Each row
// builds one temporary entry and copies it per identifier: the Scan row with its seven identifiers
// ends as seven entries and seven storage objects. An exception from insertIntoMap leaves no
// factory behind.
SerializableFactory::SerializableFactory() : m_callbackMap(g_maxSizeCallbackMap)
{
    // One row per message type of the library, current identifier first.
    registerType<Scan>(DataTypeScanPointList, DataTypeScanPointListObsolete1, DataTypeScanPointListObsolete2,
                       DataTypeScanPointListObsolete3, DataTypeScanPointListObsolete4,
                       DataTypeScanPointListObsolete5, DataTypeScanPointListObsolete6);
    registerType<SegmentList>(DataTypeSegmentList, DataTypeSegmentListObsolete1, DataTypeSegmentListObsolete2);
    registerType<ObjectList>(DataTypeObjectList, DataTypeObjectListObsolete1, DataTypeObjectListObsolete2,
                             DataTypeObjectListObsolete3, DataTypeObjectListObsolete4,
                             DataTypeObjectListObsolete5, DataTypeObjectListObsolete6);
    registerType<gridmap::OnlineMap3D>(DataTypeOnlineMap3D);
    // DataTypeOnlineMap is read by OccupancyGridMap, not by the OnlineMap3D of the row above.
    registerType<gridmap::OccupancyGridMap>(DataTypeOccupancyGrid, DataTypeOnlineMap);
    registerType<gridmap::GroundMap>(DataTypeGroundMap);
    registerType<gridmap::FreeSpaceMap>(DataTypeFreeSpaceMap);
    registerType<Object3DList>(DataTypeObject3DList);
    registerType<TrackedObject3DList>(DataTypeTrackedObject3DList);
    // DataTypeVehicleStateBasicObsolete0 is not in this row because traceRefusedType answers for
    // it. Lookups search the map first, so an entry here would switch that refusal off.
    registerType<VehicleStateBasic>(DataTypeVehicleStateBasic, DataTypeVehicleStateBasicObsolete1,
                                    DataTypeVehicleStateBasicObsolete2, DataTypeVehicleStateBasicObsolete3,
                                    DataTypeVehicleStateBasicObsolete4, DataTypeVehicleStateBasicObsolete5,
                                    DataTypeVehicleStateBasicObsolete6);
    registerType<SystemState>(DataTypeSystemState);
    // The template argument is the current identifier, and the two obsolete ones create this same
    // class.
    registerType<SerializableVector<DeviceInfo, DataTypeSystemState2>>(
        DataTypeSystemState2, DataTypeSystemState2Obsolete0, DataTypeSystemState2Obsolete1);
    // Four identifiers share one class. The create function takes no argument, so a new LogMsg is
    // default-constructed and not told which of the four it was requested for.
    registerType<LogMsg>(DataTypeLogError);
    registerType<LogMsg>(DataTypeLogWarning);
    registerType<LogMsg>(DataTypeLogNote);
    registerType<LogMsg>(DataTypeLogDebug);
    registerType<ApplicationOutputText>(DataTypeApplicationOutputText);
    registerType<ZEL3Scan>(DataTypeScanPointsZEL3);
    registerType<LabeledObjectList>(DataTypeLabeledObject, DataTypeLabeledObjectObsolete1);
    registerType<LogBox2D>(DataTypeLogBox2D, DataTypeLogBox2DObsolete1);
    registerType<LogPolygon2D>(DataTypeLogPolygon2D, DataTypeLogPolygon2DObsolete1);
    registerType<LogPolygon3D>(DataTypeLogPolygon3D, DataTypeLogPolygon3DObsolete1);
    registerType<LogPoint2D>(DataTypeLogPoint2D, DataTypeLogPoint2DObsolete1);
    registerType<LogPoint3D>(DataTypeLogPoint3D);
    registerType<LogBox2DList>(DataTypeLogBox2DList, DataTypeLogBox2DListObsolete1);
    registerType<LogPoint2DList>(DataTypeLogPoint2DList, DataTypeLogPoint2DListObsolete1);
    registerType<LogPoint3DList>(DataTypeLogPoint3DList);
    registerType<LogPolygon2DList>(DataTypeLogPolygon2DList, DataTypeLogPolygon2DListObsolete1);
    registerType<LogPolygon3DList>(DataTypeLogPolygon3DList, DataTypeLogPolygon3DListObsolete1);
    registerType<LogEllipse2D>(DataTypeLogEllipse2D);
    registerType<LogEllipse2DList>(DataTypeLogEllipse2DList);
    registerType<CANMessage>(DataTypeCANMessage, DataTypeCANMessageObsolete0);
    // As with VehicleStateBasic, Obsolete0 is left to traceRefusedType and must stay out of this
    // row.
    registerType<PositionWGS84>(DataTypePositionWGS84, DataTypePositionWGS84Obsolete1,
                                DataTypePositionWGS84Obsolete2, DataTypePositionWGS84Obsolete3);
    // The position in the argument list has no effect, since registerType treats its identifiers
    // alike. DataTypeImageLossless stands in the second place without being marked obsolete.
    registerType<Image>(DataTypeImage, DataTypeImageLossless, DataTypeImageObsolete, DataTypeImageObsolete2);
    registerType<Notification>(DataTypeNotification);
    registerType<FrameIndex>(DataTypeFrameIndex);
    registerType<MeasurementList>(DataTypeMeasurementList, DataTypeMeasurementListObsolete1,
                                  DataTypeMeasurementListObsolete2);
    registerType<Lane>(DataTypeLane);
    registerType<LaneBoundary>(DataTypeLaneBoundary);
    registerType<Line>(DataTypeLine);
    registerType<Parabola>(DataTypeParabola);
    registerType<SensorNoiseMap>(DataTypeSensorNoiseMap);
    // The list that getFactoryInfo returns is a message type itself, so it can be created and
    // copied like the others.
    registerType<SerializableFactoryInfo>(DataTypeSerializableFactoryInfo);
    registerType<FileConfigValues>(DataTypeConfigUmbo, DataTypeConfigUmboObsolete1);
    registerType<InertialMeasurement>(DataTypeInertialMeasurement);
    registerType<InertialMeasurementList>(DataTypeInertialMeasurementList);
#ifdef RANGORAM_CONVERTER_BUILD
    // The converter's later table: new identifiers, the old ones still read.
    registerType<RapidgoInventory>(DataTypeRapidgoInventory, DataTypeRapidgoInventoryObsolete1);
    registerType<RFIDTagData>(DataTypeRFIDTagData);
    registerType<InventoryResponseExtended>(DataTypeInventoryResponseExtended,
                                            DataTypeInventoryResponseExtendedObsolete1);
#else
    registerType<RapidgoInventory>(DataTypeRapidgoInventory);
    registerType<RFIDTagData>(DataTypeRFIDTagData);
    registerType<InventoryResponseExtended>(DataTypeInventoryResponseExtended);
#endif
    registerType<Trajectory>(DataTypeTrajectory);
    registerType<Trigger>(DataTypeTrigger);
    registerType<EvalCaseResults>(DataTypeEvalCaseResults);
    registerType<EvalCases>(DataTypeEvalCases);
    registerType<Fields>(DataTypeFields);
    registerType<SensorStateInfo>(DataTypeSensorStateInfo);
    registerType<PointXYZCloud>(DataTypePointXYZCloud);
    registerType<BitInputSignalList>(DataTypeBitInputList);
    registerType<BitOutputSignalList>(DataTypeBitOutputList);
#ifdef RANGORAM_CONVERTER_BUILD
    // Only the converter reads WiFi scans as messages; the workbench keeps
    // them as blobs.
    registerType<WiFiScan>(DataTypeWiFiScan);
#endif

    // Every identifier without a class of its own.
    m_callbackMap[DataTypeUndefined] = SerializableCallbacks(&newT<UmrBlobMessage>, &copyT<UmrBlobMessage>);

    // With 400 buckets the limit is 200: 199 entries pass and 200 fail. The count includes
    // obsolete identifiers and the blob entry. In a build with NDEBUG the check is gone, and the
    // map still works with more entries.
    assert(static_cast<float>(m_callbackMap.size()) < 0.5f * static_cast<float>(g_maxSizeCallbackMap));
}

// Both checks come before the write, so a rejected identifier leaves the map unchanged.
void SerializableFactory::insertIntoMap(DataType type, const SerializableCallbacks& entry)
{
    // registerType passes 0 for each obsolete argument that was not given, so 0 has to be skipped
    // quietly. This is also why the constructor writes the blob entry into the map directly.
    if (type == DataTypeUndefined) {
        return;
    }
    const UINT16 key = static_cast<UINT16>(type);
    const std::string h = fourDigits(key);
    // Also catches an identifier given twice within one row, because the row's identifiers are
    // inserted one after the other.
    if (m_callbackMap.count(key) != 0) {
        exception::traceErrorAndThrow<std::runtime_error>(
            __FILE__, __LINE__,
            "Oops, the data type " + h +
                " already exists in the map of registered data types and was asked to be written a second time. "
                "Did you accidentally type it twice in SerializableFactory?");
    }
    // A name equal to the plain hex digits is taken to mean that dataTypeToString does not know
    // the identifier. A new type therefore needs its name there before it can be registered here.
    if (dataTypeToString(type) == h) {
        exception::traceErrorAndThrow<std::runtime_error>(
            __FILE__, __LINE__,
            "Oops, the data type " + h +
                " is not mentioned in the function vard::research::dataTypeToString in Types for enum-to-string "
                "conversion - please fix this!");
    }
    // The index operator first creates an empty entry, and the assignment then gives it copies of
    // both functions and a storage object of its own.
    m_callbackMap[key] = entry;
}

bool SerializableFactory::traceRefusedType(UINT16 type)
{
    // True tells the caller to return null, and false lets it go on to the blob entry. The switch
    // does not look at the map, so callers search there first.
    switch (type) {
    case DataTypePositionWGS84Obsolete0:
        VARD_TRACE(TLError) << "This UMR data file contained old PositionWGS84 data types (with degree values) which "
                               "are not supported anymore. Please generate that UMR file again with a new version "
                               "of UmboAPI."
                            << std::endl;
        return true;
    case DataTypeVehicleStateBasicObsolete0:
        // This line prints the identifier with eight digits, unlike the four used in the other
        // messages, which matters when searching a trace for it.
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

Serializable* SerializableFactory::getNewObject(DataType type) const
{
    const UINT16 key = static_cast<UINT16>(type);
    const auto it = m_callbackMap.find(key);
    if (it != m_callbackMap.end()) {
        // Makes a separate object on each call and leaves the entry's storage object alone, so the
        // result is independent of what SerializableBuffer hands out.
        return it->second.m_newFunction();
    }
    if (traceRefusedType(key)) {
        return nullptr;
    }
    // The constructor always adds this entry. The method is const, so at() is used, which throws
    // std::out_of_range instead of inserting when a key is absent.
    return m_callbackMap.at(DataTypeUndefined).m_newFunction();
}

Serializable* SerializableFactory::copyObject(const Serializable& message) const
{
    const UINT16 key = static_cast<UINT16>(message.getDataType());
    auto it = m_callbackMap.find(key);
    if (it == m_callbackMap.end()) {
        if (traceRefusedType(key)) {
            return nullptr;
        }
        // The blob entry's copy function accepts only an UmrBlobMessage. An object of another
        // class with an unregistered identifier fails the cast below and gives null.
        it = m_callbackMap.find(DataTypeUndefined);
    }
    // Listeners copy on the publishing thread: a message that cannot be copied
    // is skipped with an Error line instead of ending that thread.
    if (!it->second.m_copyFunction) {
        VARD_TRACE(TLError) << "Cannot copy a message of data type " << fourDigits(key) << " ("
                            << dataTypeToString(static_cast<DataType>(key))
                            << "): its class has no copy function; the message is skipped." << std::endl;
        return nullptr;
    }
    try {
        // The reference cast in copyT throws std::bad_cast when the object is not of the
        // registered class. An object of a derived class passes the cast, but only its registered
        // base part is copied. Other exceptions, such as std::bad_alloc, still reach the caller.
        return it->second.m_copyFunction(message);
    } catch (const std::bad_cast&) {
        VARD_TRACE(TLError) << "Cannot copy a message of data type " << fourDigits(key) << " ("
                            << dataTypeToString(static_cast<DataType>(key)) << "): its object is not of the class "
                            << "registered for that data type; the message is skipped." << std::endl;
        return nullptr;
    }
}

// Differs from copyObject in more than the missing trace lines: refused identifiers are not
// checked. An UmrBlobMessage that reports 0x2600 is copied here through the blob entry, while
// copyObject returns null for it.
Serializable* SerializableFactory::tryCopyObject(const Serializable& message) const
{
    auto it = m_callbackMap.find(static_cast<UINT16>(message.getDataType()));
    if (it == m_callbackMap.end()) {
        it = m_callbackMap.find(DataTypeUndefined);
    }
    // The end test must come first, since the iterator may only be dereferenced when an entry was
    // found.
    if (it == m_callbackMap.end() || !it->second.m_copyFunction) {
        return nullptr;
    }
    try {
        return it->second.m_copyFunction(message);
    } catch (const std::bad_cast&) {
        return nullptr;
    }
}

// The result includes the obsolete identifiers and 0, the key of the blob entry. The map's
// iteration order is unspecified, but each name is stored under its own key, so the order does not
// affect the content.
SerializableFactoryInfo SerializableFactory::getFactoryInfo() const
{
    SerializableFactoryInfo info;
    for (const auto& entry : m_callbackMap) {
        info.getNames()[entry.first] = dataTypeToString(static_cast<DataType>(entry.first));
    }
    return info;
}

// The pointer stays owned by the entry and is valid as long as that entry is neither assigned anew
// nor destroyed. Although the method is const, the object can be modified through it, which
// SerializableBuffer needs for reading messages into it.
Serializable* SerializableFactory::getStorageObject(UINT16 type) const
{
    const auto it = m_callbackMap.find(type);
    return it == m_callbackMap.end() ? nullptr : it->second.m_storageObject.get();
}

} // namespace vard::research
