/*
 * Passes WGS84 positions from incoming frames to a PositionWidget, after the base class has
 * checked each one's device ID.
 */
#include "viewers/ViewerPosition.hpp"

#include "viewers/PositionWidget.hpp"
#include "viewers/ViewerScrollArea.hpp"

#include "research/messages/DataType.hpp"
#include "research/recording/Frame.hpp"
#include "research/geometry/PositionWGS84.hpp"

#include <QHBoxLayout>

using vard::research::PositionWGS84;

ViewerPosition::ViewerPosition(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent,
                               Qt::WindowFlags flags)
    : Viewer(settings, title, 0, player, parent, flags | Qt::WindowStaysOnTopHint),
      m_positionWidget(new PositionWidget(this)),
      m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    // setWidget inside the helper makes the scroll area the widget's new parent; m_positionWidget
    // stays valid as a plain pointer.
    m_layout->addWidget(makeViewerScrollArea(m_positionWidget, this));
    sl_settingsUpdated(settings);
}

ViewerPosition::~ViewerPosition() = default;

void ViewerPosition::newFrame(ConstFramePtr frame, ViewerHint /*hint*/)
{
    if (!frame) {
        return;
    }
    for (const auto& message : frame->getMessages(vard::research::DataTypePositionWGS84)) {
        const auto* position = dynamic_cast<const PositionWGS84*>(&message);
        // The null test comes first, so only real positions reach the device check. With several
        // accepted positions in a frame, the last one stays shown.
        if (position != nullptr && addAndCheckDeviceID(position->getDeviceID())) {
            m_positionWidget->setPositionWGS84(*position);
        }
    }
}

void ViewerPosition::reset()
{
    Viewer::reset();
    m_positionWidget->reset();
}
