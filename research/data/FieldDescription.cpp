/*
 * Supplies what the kinds of field geometry share: a printable type name and the stream form of
 * their bodies. The stream overloads call the virtual read and write, so each kind defines only
 * its own layout.
 */
#include "research/data/FieldDescription.hpp"

#include "research/data/ProtectiveFieldWire.hpp"
#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>
#include <vector>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
}

std::string FieldDescription::fieldTypeToString(FieldType type)
{
    switch (type) {
    case FieldTypeSegmented:
        return "Segmented";
    case FieldTypeRectangle:
        return "Rectangle";
    case FieldTypeRadial:
        return "Radial";
    case FieldTypeDynamic:
        return "Dynamic";
    // There is no default label; a value outside the enumerators, such as 9, also leaves the
    // switch and gives "undefined".
    case FieldTypeUndefined:
        break;
    }
    return "undefined";
}

std::istream& FieldDescription::read(std::istream& is, const UmboDataHeader& header)
{
    if (!detail::decodeStreamBody(is, header, "FieldDescription", [&](BodyReader& in) { read(in); })) {
    }
    return is;
}

std::ostream& FieldDescription::write(std::ostream& os) const
{
    detail::encodeStreamBody(os, getSerializedSize(), std::string(), [this](UINT8*& p) { write(p); });
    return os;
}

} // namespace vard::research
