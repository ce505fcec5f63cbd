// A shell for viewer tests: implements the controller's viewer operations over
// a plain MDI area, with a settings store given by the test, a kinds registry,
// frame catchers, the current frame and a full-screen toggle that counts its
// calls. Frames and messages go to the viewers as the shell delivers them.
// Given a file name, it keeps a store of its own in that INI file (in a folder
// the test makes), so no test touches the user's settings.
#pragma once

#include "shell/PlayerAbstract.hpp"
#include "viewers/Viewer.hpp"

#include <QMdiArea>
#include <QPointer>

#include <memory>

#include <vector>

class FrameCatcher;

namespace testsupport {

class FakePlayer : public PlayerAbstract
{
    Q_OBJECT

public:
    explicit FakePlayer(QSettings* settings, QWidget* parent = nullptr);
    // Owns a store on the INI file `settingsFile`.
    explicit FakePlayer(const QString& settingsFile, QWidget* parent = nullptr);
    ~FakePlayer() override;

    QSettings* getSettings() const override { return m_settings; }
    QMdiSubWindow* addViewer(Viewer* viewer) override;
    QMdiSubWindow* getViewerWindow(const Viewer* viewer) const override;
    const std::vector<Viewer*>& getViewers() const override { return m_viewers; }
    int countViewersForSpec(const ViewerSpec* kind) const override;
    void delViewersForSpec(ViewerSpec* kind) override;
    ViewerSpec* findViewerSpecByName(const QString& name) const override;
    std::vector<Viewer*> getViewersForSpecName(const QString& name) const override;
    Viewer* getViewerForSpecAndDeviceId(const ViewerSpec* kind, vard::research::UINT8 deviceId) const override;
    ConstFramePtr getCurrentFrame() const override { return m_currentFrame; }
    void refreshViewer(Viewer* viewer) override;
    Viewer* getCurrentFullscreenViewer() const override { return m_fullscreenViewer; }
    void leaveFullScreenMode() override { sl_fullscreen(); }
    void validateWindowGeometry(int& x, int& y, int& width, int& height) const override;
    void objectClicked(int id) override;
    int getLastClickedObjectId() const override { return m_lastClickedObjectId; }
    vard::research::ColorMapper* getColorMapper() const override { return m_colorMapper; }
    bool isProfiling() const override { return false; }
    FrameCatcher* findFrameCatcher(int type) const override;

    // Test controls.
    void setColorMapper(vard::research::ColorMapper* mapper) { m_colorMapper = mapper; }
    void addViewerSpec(ViewerSpec* kind) { m_viewerSpecs.push_back(kind); }
    void addFrameCatcher(FrameCatcher* catcher) { m_frameCatchers.push_back(catcher); }
    // The shell's frame delivery: current frame, catchers, then the
    // full-screen viewer alone or every viewer.
    void deliverFrame(const ConstFramePtr& frame, Viewer::ViewerHint hint = Viewer::HintNormal);
    // The shell's message delivery: catchers, then every viewer.
    void deliverMessage(const ConstSerializablePtr& message, vard::research::UINT8 deviceId);
    QMdiArea* getMdiArea() const { return m_mdiArea; }
    int getFullscreenToggles() const { return m_fullscreenToggles; }

public slots:
    void sl_fullscreen() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QSettings> m_ownSettings;
    QSettings* m_settings;
    QMdiArea* m_mdiArea;
    std::vector<ViewerSpec*> m_viewerSpecs;
    std::vector<Viewer*> m_viewers;
    std::vector<FrameCatcher*> m_frameCatchers;
    ConstFramePtr m_currentFrame;
    Viewer* m_fullscreenViewer = nullptr;
    int m_fullscreenToggles = 0;
    int m_lastClickedObjectId = 0;
    vard::research::ColorMapper* m_colorMapper = nullptr;
};

} // namespace testsupport
