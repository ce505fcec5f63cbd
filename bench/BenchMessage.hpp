// A message of a chosen body size, all bytes 0x5A, for benchmarks that
// measure the paths messages take, not their encoding.
#pragma once

#include "research/messages/Serializable.hpp"

#include <cstring>
#include <vector>

namespace benchmsg {

class BodyMessage : public vard::research::SerializableMembuf
{
public:
    explicit BodyMessage(std::size_t size) : m_body(size, 0x5a) {}
    vard::research::UINT32 getSerializedSize() const override
    {
        return static_cast<vard::research::UINT32>(m_body.size());
    }
    vard::research::DataType getDataType() const override { return vard::research::DataTypeObjectList; }

protected:
    void readBody(vard::research::BodyReader&, const vard::research::UmboDataHeader&) override {}
    void writeBody(vard::research::UINT8*& p) const override
    {
        std::memcpy(p, m_body.data(), m_body.size());
        p += m_body.size();
    }

private:
    std::vector<vard::research::UINT8> m_body;
};

} // namespace benchmsg
