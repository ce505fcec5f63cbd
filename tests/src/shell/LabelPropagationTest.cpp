// Copies, predictions and deletions of labels along the tracks of a recording
// whose tracked objects have scripted ids and ages: the age and gap rules
// that end a track, ids without a reference label, the status messages and
// the frames shown afterwards.
#include "LabelingFixtures.hpp"
#include "shell/LabelWidget.hpp"

#include "support/TraceCapture.hpp"

#include "research/data/LabeledObject.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>

using namespace vard::research;
using testsupport::LabelingPlayer;
using testsupport::LabelingRecording;
using testsupport::TrackedObject;

namespace {

constexpr int kPropagationFrames = 30;

// 30 frames. Object 7 is in every frame; the tracker gives its id to a new
// object at frame 12 (the age drops to 0). Object 9 is in frames 0 to 2 and
// again from 14 on (11 frames missing); object 11 in frames 0 to 2 and again
// from 12 on (9 frames missing). Object 5 is in every frame. Each object's x
// is its id plus the frame number, its course the frame number / 100.
LabelingRecording propagationRecording()
{
    LabelingRecording recording;
    recording.frames = kPropagationFrames;
    recording.objects = [](int k) {
        std::vector<TrackedObject> objects;
        auto add = [&objects, k](int id, unsigned age) {
            TrackedObject o;
            o.id = id;
            o.age = age;
            o.x = static_cast<float>(id + k);
            o.y = static_cast<float>(-id);
            o.course = static_cast<float>(k) / 100.0f;
            objects.push_back(o);
        };
        add(7, k < 12 ? static_cast<unsigned>(100 + k) : static_cast<unsigned>(k - 12));
        if (k <= 2 || k >= 14) {
            add(9, static_cast<unsigned>(50 + k));
        }
        if (k <= 2 || k >= 12) {
            add(11, static_cast<unsigned>(60 + k));
        }
        add(5, static_cast<unsigned>(k));
        return objects;
    };
    return recording;
}

class LabelPropagationTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_shell.open(propagationRecording()));
        ASSERT_EQ(player().getFrameCount(), kPropagationFrames);
    }

    Player& player() { return *m_shell.player; }
    LabelWidget& tool() { return *m_shell.player->getLabelWidget(); }
    LabeledObjectFrameMap& frames() { return m_shell.player->getLabeledObjectFrameMap(); }

    // A reference label of the size and class given in the frame shown.
    void labelInCurrentFrame(int id, float height = 5, float width = 2.5, UINT8 labelClass = 4)
    {
        LabeledObject label;
        label.tracking_id = static_cast<UINT16>(id);
        label.height = height;
        label.width = width;
        label.classification = labelClass;
        label.x = 1000;
        player().getCurrentLabeledObjectMap()->addObject(static_cast<unsigned>(id), label);
    }

    void select(std::initializer_list<int> ids)
    {
        player().labeledObjectSelected(0, true);
        for (int id : ids) {
            player().labeledObjectSelected(id, false);
        }
    }

    // The frames whose maps hold a label under the id.
    std::set<unsigned> framesWith(int id)
    {
        std::set<unsigned> result;
        for (const auto& [frame, map] : frames()) {
            if (map.findObject(static_cast<unsigned>(id)) != nullptr) {
                result.insert(frame);
            }
        }
        return result;
    }

    static std::set<unsigned> range(unsigned from, unsigned to)
    {
        std::set<unsigned> result;
        for (unsigned k = from; k <= to; ++k) {
            result.insert(k);
        }
        return result;
    }

    QString lastMessage() const { return m_messages.isEmpty() ? QString() : m_messages.last().at(0).toString(); }

    LabelingPlayer m_shell;
    QSignalSpy m_messages{m_shell.player.get(), &Player::sig_guiStatusMessage};
};

} // namespace

TEST_F(LabelPropagationTest, AFullForwardPredictionFollowsEachTrackUntilItsAgeDropsOrItsGapIsTooLarge)
{
    labelInCurrentFrame(7, 5, 2.5, 4);
    labelInCurrentFrame(9);
    labelInCurrentFrame(11);
    // A label that frame 5 holds already stays as it is.
    LabeledObject kept;
    kept.tracking_id = 7;
    kept.x = 99;
    frames().getMap(5)->addObject(7, kept);
    select({7, 9, 11, 5});

    tool().sl_predictObjectFull();

    struct Expected {
        int id;
        std::set<unsigned> frames;
    };
    std::set<unsigned> eleven = range(0, 2);
    const std::set<unsigned> tail = range(12, kPropagationFrames - 1);
    eleven.insert(tail.begin(), tail.end());
    const Expected table[] = {
        {7, range(0, 11)},  // the age drops at frame 12
        {9, range(0, 2)},   // back after 11 missing frames: another track
        {11, eleven},       // back after 9 missing frames: the same track
        {5, {}},            // no reference label in the start frame
    };
    for (const Expected& e : table) {
        EXPECT_EQ(framesWith(e.id), e.frames) << "id " << e.id;
    }
    EXPECT_EQ(lastMessage(), QStringLiteral("Predicted         32 objects"));
    EXPECT_EQ(m_messages.last().at(1).toInt(), 2000);
    EXPECT_EQ(player().getCurrentFrameNumber(), 0) << "a full prediction shows no other frame";

    // Position and heading from the tracker, size and class from the
    // reference label.
    const LabeledObject* predicted = frames().findObject(8, 7);
    ASSERT_NE(predicted, nullptr);
    EXPECT_EQ(predicted->tracking_id, 7);
    EXPECT_FLOAT_EQ(predicted->x, 15.0f);
    EXPECT_FLOAT_EQ(predicted->y, -7.0f);
    EXPECT_FLOAT_EQ(predicted->height, 5.0f);
    EXPECT_FLOAT_EQ(predicted->width, 2.5f);
    EXPECT_FLOAT_EQ(predicted->rotation, 0.08f);
    EXPECT_EQ(predicted->classification, 4);
    EXPECT_EQ(predicted->weight, 0);
    EXPECT_EQ(predicted->alias, 0);
    EXPECT_FLOAT_EQ(frames().findObject(5, 7)->x, 99.0f);
}

TEST_F(LabelPropagationTest, AnIdWithoutAReferenceLabelKeepsTheWalkGoingToTheEnd)
{
    labelInCurrentFrame(7);
    struct Case {
        std::initializer_list<int> selection;
        bool reachesTheEnd;
    };
    for (const Case& c : {Case{{7}, false}, Case{{7, 5}, true}}) {
        testsupport::TraceCapture trace;
        select(c.selection);
        tool().sl_predictObjectFull();
        EXPECT_EQ(trace.contains("Error loading frame 30 of 30"), c.reachesTheEnd) << trace.text();
        EXPECT_EQ(framesWith(7), range(0, 11));
        EXPECT_EQ(framesWith(5), std::set<unsigned>{});
    }
}

TEST_F(LabelPropagationTest, ABackwardPredictionStopsWhereTheAgeGrowsGoingBack)
{
    ASSERT_TRUE(player().seekFrame(static_cast<unsigned>(kPropagationFrames - 1)));
    labelInCurrentFrame(7);
    labelInCurrentFrame(11);
    select({7, 11});
    tool().sl_predictObjectFullBackward();
    EXPECT_EQ(framesWith(7), range(12, kPropagationFrames - 1));
    std::set<unsigned> eleven = range(0, 2);
    const std::set<unsigned> tail = range(12, kPropagationFrames - 1);
    eleven.insert(tail.begin(), tail.end());
    EXPECT_EQ(framesWith(11), eleven);
    EXPECT_EQ(lastMessage(), QStringLiteral("Predicted         37 objects"));
}

TEST_F(LabelPropagationTest, OneStepPredictionsShowTheNextFrameAndSayWhatTheyFound)
{
    ASSERT_TRUE(player().seekFrame(1u));
    labelInCurrentFrame(9);
    select({9});
    tool().sl_predictObjectSingle();
    EXPECT_EQ(player().getCurrentFrameNumber(), 2);
    EXPECT_EQ(lastMessage(), QStringLiteral("Predicted objects for one frame"));
    EXPECT_NE(frames().findObject(2, 9), nullptr);
    // Frame 3 has no object 9: nothing made, but frame 3 is shown.
    tool().sl_predictObjectSingle();
    EXPECT_EQ(player().getCurrentFrameNumber(), 3);
    EXPECT_EQ(lastMessage(), QStringLiteral("The current frame does not contain any selected object"));
    // Backward from frame 1.
    ASSERT_TRUE(player().seekFrame(1u));
    tool().sl_predictObjectSingleBackward();
    EXPECT_EQ(player().getCurrentFrameNumber(), 0);
    EXPECT_NE(frames().findObject(0, 9), nullptr);
}

TEST_F(LabelPropagationTest, RefusalsAtTheEndsAndWithoutASelection)
{
    tool().sl_predictObjectFull();
    EXPECT_EQ(lastMessage(), QStringLiteral("No labeled objects selected"));
    tool().sl_deleteObjectFull();
    EXPECT_EQ(lastMessage(), QStringLiteral("No labeled objects selected"));
    labelInCurrentFrame(7);
    select({7});
    tool().sl_copyObjectBackward();
    EXPECT_EQ(lastMessage(), QStringLiteral("Begin/End of file reached"));
    tool().sl_predictObjectFullBackward();
    EXPECT_EQ(lastMessage(), QStringLiteral("Begin/End of file reached"));

    const unsigned last = kPropagationFrames - 1;
    ASSERT_TRUE(player().seekFrame(last));
    labelInCurrentFrame(7);
    select({7});
    tool().sl_copyObject();
    EXPECT_EQ(lastMessage(), QStringLiteral("Begin/End of file reached"));
    // A forward prediction from the last frame finds no frame to load.
    tool().sl_predictObjectFull();
    EXPECT_EQ(lastMessage(), QStringLiteral("Predicted          0 objects"));
    tool().sl_predictObjectSingle();
    EXPECT_EQ(lastMessage(), QStringLiteral("Predicted          0 objects"));
    EXPECT_EQ(player().getCurrentFrameNumber(), static_cast<int>(last));
}

TEST_F(LabelPropagationTest, CopiesLeaveALabelTheTargetHoldsButStillShowTheTarget)
{
    labelInCurrentFrame(7, 3, 1, 2);
    labelInCurrentFrame(9, 6, 2, 1);
    LabeledObject kept;
    kept.tracking_id = 9;
    kept.height = 42;
    frames().getMap(1)->addObject(9, kept);
    select({7, 9});
    player().setModified(false);
    tool().sl_copyObject();
    EXPECT_EQ(player().getCurrentFrameNumber(), 1);
    ASSERT_NE(frames().findObject(1, 7), nullptr);
    EXPECT_EQ(*frames().findObject(1, 7), *frames().findObject(0, 7)) << "every field copied";
    EXPECT_FLOAT_EQ(frames().findObject(1, 9)->height, 42.0f);
    EXPECT_TRUE(player().isModified());
    tool().sl_copyObjectBackward();
    EXPECT_EQ(player().getCurrentFrameNumber(), 0);
}

TEST_F(LabelPropagationTest, DeletionAlongTheTrackRemovesTheCurrentFramesLabelAndEmptiesTheSelection)
{
    labelInCurrentFrame(7);
    select({7});
    tool().sl_predictObjectFull();
    ASSERT_EQ(framesWith(7), range(0, 11));
    // A label of the tracker's next object 7, after the age dropped.
    LabeledObject later;
    later.tracking_id = 7;
    frames().getMap(20)->addObject(7, later);
    ASSERT_TRUE(player().seekFrame(3u));
    select({7});
    QSignalSpy selected(&player(), &Player::sig_labeledObjectSelected);
    tool().sl_deleteObjectFull();
    EXPECT_EQ(framesWith(7), (std::set<unsigned>{0, 1, 2, 20}));
    EXPECT_EQ(lastMessage(), QStringLiteral("Removed          9 objects"));
    EXPECT_TRUE(player().getSelectedObjects().isEmpty());
    ASSERT_GE(selected.size(), 1);
    EXPECT_EQ(selected.last().at(0).toInt(), 0);
    EXPECT_EQ(player().getCurrentFrameNumber(), 3);

    // Nothing left to remove on this track: the selection stays.
    select({9});
    tool().sl_deleteObjectFull();
    EXPECT_EQ(lastMessage(), QStringLiteral("Removed          0 objects"));
    EXPECT_EQ(player().getSelectedObjects(), QList<int>{9});
}
