/*
 * Turns field types into names and moves a field description between a stream and its byte form,
 * always by way of a buffer holding the whole body.
 */
#include "research/FieldDescription.hpp"

#include "research/ProtectiveFieldWire.hpp"
#include "research/Trace.hpp"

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
    case FieldTypeUndefined:
        break;
    }
    return "undefined";
}

std::istream& FieldDescription::read(std::istream& is, const UmboDataHeader& header)
{
    std::vector<UINT8> bytes;
    if (!detail::readStreamBody(is, header, bytes, "FieldDescription")) {
        return is;
    }
    BodyReader in(bytes);
    try {
        read(in);
    } catch (const std::exception& e) {
        // A body that does not decode raises no exception here: it is traced and sets failbit, so
        // callers have to test the stream.
        VARD_TRACE(TLError) << "Cannot decode FieldDescription: " << e.what() << std::endl;
        is.setstate(std::ios::failbit);
    }
    return is;
}

std::ostream& FieldDescription::write(std::ostream& os) const
{
    if (!os.good()) {
        return os;
    }
    // The buffer has exactly getSerializedSize() bytes, so write(p) must not store more than that
    // size announces.
    std::vector<UINT8> bytes(getSerializedSize());
    UINT8* p = bytes.data();
    write(p);
    detail::writeStreamBody(os, bytes);
    return os;
}

} // namespace vard::research
