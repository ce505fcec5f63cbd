// The geometry of a protective field, in one of four kinds (segmented,
// rectangle, radial, dynamic), with the polygon computed from it for drawing.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <boost/shared_ptr.hpp>

#include <iosfwd>
#include <string>

namespace vard::research {

class FieldDescription
{
public:
    enum FieldType : UINT16 {
        FieldTypeUndefined = 0,
        FieldTypeSegmented = 1,
        FieldTypeRectangle = 2,
        FieldTypeRadial = 3,
        FieldTypeDynamic = 4
    };

    virtual ~FieldDescription() = default;

    // Recomputes the polygon from the geometry.
    virtual void computePolygon() = 0;
    // The body alone, announced by the header's size. A damaged body writes an
    // Error trace line and fails the stream.
    virtual std::istream& read(std::istream& is, const UmboDataHeader& header);
    virtual std::ostream& write(std::ostream& os) const;
    virtual UINT32 getSerializedSize() const = 0;

    // The body at the reader's position; the polygon is computed afterwards.
    // Throws exception::FormatException for a damaged body.
    virtual void read(BodyReader& in) = 0;
    // Writes getSerializedSize() bytes at p.
    virtual void write(UINT8*& p) const = 0;
    // A copy of the same kind that shares nothing with this one.
    virtual boost::shared_ptr<FieldDescription> clone() const = 0;

    FieldType getFieldType() const { return m_fieldType; }
    const Polygon2D& getFieldAsPolygon() const { return m_fieldAsPolygon; }

    // "undefined", "Segmented", "Rectangle", "Radial", "Dynamic"; "undefined"
    // for any other value.
    static std::string fieldTypeToString(FieldType type);

protected:
    FieldDescription() = default;
    FieldDescription(const FieldDescription&) = default;
    FieldDescription& operator=(const FieldDescription&) = default;

    FieldType m_fieldType = FieldTypeUndefined;
    Polygon2D m_fieldAsPolygon;
};

} // namespace vard::research
