/*
 * Turns messages from the bus into lines of a text display. newMessage decodes a message and emits
 * newLogEntry, which is connected to queueLine; that collects the text in m_pendingLines and posts
 * a zero timer, whose flushPendingLines appends the whole batch. m_pendingLineCount has to stay
 * the sum of logTextLines over the waiting texts, and m_flushPosted prevents a second timer while
 * one is due.
 */
#include "viewers/LogTextViewer.hpp"

#include "common/TextConversion.hpp"
#include "viewers/FrameCatcherLogText.hpp"
#include "viewers/LogText.hpp"

#include "research/messages/ApplicationOutputText.hpp"
#include "research/messages/LogMsg.hpp"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using vard::research::ApplicationOutputText;
using vard::research::DataType;
using vard::research::LogMsg;

namespace {

// Line feeds plus one: a text with two line feeds counts 3, an empty one 1.
int logTextLines(const QString& text)
{
    return static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
}

} // namespace

LogTextViewer::LogTextViewer(QSettings* settings, const QString& title, PlayerAbstract* player)
    : Viewer(settings, title, 0, player)
{
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    QFont font = m_text->font();
    font.setPointSize(8);
    m_text->setFont(font);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The display drops its oldest blocks beyond this count; without wrapping, a block is one
    // line.
    m_text->setMaximumBlockCount(kMaxLines);
    m_text->setCenterOnScroll(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    connect(this, &LogTextViewer::newLogEntry, this, &LogTextViewer::queueLine);

    if (player != nullptr) {
        if (const auto* catcher =
                dynamic_cast<const FrameCatcherLogText*>(player->findFrameCatcher(FrameCatcher::FrameCatcherLogTextType))) {
            m_text->setPlainText(catcher->getLogText());
            showNewestLineStart();
        }
    }
}

LogTextViewer::~LogTextViewer() = default;

// The oldest text is dropped only if those behind it fill the display alone. With 31 single lines
// waiting, 31 - 1 >= 30 holds and the first goes; with 32 lines of which the oldest text has 5, 27
// remain and it stays. The newest text is kept even if it is longer than kMaxLines.
void LogTextViewer::queueLine(const QString& text)
{
    m_pendingLines.append(text);
    m_pendingLineCount += logTextLines(text);
    // Lines that cannot show any more are dropped before they reach the display.
    while (m_pendingLines.size() > 1 && m_pendingLineCount - logTextLines(m_pendingLines.front()) >= kMaxLines) {
        m_pendingLineCount -= logTextLines(m_pendingLines.front());
        m_pendingLines.removeFirst();
    }
    if (!m_flushPosted) {
        m_flushPosted = true;
        QTimer::singleShot(0, this, &LogTextViewer::flushPendingLines);
    }
}

void LogTextViewer::flushPendingLines()
{
    // Reset before the early return, so that the next queueLine can post a timer again. After a
    // direct call the timer already posted still fires; it then finds nothing or takes what was
    // queued since.
    m_flushPosted = false;
    if (m_pendingLines.isEmpty()) {
        return;
    }
    m_text->appendPlainText(m_pendingLines.join(QLatin1Char('\n')));
    m_pendingLines.clear();
    m_pendingLineCount = 0;
    showNewestLineStart();
}

void LogTextViewer::resizeEvent(QResizeEvent* event)
{
    Viewer::resizeEvent(event);
    // A window sized after it opened (the first start's tiling) still
    // shows the newest line from its start.
    showNewestLineStart();
}

void LogTextViewer::showNewestLineStart()
{
    // The cursor at the start of the last line: the newest line stays in
    // view without scrolling the beginnings of long lines out to the left.
    m_text->moveCursor(QTextCursor::End);
    m_text->moveCursor(QTextCursor::StartOfBlock);
    m_text->ensureCursorVisible();
    m_text->horizontalScrollBar()->setValue(m_text->horizontalScrollBar()->minimum());
}

// Names the same types as the two branches of newMessage; a type added there belongs here too.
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
        // The type is only a value the message reports, so the class is checked as well; a message
        // of another class adds no line.
        const auto* log = dynamic_cast<const LogMsg*>(message.get());
        if (log == nullptr) {
            return;
        }
        QString text = vard::research::bytesToQString(log->getMsg());
        // Length in characters, as the user sees the text.
        if (text.size() <= 3) {
            // Texts of up to three characters add no line: "abc" is dropped, "abcd" is shown.
            return;
        }
        text.remove(QChar(0));
        emit newLogEntry(text.trimmed());
    } else if (type == vard::research::DataTypeApplicationOutputText) {
        const auto* text = dynamic_cast<const ApplicationOutputText*>(message.get());
        if (text == nullptr) {
            return;
        }
        // The type's name in front tells these lines from log messages; no minimum length applies.
        emit newLogEntry(QString::fromStdString(vard::research::dataTypeToString(type)) + QStringLiteral(": ") +
                         vard::research::bytesToQString(text->getText()));
    }
}
