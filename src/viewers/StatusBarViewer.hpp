// The main window's status bar: shows the latest log message for ten seconds
// and opens or closes the trace log on a double click. A message for the user
// (a status message of the workbench) is kept for its whole time-out: log
// messages arriving meanwhile wait until it has gone. While a recording runs,
// its state stays at the right-hand end.
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <QElapsedTimer>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <chrono>

class PlayerAbstract;
class QLabel;

class StatusBarViewer : public QStatusBar
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kMessageTime{10000};

    StatusBarViewer(PlayerAbstract* player, QWidget* parent = nullptr);
    ~StatusBarViewer() override;

    // For the four log types: "Last Trace: " and the whole log text as the
    // temporary message; other types change nothing. While a user message is
    // kept, the newest log text is held back and shown when it has gone.
    virtual void onNewLogMessage(const vard::research::Serializable& message, vard::research::UINT8 deviceId);

    // A message for the user, kept for `timeout` milliseconds before a log
    // message may replace it (0: shown until replaced, kept from nothing).
    void showUserMessage(const QString& text, int timeout);
    bool isUserMessageKept() const;
    // A message of less weight (a figure of the workbench's own): shown for
    // `timeout` milliseconds unless a user message is kept, and replaced by
    // whatever comes next.
    void showInfoMessage(const QString& text, int timeout);

    // The state of a running recording, shown beside the messages; an empty
    // text hides it.
    void setRecordingState(const QString& text);
    QString getRecordingState() const;

    // How long a log message stays (kMessageTime; tests shorten it).
    void setMessageTime(std::chrono::milliseconds time) { m_messageTime = time; }
    std::chrono::milliseconds getMessageTime() const { return m_messageTime; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void showHeldLogText();

    PlayerAbstract* const m_player;
    std::chrono::milliseconds m_messageTime = kMessageTime;
    QLabel* m_recordingLabel = nullptr;
    // The user message kept and until when; the log text held back meanwhile.
    QTimer m_keepTimer;
    QString m_heldLogText;
    bool m_hasHeldLogText = false;
};
