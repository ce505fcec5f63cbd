/*
 * Decides which text holds the bar's single temporary message. While m_keepTimer runs, a user
 * message is kept: onNewLogMessage then stores its text in m_heldLogText, and showInfoMessage
 * drops its own. When the timer fires, showHeldLogText shows the stored text, if there is one. The
 * recording state has a label of its own and takes no part in this.
 */
#include "viewers/StatusBarViewer.hpp"

#include "common/TextConversion.hpp"
#include "shell/PlayerAbstract.hpp"
#include "viewers/LogText.hpp"
#include "viewers/ViewerSpec.hpp"

#include "research/messages/LogMsg.hpp"

#include <QAction>
#include <QLabel>

StatusBarViewer::StatusBarViewer(PlayerAbstract* player, QWidget* parent) : QStatusBar(parent), m_player(player)
{
    setSizeGripEnabled(false);
    m_recordingLabel = new QLabel(this);
    m_recordingLabel->setObjectName(QStringLiteral("recordingState"));
    m_recordingLabel->setVisible(false);
    // A permanent widget: temporary messages never cover it.
    addPermanentWidget(m_recordingLabel);
    // A repeating timer would stay active after its time-out, and the user message would count as
    // kept for good.
    m_keepTimer.setSingleShot(true);
    connect(&m_keepTimer, &QTimer::timeout, this, &StatusBarViewer::showHeldLogText);
}

StatusBarViewer::~StatusBarViewer() = default;

void StatusBarViewer::onNewLogMessage(const vard::research::Serializable& message, vard::research::UINT8 /*deviceId*/)
{
    if (!logtext::isLogMessageType(message.getDataType())) {
        return;
    }
    const auto* log = dynamic_cast<const vard::research::LogMsg*>(&message);
    if (log == nullptr) {
        return;
    }
    // QStatusBar shows its message as plain text, on one line.
    const QString text = tr("Last Trace: ") + vard::research::bytesToQString(log->getMsg());
    if (isUserMessageKept()) {
        // Overwrites a text held earlier, so only the newest is shown later.
        m_heldLogText = text;
        m_hasHeldLogText = true;
        return;
    }
    showMessage(text, static_cast<int>(m_messageTime.count()));
}

void StatusBarViewer::showUserMessage(const QString& text, int timeout)
{
    // A log text held during an earlier user message is discarded, not carried past this one.
    m_hasHeldLogText = false;
    m_heldLogText.clear();
    showMessage(text, timeout);
    if (timeout > 0) {
        m_keepTimer.start(timeout);
    } else {
        // Otherwise the timer of an earlier message would go on running and keep this one too.
        m_keepTimer.stop();
    }
}

void StatusBarViewer::showInfoMessage(const QString& text, int timeout)
{
    if (!isUserMessageKept()) {
        showMessage(text, timeout);
    }
}

bool StatusBarViewer::isUserMessageKept() const
{
    return m_keepTimer.isActive();
}

void StatusBarViewer::showHeldLogText()
{
    if (!m_hasHeldLogText) {
        return;
    }
    m_hasHeldLogText = false;
    showMessage(m_heldLogText, static_cast<int>(m_messageTime.count()));
    m_heldLogText.clear();
}

void StatusBarViewer::setRecordingState(const QString& text)
{
    m_recordingLabel->setText(text);
    m_recordingLabel->setVisible(!text.isEmpty());
}

QString StatusBarViewer::getRecordingState() const
{
    // Asks isHidden(), not isVisible(), which is also false while the bar's window is not shown.
    return m_recordingLabel->isHidden() ? QString() : m_recordingLabel->text();
}

void StatusBarViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    QStatusBar::mouseDoubleClickEvent(event);
    if (m_player == nullptr) {
        return;
    }
    // Triggers the action of the "tracelog" viewer kind; without a player, that kind or its
    // action, the double click opens nothing.
    ViewerSpec* kind = m_player->findViewerSpecByName(QStringLiteral("tracelog"));
    if (kind != nullptr && kind->getAction() != nullptr) {
        kind->getAction()->trigger();
    }
}
