/*
 * Stores drawing properties inside the text of a log message and reads shapes from their current
 * and obsolete bodies. The properties follow the first ### as comma-separated name=value entries;
 * the setters all go through setProperty, and the getters parse the text anew and fall back to a
 * default. For bodies, the header's data type selects the value form and whether a level byte
 * precedes the text.
 */
#include "research/measurements/LogShape.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// Not LogMsg::DELIMITER: shapes may be built during static initialisation.
const std::string_view kShapeDelimiter = "###";

// Drops blanks inside the name as well as around it; tabs and other white space stay.
std::string withoutBlanks(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

} // namespace

UINT32 LogShape::getSerializedSize() const
{
    return getSerializedSizeMsg();
}

std::string LogShape::getInfo() const
{
    return Serializable::getInfo() + "GroupName: " + getGroup() + " ";
}

// The group is checked before the text is touched. An empty value would read back as "unnamed",
// since getGroup treats empty like missing.
LogShape& LogShape::setGroup(const std::string& group)
{
    if (group.empty()) {
        const std::string text = "Empty group string is not allowed.";
        VARD_TRACE(TLError) << text << std::endl;
        throw std::invalid_argument(text);
    }
    return setProperty(PropertyGroup, group);
}

LogShape& LogShape::setColor(const std::string& color)
{
    return setProperty(PropertyColor, color);
}

LogShape& LogShape::setAlpha(int alpha)
{
    return setProperty(PropertyAlpha, std::to_string(alpha));
}

LogShape& LogShape::setWidth(UINT8 width)
{
    return setProperty(PropertyWidth, std::to_string(static_cast<unsigned>(width)));
}

LogShape& LogShape::setFilled(bool filled)
{
    return setProperty(PropertyFilled, filled ? "true" : "false");
}

LogShape& LogShape::setzIndex(int zIndex)
{
    return setProperty(PropertyZIndex, std::to_string(zIndex));
}

// Rewrites matching entries in place and falls back to set() when none matches. With
// "label###A=1,B=2" and A set to 10, the entry spans 8 to 11 with its '=' at 9; the text becomes
// "label###A=10,B=2" and the scan goes on at 13, the B.
LogShape& LogShape::setProperty(Property p, const std::string& value)
{
    const std::string key = propertyToString(p);
    std::string text = getMsg();
    // The search for entries starts behind the first delimiter, so an '=' or a comma in the label
    // is not mistaken for a property.
    const std::size_t delimiter = text.find(kShapeDelimiter);
    bool replaced = false;
    if (delimiter != std::string::npos) {
        // Every entry named `key` gets the value, so whichever one a reader
        // finds first holds it.
        std::size_t begin = delimiter + kShapeDelimiter.size();
        // When begin equals the text size, both searches find nothing and the next step ends the
        // loop.
        while (begin <= text.size()) {
            std::size_t end = text.find(',', begin);
            if (end == std::string::npos) {
                end = text.size();
            }
            // This search can run past the current entry, so eq < end rejects an '=' that belongs
            // to a later one.
            const std::size_t eq = text.find('=', begin);
            if (eq != std::string::npos && eq < end && withoutBlanks(text.substr(begin, eq - begin)) == key) {
                text.replace(eq + 1, end - eq - 1, value);
                // The new value may differ in length, so the end is recomputed before moving to
                // the next entry.
                end = eq + 1 + value.size();
                replaced = true;
            }
            begin = end + 1;
        }
    }
    if (replaced) {
        setMsg(text);
    } else {
        set(key, value);
    }
    return *this;
}

std::string LogShape::getGroup() const
{
    const std::string v = getPropertyValue(PropertyGroup);
    return v.empty() ? std::string("unnamed") : v;
}

std::string LogShape::getColor() const
{
    const std::string v = getPropertyValue(PropertyColor);
    return v.empty() ? std::string("white") : v;
}

// An empty value counts as missing and gives 255.
int LogShape::getAlpha() const
{
    const std::string v = getPropertyValue(PropertyAlpha);
    return v.empty() ? 255 : strToInt(v);
}

UINT8 LogShape::getWidth() const
{
    const std::string v = getPropertyValue(PropertyWidth);
    return v.empty() ? UINT8(0) : static_cast<UINT8>(strToInt(v));
}

bool LogShape::isFilled() const
{
    // A missing property yields an empty string and so false.
    return toLower(getPropertyValue(PropertyFilled)) == "true";
}

int LogShape::getzIndex() const
{
    const std::string v = getPropertyValue(PropertyZIndex);
    return v.empty() ? 0 : strToInt(v);
}

// Must list the same types as getValueVersion. LogShapeV asks here first, so a foreign type in a
// received header becomes a FormatException and not the std::invalid_argument of a programming
// error.
bool LogShape::hasValueVersion(DataType type)
{
    switch (type) {
    case DataTypeLogBox2DObsolete1:
    case DataTypeLogPoint2DObsolete1:
    case DataTypeLogPolygon2DObsolete1:
    case DataTypeLogBox2DListObsolete1:
    case DataTypeLogPoint2DListObsolete1:
    case DataTypeLogPolygon2DListObsolete1:
    case DataTypeLogPolygon3DObsolete1:
    case DataTypeLogPolygon3D:
    case DataTypeLogPoint3D:
    case DataTypeLogPolygon3DListObsolete1:
    case DataTypeLogPolygon3DList:
    case DataTypeLogPoint3DList:
    case DataTypeLogEllipse2D:
    case DataTypeLogBox2D:
    case DataTypeLogPoint2D:
    case DataTypeLogPolygon2D:
    case DataTypeLogEllipse2DList:
    case DataTypeLogBox2DList:
    case DataTypeLogPoint2DList:
    case DataTypeLogPolygon2DList:
        return true;
    default:
        return false;
    }
}

// Serves both directions: reading passes the type from the header, writing the shape's own type.
// An obsolete box is therefore read in form 1 and written again in form 2.
UINT32 LogShape::getValueVersion(DataType type)
{
    switch (type) {
    case DataTypeLogBox2DObsolete1:
    case DataTypeLogPoint2DObsolete1:
    case DataTypeLogPolygon2DObsolete1:
    case DataTypeLogBox2DListObsolete1:
    case DataTypeLogPoint2DListObsolete1:
    case DataTypeLogPolygon2DListObsolete1:
    case DataTypeLogPolygon3DObsolete1:
    case DataTypeLogPolygon3D:
    case DataTypeLogPoint3D:
    case DataTypeLogPolygon3DListObsolete1:
    case DataTypeLogPolygon3DList:
    case DataTypeLogPoint3DList:
        return 1;
    case DataTypeLogEllipse2D:
    case DataTypeLogBox2D:
    case DataTypeLogPoint2D:
    case DataTypeLogPolygon2D:
    case DataTypeLogEllipse2DList:
    case DataTypeLogBox2DList:
    case DataTypeLogPoint2DList:
    case DataTypeLogPolygon2DList:
        return 2;
    default:
        break;
    }
    exception::traceErrorAndThrow<std::invalid_argument>(
        __FILE__, __LINE__, "No log shape value form for data type " + hex(static_cast<UINT32>(type), 4, true));
}

void LogShape::readBody(BodyReader& in, const UmboDataHeader& /*header*/)
{
    readTextBody(in);
}

void LogShape::writeBody(UINT8*& p) const
{
    writeMsg(p);
}

// Takes everything left in the body, so the geometric value has to be read before this call.
void LogShape::readTextBody(BodyReader& in)
{
    const std::size_t n = in.remaining();
    const UINT8* text = in.take(n);
    readMsg(text, static_cast<UINT32>(n));
}

void LogShape::readLevelAndTextBody(BodyReader& in, const UmboDataHeader& header)
{
    // The qualified call bypasses virtual dispatch; an unqualified one would come back to the
    // shape's own readBody.
    LogMsg::readBody(in, header);
}

// Both obsolete identifiers are tested because an element of a list is read under the identifier
// of the list.
void LogPoint2D::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const auto type = static_cast<DataType>(header.getDataType());
    if (type == DataTypeLogPoint2DObsolete1 || type == DataTypeLogPoint2DListObsolete1) {
        readBodyWithLevel(in, header);
    } else {
        LogShapeV::readBody(in, header);
    }
}

void LogPolygon2D::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const auto type = static_cast<DataType>(header.getDataType());
    if (type == DataTypeLogPolygon2DObsolete1 || type == DataTypeLogPolygon2DListObsolete1) {
        readBodyWithLevel(in, header);
    } else {
        LogShapeV::readBody(in, header);
    }
}

// Obsolete and current 3D polygons both use value form 1, so the level byte alone separates the
// two paths.
void LogPolygon3D::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const auto type = static_cast<DataType>(header.getDataType());
    if (type == DataTypeLogPolygon3DObsolete1 || type == DataTypeLogPolygon3DListObsolete1) {
        readBodyWithLevel(in, header);
    } else {
        LogShapeV::readBody(in, header);
    }
}

} // namespace vard::research
