// Collects the texts of the log messages (0x6400, 0x6410, 0x6420, 0x6430)
// into one text, one line each in arrival order, so that a trace log opened
// late starts from them. Texts of 2 bytes or fewer are left out; NULs are
// removed and white space trimmed. Only the newest kMaxLines lines are kept:
// the trace log shows fewer, and a long live session must not grow the text
// without end.
#pragma once

#include "shell/FrameCatcher.hpp"

#include <QString>

class FrameCatcherLogText : public FrameCatcher
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 1000;

    FrameCatcherLogText(QSettings* settings, PlayerAbstract* player, QObject* parent);

    void newMessage(ConstSerializablePtr message, vard::research::UINT8 deviceId) override;
    bool isInterestedInType(vard::research::DataType type) const override;
    void reset() override;

    // The collected texts joined by line feeds.
    const QString& getLogText() const { return m_logText; }

public slots:
    void sl_settingsUpdated(QSettings* /*settings*/) override {}

private:
    QString m_logText;
    int m_lines = 0;
};
