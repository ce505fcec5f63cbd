// The main window's status bar: shows the latest log message for ten seconds
// and opens or closes the trace log on a double click.
#pragma once

#include "research/Serializable.hpp"
#include "research/Types.hpp"

#include <QStatusBar>

#include <chrono>

class PlayerAbstract;

class StatusBarViewer : public QStatusBar
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kMessageTime{10000};

    StatusBarViewer(PlayerAbstract* player, QWidget* parent = nullptr);
    ~StatusBarViewer() override;

    // For the four log types: "Last Trace: " and the whole log text as the
    // temporary message; other types change nothing.
    virtual void onNewLogMessage(const vard::research::Serializable& message, vard::research::UINT8 deviceId);

    // How long a log message stays (kMessageTime; tests shorten it).
    void setMessageTime(std::chrono::milliseconds time) { m_messageTime = time; }
    std::chrono::milliseconds getMessageTime() const { return m_messageTime; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    PlayerAbstract* const m_player;
    std::chrono::milliseconds m_messageTime = kMessageTime;
};
