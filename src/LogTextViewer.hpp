// The trace log: the log messages on the data bus and the application text
// messages, newest at the bottom, in a read-only plain-text display that keeps
// the newest 30 lines. Outside texts are shown literally: markup is not
// interpreted. Opened late, it starts with the text the shell's log-text
// catcher collected.
#pragma once

#include "Viewer.hpp"

#include <QString>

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

signals:
    void newLogEntry(QString text);

private:
    QPlainTextEdit* m_text = nullptr;
};
