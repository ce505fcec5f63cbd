// The label tool's copies, predictions and deletions of the selected labels
// into other frames of the open recording. The walks follow the tracked
// objects that carry the selected ids: a smaller age in a later frame (or a
// larger one going back) means the tracker gave the id to another object, and
// a gap of more than kMaxFrameGap frames ends a track too.
#include "shell/LabelWidget.hpp"

#include "common/LabeledObjectMap.hpp"
#include "shell/Player.hpp"

#include "research/recording/Frame.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/data/ObjectList.hpp"

#include <map>

using vard::research::LabeledObject;
using vard::research::Object;
using vard::research::UINT32;

namespace {

// Labels know 16-bit ids, so just the low 16 bits of the object's id are compared: an object id of
// 65541 (0x10005) belongs to label 5.
bool labelPropagationBelongs(const Object& object, int id)
{
    return (object.getObjectId() & 0xFFFF) == id;
}

} // namespace

// An empty result tells the caller to stop without a message of its own. A frame in return also
// means that m_player is not null, which the callers rely on.
Player::FramePtr LabelWidget::walkStartFrame() const
{
    if (m_player == nullptr) {
        return {};
    }
    if (m_player->getSelectedObjects().isEmpty()) {
        m_player->showStatusMessage(tr("No labeled objects selected"), 2000);
        return {};
    }
    Player::FramePtr frame = m_player->getCurrentFrame();
    if (!frame) {
        m_player->showStatusMessage(tr("No frame"), 2000);
    }
    return frame;
}

std::vector<LabelWidget::TrackState> LabelWidget::startTracks(const vard::research::Frame& current) const
{
    std::vector<TrackState> tracks;
    for (int id : m_player->getSelectedObjects()) {
        TrackState track;
        track.id = id;
        // Gaps are counted from the start frame, even if the object is not in it.
        track.lastFrame = current.getFrameNumber();
        tracks.push_back(track);
    }
    if (const vard::research::ObjectList* objects = current.getObjects()) {
        for (const Object& object : *objects) {
            for (TrackState& track : tracks) {
                if (labelPropagationBelongs(object, track.id)) {
                    // A selected id without an object in the start frame keeps kUnset.
                    // followsTrack then accepts the first object it meets under that id, whatever
                    // its age.
                    track.lastAge = object.getObjectAge();
                }
            }
        }
    }
    return tracks;
}

// Going forward after age 40, an object of age 41 follows and one of age 3 breaks the track; going
// back, 39 follows and 60 breaks it. An equal age passes, which deleteObjectFull needs, as it
// meets the start frame's own objects first.
bool LabelWidget::followsTrack(TrackState& track, const Object& object, UINT32 t, bool forward, int& activeCount)
{
    const UINT32 age = object.getObjectAge();
    const bool ageBroken =
        track.lastAge != TrackState::kUnset && (forward ? age < track.lastAge : age > track.lastAge);
    // With a last frame of 100, frame 110 still follows and 111 does not; going back, the limit is
    // frame 90. The gap is added to the earlier frame and not subtracted from the later one,
    // because the unsigned numbers would wrap around near frame 0.
    const bool gapTooLarge = forward ? track.lastFrame + kMaxFrameGap < t : t + kMaxFrameGap < track.lastFrame;
    if (ageBroken || gapTooLarge) {
        track.active = false;
        // Lowered once for a track, since the walks skip inactive tracks and do not activate them
        // again. At 0 the walk ends.
        --activeCount;
        return false;
    }
    track.lastFrame = t;
    track.lastAge = age;
    return true;
}

void LabelWidget::copyObject(bool forward)
{
    if (m_player == nullptr) {
        return;
    }
    // Only a recording has a next or previous frame to copy into (none
    // while live).
    const int frames = m_player->getFrameCount();
    if (frames <= 0) {
        return;
    }
    LabeledObjectMap* current = m_player->getCurrentLabeledObjectMap();
    const Player::FramePtr frame = m_player->getCurrentFrame();
    if (current == nullptr || !frame) {
        return;
    }
    const UINT32 n = frame->getFrameNumber();
    const auto count = static_cast<UINT32>(frames);
    // In a recording of 100 frames, a forward copy from frame 98 goes into 99, and from 99 there
    // is none. The check above keeps count - 1 from wrapping for a count of 0, and this one keeps
    // n - 1 from wrapping at frame 0.
    if ((forward && n >= count - 1u) || (!forward && n == 0)) {
        m_player->showStatusMessage(tr("Begin/End of file reached"), 2000);
        return;
    }
    const UINT32 t = forward ? n + 1 : n - 1;
    LabeledObjectMap* target = m_player->getLabeledObjectFrameMap().getMap(t);
    for (int id : m_player->getSelectedObjects()) {
        const LabeledObject* label = current->findObject(static_cast<unsigned>(id));
        // A label that the target frame already has under this id is kept. The copy takes over all
        // fields, so position and alias stay the same even if the object has moved.
        if (label != nullptr && target->findObject(static_cast<unsigned>(id)) == nullptr) {
            target->addObject(static_cast<unsigned>(id), *label);
            m_player->setModified(true);
        }
    }
    m_player->requestFrame(static_cast<int>(t), true, 0);
}

// Walks from the neighbouring frame onwards and makes labels where the selected ids have tracked
// objects. Place and rotation come from the object in that frame, size and class from the label in
// the start frame; the alias is not passed on.
void LabelWidget::sl_predictObject(bool forward, bool full)
{
    const Player::FramePtr frame = walkStartFrame();
    if (!frame) {
        return;
    }
    const UINT32 n = frame->getFrameNumber();
    if ((forward && static_cast<vard::research::INT64>(n) >= m_player->getFrameCount()) || (!forward && n == 0)) {
        m_player->showStatusMessage(tr("Begin/End of file reached"), 2000);
        return;
    }
    std::vector<TrackState> tracks = startTracks(*frame);
    int activeCount = static_cast<int>(tracks.size());

    // Size and class come from the labels of the start frame, never from the
    // labels made on the way.
    LabeledObjectFrameMap& frames = m_player->getLabeledObjectFrameMap();
    std::map<int, LabeledObject> references;
    if (LabeledObjectMap* start = frames.findMap(n)) {
        for (const TrackState& track : tracks) {
            if (const LabeledObject* label = start->findObject(static_cast<unsigned>(track.id))) {
                references.emplace(track.id, *label);
            }
        }
    }

    int made = 0;
    // Signed and 64 bits wide, so that a walk back can step from frame 0 to -1 and end. As a
    // UINT32 it would wrap to 4294967295.
    vard::research::INT64 t = forward ? static_cast<vard::research::INT64>(n) + 1 : static_cast<vard::research::INT64>(n) - 1;
    Player::FramePtr loaded;
    // The walk ends before frame 0, when no track is active any more, or when a frame can't be
    // loaded.
    while (t >= 0 && activeCount > 0 && m_player->loadFrame(static_cast<int>(t), loaded)) {
        const auto frameNumber = static_cast<UINT32>(t);
        const int madeBefore = made;
        if (const vard::research::ObjectList* objects = loaded->getObjects()) {
            LabeledObjectMap* target = nullptr;
            for (const Object& object : *objects) {
                if (activeCount <= 0) {
                    break;
                }
                for (TrackState& track : tracks) {
                    if (!track.active || !labelPropagationBelongs(object, track.id)) {
                        continue;
                    }
                    const auto reference = references.find(track.id);
                    // Without a label in the start frame there is no size or class to give, so
                    // such an id gets no labels.
                    if (reference == references.end()) {
                        continue;
                    }
                    if (!followsTrack(track, object, frameNumber, forward, activeCount)) {
                        break;
                    }
                    // The map is fetched once a followed object turns up, not for every frame
                    // passed.
                    if (target == nullptr) {
                        target = frames.getMap(frameNumber);
                    }
                    // A label already there, perhaps corrected by hand, is neither overwritten nor
                    // counted. The track has moved on all the same, so the walk continues behind
                    // it.
                    if (target->findObject(object.getObjectId()) == nullptr) {
                        LabeledObject label;
                        label.tracking_id = object.getObjectId();
                        label.x = object.getCenterPoint().getX();
                        label.y = object.getCenterPoint().getY();
                        label.height = reference->second.height;
                        label.width = reference->second.width;
                        label.classification = reference->second.classification;
                        label.rotation = object.getCourseAngle();
                        target->addObject(object.getObjectId(), label);
                        ++made;
                    }
                }
            }
        }
        // A single step ends after the first loaded frame and shows it, even if no label was made
        // there.
        if (!full) {
            if (made > 0) {
                m_player->setModified(true);
            }
            m_player->requestFrame(static_cast<int>(t), true, 0);
            m_player->showStatusMessage(made > madeBefore ? tr("Predicted objects for one frame")
                                                          : tr("The current frame does not contain any selected object"),
                                        2000);
            return;
        }
        t += forward ? 1 : -1;
    }
    if (made > 0) {
        m_player->setModified(true);
    }
    m_player->showStatusMessage(tr("Predicted %1 objects").arg(made, 10), 2000);
}

void LabelWidget::deleteObjectFull(bool forward)
{
    const Player::FramePtr frame = walkStartFrame();
    if (!frame) {
        return;
    }
    const UINT32 n = frame->getFrameNumber();
    std::vector<TrackState> tracks = startTracks(*frame);
    int activeCount = static_cast<int>(tracks.size());
    LabeledObjectFrameMap& frames = m_player->getLabeledObjectFrameMap();

    int removed = 0;
    // Unlike a prediction, the deletion begins with the start frame itself, so the labels selected
    // there go too.
    vard::research::INT64 t = n;
    Player::FramePtr loaded;
    while (t >= 0 && activeCount > 0 && m_player->loadFrame(static_cast<int>(t), loaded)) {
        const auto frameNumber = static_cast<UINT32>(t);
        if (const vard::research::ObjectList* objects = loaded->getObjects()) {
            LabeledObjectMap* map = frames.getMap(frameNumber);
            for (const Object& object : *objects) {
                if (activeCount <= 0) {
                    break;
                }
                // An object counts only where its frame still holds a label of that id; other
                // frames do not advance the track. With labels in frames 100 and 112 and none
                // between, 100 + 10 < 112 ends the track, and the label in 112 stays.
                for (TrackState& track : tracks) {
                    if (!track.active || !labelPropagationBelongs(object, track.id) ||
                        map->findObject(static_cast<unsigned>(track.id)) == nullptr) {
                        continue;
                    }
                    if (!followsTrack(track, object, frameNumber, forward, activeCount)) {
                        break;
                    }
                    map->delObject(static_cast<unsigned>(track.id));
                    ++removed;
                }
            }
        }
        t += forward ? 1 : -1;
    }
    // The selection would still name deleted labels, so it is reset, and the start frame is
    // requested again to show the new state.
    if (removed > 0) {
        m_player->setModified(true);
        m_player->labeledObjectSelected(0, true);
        m_player->requestFrame(static_cast<int>(n), true, 0);
    }
    m_player->showStatusMessage(tr("Removed %1 objects").arg(removed, 10), 2000);
}

void LabelWidget::sl_deleteObjectFull()
{
    // The button deletes forward, from the current frame towards the end; going back is left to
    // callers of deleteObjectFull.
    deleteObjectFull(true);
}

void LabelWidget::sl_copyObject()
{
    copyObject(true);
}

void LabelWidget::sl_copyObjectBackward()
{
    copyObject(false);
}

void LabelWidget::sl_predictObjectFull()
{
    sl_predictObject(true, true);
}

void LabelWidget::sl_predictObjectFullBackward()
{
    sl_predictObject(false, true);
}

void LabelWidget::sl_predictObjectSingle()
{
    sl_predictObject(true, false);
}

void LabelWidget::sl_predictObjectSingleBackward()
{
    sl_predictObject(false, false);
}
