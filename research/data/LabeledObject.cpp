/*
 * Converts labels, which are boxes with a class and a tracking id, between memory, a binary list
 * and a text label file. In the binary form readBody and writeBody handle the frame fields and
 * call a label's read and write for each entry, so both sides must keep the same field order. In
 * the text form loadLabfile collects one frame at a time, repairs its labels and stores it under
 * its time, and writeToLabTxt writes a single label entry. Binary writing refuses a negative or
 * NaN size, while the text loader repairs it.
 */
#include "research/data/LabeledObject.hpp"

#include "research/runtime/BoundedTextReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Trace.hpp"

#include <cmath>
#include <istream>
#include <locale>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// The list stores its label count in 16 bits, so whyNotWritable refuses more than this.
constexpr std::size_t kMaxLabels = 65535;
// A device word of all bits set is the "not available" marker.
constexpr UINT32 kUnsetDeviceWord = 0xFFFFFFFF;

// The caller passes its own __LINE__, so the error names the place of the check and not this
// helper.
void requireVersion0(UINT32 version, int line)
{
    if (version != 0) {
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, line, "Labeled object version " + std::to_string(version) + " is not supported.");
    }
}

// The search stops at the row with the null name, so the table must keep that row last. A number
// without a row gives null, which the callers turn into their own fallback.
const LabeledObject::Classification* findClassification(int labelClass)
{
    for (const LabeledObject::Classification* row = LabeledObject::g_classifications; row->name != nullptr;
         ++row) {
        if (row->labelClass == labelClass) {
            return row;
        }
    }
    return nullptr;
}

void traceUnknownClass(int labelClass)
{
    VARD_TRACE(TLError) << "Unknown object class " << labelClass << " in label file: " << labelClass << std::endl;
}

// Label files are text from anywhere: a size no label may have is repaired
// before it reaches the box or the wire form.
void repairSize(float& value, const char* keyword, std::size_t labelIndex, UINT32 frameTime)
{
    float repaired = value;
    if (isNaN(value)) {
        repaired = 0.0f;
    } else if (value < 0.0f) {
        repaired = -value;
    } else {
        // Zero, positive and infinite sizes stay as they are.
        return;
    }
    // Traced before the assignment below, so that the message shows the old value beside the new
    // one.
    VARD_TRACE(TLWarning) << "Label file: label " << labelIndex << " of the frame at " << frameTime << " ms has the "
                          << keyword << " " << value << "; using " << repaired << "." << std::endl;
    value = repaired;
}

void repairLabel(LabeledObject& label, std::size_t labelIndex, UINT32 frameTime)
{
    repairSize(label.height, "HEIGHT", labelIndex, frameTime);
    repairSize(label.width, "WIDTH", labelIndex, frameTime);
    // A huge angle in degrees overflows to infinity on the way to radians.
    if (!std::isfinite(label.rotation)) {
        VARD_TRACE(TLWarning) << "Label file: label " << labelIndex << " of the frame at " << frameTime
                              << " ms has no valid ROTATION; using 0." << std::endl;
        label.rotation = 0.0f;
    }
}

// Reads the numbers of a label file as a stream's formatted input does: the
// number at the front of the next word, in the C locale; the rest of the word
// ("m" of "1.5m", ".0" of a class written "3.0") is the next word. One parse
// stream serves every number of a file.
class LabelNumberReader
{
public:
    explicit LabelNumberReader(BoundedTextReader& in) : m_in(in) { m_parse.imbue(std::locale::classic()); }

    // False when there is no next word, or it does not begin with a number
    // of the type (or one beyond its range).
    template <class T>
    bool read(T& value)
    {
        std::string_view word;
        if (!m_in.readWord(word)) {
            return false;
        }
        // A number that reached the end of its word left eofbit set; without clear() the next
        // extraction would fail at once.
        m_parse.clear();
        m_parse.str(std::string(word));
        T v{};
        m_parse >> v;
        if (m_parse.fail()) {
            return false;
        }
        // After the end of the word tellg() would fail and return -1, so the whole word counts as
        // used. For "1.5m" the position is 3, and the one character left over goes back to the
        // reader.
        const std::size_t used = m_parse.eof() ? word.size() : static_cast<std::size_t>(m_parse.tellg());
        m_in.giveBack(word.size() - used);
        value = v;
        return true;
    }

private:
    BoundedTextReader& m_in;
    std::istringstream m_parse;
};

} // namespace

// Several label classes share an object class, so the mapping cannot be reversed: 5 becomes
// Pedestrian, and fromObjectClass returns 1 for that. Class 6 has no row; classificationToString
// and toObjectClass treat it as a truck before they search here.
const LabeledObject::Classification LabeledObject::g_classifications[] = {
    {"Unclassified", 0, Object::Unclassified},
    {"Car", 3, Object::Car},
    {"Truck", 4, Object::Truck},
    {"Pedestrian", 1, Object::Pedestrian},
    {"PedestrianOther", 5, Object::Pedestrian},
    {"Bike", 2, Object::Bike},
    {"Big Road Sign", 10, Object::UnknownBig},
    {"Small Road Sign", 11, Object::UnknownSmall},
    {"Big Roadside Structure", 12, Object::UnknownBig},
    {"Small Roadside Structure", 13, Object::UnknownSmall},
    {"Vegetation", 14, Object::UnknownBig},
    {"Ground", 20, Object::Unclassified},
    {nullptr, 0, Object::Unclassified},
};

// The height is the box's extent along its own x axis and the width the one along y. setBox,
// toObject and findObjectAt rely on the same order.
Box2D LabeledObject::getBox() const
{
    return Box2D(Point2D(x, y), Point2D(height, width), rotation);
}

void LabeledObject::setBox(const Box2D& box)
{
    const Point2D& size = box.getSize();
    // Checked before the first assignment, so a refused box leaves the label unchanged. A NaN size
    // passes both comparisons here and is stopped by hasValidSize when the label is written.
    if (size.getX() < 0.0f || size.getY() < 0.0f) {
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__, "LabeledObject::setBox called with the negative size " + size.toString() + ".");
    }
    x = box.getCenter().getX();
    y = box.getCenter().getY();
    height = size.getX();
    width = size.getY();
    rotation = box.getRotation();
}

std::string LabeledObject::classificationToString(int labelClass)
{
    if (labelClass == 6) {
        return "Truck";
    }
    if (const Classification* row = findClassification(labelClass)) {
        return row->name;
    }
    traceUnknownClass(labelClass);
    return "Unknown";
}

Object::ObjectClassification LabeledObject::toObjectClass(int labelClass)
{
    // Class 6 does not survive a round trip: it becomes Object::Truck, for which fromObjectClass
    // returns 4.
    if (labelClass == 6) {
        return Object::Truck;
    }
    if (const Classification* row = findClassification(labelClass)) {
        return row->objectClass;
    }
    traceUnknownClass(labelClass);
    return Object::Unclassified;
}

int LabeledObject::fromObjectClass(Object::ObjectClassification c)
{
    switch (c) {
    case Object::Pedestrian:
        return 1;
    case Object::Bike:
        return 2;
    case Object::Car:
        return 3;
    case Object::Truck:
        return 4;
    // The unknown sizes end up here as well, so a road sign of class 10 that passes through an
    // Object comes back as 0.
    default:
        return 0;
    }
}

Object LabeledObject::toObject() const
{
    Object o;
    o.setObjectId(tracking_id);
    o.setCenterPoint(Point2D(x, y));
    o.setCourseAngle(rotation);
    o.setClassification(toObjectClass(classification));
    o.setClassificationQuality(1.0f);
    o.setObjectBox(Point2D(height, width));
    // An unrotated box is its own axis-parallel box.
    o.setBoundingBox(Point2D(height, width));
    return o;
}

bool LabeledObject::hasValidSize() const
{
    // NaN fails both comparisons.
    return height >= 0.0f && width >= 0.0f;
}

std::istream& LabeledObject::read(std::istream& is, UINT32 version)
{
    requireVersion0(version, __LINE__);
    UINT8 bytes[kSerializedSize];
    // The whole label is fetched before any of it is decoded, so a short stream leaves this label
    // as it was.
    if (!is.read(reinterpret_cast<char*>(bytes), kSerializedSize)) {
        is.setstate(std::ios::failbit);
        return is;
    }
    BodyReader in(bytes, kSerializedSize);
    read(in, version);
    return is;
}

void LabeledObject::read(BodyReader& in, UINT32 version)
{
    requireVersion0(version, __LINE__);
    Box2D box;
    // The box has its own version number, 1, separate from the label's version 0; write passes the
    // same one.
    box.read(in, 1);
    // Filled apart and assigned last: if a read or setBox throws, the old label is still whole.
    LabeledObject label;
    label.setBox(box);
    label.weight = in.read<UINT8>();
    label.classification = in.read<UINT8>();
    label.tracking_id = in.read<UINT16>();
    // The alias is not on the wire; a label read over an old one must not
    // keep the old alias.
    label.alias = 0;
    *this = label;
}

std::ostream& LabeledObject::write(std::ostream& os, UINT32 version) const
{
    UINT8 bytes[kSerializedSize];
    UINT8* p = bytes;
    // Serialized into the local buffer first, so that when this throws, nothing has reached the
    // stream.
    write(p, version);
    os.write(reinterpret_cast<const char*>(bytes), kSerializedSize);
    return os;
}

void LabeledObject::write(UINT8*& p, UINT32 version) const
{
    requireVersion0(version, __LINE__);
    // Tested before the first byte is stored, so p has not moved when this throws.
    if (!hasValidSize()) {
        std::ostringstream text;
        text << "LabeledObject with height " << height << " and width " << width << " cannot be written.";
        exception::traceErrorAndThrow<std::invalid_argument>(__FILE__, __LINE__, text.str());
    }
    getBox().write(p, 1);
    memwrite<UINT8>(p, weight);
    memwrite<UINT8>(p, classification);
    memwrite<UINT16>(p, tracking_id);
}

void LabeledObject::writeToLabTxt(std::ostream& os) const
{
    // A stream of its own, so the entry has the default number format
    // whatever the caller's stream is set to.
    std::ostringstream out;
    const auto line = [&out](const char* keyword, const auto& value) {
        out << "      " << keyword << "\n        " << value << "\n";
    };
    out << "    OBJECT\n";
    line("X", x);
    line("Y", y);
    line("WIDTH", width);
    line("HEIGHT", height);
    // Angles are radians in memory and degrees in the file; loadLabfile converts them back.
    line("ROTATION", radToDeg(rotation));
    // Streamed as a UINT8, this would come out as a character; the cast makes it a number. The
    // same holds for CLASS.
    line("WEIGHT", static_cast<unsigned>(weight));
    line("CLASS", static_cast<unsigned>(classification));
    line("TRACKING_ID", tracking_id);
    line("ALIAS", alias);
    // A constant that belongs to no field; loadLabfile reads the value and drops it.
    line("VIDEO_RESHAPE_ORIENTATION", 2000);
    os << out.str() << std::flush;
}

// The alias counts here although the binary form does not carry it, so a label with a nonzero
// alias differs from its copy read back from binary.
bool operator==(const LabeledObject& a, const LabeledObject& b)
{
    return fuzzyCompare(a.x, b.x) && fuzzyCompare(a.y, b.y) && fuzzyCompare(a.height, b.height) &&
           fuzzyCompare(a.width, b.width) && fuzzyCompare(a.rotation, b.rotation) && a.weight == b.weight &&
           a.classification == b.classification && a.tracking_id == b.tracking_id && a.alias == b.alias;
}

UINT32 LabeledObjectList::getSerializedSize() const
{
    // The fixed 26 bytes are the device word (4), the host time (8), the count (2), the scan
    // number (4) and the scan mid time (8). It must change together with writeBody.
    return static_cast<UINT32>(26 + LabeledObject::kSerializedSize * labels.size());
}

void LabeledObjectList::clear()
{
    timestamp = 0;
    labels.clear();
    scanNumber = 0;
    scanMidTimestamp = ptime();
}

const LabeledObject* LabeledObjectList::findObjectById(int id) const
{
    // The first match wins if ids repeat, and an id outside 0 to 65535 finds nothing. The returned
    // pointer goes into labels and is valid only until that vector changes.
    for (const LabeledObject& label : labels) {
        if (static_cast<int>(label.tracking_id) == id) {
            return &label;
        }
    }
    return nullptr;
}

const LabeledObject* LabeledObjectList::findObjectAt(double x, double y, double& localX, double& localY) const
{
    for (const LabeledObject& label : labels) {
        const double dx = x - static_cast<double>(label.x);
        const double dy = y - static_cast<double>(label.y);
        double lx = dx;
        double ly = dy;
        // Turns the offset back by the label's rotation into the box's own axes. For a label at
        // (10, 5) rotated by 90 degrees, the point (10, 7) has dx = 0 and dy = 2, which gives lx =
        // 2 and ly = 0: two units along the height.
        if (!fuzzyCompare(label.rotation, 0.0f)) {
            const double c = std::cos(static_cast<double>(label.rotation));
            const double s = std::sin(static_cast<double>(label.rotation));
            lx = dx * c + dy * s;
            ly = -dx * s + dy * c;
        }
        const double halfHeight = static_cast<double>(label.height) / 2.0;
        const double halfWidth = static_cast<double>(label.width) / 2.0;
        // Points on the edge count as inside, and of overlapping labels the first in the list
        // wins. localX and localY are set only on a hit; otherwise the caller's values stay.
        if (-halfHeight <= lx && lx <= halfHeight && -halfWidth <= ly && ly <= halfWidth) {
            localX = lx;
            localY = ly;
            return &label;
        }
    }
    return nullptr;
}

// An empty string means the list can be written. Both write, which sets the failbit, and
// writeBody, which throws, decide by this one test.
std::string LabeledObjectList::whyNotWritable() const
{
    if (labels.size() > kMaxLabels) {
        return "A label list of " + std::to_string(labels.size()) + " labels cannot be written; at most " +
               std::to_string(kMaxLabels) + " fit.";
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!labels[i].hasValidSize()) {
            std::ostringstream text;
            text << "Label " << i << " of the label list has height " << labels[i].height << " and width "
                 << labels[i].width << "; the list cannot be written.";
            return text.str();
        }
    }
    return std::string();
}

std::ostream& LabeledObjectList::write(std::ostream& os) const
{
    // Checked ahead of the base class call, so a list that cannot be written puts no bytes into
    // the stream.
    const std::string reason = whyNotWritable();
    if (!reason.empty()) {
        VARD_TRACE(TLError) << reason << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    return SerializableMembuf::write(os);
}

void LabeledObjectList::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const UINT32 deviceWord = in.read<UINT32>();
    // The host time of writing is not kept.
    in.skip(NTPTime::getSerializedSize());
    const UINT16 count = in.read<UINT16>();
    // The count comes from the data, so it is checked before a vector of that size is allocated.
    in.requireCount(count, LabeledObject::kSerializedSize, "labels");
    std::vector<LabeledObject> read(count);
    for (LabeledObject& label : read) {
        label.read(in, 0);
    }
    // The obsolete data type ends after the labels; for it the list keeps the scan number and mid
    // time it already had.
    UINT32 number = scanNumber;
    ptime mid = scanMidTimestamp;
    if (header.getDataType() != DataTypeLabeledObjectObsolete1) {
        number = in.read<UINT32>();
        mid = NTPTime::readNTP64(in);
    }
    // Members change only from here on, after the last read, so an exception above leaves the list
    // as it was. Microseconds are cut to whole milliseconds: 1999 gives 1.
    timestamp = deviceWord == kUnsetDeviceWord ? 0 : deviceWord / 1000;
    labels.swap(read);
    scanNumber = number;
    scanMidTimestamp = mid;
}

void LabeledObjectList::writeBody(UINT8*& p) const
{
    // Repeated here because writeBody can be reached without write; it runs before p moves.
    const std::string reason = whyNotWritable();
    if (!reason.empty()) {
        exception::traceErrorAndThrow<std::invalid_argument>(__FILE__, __LINE__, reason);
    }
    // The stored field holds 32 bits of microseconds; the format stays, so a
    // later frame time wraps. Readers match frames by the scan number or the
    // scan mid time instead.
    const UINT32 deviceWord = static_cast<UINT32>(static_cast<UINT64>(timestamp) * 1000u);
    // 4294967 ms still fits as 4294967000 us, while 4294968 ms wraps to 704 us and is read back as
    // 0 ms. The product is always even, even after wrapping, so it cannot be mistaken for the
    // all-ones marker.
    if (timestamp > kMaxWireTimestamp) {
        VARD_TRACE(TLError) << "Label frame time " << timestamp
                            << " ms does not fit the 32-bit microsecond field of the label list; it is written as "
                            << deviceWord << " us." << std::endl;
    }
    memwrite<UINT32>(p, deviceWord);
    NTPTime::writeNTP64(p, universalTime());
    memwrite<UINT16>(p, static_cast<UINT16>(labels.size()));
    for (const LabeledObject& label : labels) {
        label.write(p, 0);
    }
    // These last two fields are what readBody expects for data types other than the obsolete one.
    memwrite<UINT32>(p, scanNumber);
    NTPTime::writeNTP64(p, scanMidTimestamp);
}

LabelFrames LabeledObjectList::loadLabfile(std::istream& is)
{
    // A read error then throws instead of looking like the end of the file. The setting stays on
    // the caller's stream after the return.
    is.exceptions(std::ios::badbit);
    BoundedTextReader in(is, BoundedTextReader::kLabelLineBytes);
    return loadLabfile(in);
}

LabelFrames LabeledObjectList::loadLabfile(BoundedTextReader& in)
{
    LabelFrames result;
    // Only the frame being read is held apart; a finished frame goes into the
    // result at once, so repeated times take no memory of their own.
    std::optional<LabeledObjectList> current;
    // Closes the frame being read, if there is one: repairs its labels, then moves it into the
    // result. It runs at each FRAME word and once more after the loop, since the last frame has no
    // successor to close it.
    const auto finishFrame = [&result, &current]() {
        if (!current) {
            return;
        }
        LabeledObjectList& frame = *current;
        for (std::size_t i = 0; i < frame.labels.size(); ++i) {
            repairLabel(frame.labels[i], i, frame.timestamp);
        }
        // Copied out because the frame is moved from below.
        const UINT32 t = frame.timestamp;
        auto [it, inserted] = result.try_emplace(t);
        if (!inserted) {
            VARD_TRACE(TLWarning) << "Label file: a later frame at " << t
                                  << " ms replaces an earlier frame with the same time." << std::endl;
        }
        it->second = std::move(frame);
        current.reset();
    };
    std::size_t skipped = 0;
    LabelNumberReader numbers(in);
    std::string_view token;
    // Each pass takes one keyword, and the branch that knows it takes the value as well. FRAME
    // opens a frame, OBJECT opens a label in it, and the other known words fill the newest of
    // these.
    while (in.readWord(token)) {
        if (token == "FRAME") {
            finishFrame();
            current.emplace();
            continue;
        }
        if (!current) {
            ++skipped;
            continue;
        }
        LabeledObjectList& frame = *current;
        if (token == "TIMESTAMP") {
            long long t = 0;
            if (!numbers.read(t)) {
                // A missing or unreadable number ends the parsing, here and for the label fields
                // below. What was read so far is kept, because finishFrame still runs after the
                // loop.
                break;
            }
            // Read as long long so that a negative or too large time can be recognised and
            // reported instead of wrapping into the 32-bit field.
            if (t < 0 || t > 0xFFFFFFFFLL) {
                VARD_TRACE(TLWarning) << "Label file: TIMESTAMP " << t
                                      << " is not a frame time; the frame keeps the time " << frame.timestamp << "."
                                      << std::endl;
            } else {
                frame.timestamp = static_cast<UINT32>(t);
            }
            continue;
        }
        if (token == "OBJECT") {
            frame.labels.emplace_back();
            continue;
        }
        const bool isFloat = token == "X" || token == "Y" || token == "HEIGHT" || token == "WIDTH" ||
                             token == "ROTATION";
        const bool isInteger = token == "CLASS" || token == "WEIGHT" || token == "TRACKING_ID" ||
                               token == "ALIAS" || token == "VIDEO_RESHAPE_ORIENTATION";
        // Values count too: "X 1.5" ahead of the first OBJECT adds two skipped words.
        if (frame.labels.empty()) {
            // Words before the frame's first label belong to nothing.
            ++skipped;
            continue;
        }
        // The ".0" that is left when a class is written "3.0" also ends here, and it does not add
        // to the skipped count.
        if (!isFloat && !isInteger) {
            // Unknown words of a label are skipped, and so are their values.
            continue;
        }
        LabeledObject& label = frame.labels.back();
        if (isFloat) {
            // Null stands for ROTATION, which needs the conversion from degrees before it is
            // stored.
            float* field = token == "X" ? &label.x
                           : token == "Y" ? &label.y
                           : token == "HEIGHT" ? &label.height
                           : token == "WIDTH" ? &label.width
                                              : nullptr;
            float value = 0.0f;
            if (!numbers.read(value)) {
                break;
            }
            if (field != nullptr) {
                *field = value;
            } else {
                label.rotation = degToRad(value);
            }
            continue;
        }
        // The keyword is a view into the reader's buffer: taken apart before
        // its value is read.
        UINT8* const small = token == "CLASS" ? &label.classification : token == "WEIGHT" ? &label.weight : nullptr;
        UINT16* const wide = token == "TRACKING_ID" ? &label.tracking_id : token == "ALIAS" ? &label.alias : nullptr;
        int value = 0;
        if (!numbers.read(value)) {
            break;
        }
        // The casts keep the low bits only: CLASS 300 is stored as 44. With both pointers null the
        // keyword was VIDEO_RESHAPE_ORIENTATION, whose value had to be read just to move past it.
        if (small != nullptr) {
            *small = static_cast<UINT8>(value);
        } else if (wide != nullptr) {
            *wide = static_cast<UINT16>(value);
        }
    }
    // Reached both at the end of the text and after a bad number; without a frame in progress it
    // does nothing.
    finishFrame();
    if (skipped > 0) {
        VARD_TRACE(TLWarning) << "Label file: skipped " << skipped << " words outside a frame or a label."
                              << std::endl;
    }
    return result;
}

} // namespace vard::research
