// The rule that cuts a message stream into frames: a table of trigger data
// types, each tied to one sending device or open to any device, and whether a
// trigger message opens the new frame or closes the old one. Frame readers
// apply it to messages and the frame indexer to message headers; every frame
// index stores the policy it was built with, so an index cut under another
// rule can be recognised and rebuilt.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <map>

namespace vard::research {

class FramingPolicy : public SerializableMembuf
{
public:
    using TriggerTypeSet = std::map<UINT16, UINT8>;

    // Device value of an entry that accepts its trigger type from any device.
    static constexpr UINT8 deviceTypeAny = 0xFF;
    // Largest serialized policy a frame index holds: 9 entries (30 bytes).
    static constexpr UINT32 FRAMINGPOLICY_MAX_BYTES = 32;

    // The policy in use in the system: the seven scan identifiers and the
    // end-of-recording trailer from any device, each opening its frame.
    FramingPolicy();

    bool isTrigger(DataType type, UINT8 deviceId) const;
    bool getTriggerBelongsToNewFrame() const { return m_triggerBelongsToNewFrame; }
    const TriggerTypeSet& getTriggerTypeSet() const { return m_triggerTypeSet; }

    // Tables that lack some of 0x2207-0x2209 count as holding them for any
    // device, so indexes cut before those scan types existed stay valid.
    bool operator==(const FramingPolicy& other) const;
    bool operator!=(const FramingPolicy& other) const { return !(*this == other); }
    // This policy as such a comparison reads it: with 0x2207-0x2209 from any
    // device added where the table lacks them.
    FramingPolicy completed() const;

    UINT32 getSerializedSize() const override;
    // A policy never travels as a message of its own.
    DataType getDataType() const override { return DataTypeUndefined; }

    // Reads flag, count and entries; the header is not consulted, the length
    // follows from the count. A short stream, or a data type named twice,
    // leaves the stream failed.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // The same from bytes whose end is known; throws exception::FormatException
    // (TruncatedDataException for a short buffer) on damaged bytes.
    void read(BodyReader& in);
    // From bytes the caller guarantees to hold the whole serialized policy.
    void read(const UINT8*& p, const UmboDataHeader& header);

    using SerializableMembuf::write;

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    TriggerTypeSet m_triggerTypeSet;
    bool m_triggerBelongsToNewFrame;
};

} // namespace vard::research
