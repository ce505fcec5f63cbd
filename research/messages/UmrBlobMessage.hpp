// A message of any data type kept as its header and raw body bytes: the type
// for every data type without a class of its own, so that messages written by
// newer software pass through replay, recording and forwarding unchanged,
// under the data type they arrived with.
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <iosfwd>
#include <vector>

namespace vard::research {

class UmrBlobMessage : public Serializable
{
public:
    UmrBlobMessage() = default;
    // Holds `body` under `dataType`, with a header that has only the type and
    // the body size set.
    UmrBlobMessage(UINT16 dataType, std::vector<UINT8> body);
    UmrBlobMessage(const UmrBlobMessage&) = default;
    UmrBlobMessage& operator=(const UmrBlobMessage&) = default;
    ~UmrBlobMessage() override = default;

    // Keeps the header and takes its body size of bytes from the stream,
    // uninterpreted. A body that ends early sets end-of-file and failure; a
    // size above the header's limit is refused with an Error line and sets
    // failure, before anything is allocated.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Puts the header's body size of bytes. Fewer accepted set end-of-file
    // and failure; a body cut short by a failed read is not written at all,
    // with the same states.
    std::ostream& write(std::ostream& os) const override;
    // The body size of the kept header.
    UINT32 getSerializedSize() const override { return m_header.getSizeOfThisMsg(); }
    // The data type of the kept header.
    DataType getDataType() const override { return static_cast<DataType>(m_header.getDataType()); }

    const UmboDataHeader& getHeader() const { return m_header; }
    const std::vector<UINT8>& getBody() const { return m_body; }

private:
    UmboDataHeader m_header;
    std::vector<UINT8> m_body;
};

} // namespace vard::research
