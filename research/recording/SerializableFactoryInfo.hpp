// The data types a type factory knows, each with its name, and the library
// revision of the program that made the list: message 0x6220. Body: the
// revision as an 8-bit-length text, a UINT16 entry count, then per entry in
// ascending order a UINT16 identifier and its name as an 8-bit-length text.
#pragma once

#include "research/messages/Serializable.hpp"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace vard::research {

class SerializableFactoryInfo : public SerializableMembuf
{
public:
    using NameMap = std::map<UINT16, std::string>;

    // Texts travel with an 8-bit length.
    static constexpr std::size_t kMaxTextLength = 255;

    // No entries; the library revision of this program (cut to 255 characters).
    SerializableFactoryInfo();
    SerializableFactoryInfo(const SerializableFactoryInfo&) = default;
    SerializableFactoryInfo& operator=(const SerializableFactoryInfo&) = default;
    ~SerializableFactoryInfo() override = default;

    using SerializableMembuf::read;
    // The body from a stream that holds nothing else (the reply of the
    // type-information command): the stream is tested after every entry and
    // the reading stops, with the stream failed, once it is not good.
    std::istream& read(std::istream& is);

    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeSerializableFactoryInfo; }

    // The identifiers in ascending order.
    std::vector<UINT16> getKeys() const;
    // Filled by the type factory.
    const NameMap& getNames() const { return m_names; }
    NameMap& getNames() { return m_names; }
    const std::string& getLibraryRevision() const { return m_libraryRevision; }
    // Cut to 255 characters.
    void setLibraryRevision(const std::string& revision);

protected:
    // A body that repeats an identifier is not consumed as the entries read
    // would be written: the read fails (exception::FormatException).
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    NameMap m_names;
    std::string m_libraryRevision;
};

} // namespace vard::research
