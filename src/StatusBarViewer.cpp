/*
 * Shows log messages as temporary status texts and links the bar to the trace log. onNewLogMessage
 * filters by type before it casts and shows the text; a double click looks up the viewer spec
 * named tracelog and triggers its action, just as its menu entry would.
 */
#include "StatusBarViewer.hpp"

#include "LogText.hpp"
#include "PlayerAbstract.hpp"
#include "TextConversion.hpp"
#include "ViewerSpec.hpp"

#include "research/LogMsg.hpp"

#include <QAction>

StatusBarViewer::StatusBarViewer(PlayerAbstract* player, QWidget* parent) : QStatusBar(parent), m_player(player)
{
    setSizeGripEnabled(false);
}

StatusBarViewer::~StatusBarViewer() = default;

// The time reaches showMessage in milliseconds. A value of zero would keep the text until another
// message replaces or clears it.
void StatusBarViewer::onNewLogMessage(const vard::research::Serializable& message, vard::research::UINT8 /*deviceId*/)
{
    if (!logtext::isLogMessageType(message.getDataType())) {
        return;
    }
    const auto* log = dynamic_cast<const vard::research::LogMsg*>(&message);
    if (log == nullptr) {
        return;
    }
    // QStatusBar shows its message as plain text.
    showMessage(tr("Last Trace: ") + vard::research::bytesToQString(log->getMsg()),
                static_cast<int>(m_messageTime.count()));
}

void StatusBarViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    QStatusBar::mouseDoubleClickEvent(event);
    if (m_player == nullptr) {
        return;
    }
    ViewerSpec* kind = m_player->findViewerSpecByName(QStringLiteral("tracelog"));
    if (kind != nullptr && kind->getAction() != nullptr) {
        kind->getAction()->trigger();
    }
}
