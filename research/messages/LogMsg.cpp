/*
 * Keeps a line of text and its trace level, and turns both into a message body and back. Drawing
 * properties stay inside the same string behind the first "###", so the text and property methods
 * search for that delimiter at each call and hold no parsed copy. Reading goes from readBody
 * through readMsg to setMsg; writing goes from writeBody to writeMsg, which together must fill
 * exactly the bytes getSerializedSize announces.
 */
#include "research/messages/LogMsg.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/StringUtil.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

// Used internally in place of DELIMITER: messages may be built during the
// static initialisation of other files, before DELIMITER is set.
constexpr std::string_view kDelimiter = "###";

std::size_t findDelimiter(const std::string& s)
{
    return s.find(kDelimiter);
}

} // namespace

const std::string LogMsg::DELIMITER = "###";

LogMsg::LogMsg() : m_level(TLDebug) {}

LogMsg::LogMsg(const std::string& text, TraceLevel level) : m_message(toASCII(text)), m_level(level) {}

// Level byte, text and zero byte: "abc" gives 3 + 1 + 1 = 5. The 0 for level Off has to match
// writeBody, which then writes nothing.
UINT32 LogMsg::getSerializedSize() const
{
    if (m_level == TLOff) {
        return 0;
    }
    return getSerializedSizeMsg() + 1;
}

DataType LogMsg::getDataType() const
{
    switch (m_level) {
    case TLOff:
        return DataTypeUndefined;
    case TLError:
        return DataTypeLogError;
    case TLWarning:
        return DataTypeLogWarning;
    case TLNote:
        return DataTypeLogNote;
    case TLDebug:
        return DataTypeLogDebug;
    }
    // The constructor stores its level unchecked, so a value above Debug can get here. With
    // assertions disabled the message is published under the Debug type.
    assert(!"log message with a level above Debug");
    // Readers turn such a level into Debug.
    return DataTypeLogDebug;
}

std::string LogMsg::getMsgLong() const
{
    return traceLevelToString(m_level) + ": " + m_message;
}

TraceLevel LogMsg::verifyTraceLevel(unsigned raw)
{
    // The comparison is unsigned, so a negative level cast by setLevel becomes a huge number and
    // also ends as Debug.
    if (raw > static_cast<unsigned>(TLDebug)) {
        VARD_TRACE(TLNote) << "No valid trace level read. Set to TLDebug." << std::endl;
        return TLDebug;
    }
    return static_cast<TraceLevel>(raw);
}

void LogMsg::setLevel(TraceLevel level)
{
    m_level = verifyTraceLevel(static_cast<unsigned>(level));
}

void LogMsg::verifyReadData()
{
    setLevel(m_level);
}

void LogMsg::readMsg(const UINT8*& p, UINT32 len)
{
    setMsg(reinterpret_cast<const char*>(p), len);
    p += len;
}

void LogMsg::writeMsg(UINT8*& p) const
{
    if (!m_message.empty()) {
        std::memcpy(p, m_message.data(), m_message.size());
        p += m_message.size();
    }
    *p++ = 0;
}

UINT32 LogMsg::getSerializedSizeMsg() const
{
    return static_cast<UINT32>(m_message.size() + 1);
}

void LogMsg::setMsg(const std::string& s)
{
    m_message = toASCII(s);
    eraseTermination(m_message);
}

void LogMsg::setMsg(const char* p, unsigned len)
{
    std::string bytes = len > 0 ? std::string(p, len) : std::string();
    eraseTermination(bytes);
    m_message = toASCII(bytes);
}

std::string LogMsg::getText() const
{
    // Without a delimiter the count is npos, which substr takes as "up to the end".
    return m_message.substr(0, findDelimiter(m_message));
}

void LogMsg::setText(const std::string& t)
{
    if (findDelimiter(t) != std::string::npos) {
        const std::string text = "Text contains delimiter sequence '" + std::string(kDelimiter) + "'.";
        VARD_TRACE(TLError) << text << std::endl;
        throw std::invalid_argument(text);
    }
    // npos is the largest size_t, so min gives the whole length when there are no properties.
    // "old###width=2" with the new text "dot" replaces 3 characters and gives "dot###width=2".
    const std::size_t textLength = std::min(findDelimiter(m_message), m_message.size());
    m_message.replace(0, textLength, t);
}

std::size_t LogMsg::getPositionOfDelimiter(const std::string& s) const
{
    return findDelimiter(s);
}

std::string LogMsg::getPropertiesString() const
{
    const std::size_t pos = findDelimiter(m_message);
    if (pos == std::string::npos) {
        return std::string();
    }
    std::string props = m_message.substr(pos + kDelimiter.size());
    // Blanks inside values go too: "light blue" is read as "lightblue".
    props.erase(std::remove(props.begin(), props.end(), ' '), props.end());
    return props;
}

std::string LogMsg::getPropertyValue(Property p) const
{
    if (findDelimiter(m_message) == std::string::npos) {
        return std::string();
    }
    const std::string props = getPropertiesString();
    // The first occurrence of the name anywhere counts, also inside another
    // entry's name or value; stored messages are read this way.
    const std::size_t pos = props.find(propertyToString(p));
    if (pos == std::string::npos) {
        return std::string();
    }
    const std::size_t eq = props.find('=', pos);
    if (eq == std::string::npos) {
        return std::string();
    }
    // In "width=3,color=red", width has its '=' at 5 and the comma at 7, which gives the one
    // character "3"; color has no comma behind it, so its value runs to the end.
    const std::size_t comma = props.find(',', pos);
    if (comma == std::string::npos || comma < eq) {
        return props.substr(eq + 1);
    }
    return props.substr(eq + 1, comma - eq - 1);
}

std::string LogMsg::propertyToString(Property p)
{
    switch (p) {
    case PropertyWidth:
        return "width";
    case PropertyColor:
        return "color";
    case PropertyAlpha:
        return "alpha";
    case PropertyFilled:
        return "filled";
    case PropertyGroup:
        return "group";
    case PropertyZIndex:
        return "zIndex";
    }
    assert(!"unknown log message property");
    return std::string();
}

LogMsg& LogMsg::set(Property p, const std::string& value)
{
    return set(propertyToString(p), value);
}

// The first property brings the delimiter, later ones a comma: "dot" becomes "dot###color=red",
// then "dot###color=red,width=2". Name and value are not escaped, so a comma in a value ends it
// early when it is read back.
LogMsg& LogMsg::set(const std::string& name, const std::string& value)
{
    if (findDelimiter(m_message) != std::string::npos) {
        m_message += ',';
    } else {
        m_message += kDelimiter;
    }
    m_message += name;
    m_message += '=';
    m_message += value;
    return *this;
}

std::string LogMsg::getGroup() const
{
    return "unnamed";
}

std::string LogMsg::getColor() const
{
    return "white";
}

UINT8 LogMsg::getWidth() const
{
    return 0;
}

int LogMsg::getAlpha() const
{
    return 255;
}

bool LogMsg::isFilled() const
{
    return false;
}

int LogMsg::getzIndex() const
{
    return 0;
}

std::size_t LogMsg::getTotalObjectSize() const
{
    return m_message.size() + sizeof(*this);
}

bool LogMsg::validateUtf8(std::string& s)
{
    s = toASCII(s);
    return true;
}

// The message is a local object, so a handler that needs it after the call has to copy it.
void LogMsg::trace(Serializer& bus, const std::string& text, UINT8 deviceId)
{
    const LogMsg msg(text, TLDebug);
    bus.notifyMessageHandlers(msg, deviceId);
}

void LogMsg::readBody(BodyReader& in, const UmboDataHeader& /*header*/)
{
    // An empty body is what a message of level Off writes, so Off does not survive a round trip:
    // it is read back as Debug with no text.
    if (in.atEnd()) {
        m_level = TLDebug;
        m_message.clear();
        return;
    }
    m_level = verifyTraceLevel(in.read<UINT8>());
    // The text has no length field; it is whatever follows the level byte. Taking all of it leaves
    // the reader at the end of the body, as SerializableMembuf::read demands. readMsg advances
    // just the local pointer.
    const std::size_t len = in.remaining();
    const UINT8* text = in.take(len);
    readMsg(text, static_cast<UINT32>(len));
}

void LogMsg::writeBody(UINT8*& p) const
{
    if (m_level == TLOff) {
        return;
    }
    memwrite<UINT8>(p, static_cast<UINT8>(m_level));
    writeMsg(p);
}

std::ostream& operator<<(std::ostream& os, const LogMsg& msg)
{
    return os << msg.getMsgLong();
}

} // namespace vard::research
