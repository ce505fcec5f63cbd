// The base of every viewer window. The shell puts each viewer into an MDI
// sub-window of its own and hands it every frame it shows, the single messages
// of the types the viewer asked for, the settings broadcast and the view
// commands; every operation has a harmless default. The base keeps the
// per-viewer device filter with its context menu, the keys that leave
// full-screen mode, the link to the viewer kind that created the viewer, and
// the drawing slot that holds the newest frame not yet drawn.
#pragma once

#include "shell/DataTypeSet.hpp"
#include "shell/PlayerAbstract.hpp"

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <QString>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <set>

class QAction;
class QMenu;
class QSettings;
class ViewerSpec;

using ConstSerializablePtr = boost::shared_ptr<const vard::research::Serializable>;

class Viewer : public QWidget
{
    Q_OBJECT

public:
    // Passed with every frame.
    enum ViewerHint {
        HintNormal = 0,  // live data, the GUI keeps up
        HintDrawNow = 1, // draw this frame whatever the throttle says
        HintBehind = 3   // the shell is behind; draw less often
    };

    // Shell commands a viewer supports (its viewer flags).
    enum ViewerFlag : unsigned {
        FlagZoomIn = 0x01,
        FlagZoomOut = 0x02,
        FlagRefocus = 0x04,
        FlagReserved = 0x08,
        FlagFullScreen = 0x10,
        FlagZoomAuto = 0x20
    };

    using DeviceIdSet = std::set<vard::research::UINT8>;

    Viewer(QSettings* settings, const QString& title, unsigned viewerFlags, PlayerAbstract* player,
           QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~Viewer() override;

    virtual void refocus() {}
    virtual void zoomIn() {}
    virtual void zoomOut() {}
    virtual void zoomAuto() {}
    virtual void showFullScreen(bool /*on*/) {}
    // Each frame the shell shows. A viewer collects what it needs from every
    // frame here and leaves drawing to its paint (see setPendingFrame).
    virtual void newFrame(ConstFramePtr /*frame*/, ViewerHint /*hint*/) {}
    virtual void newMessage(ConstSerializablePtr /*message*/, vard::research::UINT8 /*deviceId*/) {}
    // Asked on device threads for every live message: an override decides from
    // the type and from data fixed at construction only.
    virtual bool isInterestedInType(vard::research::DataType /*type*/) const { return false; }
    // Every type isInterestedInType accepts, worked out on the first call.
    const DataTypeSet& getInterestingTypes() const
    {
        return m_interestingTypes.get([this](vard::research::DataType type) { return isInterestedInType(type); });
    }
    // Forgets the seen device IDs (the active one stays).
    virtual void reset();
    virtual void saveGui() {}

    unsigned getViewerFlags() const { return m_viewerFlags; }
    const QString& getViewerTitle() const { return m_title; }
    ViewerSpec* getViewerSpec() const { return m_viewerSpec; }
    void setViewerSpec(ViewerSpec* kind) { m_viewerSpec = kind; }
    vard::research::UINT8 getActiveDeviceID() const { return m_activeDeviceId; }
    void setActiveDeviceID(vard::research::UINT8 id) { m_activeDeviceId = id; }
    const DeviceIdSet& getSeenDeviceIDs() const { return m_seenDeviceIds; }
    void setSeenDeviceIDs(const DeviceIdSet& ids) { m_seenDeviceIds = ids; }
    PlayerAbstract* getPlayer() const { return m_player; }
    QSettings* getSettings() const { return m_settings; }

    // The MDI sub-window that holds this viewer, or null.
    QWidget* getViewerWindow() const;

    // Records `id`; the first ID met on an empty set becomes the active one.
    // True when `id` is the active device ID.
    bool addAndCheckDeviceID(vard::research::UINT8 id);
    // Records `id`; takes it as the active ID when none is active, the viewer
    // has a kind and no other open viewer of the kind shows it. True when `id`
    // is the active device ID.
    bool addCheckAndMaybeSetDeviceID(vard::research::UINT8 id);

    // For the event filter of a full-screen display widget: F11 or Escape
    // pressed and then released posts the shell's full-screen toggle. Key
    // releases are always consumed.
    bool handleFullScreenToggleEvent(QEvent* event);

    // The device menu of the context menu, built from the seen IDs; null while
    // none was seen. Its actions are connected to the two handlers below.
    std::unique_ptr<QMenu> createDeviceMenu();

    // Frames handed to the drawing slot, frames drawn, and frames replaced in
    // the slot before they were drawn.
    std::uint64_t getFramesReceived() const { return m_framesReceived; }
    std::uint64_t getFramesDrawn() const { return m_framesDrawn; }
    std::uint64_t getFramesDropped() const { return m_framesDropped; }

public slots:
    virtual void sl_settingsUpdated(QSettings* /*settings*/) {}
    virtual void sl_aboutToActivate() {}
    virtual void sl_windowStateChanged(Qt::WindowStates /*oldState*/, Qt::WindowStates /*newState*/) {}
    void sl_deviceIDChanged(QAction* action);
    void sl_openViewerWithDeviceId(QAction* action);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

    // The drawing slot: newFrame puts the frame to draw here and the paint takes
    // it. A frame still in the slot when the next one arrives counts as
    // dropped; nothing is queued. setPendingFrame schedules a repaint.
    void setPendingFrame(ConstFramePtr frame);
    // The frame to draw now (null when none arrived since the last take),
    // counted as drawn.
    ConstFramePtr takePendingFrame();
    bool hasPendingFrame() const { return static_cast<bool>(m_pendingFrame); }

    const unsigned m_viewerFlags;
    const QString m_title;
    QSettings* const m_settings;
    PlayerAbstract* const m_player;
    bool m_fullScreenKeyPressed = false;
    DeviceIdSet m_seenDeviceIds;
    vard::research::UINT8 m_activeDeviceId = 0;
    ViewerSpec* m_viewerSpec = nullptr;
    InterestingTypes m_interestingTypes;

private:
    ConstFramePtr m_pendingFrame;
    std::uint64_t m_framesReceived = 0;
    std::uint64_t m_framesDrawn = 0;
    std::uint64_t m_framesDropped = 0;
};
