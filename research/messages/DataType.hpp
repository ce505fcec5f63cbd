// Data-type identifiers: the 16-bit numbers that tag every message in headers,
// recordings and on the bus, with their names and obsolescence.
#pragma once

#include "research/runtime/Types.hpp"

#include <string>

// The identifier table, one row per identifier in ascending order:
// X(identifier, name, compatibly obsolete, incompatibly obsolete).
// A compatibly obsolete identifier still reads into its current type; an
// incompatibly obsolete one cannot be turned into the current type at all.
// The rows of the RFID inventories and of the converter's later types differ
// between the workbench and the converter; they come in through the three
// section arguments, which DataTypeVariant.hpp fills for its build. Here they
// are left empty, so this header and everything that includes it reads the
// same in both builds.
#define VARD_DATA_TYPE_NO_ROWS(X)
#define VARD_DATA_TYPE_ROWS_WITH(X, RAPIDGO_INVENTORY, INVENTORY_RESPONSE_EXTENDED, LATER) \
    X(0x0000, DataTypeUndefined, false, false) \
    X(0x1000, DataTypeCANMessageObsolete0, true, false) \
    X(0x1001, DataTypeCANMsgBlock, false, false) \
    X(0x1002, DataTypeCANMessage, false, false) \
    X(0x1010, DataTypeArcnetMessage, false, false) \
    X(0x2010, DataTypeCommand, false, false) \
    X(0x2020, DataTypeReply, false, false) \
    X(0x2030, DataTypeNotification, false, false) \
    X(0x2200, DataTypeScanPointListObsolete1, true, false) \
    X(0x2201, DataTypeScanPointsZEL1, false, false) \
    X(0x2202, DataTypeScanPointsZEL3, false, false) \
    X(0x2203, DataTypeScanPointListObsolete2, true, false) \
    X(0x2204, DataTypeScanPointListObsolete3, true, false) \
    X(0x2205, DataTypeScanPointListObsolete4, true, false) \
    X(0x2206, DataTypeScanPointsExperimental, false, false) \
    X(0x2207, DataTypeScanPointListObsolete5, true, false) \
    X(0x2208, DataTypeScanPointListObsolete6, true, false) \
    X(0x2209, DataTypeScanPointList, false, false) \
    X(0x2210, DataTypeSegmentListObsolete1, true, false) \
    X(0x2212, DataTypeSegmentListObsolete2, true, false) \
    X(0x2213, DataTypeSegmentList, false, false) \
    X(0x2220, DataTypeObjectListObsolete1, true, false) \
    X(0x2221, DataTypeObjectListZEL3, false, false) \
    X(0x2222, DataTypeObjectListObsolete2, true, false) \
    X(0x2223, DataTypeObjectListObsolete3, true, false) \
    X(0x2224, DataTypeObjectListObsolete4, true, false) \
    X(0x2225, DataTypeObjectListObsolete5, true, false) \
    X(0x2226, DataTypeObjectListObsolete6, true, false) \
    X(0x2227, DataTypeObjectList, false, false) \
    X(0x2230, DataTypeOnlineMap, true, false) \
    X(0x2231, DataTypeOccupancyGrid, false, false) \
    X(0x2232, DataTypeGroundMap, false, false) \
    X(0x2233, DataTypeFreeSpaceMap, false, false) \
    X(0x2234, DataTypeOnlineMap3D, false, false) \
    X(0x2250, DataTypeSensorNoiseMapZEL3, false, false) \
    X(0x2251, DataTypeSensorNoiseMap, false, false) \
    X(0x2300, DataTypePointXYZCloud, false, false) \
    X(0x2320, DataTypeObject3DList, false, false) \
    X(0x2330, DataTypeTrajectory, false, false) \
    X(0x2340, DataTypeTrackedObject3DList, false, false) \
    X(0x2400, DataTypeImageObsolete, true, false) \
    X(0x2401, DataTypeImageLossless, true, false) \
    X(0x2402, DataTypeImageObsolete2, true, false) \
    X(0x2403, DataTypeImage, false, false) \
    X(0x2600, DataTypePositionWGS84Obsolete0, false, true) \
    X(0x2601, DataTypePositionWGS84Obsolete1, true, false) \
    X(0x2602, DataTypePositionWGS84Obsolete2, true, false) \
    X(0x2603, DataTypePositionWGS84Obsolete3, true, false) \
    X(0x2604, DataTypePositionWGS84, false, false) \
    X(0x2800, DataTypeVehicleStateBasicObsolete0, false, true) \
    X(0x2801, DataTypeVehicleStateBasicObsolete1, true, false) \
    X(0x2803, DataTypeVehicleStateBasicObsolete2, true, false) \
    X(0x2804, DataTypeVehicleStateBasicObsolete3, true, false) \
    X(0x2805, DataTypeVehicleStateBasicZEL3, false, false) \
    X(0x2806, DataTypeVehicleStateBasicObsolete4, true, false) \
    X(0x2807, DataTypeVehicleStateBasicObsolete5, true, false) \
    X(0x2808, DataTypeVehicleStateBasicObsolete6, false, false) \
    X(0x2809, DataTypeVehicleStateBasic, false, false) \
    X(0x2810, DataTypeVehicleStateExtended, false, false) \
    X(0x2820, DataTypeMeasurementListObsolete1, true, false) \
    X(0x2821, DataTypeMeasurementListObsolete2, true, false) \
    X(0x2822, DataTypeMeasurementList, false, false) \
    X(0x3000, DataTypeInertialMeasurement, false, false) \
    X(0x3010, DataTypeInertialMeasurementList, false, false) \
    RAPIDGO_INVENTORY(X) \
    X(0x3210, DataTypeRFIDTagData, false, false) \
    INVENTORY_RESPONSE_EXTENDED(X) \
    X(0x4000, DataTypeBitInputList, false, false) \
    X(0x4010, DataTypeBitOutputList, false, false) \
    X(0x6120, DataTypeUMRTrailer, false, false) \
    X(0x6130, DataTypeFrameIndex, false, false) \
    X(0x6200, DataTypeConfigUmboObsolete1, true, false) \
    X(0x6201, DataTypeConfigUmbo, false, false) \
    X(0x6220, DataTypeSerializableFactoryInfo, false, false) \
    X(0x6300, DataTypeSystemState, false, false) \
    X(0x6301, DataTypeSystemState2Obsolete0, true, false) \
    X(0x6302, DataTypeSystemState2Obsolete1, true, false) \
    X(0x6303, DataTypeSystemState2, false, false) \
    X(0x6400, DataTypeLogError, false, false) \
    X(0x6410, DataTypeLogWarning, false, false) \
    X(0x6420, DataTypeLogNote, false, false) \
    X(0x6430, DataTypeLogDebug, false, false) \
    X(0x6500, DataTypeLabeledObjectObsolete1, true, false) \
    X(0x6501, DataTypeLabeledObject, false, false) \
    X(0x6800, DataTypeLogBox2DObsolete1, true, false) \
    X(0x6801, DataTypeLogPoint2DObsolete1, true, false) \
    X(0x6802, DataTypeLogPolygon2DObsolete1, true, false) \
    X(0x6803, DataTypeLogPolygon3DObsolete1, true, false) \
    X(0x6804, DataTypeLogEllipse2D, false, false) \
    X(0x6805, DataTypeLogBox2D, false, false) \
    X(0x6806, DataTypeLogPoint2D, false, false) \
    X(0x6807, DataTypeLogPolygon2D, false, false) \
    X(0x6808, DataTypeLogPolygon3D, false, false) \
    X(0x6809, DataTypeLogPoint3D, false, false) \
    X(0x6810, DataTypeLogBox2DListObsolete1, true, false) \
    X(0x6811, DataTypeLogPoint2DListObsolete1, true, false) \
    X(0x6812, DataTypeLogPolygon2DListObsolete1, true, false) \
    X(0x6813, DataTypeLogPolygon3DListObsolete1, true, false) \
    X(0x6814, DataTypeLogEllipse2DList, false, false) \
    X(0x6815, DataTypeLogBox2DList, false, false) \
    X(0x6816, DataTypeLogPoint2DList, false, false) \
    X(0x6817, DataTypeLogPolygon2DList, false, false) \
    X(0x6818, DataTypeLogPolygon3DList, false, false) \
    X(0x6819, DataTypeLogPoint3DList, false, false) \
    X(0x6900, DataTypeLane, false, false) \
    X(0x6910, DataTypeLaneBoundary, false, false) \
    X(0x6920, DataTypeLine, false, false) \
    X(0x6930, DataTypeParabola, false, false) \
    X(0x6A00, DataTypeApplicationOutputText, false, false) \
    X(0x7000, DataTypeTrigger, false, false) \
    X(0x7010, DataTypeEvalCaseResults, false, false) \
    X(0x7011, DataTypeEvalCaseResult, false, false) \
    X(0x7020, DataTypeFields, false, false) \
    X(0x7030, DataTypeEvalCases, false, false) \
    X(0x7040, DataTypeSensorStateInfo, false, false) \
    LATER(X)

// The rows both builds share.
#define VARD_DATA_TYPE_SHARED_ROWS(X) \
    VARD_DATA_TYPE_ROWS_WITH(X, VARD_DATA_TYPE_NO_ROWS, VARD_DATA_TYPE_NO_ROWS, VARD_DATA_TYPE_NO_ROWS)

namespace vard::research {

class TraceOStream;

// 16 bits on the wire; held in 32 bits so that 0x10000 can serve as an
// exclusive upper bound of identifier ranges.
// The identifiers whose meaning differs between the builds are constants of
// DataTypeVariant.hpp.
enum DataType : UINT32 {
#define VARD_DATA_TYPE_ENUMERATOR(id, name, compatiblyObsolete, incompatiblyObsolete) name = id,
    VARD_DATA_TYPE_SHARED_ROWS(VARD_DATA_TYPE_ENUMERATOR)
#undef VARD_DATA_TYPE_ENUMERATOR
};

// The table name; "0x" and four upper-case hex digits for an unknown identifier.
std::string dataTypeToString(DataType id);

// The identifier of a table name (exact spelling). "DataTypeUndefined" and
// "DataTypeOccupancyGrid" are not accepted; "DataTypeOccupancyGridMap" names
// 0x2231. Anything else gives DataTypeUndefined and an Error trace line.
DataType stringToDataType(const std::string& name);

bool dataTypeCompatiblyObsolete(DataType id);
bool dataTypeIncompatiblyObsolete(DataType id);

// Writes the identifier as a decimal number.
TraceOStream& operator<<(TraceOStream& os, DataType id);

} // namespace vard::research
