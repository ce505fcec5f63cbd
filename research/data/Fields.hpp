// The protective fields of a scanner: an ordered list of field definitions.
// Copies are deep: drivers keep updating their own fields while other threads
// hold copies taken from published messages.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/messages/DataType.hpp"
#include "research/data/FieldParameter.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <boost/shared_ptr.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class Fields : public Serializable
{
public:
    using FieldVector = std::vector<boost::shared_ptr<FieldParameter>>;

    Fields() = default;
    // Copies every field and its geometry.
    Fields(const Fields& other);
    Fields& operator=(const Fields& other);
    ~Fields() override = default;

    // Reads the body the header announces. A damaged body writes an Error
    // trace line and fails the stream; the fields read up to the damage stay.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // A list that cannot be written (more than 65535 fields) writes an Error
    // trace line and fails the stream without writing anything.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeFields; }

    // The body at the reader's position (also inside other bodies). Versions 1
    // and 2 are read; any other leaves the list empty after the version word.
    // Counts are checked against the bytes left before anything is allocated;
    // a damaged body throws exception::FormatException.
    void read(BodyReader& in);
    // Writes getSerializedSize() bytes (version 2) at p; throws
    // std::length_error, writing nothing, unless isWritable().
    void write(UINT8*& p) const;
    bool isWritable(std::string* why = nullptr) const;

    // A null pointer is refused with an Error trace line.
    void add(boost::shared_ptr<FieldParameter> field);
    void clear() { m_fields.clear(); }
    const FieldVector& getFields() const { return m_fields; }
    // The first field of that number; throws std::runtime_error when there is none.
    boost::shared_ptr<FieldParameter> getField(UINT16 number) const;

private:
    FieldVector m_fields;
};

} // namespace vard::research
