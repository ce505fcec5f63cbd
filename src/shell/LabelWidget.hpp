// The label tool window. While labelling is on, a right click in a 3D view on
// a tracked object or a segment makes a label of it (sized by the box factor,
// or by the object's own box), a rectangle dragged in a 3D view makes a label
// of the chosen class, and the panel "Current Object" shows and edits the
// current label's class and id. The buttons and keys copy, predict and
// delete the selected labels along their tracks into other frames of the open
// recording. Everything runs on the GUI thread, on the label maps and the
// selection that the controller owns.
#pragma once

#include "research/runtime/Types.hpp"

#include <QList>
#include <QMap>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <vector>

class LabeledObjectMap;
class Player;
class QSettings;
class Ui_LabelWidget;

namespace vard::research {
class Frame;
class Object;
class LabeledObject;
} // namespace vard::research

class LabelWidget : public QWidget
{
    Q_OBJECT

public:
    // The largest number of frames a track may skip and still be followed.
    static constexpr unsigned kMaxFrameGap = 10;

    LabelWidget(Player* player, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~LabelWidget() override;

    // Whether the key belongs to the label tool: 0 to 9, B, F, G, V, N and Delete.
    static bool listensToKey(int key);

    Ui_LabelWidget& getForm() { return *m_form; }
    int getCurrentLabelId() const { return m_currentLabelId; }
    double getBoxFactor() const { return m_boxFactor; }

    // Copies the selected labels unchanged into the next (forward) or the
    // previous frame, then shows that frame.
    void copyObject(bool forward);
    // Removes the selected labels along their tracks from the current frame on.
    void deleteObjectFull(bool forward);

signals:
    void sig_settingsChanged();
    void sig_closing();

public slots:
    void sl_settingsUpdated(QSettings* settings);
    void sl_labeledObjectUpdated(int objId);
    void sl_posClicked(int button, double x, double y, double z);
    void sl_freehandPlacement(bool checked);
    void sl_enableLabelingCheckChanged(int state);
    void sl_useObjectDimsCheckChanged(int state);
    void sl_leaveObjectPlacementMode();
    void sl_leaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2);
    void sl_classChanged(int index);
    void sl_idChanged();
    void sl_boxFactorChanged();
    void sl_deleteObjectSingle();
    void sl_keyPressed(int key);
    void sl_labeledObjectMoved(int objId, double dx, double dy);
    void sl_deleteObjectFull();
    void sl_copyObject();
    void sl_copyObjectBackward();
    void sl_predictObjectFull();
    void sl_predictObjectFullBackward();
    void sl_predictObjectSingle();
    void sl_predictObjectSingleBackward();
    void sl_predictObject(bool forward, bool full);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The panel without a label: ID 0, no values, nothing to edit.
    void showNoLabel();
    // The walk state of one selected id during a prediction or a deletion.
    struct TrackState {
        static constexpr vard::research::UINT32 kUnset = 0xFFFFFFFFu;
        int id = 0;
        vard::research::UINT32 lastAge = kUnset;
        vard::research::UINT32 lastFrame = 0;
        bool active = true;
    };

    // The frame a prediction or deletion starts from; none, with the status
    // message, without a selection or a frame.
    boost::shared_ptr<const vard::research::Frame> walkStartFrame() const;
    // One state per selected id, with the ages of the current frame's objects.
    std::vector<TrackState> startTracks(const vard::research::Frame& current) const;
    // Whether the tracked object, met in frame t, still continues the id's
    // track; a failing test makes the id inactive.
    static bool followsTrack(TrackState& track, const vard::research::Object& object, vard::research::UINT32 t,
                             bool forward, int& activeCount);
    // Adds the new label to the current map when its id is free there; false
    // (with an Error line) when the map holds that id already.
    bool addNewLabel(LabeledObjectMap& map, const vard::research::LabeledObject& label);
    // Makes the label the only selected one and the current one.
    void selectNewLabel(int id);

    Player* m_player;
    std::unique_ptr<Ui_LabelWidget> m_form;
    int m_currentLabelId = 0;
    bool m_toggleGuard = false;
    bool m_updating = false;
    double m_boxFactor = 1.0;
    QMap<int, int> m_classToIndex;
};
