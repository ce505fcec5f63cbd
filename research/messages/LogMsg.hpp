// A line of text with a trace level that travels as a message. The level picks
// the data type, so a data-type filter selects log messages by severity. The
// text may carry drawing properties behind the delimiter "###", as
// "text###name=value,name=value"; the log shapes use them.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace vard::research {

class Serializer;

class LogMsg : public SerializableMembuf
{
public:
    enum Property {
        PropertyWidth = 0,
        PropertyColor = 1,
        PropertyAlpha = 2,
        PropertyFilled = 3,
        PropertyGroup = 4,
        PropertyZIndex = 5
    };

    static const std::string DELIMITER;

    // Empty text, level Debug.
    LogMsg();
    // The text reduced to 7-bit ASCII; the level is taken as given.
    LogMsg(const std::string& text, TraceLevel level);
    LogMsg(const LogMsg& other) = default;
    LogMsg& operator=(const LogMsg& other) = default;
    ~LogMsg() override = default;

    // Empty for level Off, else level byte, text and a zero byte.
    UINT32 getSerializedSize() const override;
    // By level; DataTypeUndefined for Off.
    DataType getDataType() const override;

    // The whole stored text, properties included.
    const std::string& getMsg() const { return m_message; }
    // Level name, ": ", then the whole stored text.
    std::string getMsgLong() const;

    TraceLevel getLevel() const { return m_level; }
    // A level above Debug is reported and replaced by Debug.
    void setLevel(TraceLevel level);
    void verifyReadData();

    // The text part of a body: `len` bytes through setMsg, advancing p.
    void readMsg(const UINT8*& p, UINT32 len);
    // The stored text and its zero byte, advancing p.
    void writeMsg(UINT8*& p) const;
    UINT32 getSerializedSizeMsg() const;

    // Stored text = the text reduced to 7-bit ASCII, less one trailing zero byte.
    void setMsg(const std::string& s);
    // Stored text = the bytes less one trailing zero byte, reduced to 7-bit ASCII.
    void setMsg(const char* p, unsigned len);

    // Everything before the first delimiter (the whole text without one).
    std::string getText() const;
    // Replaces the text part and keeps the properties. Throws
    // std::invalid_argument, changing nothing, when `t` holds the delimiter.
    void setText(const std::string& t);

    std::size_t getPositionOfDelimiter(const std::string& s) const;
    // The part behind the first delimiter without blanks; "" without one.
    std::string getPropertiesString() const;
    // The value of the first entry whose name is found, or "".
    std::string getPropertyValue(Property p) const;
    static std::string propertyToString(Property p);

    // Properties are only appended; a second entry of a name is never read.
    LogMsg& set(Property p, const std::string& value);
    LogMsg& set(const std::string& name, const std::string& value);

    // Drawing properties. A plain log message answers the values of a log
    // shape without properties, whatever its text says; a log shape overrides
    // these with its own reading.
    virtual std::string getGroup() const;
    virtual std::string getColor() const;
    virtual UINT8 getWidth() const;
    virtual int getAlpha() const;
    virtual bool isFilled() const;
    virtual int getzIndex() const;

    std::size_t size() const { return m_message.size(); }
    std::size_t getTotalObjectSize() const;

    // Reduces s to 7-bit ASCII; always true.
    static bool validateUtf8(std::string& s);
    // Publishes the text as a Debug log message.
    static void trace(Serializer& bus, const std::string& text, UINT8 deviceId);

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    // The level a raw value stands for; above Debug is reported and gives Debug.
    static TraceLevel verifyTraceLevel(unsigned raw);

    std::string m_message;
    TraceLevel m_level;
};

std::ostream& operator<<(std::ostream& os, const LogMsg& msg);

} // namespace vard::research
