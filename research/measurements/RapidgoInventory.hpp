// The tags an RFID reader saw in one inventory round, with the time of the
// round.
//
// Body, big-endian: the tag list (UINT16 count, then per tag a UINT32 size
// and the tag), the NTP time of the round, and, in the newer form 0x3201, one
// trailing byte carried unchanged. Bodies of 0x3201 and later carry the byte;
// 0x3200 bodies do not. The workbench writes the 0x3200 form and the
// converter (RANGORAM_CONVERTER_BUILD), whose identifier table is the later
// revision, writes the 0x3201 form.
#pragma once

#include "research/messages/DataTypeVariant.hpp"
#include "research/messages/SerializableVector.hpp"
#include "research/measurements/TagStruct.hpp"
#include "research/runtime/Timestamped.hpp"

namespace vard::research {

class RapidgoInventory : public Timestamped<SerializableVector<TagStruct, DataTypeRapidgoInventory>>
{
public:
    // The first identifier whose body ends in the trailing byte.
    static constexpr UINT16 kFirstTypeWithTrailingByte = 0x3201;
    // Whether the current identifier of this build writes the trailing byte.
    static constexpr bool kWritesTrailingByte = DataTypeRapidgoInventory >= kFirstTypeWithTrailingByte;

    RapidgoInventory() = default;
    RapidgoInventory(const RapidgoInventory&) = default;
    RapidgoInventory& operator=(const RapidgoInventory&) = default;
    ~RapidgoInventory() override = default;

    UINT32 getSerializedSize() const override;

    UINT8 getTrailingByte() const { return m_trailingByte; }
    void setTrailingByte(UINT8 value) { m_trailingByte = value; }

    // Equal tags in the same order and equal timestamps.
    bool operator==(const RapidgoInventory& other) const;
    bool operator!=(const RapidgoInventory& other) const { return !(*this == other); }

protected:
    // A body without the trailing byte leaves the held byte as it was.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    using TagList = SerializableVector<TagStruct, DataTypeRapidgoInventory>;

    UINT8 m_trailingByte = 0;
};

} // namespace vard::research
