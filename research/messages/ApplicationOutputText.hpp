// A free text that an application put into a data stream (0x6A00). Body: the
// text's bytes followed by one zero byte.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>

namespace vard::research {

class ApplicationOutputText : public SerializableMembuf
{
public:
    ApplicationOutputText() = default;
    explicit ApplicationOutputText(const std::string& text) : m_text(text) {}
    ApplicationOutputText(const ApplicationOutputText&) = default;
    ApplicationOutputText& operator=(const ApplicationOutputText&) = default;
    ~ApplicationOutputText() override = default;

    using SerializableMembuf::read;
    using SerializableMembuf::write;

    // Length + 1: the text and its zero byte.
    UINT32 getSerializedSize() const override { return getSerializedSizeMsg(); }
    DataType getDataType() const override { return DataTypeApplicationOutputText; }

    std::string getText() const { return m_text; }
    ApplicationOutputText& setText(const std::string& text);
    const std::string& getMsg() const { return m_text; }
    void setMsg(const std::string& text) { m_text = text; }
    void setMsg(const char* p, unsigned int n) { m_text.assign(p, n); }
    std::size_t size() const { return m_text.size(); }

    UINT32 getSerializedSizeMsg() const { return static_cast<UINT32>(m_text.size() + 1); }
    // The object's memory estimate: length + 8.
    std::size_t getTotalObjectSize() const { return m_text.size() + 8; }

    // The text's bytes and one zero byte; p advances by length + 1.
    void writeMsg(UINT8*& p) const;
    // The text is the n bytes at p, less a final zero byte; p advances by n.
    void readMsg(const UINT8*& p, unsigned int n);

    bool operator==(const ApplicationOutputText& other) const { return m_text == other.m_text; }

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override { writeMsg(p); }

private:
    std::string m_text;
};

// Writes the text.
std::ostream& operator<<(std::ostream& os, const ApplicationOutputText& text);

} // namespace vard::research
