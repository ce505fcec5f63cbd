// Writes the track of chosen objects, frame by frame, into one
// comma-separated file per object ("<id>.objectlog" in the working
// directory). The user types the IDs ("*": all) and switches logging on and
// off; every period of logging appends to the files.
#pragma once

#include "viewers/Viewer.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <vector>

class QLineEdit;
class QPushButton;

namespace vard::research {
class Object;
class VehicleStateBasic;
}

class LogObjectViewer : public Viewer
{
    Q_OBJECT

public:
    LogObjectViewer(QSettings* settings, const QString& title, PlayerAbstract* player);

    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void newFrame(const ConstFramePtr& frame);
    void writeLog(const vard::research::Object& object, const vard::research::VehicleStateBasic* vehicleState,
                  bool header);

    QLineEdit* getIdField() const { return m_idField; }
    QPushButton* getLogButton() const { return m_logButton; }

public slots:
    void sl_objectIdsChanged();
    void sl_loggingStartedStopped();

private:
    QLineEdit* m_idField;
    QPushButton* m_logButton;
    bool m_headersWritten = false;
    boost::posix_time::ptime m_timeBase;
    std::vector<std::uint32_t> m_selectedIds;
    std::vector<std::uint32_t> m_lastAppliedIds;
    bool m_restart = true;
    bool m_allObjects = true;
};
