// A person's label for one object in one frame of a recording: a rotated box
// in the plane, a label class, a weight, the tracking id of the object it
// marks and an optional alias. The labels of one frame travel as the message
// LabeledObjectList; label files (".lab") keep them as keyword text, one
// block per frame, read back by LabeledObjectList::loadLabfile.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Box2D.hpp"
#include "research/data/Object.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace vard::research {

class BoundedTextReader;

class LabeledObject
{
public:
    // One row of the label class table.
    struct Classification
    {
        const char* name;
        int labelClass;
        Object::ObjectClassification objectClass;
    };
    // In table order; the last row has no name.
    static const Classification g_classifications[];

    // The label form of the wire: 14 bytes.
    static constexpr UINT32 kSerializedSize = 14;

    LabeledObject() = default;

    // Center, size (height, width) and rotation.
    Box2D getBox() const;
    // Height and width must not be negative: std::invalid_argument otherwise,
    // and nothing changes.
    void setBox(const Box2D& box);

    // The name of a label class; an unknown class is traced and gives
    // "Unknown".
    static std::string classificationToString(int labelClass);
    std::string getClassificationToString() const { return classificationToString(classification); }
    // The object class of a label class; an unknown class is traced and gives
    // Unclassified.
    static Object::ObjectClassification toObjectClass(int labelClass);
    static int fromObjectClass(Object::ObjectClassification c);

    // The label as an object: id, center, course angle, class, quality 1,
    // object and bounding box. The sizes must not be negative.
    Object toObject() const;

    // Label form (version 0 only; another version is std::invalid_argument):
    // the compressed box, weight, class and tracking id, big-endian. The alias
    // is not on the wire and reads as 0. Reading repairs the box's values
    // with Warning lines. Writing requires height and width not to be
    // negative and not NaN (std::invalid_argument, nothing written).
    static UINT32 getSerializedSize() { return kSerializedSize; }
    // A short stream fails and leaves the label as it was.
    std::istream& read(std::istream& is, UINT32 version);
    void read(BodyReader& in, UINT32 version);
    std::ostream& write(std::ostream& os, UINT32 version) const;
    void write(UINT8*& p, UINT32 version) const;
    // Whether write accepts the sizes.
    bool hasValidSize() const;

    // The label's entry of a label file: twenty-one lines, floats in the
    // default format with six significant digits, then a flush.
    void writeToLabTxt(std::ostream& os) const;

    float x = 0.0f;
    float y = 0.0f;
    // Extent along the box's own x axis, metres, not negative.
    float height = 0.0f;
    // Extent along the box's own y axis, metres, not negative.
    float width = 0.0f;
    // Radians.
    float rotation = 0.0f;
    UINT8 weight = 0;
    // The label class (g_classifications).
    UINT8 classification = 0;
    UINT16 tracking_id = 0;
    // Shown and copied in place of the tracking id when not 0.
    UINT16 alias = 0;
};

// Sizes and rotation by fuzzyCompare, the integers exactly.
bool operator==(const LabeledObject& a, const LabeledObject& b);
inline bool operator!=(const LabeledObject& a, const LabeledObject& b)
{
    return !(a == b);
}

class LabeledObjectList;
// The labels of a label file by frame time (milliseconds).
using LabelFrames = std::map<UINT32, LabeledObjectList>;

// The labels of one frame. Body (0x6501): the frame time as a device time of
// timestamp x 1000 microseconds (32 bits) with the host's UTC at writing, the
// UINT16 label count, the labels, the UINT32 scan number and the NTP64 scan
// mid time. The obsolete 0x6500 ends after the labels.
class LabeledObjectList : public SerializableMembuf
{
public:
    using iterator = std::vector<LabeledObject>::iterator;
    using const_iterator = std::vector<LabeledObject>::const_iterator;

    // Frame times above this many milliseconds do not fit the device time.
    static constexpr UINT32 kMaxWireTimestamp = 4294967;

    LabeledObjectList() = default;
    LabeledObjectList(const LabeledObjectList&) = default;
    LabeledObjectList& operator=(const LabeledObjectList&) = default;
    ~LabeledObjectList() override = default;

    using SerializableMembuf::read;
    // A list that cannot be written (more than 65535 labels, a label with a
    // negative or NaN size) writes an Error line and fails the stream
    // without writing anything.
    std::ostream& write(std::ostream& os) const override;
    using SerializableMembuf::write;

    // 26 + 14 per label.
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeLabeledObject; }

    iterator begin() { return labels.begin(); }
    iterator end() { return labels.end(); }
    const_iterator begin() const { return labels.begin(); }
    const_iterator end() const { return labels.end(); }

    UINT32 getScanNumber() const { return scanNumber; }
    void setScanNumber(UINT32 n) { scanNumber = n; }
    const ptime& getScanMidTimestamp() const { return scanMidTimestamp; }
    void setScanMidTimestamp(const ptime& t) { scanMidTimestamp = t; }

    // Timestamp 0, no labels, scan number 0, no scan mid time.
    void clear();

    // The first label with that tracking id, or null.
    const LabeledObject* findObjectById(int id) const;
    // The first label whose box contains the point (bounds included), with
    // the point in the label's own frame; null, leaving localX and localY
    // unchanged, when there is none.
    const LabeledObject* findObjectAt(double x, double y, double& localX, double& localY) const;

    // Reads a label file. The stream is set to throw std::ios_base::failure
    // on a hard read error (bad state) only. A number is read as formatted
    // input reads it: the number at the front of its word, the rest of the
    // word being the next word ("CLASS 3.0" gives class 3); a word that does
    // not begin with a number ends the reading with the frames read so far.
    // Sizes
    // that no label may have (negative, NaN) are repaired with a Warning
    // line; a later frame with the time of an earlier one replaces it, with a
    // Warning line. A line longer than BoundedTextReader::kLabelLineBytes
    // refuses the file: TextLineTooLongException with its number.
    static LabelFrames loadLabfile(std::istream& is);
    // The same from a reader, e.g. of a file opened with openInputFile.
    static LabelFrames loadLabfile(BoundedTextReader& in);

    // Milliseconds since the start of the recording.
    UINT32 timestamp = 0;
    std::vector<LabeledObject> labels;
    UINT32 scanNumber = 0;
    ptime scanMidTimestamp;

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    // Writing a list that cannot be written is std::invalid_argument.
    void writeBody(UINT8*& p) const override;

private:
    // Empty when the list can be written, else the reason.
    std::string whyNotWritable() const;
};

} // namespace vard::research
