// Two raw byte blocks read from an RFID tag.
//
// Body, big-endian: UINT8 length and the small block, UINT16 length and the
// large block.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <vector>

namespace vard::research {

class RFIDTagData : public SerializableMembuf
{
public:
    static constexpr std::size_t kMaxSmallBlock = 255;
    static constexpr std::size_t kMaxLargeBlock = 65535;

    RFIDTagData() = default;
    RFIDTagData(const std::vector<UINT8>& smallBlock, const std::vector<UINT8>& largeBlock);
    RFIDTagData(const RFIDTagData&) = default;
    RFIDTagData& operator=(const RFIDTagData&) = default;
    ~RFIDTagData() override = default;

    // Blocks longer than their length field holds are written as their
    // leading bytes, in agreement with this size.
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeRFIDTagData; }

    const std::vector<UINT8>& getSmallBlock() const { return m_smallBlock; }
    const std::vector<UINT8>& getLargeBlock() const { return m_largeBlock; }

    // Random blocks of 0 to 63 and 0 to 4095 bytes.
    static void createRandom(RFIDTagData& data);

    bool operator==(const RFIDTagData& other) const
    {
        return m_smallBlock == other.m_smallBlock && m_largeBlock == other.m_largeBlock;
    }
    bool operator!=(const RFIDTagData& other) const { return !(*this == other); }

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    std::vector<UINT8> m_smallBlock;
    std::vector<UINT8> m_largeBlock;
};

} // namespace vard::research
