// Viewers for tests of the viewer base and the viewer kinds: one that records
// the frames and hints it is given, and a stand-in of the 3D view that records
// the tools it is told to use.
#pragma once

#include "viewers/Viewer.hpp"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace testsupport {

class RecordingViewer : public Viewer
{
public:
    RecordingViewer(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = {}, unsigned viewerFlags = Viewer::FlagFullScreen)
        : Viewer(settings, title, viewerFlags, player, parent, flags)
    {
    }

    void newFrame(ConstFramePtr frame, ViewerHint hint) override { frames.emplace_back(std::move(frame), hint); }
    void showFullScreen(bool on) override { fullScreenCalls.push_back(on); }
    void saveGui() override { ++saveGuiCalls; }

    std::vector<std::pair<ConstFramePtr, ViewerHint>> frames;
    std::vector<bool> fullScreenCalls;
    int saveGuiCalls = 0;
};

// Stand-in of the 3D view: viewer flags 0x3F and activatedTool.
class Tool3DViewer : public RecordingViewer
{
public:
    Tool3DViewer(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent,
                 Qt::WindowFlags flags)
        : RecordingViewer(settings, title, player, parent, flags, 0x3F)
    {
    }

    void activatedTool(const QString& name) { tools.append(name); }

    QStringList tools;
};

} // namespace testsupport
