// A consumer of frames and single messages without a window. The shell hands
// every catcher each frame and single message before any viewer, so catchers
// collect data while no viewer is open; it keeps at most one per type.
#pragma once

#include "shell/DataTypeSet.hpp"
#include "shell/PlayerAbstract.hpp"
#include "viewers/Viewer.hpp"

#include "research/messages/DataType.hpp"
#include "research/runtime/Types.hpp"

#include <QObject>

class QSettings;

class FrameCatcher : public QObject
{
    Q_OBJECT

public:
    enum FrameCatcherType : int { FrameCatcherLogTextType = 0 };

    FrameCatcher(QSettings* settings, FrameCatcherType type, PlayerAbstract* player, QObject* parent);
    ~FrameCatcher() override;

    virtual void newFrame(ConstFramePtr /*frame*/) {}
    virtual void newMessage(ConstSerializablePtr /*message*/, vard::research::UINT8 /*deviceId*/) {}
    // Asked on device threads: decided from the type alone.
    virtual bool isInterestedInType(vard::research::DataType /*type*/) const { return false; }
    // Every type isInterestedInType accepts, worked out on the first call.
    const DataTypeSet& getInterestingTypes() const
    {
        return m_interestingTypes.get([this](vard::research::DataType type) { return isInterestedInType(type); });
    }
    virtual void reset() {}

    FrameCatcherType getFrameCatcherType() const { return m_type; }

public slots:
    virtual void sl_settingsUpdated(QSettings* /*settings*/) {}

protected:
    const FrameCatcherType m_type;
    QSettings* const m_settings;
    PlayerAbstract* const m_player;

private:
    InterestingTypes m_interestingTypes;
};
