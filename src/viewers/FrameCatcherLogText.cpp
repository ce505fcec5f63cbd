/*
 * Gathers log texts into one string. newMessage filters, cleans and appends each text and shortens
 * the string once it has grown too long, with m_lines counting the appended texts; reset clears
 * string and count together.
 */
#include "viewers/FrameCatcherLogText.hpp"

#include "viewers/LogText.hpp"

#include "research/messages/LogMsg.hpp"

using vard::research::DataType;
using vard::research::LogMsg;

FrameCatcherLogText::FrameCatcherLogText(QSettings* settings, PlayerAbstract* player, QObject* parent)
    : FrameCatcher(settings, FrameCatcherLogTextType, player, parent)
{
}

bool FrameCatcherLogText::isInterestedInType(DataType type) const
{
    return logtext::isLogMessageType(type);
}

void FrameCatcherLogText::newMessage(ConstSerializablePtr message, vard::research::UINT8 /*deviceId*/)
{
    if (!message || !logtext::isLogMessageType(message->getDataType())) {
        return;
    }
    const auto* log = dynamic_cast<const LogMsg*>(message.get());
    // The size is that of the raw bytes, before cleaning.
    if (log == nullptr || log->getMsg().size() <= 2) {
        return;
    }
    if (!m_logText.isEmpty()) {
        m_logText += QLatin1Char('\n');
    }
    m_logText += logtext::cleanLogText(log->getMsg());
    ++m_lines;
    if (m_lines > 2 * kMaxLines) {
        // Cut back to the newest kMaxLines lines now and then, not per line.
        qsizetype cut = m_logText.size();
        for (int i = 0; i < kMaxLines && cut > 0; ++i) {
            cut = m_logText.lastIndexOf(QLatin1Char('\n'), cut - 1);
        }
        m_logText.remove(0, cut + 1);
        m_lines = kMaxLines;
    }
}

void FrameCatcherLogText::reset()
{
    m_logText.clear();
    m_lines = 0;
}
