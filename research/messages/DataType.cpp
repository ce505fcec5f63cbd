/*
 * Answers questions about message identifiers from one constant table that the row macro expands
 * at compile time. Lookups by identifier go through a binary search in the sorted rows, while
 * lookups by name use a hash map built from the same rows on first use. An unknown identifier
 * prints as hex and counts as not obsolete; an unknown name is traced and gives DataTypeUndefined.
 */
#include "research/messages/DataTypeVariant.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace vard::research {

namespace {

struct DataTypeRow {
    DataType id;
    const char* name;
    bool compatiblyObsolete;
    bool incompatiblyObsolete;
};

constexpr DataTypeRow kRows[] = {
#define VARD_DATA_TYPE_ROW(id, name, compatiblyObsolete, incompatiblyObsolete) \
    {name, #name, compatiblyObsolete, incompatiblyObsolete},
    VARD_DATA_TYPE_ROWS(VARD_DATA_TYPE_ROW)
#undef VARD_DATA_TYPE_ROW
};

constexpr bool rowsStrictlyAscending()
{
    for (std::size_t i = 1; i < std::size(kRows); ++i) {
        if (kRows[i - 1].id >= kRows[i].id) {
            return false;
        }
    }
    return true;
}
// The lookups below are binary searches.
static_assert(rowsStrictlyAscending(), "data-type rows must be sorted by identifier");
// With the rows ascending, checking the last one bounds them all.
static_assert(kRows[std::size(kRows) - 1].id <= 0xFFFF, "data types are 16-bit on the wire");

const DataTypeRow* findRow(DataType id)
{
    const auto* end = std::end(kRows);
    // The search stops at the first row not below the key, which may be a different one: 0x2211
    // stops at 0x2212, so the identifiers are compared before the row is returned.
    const auto* it = std::lower_bound(std::begin(kRows), end, id,
                                      [](const DataTypeRow& row, DataType key) { return row.id < key; });
    return (it != end && it->id == id) ? it : nullptr;
}

using NameMap = std::unordered_map<std::string_view, DataType>;

NameMap makeNameMap()
{
    NameMap names;
    for (const auto& row : kRows) {
        // The printed name of 0x2231 is not the name the parser takes, and
        // "undefined" is the parser's failure result, not a valid choice.
        if (row.id == DataTypeUndefined || row.id == DataTypeOccupancyGrid) {
            continue;
        }
        // The keys are views of the string literals in kRows, which outlive the map.
        names.emplace(row.name, row.id);
    }
    names.emplace("DataTypeOccupancyGridMap", DataTypeOccupancyGrid);
    return names;
}

} // namespace

std::string dataTypeToString(DataType id)
{
    if (const DataTypeRow* row = findRow(id)) {
        return row->name;
    }
    return hex(static_cast<UINT32>(id), 4, true);
}

DataType stringToDataType(const std::string& name)
{
    static const NameMap names = makeNameMap();
    const auto it = names.find(name);
    if (it != names.end()) {
        return it->second;
    }
    TraceBuf(TLError, __FILE__, "", __LINE__) << "Unknown dataType string: " << name << std::endl;
    return DataTypeUndefined;
}

// The row's flag decides, not the wording of the name: 0x2808 is called
// DataTypeVehicleStateBasicObsolete6, yet gives false.
bool dataTypeCompatiblyObsolete(DataType id)
{
    const DataTypeRow* row = findRow(id);
    return row != nullptr && row->compatiblyObsolete;
}

bool dataTypeIncompatiblyObsolete(DataType id)
{
    const DataTypeRow* row = findRow(id);
    return row != nullptr && row->incompatiblyObsolete;
}

TraceOStream& operator<<(TraceOStream& os, DataType id)
{
    // The cast matters: streaming id itself would call this operator again without end.
    return os << static_cast<UINT32>(id);
}

} // namespace vard::research
