/*
 * Turns data bus messages into lines of a read-only text display. newMessage checks and tidies a
 * message and emits newLogEntry; the constructor links that signal to a lambda that appends the
 * text and scrolls to it, so other listeners can take the same lines. The constructor also fills
 * the display once from the player's log-text catcher, if there is one, before new entries arrive.
 */
#include "LogTextViewer.hpp"

#include "FrameCatcherLogText.hpp"
#include "LogText.hpp"
#include "TextConversion.hpp"

#include "research/ApplicationOutputText.hpp"
#include "research/LogMsg.hpp"

#include <QPlainTextEdit>
#include <QVBoxLayout>

using vard::research::ApplicationOutputText;
using vard::research::DataType;
using vard::research::LogMsg;

LogTextViewer::LogTextViewer(QSettings* settings, const QString& title, PlayerAbstract* player)
    : Viewer(settings, title, 0, player)
{
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    QFont font = m_text->font();
    font.setPointSize(8);
    m_text->setFont(font);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The limit counts text blocks, so a message with line breaks uses up several of the 30, and
    // the oldest blocks go first. It is set before the catcher's text is loaded and so trims that
    // text too.
    m_text->setMaximumBlockCount(kMaxLines);
    m_text->setCenterOnScroll(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    connect(this, &LogTextViewer::newLogEntry, m_text, [this](const QString& text) {
        m_text->appendPlainText(text);
        m_text->ensureCursorVisible();
    });

    if (player != nullptr) {
        if (const auto* catcher =
                dynamic_cast<const FrameCatcherLogText*>(player->findFrameCatcher(FrameCatcher::FrameCatcherLogTextType))) {
            m_text->setPlainText(catcher->getLogText());
            m_text->moveCursor(QTextCursor::End);
        }
    }
}

LogTextViewer::~LogTextViewer() = default;

bool LogTextViewer::isInterestedInType(DataType type) const
{
    return logtext::isLogMessageType(type) || type == vard::research::DataTypeApplicationOutputText;
}

void LogTextViewer::newMessage(ConstSerializablePtr message, vard::research::UINT8 /*deviceId*/)
{
    if (!message) {
        return;
    }
    const DataType type = message->getDataType();
    if (logtext::isLogMessageType(type)) {
        const auto* log = dynamic_cast<const LogMsg*>(message.get());
        if (log == nullptr) {
            return;
        }
        QString text = vard::research::bytesToQString(log->getMsg());
        // Length in characters, as the user sees the text.
        if (text.size() <= 3) {
            return;
        }
        // The length test above sees the text as received. NUL characters and outer white space go
        // only now, so an entry can end up shorter than four characters.
        text.remove(QChar(0));
        emit newLogEntry(text.trimmed());
    } else if (type == vard::research::DataTypeApplicationOutputText) {
        const auto* text = dynamic_cast<const ApplicationOutputText*>(message.get());
        if (text == nullptr) {
            return;
        }
        emit newLogEntry(QString::fromStdString(vard::research::dataTypeToString(type)) + QStringLiteral(": ") +
                         vard::research::bytesToQString(text->getText()));
    }
}
