// Recordings for the label tool: one point scan per frame (ShellRecording)
// and, in the frames the script names, an object list of tracked objects with
// the ids, ages, centres and boxes given. A controller over its own settings
// file opens them.
#pragma once

#include "ShellRecordings.hpp"
#include "shell/Player.hpp"
#include "support/RecordingBuilder.hpp"

#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"

#include <QSettings>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct TrackedObject {
    int id = 0;
    unsigned age = 0;
    float x = 0;
    float y = 0;
    float length = 4;
    float width = 2;
    float course = 0;
    vard::research::Object::ObjectClassification classification = vard::research::Object::Car;
};

inline vard::research::Object makeTrackedObject(const TrackedObject& t)
{
    vard::research::Object o;
    o.setObjectId(static_cast<vard::research::UINT16>(t.id));
    o.setObjectAge(t.age);
    o.setCenterPoint(vard::research::Point2D(t.x, t.y));
    o.setObjectBox(vard::research::Point2D(t.length, t.width));
    o.setCourseAngle(t.course);
    o.setClassification(t.classification);
    return o;
}

struct LabelingRecording {
    int frames = 20;
    int periodMs = 40;
    // The tracked objects of frame k; none when the function gives none.
    std::function<std::vector<TrackedObject>(int k)> objects;

    bool write(const std::string& fileName) const
    {
        ShellRecording recording;
        recording.timesMs = ShellRecording::evenTimes(frames, periodMs);
        const auto script = objects;
        recording.extras = [script](vard::research::UMRStreamOut& out, int k, const vard::research::ptime& time) {
            if (!script) {
                return;
            }
            const std::vector<TrackedObject> tracked = script(k);
            if (tracked.empty()) {
                return;
            }
            vard::research::ObjectList list;
            list.setDeviceID(1);
            list.setTimestamp(time);
            for (const TrackedObject& t : tracked) {
                list.push_back(makeTrackedObject(t));
            }
            out.write(list, 1, time);
        };
        return recording.write(fileName);
    }
};

// A controller without 3D views over a settings file of its own.
class LabelingPlayer
{
public:
    LabelingPlayer()
    {
        settings = std::make_unique<QSettings>(QString::fromStdString(dir.file("settings.ini").string()),
                                               QSettings::IniFormat);
        settings->setValue(QStringLiteral("view3d/count"), 0);
        player = std::make_unique<Player>(nullptr, settings.get());
    }

    bool open(const LabelingRecording& recording, const std::string& name = "labels.umr")
    {
        const std::string file = dir.file(name).string();
        return recording.write(file) && player->openUMRFile(QString::fromStdString(file));
    }

    TempDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Player> player;
};

} // namespace testsupport
