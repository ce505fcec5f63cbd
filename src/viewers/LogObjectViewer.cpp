/*
 * Logs the chosen objects of each incoming frame as rows of text files. The slots turn the ID
 * field into m_allObjects or m_selectedIds and may set m_restart; newFrame reads these together
 * with the button's state and calls writeLog for the objects that match. m_headersWritten and
 * m_restart decide when a header is due, and with it a new m_timeBase, from which the time column
 * counts. No file stays open between rows, as each call of writeLog opens and closes its own.
 */
#include "viewers/LogObjectViewer.hpp"

#include "viewers/ViewerScrollArea.hpp"

#include "research/recording/Frame.hpp"
#include "research/data/ObjectList.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>

using vard::research::Object;
using vard::research::VehicleStateBasic;

LogObjectViewer::LogObjectViewer(QSettings* settings, const QString& title, PlayerAbstract* player)
    : Viewer(settings, title, 0, player)
{
    // The texts wrap to the window's width; a window too low for them
    // scrolls.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* prompt = new QLabel(tr("Please enter (comma separated) object IDs:"), content);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    m_idField = new QLineEdit(content);
    layout->addWidget(m_idField);
    m_logButton = new QPushButton(tr("log to file"), content);
    m_logButton->setCheckable(true);
    layout->addWidget(m_logButton);
    auto* note = new QLabel(
        tr("Files named objectID.objectlog will be created and data appended in the working directory."), content);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(makeViewerScrollArea(content, this));
    connect(m_idField, &QLineEdit::editingFinished, this, &LogObjectViewer::sl_objectIdsChanged);
    connect(m_logButton, &QPushButton::clicked, this, &LogObjectViewer::sl_loggingStartedStopped);
}

// Runs when editing ends and when logging is switched on. Parts that are not whole numbers from 0
// to 4294967295 are skipped without a message: "12, 7,abc,-1" selects 12 and 7. An empty field
// selects nothing, so no object is logged.
void LogObjectViewer::sl_objectIdsChanged()
{
    m_selectedIds.clear();
    const QString text = m_idField->text().trimmed();
    if (text == QStringLiteral("*")) {
        m_allObjects = true;
        m_restart = true;
        return;
    }
    m_allObjects = false;
    for (const QString& part : m_idField->text().split(QLatin1Char(','))) {
        bool ok = false;
        const qlonglong id = part.toLongLong(&ok, 10);
        // The range is checked before the cast to 32 bits, which would otherwise wrap: 4294967296
        // would select object 0.
        if (ok && id >= 0 && id <= 0xFFFFFFFFLL) {
            m_selectedIds.push_back(static_cast<std::uint32_t>(id));
        }
    }
    // The field also reports the end of editing when it merely loses the focus; without the
    // comparison an unchanged list would start new headers each time. The order counts: "2,1"
    // after "1,2" is a change.
    if (m_logButton->isChecked() && m_selectedIds != m_lastAppliedIds) {
        m_restart = true;
        m_lastAppliedIds = m_selectedIds;
    }
}

void LogObjectViewer::sl_loggingStartedStopped()
{
    if (m_logButton->isChecked()) {
        // Switching off needs no step here: the next newFrame finds the button unchecked and
        // clears m_headersWritten.
        sl_objectIdsChanged();
    }
}

void LogObjectViewer::newFrame(ConstFramePtr frame, ViewerHint) { newFrame(frame); }

void LogObjectViewer::newFrame(const ConstFramePtr& frame)
{
    if (!m_logButton->isChecked()) {
        m_headersWritten = false;
        return;
    }
    const vard::research::ObjectList* objects = frame ? frame->getObjects() : nullptr;
    // Returns before m_restart is cleared, so a pending restart waits for a frame with an object
    // list.
    if (objects == nullptr) {
        return;
    }
    const VehicleStateBasic* vehicleState = frame->getVehicleStateBasic();
    for (const Object& object : *objects) {
        const bool logged = m_allObjects || std::find(m_selectedIds.begin(), m_selectedIds.end(),
                                                      object.getObjectId()) != m_selectedIds.end();
        if (!logged) {
            continue;
        }
        if (!m_headersWritten || m_restart) {
            // The time base is set before the row below is written, so the first row after a
            // header has time 0. While m_restart is set, this happens for every logged object of
            // the frame.
            m_timeBase = object.getTimestamp().getEquivalentUTC();
            writeLog(object, vehicleState, true);
            m_headersWritten = true;
        }
        writeLog(object, vehicleState, false);
    }
    // Cleared after the loop, not inside it, so that each logged object of this frame gets its
    // header.
    m_restart = false;
}

// Appends one line, either the header or the data row. A file that cannot be opened loses just
// this line; the next call tries again.
void LogObjectViewer::writeLog(const Object& object, const VehicleStateBasic* vehicleState, bool header)
{
    std::ofstream file(std::to_string(object.getObjectId()) + ".objectlog", std::ios::app);
    if (!file) {
        return;
    }
    if (header) {
        file << "timestamp,x,y,vabs_x,vabs_y,vrel_x,vrel_y,width,length,ego_v,ego_yaw,age,closestX,closestY\n";
        return;
    }
    // Milliseconds since the time base: 12:00:00.250 with a base of 12:00:00.000 gives 250. If
    // either time is not set, the difference is special and has no usable count, so 0 is written.
    const auto since = object.getTimestamp().getEquivalentUTC() - m_timeBase;
    const std::int64_t milliseconds = since.is_special() ? 0 : static_cast<std::int64_t>(since.total_milliseconds());
    // The columns follow the header's order. It names width before length, hence the box's Y
    // before its X.
    file << milliseconds << ',' << object.getCenterPoint().getX() << ',' << object.getCenterPoint().getY() << ','
         << object.getAbsoluteVelocity().getX() << ',' << object.getAbsoluteVelocity().getY() << ','
         << object.getRelativeVelocity().getX() << ',' << object.getRelativeVelocity().getY() << ','
         << object.getBoundingBox().getY() << ',' << object.getBoundingBox().getX() << ',';
    if (vehicleState != nullptr) {
        file << vehicleState->getVelocity() << ',' << vehicleState->getYawRate() << ',';
    } else {
        // Without a vehicle state, zeros fill ego_v and ego_yaw, so that a row keeps its 14
        // columns.
        file << "0.0,0.0,";
    }
    file << object.getObjectAge() << ',' << object.getClosestPoint().getX() << ',' << object.getClosestPoint().getY()
         << '\n';
}
