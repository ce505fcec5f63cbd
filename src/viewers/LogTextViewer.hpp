// The trace log: the log messages on the data bus and the application text
// messages, newest at the bottom, in a read-only plain-text display that keeps
// the newest 30 lines. Outside texts are shown literally: markup is not
// interpreted. Opened late, it starts with the text the shell's log-text
// catcher collected. In a log storm the lines that arrive between two passes
// of the event loop go to the display in one append (only the newest 30 of
// them can show), so the display's layout work does not grow with the rate.
#pragma once

#include "viewers/Viewer.hpp"

#include <QString>
#include <QStringList>

class QPlainTextEdit;

class LogTextViewer : public Viewer
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 30;

    LogTextViewer(QSettings* settings, const QString& title, PlayerAbstract* player);
    ~LogTextViewer() override;

    void newMessage(ConstSerializablePtr message, vard::research::UINT8 deviceId) override;
    // 0x6400, 0x6410, 0x6420, 0x6430 and 0x6A00; from the type alone.
    bool isInterestedInType(vard::research::DataType type) const override;

    QPlainTextEdit* getTextDisplay() const { return m_text; }
    // Appends the lines that wait for the next pass of the event loop now.
    void flushPendingLines();

signals:
    void newLogEntry(QString text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void queueLine(const QString& text);
    void showNewestLineStart();

    QPlainTextEdit* m_text = nullptr;
    QStringList m_pendingLines;
    int m_pendingLineCount = 0;
    bool m_flushPosted = false;
};
