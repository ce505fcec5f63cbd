/*
 * Decodes and encodes the scanner's messages. Each message's read first pulls the announced body
 * off the stream through one shared helper, then decodes it from memory with a BodyReader. An
 * exception while decoding is caught there, traced and turned into failbit, so callers learn of a
 * bad body from the stream state. Object lists and noise maps decode into locals and swap them in
 * at the end, while the fixed-size messages check the full length before they assign a member. An
 * object list hands one reader down to its objects and their contour points, so the read position
 * carries from one to the next.
 */
#include "research/zel/ZEL3Messages.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"

#include <cassert>
#include <istream>
#include <ostream>

namespace vard::research::zel {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

// Reads the body the header announces into `body`; false (stream failed, with
// an Error line) when it is longer than `maxSize` or the stream ends early.
bool readZel3Body(std::istream& is, const UmboDataHeader& header, UINT32 maxSize, std::vector<UINT8>& body,
                  const char* what)
{
    // At end of file a stream may carry eofbit alone, which `!is` does not report; adding failbit
    // makes this case look like the other failures to the caller.
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return false;
    }
    const UINT32 n = header.getSizeOfThisMsg();
    // The size comes from the message header, so it is compared with the limit before the buffer
    // grows to it. A refused body stays unread in the stream.
    if (n > maxSize) {
        VARD_TRACE(TLError) << what << ": refusing a body of " << n << " bytes, more than the " << maxSize
                            << " bytes it can hold" << std::endl;
        is.setstate(std::ios::failbit);
        return false;
    }
    if (!readGrowing(is, body, n)) {
        VARD_TRACE(TLError) << what << ": the stream ended after " << body.size() << " of " << n << " body bytes"
                            << std::endl;
        return false;
    }
    body.resize(n);
    return true;
}

// Only writes the trace line; the catch block that calls it must still set failbit itself.
void traceUndecodable(const char* what, const std::exception& e)
{
    VARD_TRACE(TLError) << what << ": cannot decode the body: " << e.what() << std::endl;
}

} // namespace

// --- objects -------------------------------------------------------------------

void ZEL3ContourPoint::read(BodyReader& in)
{
    // No length check here: ZEL3Object::read has already required 4 bytes for each point it is
    // about to read.
    x = in.readLE<INT16>();
    y = in.readLE<INT16>();
}

void ZEL3ContourPoint::write(std::ostream& os) const
{
    writeLE(os, x);
    writeLE(os, y);
}

bool ZEL3Object::read(BodyReader& in)
{
    // The 29 two-byte fields up to and including the contour count make up the 58 bytes, so a
    // short body is refused before a field changes.
    in.require(kFixedSize);
    objectId = in.readLE<UINT16>();
    objectAge = in.readLE<UINT16>();
    predictionAge = in.readLE<UINT16>();
    relativeTimestamp = in.readLE<UINT16>();
    centerPointX = in.readLE<INT16>();
    centerPointY = in.readLE<INT16>();
    centerPointSigmaX = in.readLE<UINT16>();
    centerPointSigmaY = in.readLE<UINT16>();
    closestPointX = in.readLE<INT16>();
    closestPointY = in.readLE<INT16>();
    boundingBoxCenterX = in.readLE<INT16>();
    boundingBoxCenterY = in.readLE<INT16>();
    // The y extent comes before x here, unlike the object box sizes further down. Swapping these
    // two lines to match would exchange width and length without an error.
    boundingBoxSizeY = in.readLE<UINT16>();
    boundingBoxSizeX = in.readLE<UINT16>();
    reserved0 = in.readLE<INT16>();
    reserved1 = in.readLE<INT16>();
    objectBoxSizeX = in.readLE<UINT16>();
    objectBoxSizeY = in.readLE<UINT16>();
    objectBoxOrientation = in.readLE<INT16>();
    absVelocityX = in.readLE<INT16>();
    absVelocityY = in.readLE<INT16>();
    absVelocitySigmaX = in.readLE<UINT16>();
    absVelocitySigmaY = in.readLE<UINT16>();
    relVelocityX = in.readLE<INT16>();
    relVelocityY = in.readLE<INT16>();
    classification = in.readLE<UINT16>();
    classificationAge = in.readLE<UINT16>();
    classificationQuality = in.readLE<UINT16>();
    numContourPoints = in.readLE<UINT16>();
    // The marker must be replaced before the limit check, because 0xFFFF is 65535 and would be
    // refused as more than 128 points. With it, the count becomes 1 and 4 more bytes are read.
    pointObject = numContourPoints == kPointObjectMarker;
    if (pointObject) {
        numContourPoints = 1;
    }
    // Drops the points of an earlier read, so that a refused count leaves none behind.
    contourPoints.clear();
    if (numContourPoints > kMaxContourPoints) {
        VARD_TRACE(TLWarning) << "Too many contour points, Skip this Object" << std::endl;
        return false;
    }
    // Checked before the resize, so the vector is sized only for points the body holds: a count of
    // 128 needs 512 more bytes.
    in.requireCount(numContourPoints, ZEL3ContourPoint::kSerializedSize, "contour points");
    contourPoints.resize(numContourPoints);
    for (ZEL3ContourPoint& point : contourPoints) {
        point.read(in);
    }
    return true;
}

void ZEL3Object::write(std::ostream& os) const
{
    // A braced list in a range-for needs a single element type, so the fields are grouped into
    // signed and unsigned runs. The runs still follow wire order, and a field moved between them
    // for tidiness would shift the layout.
    for (UINT16 v : {objectId, objectAge, predictionAge, relativeTimestamp}) {
        writeLE(os, v);
    }
    for (INT16 v : {centerPointX, centerPointY}) {
        writeLE(os, v);
    }
    writeLE(os, centerPointSigmaX);
    writeLE(os, centerPointSigmaY);
    for (INT16 v : {closestPointX, closestPointY, boundingBoxCenterX, boundingBoxCenterY}) {
        writeLE(os, v);
    }
    // Wire order: the y extent first, so a written object reads back the same.
    writeLE(os, boundingBoxSizeY);
    writeLE(os, boundingBoxSizeX);
    writeLE(os, reserved0);
    writeLE(os, reserved1);
    writeLE(os, objectBoxSizeX);
    writeLE(os, objectBoxSizeY);
    for (INT16 v : {objectBoxOrientation, absVelocityX, absVelocityY}) {
        writeLE(os, v);
    }
    writeLE(os, absVelocitySigmaX);
    writeLE(os, absVelocitySigmaY);
    writeLE(os, relVelocityX);
    writeLE(os, relVelocityY);
    for (UINT16 v : {classification, classificationAge, classificationQuality}) {
        writeLE(os, v);
    }
    // The count comes from the vector, not from numContourPoints, so it agrees with the points
    // written below. A point object must hold exactly one point, since ZEL3Object::read takes one
    // after the marker, and other objects at most 128 to be accepted again.
    writeLE(os, pointObject ? kPointObjectMarker : static_cast<UINT16>(contourPoints.size()));
    for (const ZEL3ContourPoint& point : contourPoints) {
        if (!os.good()) {
            break;
        }
        point.write(os);
    }
}

UINT32 ZEL3Object::getSerializedSize() const
{
    // Counts the points held, as write does: an object with one point takes 58 + 4 = 62 bytes.
    return static_cast<UINT32>(kFixedSize + ZEL3ContourPoint::kSerializedSize * contourPoints.size());
}

float ZEL3Object::getObjectBoxOrientation() const
{
    // The raw value is in hundredths of a degree: 9000 is 90 degrees and gives about 1.571.
    return static_cast<float>(objectBoxOrientation) * PI / 180.0f / 100.0f;
}

std::istream& ZEL3ObjectList::read(std::istream& is, const UmboDataHeader& header)
{
    // The limit passed on is 10 + 128 * (58 + 128 * 4) = 72970 bytes. Objects and count are
    // cleared on failure too, but m_timestamp keeps its former value until a whole list has been
    // decoded.
    std::vector<UINT8> body;
    const bool haveBody = readZel3Body(is, header, kMaxBodySize, body, "ZEL3ObjectList");
    m_objects.clear();
    m_numObjects = 0;
    if (!haveBody) {
        return is;
    }
    try {
        BodyReader in(body);
        const NTPTime timestamp(in.readLE<UINT64>());
        const UINT16 count = in.readLE<UINT16>();
        if (count > kMaxObjects) {
            VARD_TRACE(TLWarning) << "Too many objects, skip this object list" << std::endl;
            is.setstate(std::ios::failbit);
            return is;
        }
        // Sizing the vector waits for this check. It is a lower bound, as it counts 58 bytes per
        // object and no contour points; each object checks its own points when it is read.
        in.requireCount(count, ZEL3Object::kFixedSize, "objects");
        std::vector<ZEL3Object> objects(count);
        for (ZEL3Object& object : objects) {
            // One refused object fails the whole list. The objects decoded before it are in the
            // local vector and are dropped with it.
            if (!object.read(in)) {
                is.setstate(std::ios::failbit);
                return is;
            }
        }
        // Reached only when the last object has decoded, so timestamp, count and objects change
        // together. Bytes left over in the body are ignored; they are already off the stream and
        // cannot disturb the next message.
        m_timestamp = timestamp;
        m_numObjects = count;
        m_objects.swap(objects);
    } catch (const std::exception& e) {
        traceUndecodable("ZEL3ObjectList", e);
        is.setstate(std::ios::failbit);
    }
    return is;
}

std::ostream& ZEL3ObjectList::write(std::ostream& os) const
{
    writeLE(os, m_timestamp.toUINT64());
    // Takes the count from the vector so that it matches the objects that follow.
    writeLE(os, static_cast<UINT16>(m_objects.size()));
    for (const ZEL3Object& object : m_objects) {
        if (!os.good()) {
            break;
        }
        object.write(os);
    }
    return os;
}

UINT32 ZEL3ObjectList::getSerializedSize() const
{
    // Objects differ in length, so their sizes are summed. Two objects with 1 and 3 points give 10
    // + 62 + 70 = 142 bytes.
    UINT32 size = kHeaderSize;
    for (const ZEL3Object& object : m_objects) {
        size += object.getSerializedSize();
    }
    return size;
}

void ZEL3ObjectList::setObjects(const std::vector<ZEL3Object>& objects)
{
    // Keeps the stored count in step with the vector. Callers must stay within kMaxObjects if
    // ZEL3ObjectList::read is to accept the written list.
    m_objects = objects;
    m_numObjects = static_cast<UINT16>(objects.size());
}

// --- notification --------------------------------------------------------------

std::istream& ZEL3Notification::read(std::istream& is, const UmboDataHeader& header)
{
    std::vector<UINT8> body;
    if (!readZel3Body(is, header, UmboDataHeader::MaxBodySize, body, "ZEL3Notification")) {
        return is;
    }
    try {
        BodyReader in(body);
        // Eight 16-bit words are needed. Requiring them at once keeps a short body from replacing
        // some registers and leaving the others old.
        in.require(kSerializedSize);
        for (UINT16& code : m_codes) {
            code = in.readLE<UINT16>();
        }
        for (UINT16& word : m_reserved) {
            word = in.readLE<UINT16>();
        }
    } catch (const std::exception& e) {
        traceUndecodable("ZEL3Notification", e);
        is.setstate(std::ios::failbit);
    }
    return is;
}

std::ostream& ZEL3Notification::write(std::ostream& os) const
{
    for (UINT16 code : m_codes) {
        writeLE(os, code);
    }
    // The reserved words go out as they were read, which keeps the body at 16 bytes.
    for (UINT16 word : m_reserved) {
        writeLE(os, word);
    }
    return os;
}

UINT16 ZEL3Notification::getCode(LogType kind) const
{
    // The kind is used directly as the array index, and NumLogTypes is one past the last. The
    // assert is gone in builds with NDEBUG, so callers must keep to the range themselves.
    assert(kind >= FPGAError && kind < NumLogTypes && "ZEL3Notification::getCode: no such kind");
    return m_codes[kind];
}

void ZEL3Notification::setCode(LogType kind, UINT16 code)
{
    assert(kind >= FPGAError && kind < NumLogTypes && "ZEL3Notification::setCode: no such kind");
    m_codes[kind] = code;
}

TraceLevel ZEL3Notification::getLogMsgLevel(LogType kind)
{
    assert(kind >= FPGAError && kind < NumLogTypes && "ZEL3Notification::getLogMsgLevel: no such kind");
    return kind == FPGAError || kind == DSPError ? TLError : TLWarning;
}

// Takes a plain int, so a kind outside the enum gets a text instead of an assert. Rows are tested
// independently and their texts joined in table order. Bits without a row show up only in the code
// at the end.
std::string ZEL3Notification::getMessageString(int kind, UINT16 code)
{
    struct BitText {
        UINT16 mask;
        // All bits of the mask set, rather than any of them.
        bool all;
        const char* text;
    };
    static const BitText kFpgaErrorTexts[] = {
        {0x2000, false, "See manual. "},
        {0x1000 | 0x0800 | 0x0400 | 0x0002 | 0x0001 | 0x0010, false, "See manual. "},
        {0x0200, false, "APD Over temperature, provide cooling. "},
        {0x0100, false, "APD Under Temperature, provide heating. "},
        {0x0300, true, "Temperature sensor defective. "},
        {0x0004, false, "Scan buffer transmitted incompletely, decrease scan resolution/frequency/range; See manual. "},
        {0x0008, false, "Scan buffer overflow, decrease scan resolution/frequency/range; See manual. "},
    };
    static const BitText kDspErrorTexts[] = {
        {0x008F, false, "See manual. "},
        {0x0010, false, "Incorrect configuration data, load correct configuration values. "},
        {0x0020, false, "Configuration contains incorrect parameters, load correct configuration values. "},
        {0x0040, false, "Data processing timeout, decrease scan resolution or scan frequency. "},
        {0x0400, false, "Severe deviation from expected scan frequency. "},
        {0x0800, false, "Motor is blocked. "},
    };
    static const BitText kFpgaWarningTexts[] = {
        {0x0020 | 0x0004 | 0x0002, false, "See manual. "},
        {0x0010, false, "Warning temperature\tvery high. "},
        {0x0008, false, "Warning temperature very low. "},
        {0x0018, true, "Temperature sensor defective. "},
        {0x0001, false, "Internal communication error. "},
        {0x0080, false, "Synchronization error, check synchronization- and scan frequency. "},
    };
    static const BitText kDspWarningTexts[] = {
        {0x0001, false, "CAN interface blocked. "},
        {0x0002, false, "Ethernet interface blocked. "},
        {0x0004, false, "Invalid CAN message received. "},
        {0x0008, false, "See manual. "},
        {0x0010, false, "Error receiving Ethernet data, check Ethernet connection/data. "},
        {0x0020, false, "Invalid or forbidden command received, check command. "},
        {0x0040, false, "Memory access failure, see manual. "},
        {0x0080, false, "Too many segments. "},
        {0x0100, false,
         "Invalid vehicle motion data. To avoid this warning please uncheck 'Vehicle Motion Data expected' in "
         "device configuration."},
        {0x0200, false,
         "No processing and objects due to mounting position. To avoid this warning please disable object data "
         "output in device configuration."},
        {0x0400, false,
         "No processing and objects due to scanfrequency. To avoid this warning please disable object data output "
         "in device configuration."},
        {0x0800, false, "No NTP time synchronization."},
        {0x1000, false, "NTP time synchronization without PPS-signal. "},
        {0x2000, false, "No time synchronization command received between two PPS-signals. "},
        {0x4000, false, "No NTP time synchronization within last 3 seconds. "},
        {0x8000, false, "Slight deviation from expected scan frequency. "},
    };

    const char* prefix = nullptr;
    const BitText* begin = nullptr;
    const BitText* end = nullptr;
    switch (kind) {
    case FPGAError:
        prefix = "FPGA error:";
        begin = std::begin(kFpgaErrorTexts);
        end = std::end(kFpgaErrorTexts);
        break;
    case DSPError:
        prefix = "DSP error: ";
        begin = std::begin(kDspErrorTexts);
        end = std::end(kDspErrorTexts);
        break;
    case FPGAWarning:
        prefix = "FPGA warning: ";
        begin = std::begin(kFpgaWarningTexts);
        end = std::end(kFpgaWarningTexts);
        break;
    case DSPWarning:
        prefix = "DSP warning: ";
        begin = std::begin(kDspWarningTexts);
        end = std::end(kDspWarningTexts);
        break;
    default:
        // Returning here keeps the null table pointers from reaching the loop. NumLogTypes ends up
        // here too.
        return "Error: Unknown message type 0x" + hex(static_cast<UINT32>(kind), 8);
    }
    std::string text = prefix;
    for (const BitText* row = begin; row != end; ++row) {
        const UINT16 set = static_cast<UINT16>(code & row->mask);
        // For 0x0100 against the mask 0x0300, `set` is 0x0100: not the full mask, so a row with
        // `all` stays out, while a row without it would match.
        if (row->all ? set == row->mask : set != 0) {
            text += row->text;
        }
    }
    return text + " (code=" + hex(code, 4, true) + ")";
}

// --- vehicle state ---------------------------------------------------------------

std::istream& ZEL3VehicleState::read(std::istream& is, const UmboDataHeader& header)
{
    std::vector<UINT8> body;
    if (!readZel3Body(is, header, UmboDataHeader::MaxBodySize, body, "ZEL3VehicleState")) {
        return is;
    }
    try {
        BodyReader in(body);
        // The fields add up to 46 bytes. They are assigned straight to the members, so this check
        // must come first to leave the old state whole when the body is short.
        in.require(kSerializedSize);
        timestamp = NTPTime(in.readLE<UINT64>());
        reserved0 = in.readLE<UINT16>();
        statusFlags = in.readLE<UINT16>();
        velocity = in.readLE<INT16>();
        steeringWheelAngle = in.readLE<INT16>();
        steeringAngle = in.readLE<INT16>();
        crossAcceleration = in.readLE<INT16>();
        xPosition = in.readLE<INT32>();
        yPosition = in.readLE<INT32>();
        courseAngle = in.readLE<INT16>();
        timeDifference = in.readLE<UINT16>();
        reserved1 = in.readLE<INT16>();
        reserved2 = in.readLE<INT16>();
        courseAngleDifference = in.readLE<INT16>();
        for (UINT16& word : reserved3) {
            word = in.readLE<UINT16>();
        }
    } catch (const std::exception& e) {
        traceUndecodable("ZEL3VehicleState", e);
        is.setstate(std::ios::failbit);
    }
    return is;
}

std::ostream& ZEL3VehicleState::write(std::ostream& os) const
{
    // Nothing is put on the stream. getSerializedSize still returns 46, so a size is no sign that
    // this message can be written.
    VARD_TRACE(TLError) << "ZEL3VehicleState is only ever read; writing it is not supported" << std::endl;
    os.setstate(std::ios::failbit);
    return os;
}

// --- noise map -----------------------------------------------------------------

void ZEL3NoiseMapItem::read(BodyReader& in)
{
    // Three 16-bit values and two single bytes, 8 in all; ZEL3NoiseMap::read checks the length for
    // the whole run of items.
    horizontalAngle = in.readLE<INT16>();
    noiseFactorA = in.readLE<UINT16>();
    noiseFactorB = in.readLE<UINT16>();
    noiseFloorLayerA = in.readLE<UINT8>();
    noiseFloorLayerB = in.readLE<UINT8>();
}

std::istream& ZEL3NoiseMap::read(std::istream& is, const UmboDataHeader& header)
{
    // Room for the largest count 16 bits can carry: 10 + 8 * 65535 = 524290 bytes.
    constexpr UINT32 maxBody = kHeaderSize + ZEL3NoiseMapItem::kSerializedSize * 0xFFFFu;
    std::vector<UINT8> body;
    const bool haveBody = readZel3Body(is, header, maxBody, body, "ZEL3NoiseMap");
    // Items and count are emptied even when no body arrives, while scan number and thresholds keep
    // their former values until the decode succeeds.
    items.clear();
    numItems = 0;
    if (!haveBody) {
        return is;
    }
    try {
        BodyReader in(body);
        in.require(kHeaderSize);
        const UINT16 number = in.readLE<UINT16>();
        const UINT16 thresholdD = in.readLE<UINT16>();
        const UINT16 thresholdN = in.readLE<UINT16>();
        const UINT16 reservedWord = in.readLE<UINT16>();
        const UINT16 count = in.readLE<UINT16>();
        // Must precede the vector below, so that a large count in a short body throws before
        // memory is taken for it.
        in.requireCount(count, ZEL3NoiseMapItem::kSerializedSize, "noise map items");
        std::vector<ZEL3NoiseMapItem> readItems(count);
        for (ZEL3NoiseMapItem& item : readItems) {
            item.read(in);
        }
        // No read follows from here on, so the header fields and the items are replaced as one
        // set.
        scanNumber = number;
        thresholdDefault = thresholdD;
        thresholdNearRange = thresholdN;
        reserved = reservedWord;
        numItems = count;
        items.swap(readItems);
    } catch (const std::exception& e) {
        traceUndecodable("ZEL3NoiseMap", e);
        is.setstate(std::ios::failbit);
    }
    return is;
}

std::ostream& ZEL3NoiseMap::write(std::ostream& os) const
{
    VARD_TRACE(TLError) << "ZEL3NoiseMap is only ever read; writing it is not supported" << std::endl;
    // Failbit is the caller's only sign in the stream that nothing was written.
    os.setstate(std::ios::failbit);
    return os;
}

} // namespace vard::research::zel
