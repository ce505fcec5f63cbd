// Debug drawings that travel in the data stream: a log message whose text is
// the label and carries the drawing properties (group, colour, alpha, line
// width, filled, drawing order), and, in LogShapeV, one geometric value. Each
// shape kind is a message of its own and also comes as a list.
//
// Body of a shape: the value in the form its data type selects, then the text
// with its properties and one zero byte. The trace level is not transmitted;
// only the oldest point and polygon forms carry a level byte after the value.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Box2D.hpp"
#include "research/messages/DataType.hpp"
#include "research/geometry/Ellipse2D.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/geometry/Polygon3D.hpp"
#include "research/messages/SerializableVector.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <cstddef>
#include <string>

namespace vard::research {

class LogShape : public LogMsg
{
public:
    // Empty text, level Debug.
    LogShape() = default;
    // The text reduced to 7-bit ASCII.
    LogShape(const std::string& text, TraceLevel level) : LogMsg(text, level) {}
    LogShape(const LogShape&) = default;
    LogShape& operator=(const LogShape&) = default;
    ~LogShape() override = default;

    using LogMsg::read;
    using LogMsg::write;

    // The text and its zero byte; a plain shape has no value.
    UINT32 getSerializedSize() const override;
    // Default info text, then "GroupName: <group> ".
    std::string getInfo() const override;

    // Each setter stores the property in the text and returns the shape. A
    // property already present gets the new value in place, so the text does
    // not grow and the getters read what was set last.
    // An empty group is refused with std::invalid_argument; nothing changes.
    LogShape& setGroup(const std::string& group);
    LogShape& setColor(const std::string& color);
    LogShape& setAlpha(int alpha);
    LogShape& setWidth(UINT8 width);
    LogShape& setFilled(bool filled);
    LogShape& setzIndex(int zIndex);

    // A property missing from the text gives "unnamed", "white", 255, 0,
    // false and 0.
    std::string getGroup() const override;
    std::string getColor() const override;
    int getAlpha() const override;
    UINT8 getWidth() const override;
    // True for "true" in any case.
    bool isFilled() const override;
    int getzIndex() const override;

    // The value form of a shape or list data type: 1 for the obsolete 2D
    // forms and every 3D form, 2 for the current 2D forms. Any other type is
    // a programming error (std::invalid_argument).
    static UINT32 getValueVersion(DataType type);
    // Whether getValueVersion knows the type.
    static bool hasValueVersion(DataType type);

protected:
    // The whole body is the text.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

    // The text from all bytes left, less a trailing zero byte.
    void readTextBody(BodyReader& in);
    // A log-message body: a level byte and the text; nothing gives level
    // Debug and an empty text.
    void readLevelAndTextBody(BodyReader& in, const UmboDataHeader& header);

private:
    LogShape& setProperty(Property p, const std::string& value);
};

namespace detail {

// How a shape value travels, for each geometry type.
template <class T>
std::size_t logShapeValueSize(const T& value, UINT32 version)
{
    return value.getSerializedSize(version);
}
inline std::size_t logShapeValueSize(const Point3D& /*value*/, UINT32 /*version*/)
{
    return Point3D::getSerializedSize();
}

template <class T>
void readLogShapeValue(T& value, BodyReader& in, UINT32 version)
{
    value.read(in, version);
}
inline void readLogShapeValue(Point3D& value, BodyReader& in, UINT32 /*version*/)
{
    value.read(in);
}

template <class T>
void writeLogShapeValue(const T& value, UINT8*& p, UINT32 version)
{
    value.write(p, version);
}
inline void writeLogShapeValue(const Point3D& value, UINT8*& p, UINT32 /*version*/)
{
    value.write(p);
}
// The ellipse corrects itself while it is written; a copy is written instead.
inline void writeLogShapeValue(const Ellipse2D& value, UINT8*& p, UINT32 version)
{
    Ellipse2D copy(value);
    copy.write(p, version);
}

template <class T>
std::string logShapeValueText(const T& value)
{
    return value.toString();
}

} // namespace detail

// A shape with one value of the geometry type T, the message of type TypeId.
template <class T, DataType TypeId>
class LogShapeV : public LogShape, public T
{
public:
    // Default value, empty text, level Debug.
    LogShapeV() = default;
    // Level Debug.
    LogShapeV(const T& value, const std::string& text) : LogShape(text, TLDebug), T(value) {}
    LogShapeV(const LogShapeV&) = default;
    LogShapeV& operator=(const LogShapeV&) = default;
    ~LogShapeV() override = default;

    using LogShape::read;
    using LogShape::write;

    const T& getValue() const { return *this; }
    T& getValue() { return *this; }

    DataType getDataType() const override { return TypeId; }

    UINT32 getSerializedSize() const override
    {
        return static_cast<UINT32>(detail::logShapeValueSize(getValue(), getValueVersion(TypeId)) +
                                   getSerializedSizeMsg());
    }

    // The value's text, then `: "<whole text>"`.
    std::string toString() const
    {
        return detail::logShapeValueText(getValue()) + ": \"" + getMsg() + "\"";
    }

protected:
    // The value in the form of the header's data type, then the text; the
    // trace level stays as it was.
    void readBody(BodyReader& in, const UmboDataHeader& header) override
    {
        const UINT32 version = versionToRead(static_cast<DataType>(header.getDataType()));
        T value;
        detail::readLogShapeValue(value, in, version);
        readTextBody(in);
        getValue() = value;
    }

    void writeBody(UINT8*& p) const override
    {
        detail::writeLogShapeValue(getValue(), p, getValueVersion(TypeId));
        writeMsg(p);
    }

    // The oldest form: the value in form 1, then a level byte and the text.
    void readBodyWithLevel(BodyReader& in, const UmboDataHeader& header)
    {
        T value;
        detail::readLogShapeValue(value, in, 1);
        readLevelAndTextBody(in, header);
        getValue() = value;
    }

private:
    // A header of another message type is a damaged or misrouted body.
    static UINT32 versionToRead(DataType type)
    {
        if (!hasValueVersion(type)) {
            throw exception::FormatException("a log shape cannot be read under data type " +
                                             hex(static_cast<UINT32>(type), 4, true));
        }
        return getValueVersion(type);
    }
};

// The shapes that also read the oldest form with a level byte, under their
// obsolete shape and list identifiers.
class LogPoint2D : public LogShapeV<Point2D, DataTypeLogPoint2D>
{
public:
    using LogShapeV::LogShapeV;
    LogPoint2D() = default;
    LogPoint2D(const LogPoint2D&) = default;
    LogPoint2D& operator=(const LogPoint2D&) = default;
    ~LogPoint2D() override = default;

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
};

class LogPolygon2D : public LogShapeV<Polygon2D, DataTypeLogPolygon2D>
{
public:
    using LogShapeV::LogShapeV;
    LogPolygon2D() = default;
    LogPolygon2D(const LogPolygon2D&) = default;
    LogPolygon2D& operator=(const LogPolygon2D&) = default;
    ~LogPolygon2D() override = default;

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
};

class LogPolygon3D : public LogShapeV<Polygon3D, DataTypeLogPolygon3D>
{
public:
    using LogShapeV::LogShapeV;
    LogPolygon3D() = default;
    LogPolygon3D(const LogPolygon3D&) = default;
    LogPolygon3D& operator=(const LogPolygon3D&) = default;
    ~LogPolygon3D() override = default;

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
};

using LogEllipse2D = LogShapeV<Ellipse2D, DataTypeLogEllipse2D>;
// Also reads the obsolete box 0x6800: the current layout with a form-1 value.
using LogBox2D = LogShapeV<Box2D, DataTypeLogBox2D>;
using LogPoint3D = LogShapeV<Point3D, DataTypeLogPoint3D>;

// The lists hand their own identifier to every element, so a list read under
// an obsolete identifier reads every element in the obsolete form.
using LogEllipse2DList = SerializableVector<LogEllipse2D, DataTypeLogEllipse2DList>;
using LogBox2DList = SerializableVector<LogBox2D, DataTypeLogBox2DList>;
using LogPoint2DList = SerializableVector<LogPoint2D, DataTypeLogPoint2DList>;
using LogPolygon2DList = SerializableVector<LogPolygon2D, DataTypeLogPolygon2DList>;
using LogPolygon3DList = SerializableVector<LogPolygon3D, DataTypeLogPolygon3DList>;
using LogPoint3DList = SerializableVector<LogPoint3D, DataTypeLogPoint3DList>;

} // namespace vard::research
