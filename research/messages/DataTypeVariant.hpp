// The data-type rows that differ between the workbench and the converter. The
// converter carries a later revision of the identifier table, with new RFID
// inventory identifiers and the WiFi scan. Only the few sources that hold a
// build's own tables include this header; everything else sees the shared
// rows of DataType.hpp and is compiled once for both builds.
#pragma once

#include "research/messages/DataType.hpp"

#ifdef RANGORAM_CONVERTER_BUILD
#define VARD_DATA_TYPE_ROWS_RAPIDGO_INVENTORY(X) \
    X(0x3200, DataTypeRapidgoInventoryObsolete1, false, false) \
    X(0x3201, DataTypeRapidgoInventory, false, false)
#define VARD_DATA_TYPE_ROWS_INVENTORY_RESPONSE_EXTENDED(X) \
    X(0x3220, DataTypeInventoryResponseExtendedObsolete1, false, false) \
    X(0x3221, DataTypeInventoryResponseExtended, false, false)
#define VARD_DATA_TYPE_ROWS_CONVERTER_ONLY(X) \
    X(0x8000, DataTypeWiFiScan, false, false)
#else
#define VARD_DATA_TYPE_ROWS_RAPIDGO_INVENTORY(X) \
    X(0x3200, DataTypeRapidgoInventory, false, false)
#define VARD_DATA_TYPE_ROWS_INVENTORY_RESPONSE_EXTENDED(X) \
    X(0x3220, DataTypeInventoryResponseExtended, false, false)
#define VARD_DATA_TYPE_ROWS_CONVERTER_ONLY(X)
#endif

// The whole table of this build.
#define VARD_DATA_TYPE_ROWS(X) \
    VARD_DATA_TYPE_ROWS_WITH(X, VARD_DATA_TYPE_ROWS_RAPIDGO_INVENTORY, \
                             VARD_DATA_TYPE_ROWS_INVENTORY_RESPONSE_EXTENDED, VARD_DATA_TYPE_ROWS_CONVERTER_ONLY)

namespace vard::research {

#define VARD_DATA_TYPE_CONSTANT(id, name, compatiblyObsolete, incompatiblyObsolete) \
    inline constexpr DataType name = static_cast<DataType>(id);
VARD_DATA_TYPE_ROWS_RAPIDGO_INVENTORY(VARD_DATA_TYPE_CONSTANT)
VARD_DATA_TYPE_ROWS_INVENTORY_RESPONSE_EXTENDED(VARD_DATA_TYPE_CONSTANT)
VARD_DATA_TYPE_ROWS_CONVERTER_ONLY(VARD_DATA_TYPE_CONSTANT)
#undef VARD_DATA_TYPE_CONSTANT

} // namespace vard::research
