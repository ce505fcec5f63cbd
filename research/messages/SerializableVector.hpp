// A vector of records that is itself a message with a fixed data type. Body,
// big-endian: UINT16 number of records N, then N records, each a UINT32 size S
// followed by the S bytes of the record's own body.
//
// What a record type T offers: default and copy construction,
// getSerializedSize() const, write(UINT8*&) const, and either
// read(BodyReader&, const UmboDataHeader&) or read(const UINT8*&, const
// UmboDataHeader&). Each record is read with a header that carries the list's
// data type, device and time, its own size S and the current magic word; the
// reader is bounded to the record's S bytes and continues after them.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/messages/Serializable.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace vard::research {

namespace detail {
// Writes the Warning line of a list cut to the 16-bit record count.
void traceSerializableVectorTooLong(DataType type, std::size_t size);
} // namespace detail

template <class T, UINT16 TypeId>
class SerializableVector : public std::vector<T>, public SerializableMembuf
{
public:
    using value_type = T;
    // The count travels in 16 bits: a longer list is written as its first
    // 65535 records, with a Warning line.
    static constexpr std::size_t kMaxRecords = 65535;

    SerializableVector() = default;
    SerializableVector(const SerializableVector&) = default;
    SerializableVector& operator=(const SerializableVector&) = default;
    ~SerializableVector() override = default;

    // The template's data type, also after a read under an obsolete identifier.
    DataType getDataType() const override { return static_cast<DataType>(TypeId); }

    UINT32 getSerializedSize() const override
    {
        std::size_t size = 2;
        for (std::size_t i = 0; i < recordsWritten(); ++i) {
            size += 4 + static_cast<std::size_t>((*this)[i].getSerializedSize());
        }
        return static_cast<UINT32>(size);
    }

protected:
    // Records already present are read over; new ones are default-constructed.
    void readBody(BodyReader& in, const UmboDataHeader& header) override
    {
        const UINT16 count = in.read<UINT16>();
        in.requireCount(count, 4, "records");
        this->resize(count);
        for (T& record : *this) {
            const UINT32 size = in.read<UINT32>();
            BodyReader recordBytes = in.sub(size);
            const UmboDataHeader recordHeader(header.getSizeOfPrevMsg(), size, header.getDeviceID(),
                                              header.getDataType(), header.getTimestamp(),
                                              UmboDataHeader::MagicWordCurrent);
            readRecord(record, recordBytes, recordHeader);
        }
    }

    void writeBody(UINT8*& p) const override
    {
        const std::size_t count = recordsWritten();
        if (count < this->size()) {
            detail::traceSerializableVectorTooLong(getDataType(), this->size());
        }
        memwrite<UINT16>(p, static_cast<UINT16>(count));
        for (std::size_t i = 0; i < count; ++i) {
            const T& record = (*this)[i];
            memwrite<UINT32>(p, static_cast<UINT32>(record.getSerializedSize()));
            record.write(p);
        }
    }

private:
    std::size_t recordsWritten() const { return std::min(this->size(), kMaxRecords); }

    static void readRecord(T& record, BodyReader& bytes, const UmboDataHeader& header)
    {
        if constexpr (requires { record.read(bytes, header); }) {
            record.read(bytes, header);
        } else {
            // The pointer form: the message types among the records
            // (SerializableMembuf) bound it by the header's size S; a plain
            // record that takes more has run past its record.
            const UINT8* p = bytes.begin();
            record.read(p, header);
            if (p > bytes.end()) {
                throw exception::FormatException("a record of " + std::to_string(bytes.size()) +
                                                 " bytes was read past its end");
            }
        }
    }
};

} // namespace vard::research
