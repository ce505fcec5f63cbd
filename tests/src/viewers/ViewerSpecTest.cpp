#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "TestViewers.hpp"

#include "scene/ViewerSpec3D.hpp"
#include "viewers/ViewerSpecTemplate.hpp"
#include "ShotFile.hpp"

#include <QAction>
#include <QActionGroup>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

using testsupport::FakePlayer;
using testsupport::RecordingViewer;
using testsupport::Tool3DViewer;

namespace {

using RecordingKindT = ViewerSpecTemplate<RecordingViewer>;
using Kind3D = ViewerSpec3DOf<Tool3DViewer>;

class ViewerSpecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("kinds.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(1000, 700);
        m_player->show();
        m_video = new RecordingKindT(m_player.get(), "viewimage", 16, ":/Resources/new/frame_image.png",
                                     "Video View", "Enable Video View", "Enable Video View", "Shift+2");
        m_3d = new Kind3D(m_player.get(), "view3d", 1, ":/Resources/new/3d.png", "3D View", "Enable 3D View",
                          "Enable 3D View", "Shift+1");
        m_player->addViewerSpec(m_3d);
        m_player->addViewerSpec(m_video);
    }

    std::vector<Viewer*> viewersOf(const ViewerSpec* kind) const
    {
        std::vector<Viewer*> result;
        for (Viewer* v : m_player->getViewers()) {
            if (v->getViewerSpec() == kind) {
                result.push_back(v);
            }
        }
        return result;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    RecordingKindT* m_video = nullptr;
    Kind3D* m_3d = nullptr;
};

TEST_F(ViewerSpecTest, TemplateBuildsItsCheckableActionAndViewers)
{
    QAction* action = m_video->getAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Enable Video View");
    EXPECT_EQ(action->statusTip(), "Enable Video View");
    EXPECT_TRUE(action->isCheckable());
    EXPECT_EQ(action->shortcut(), QKeySequence("Shift+2"));
    EXPECT_EQ(action->parent(), m_player.get());
    EXPECT_EQ(m_video->parent(), m_player.get());
    std::unique_ptr<Viewer> viewer(m_video->createViewer());
    EXPECT_EQ(viewer->getViewerTitle(), "Video View");
    EXPECT_EQ(viewer->getSettings(), m_settings.get());
    EXPECT_EQ(viewer->getPlayer(), m_player.get());
    EXPECT_EQ(viewer->parent(), nullptr);
}

TEST_F(ViewerSpecTest, ReadSettingsCounts)
{
    struct Case {
        const char* name;
        std::vector<std::pair<QString, int>> keys;
        std::size_t videoViewers;
        std::size_t views3d;
    };
    const Case cases[] = {
        {"empty store", {}, 1, 1},
        {"enabled 0", {{"viewimage/enabled", 0}, {"view3d/enabled", 0}}, 0, 0},
        {"count 20", {{"viewimage/count", 20}, {"view3d/count", 20}}, 16, 1},
        {"count wins over enabled", {{"viewimage/count", 2}, {"viewimage/enabled", 0}}, 2, 1},
        {"count 0", {{"viewimage/count", 0}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings->clear();
        for (const auto& [key, value] : c.keys) {
            m_settings->setValue(key, value);
        }
        m_video->readSettings(m_settings.get());
        m_3d->readSettings(m_settings.get());
        EXPECT_EQ(viewersOf(m_video).size(), c.videoViewers);
        EXPECT_EQ(viewersOf(m_3d).size(), c.views3d);
        EXPECT_EQ(m_video->getAction()->isChecked(), c.videoViewers > 0);
        // Already open: reading again opens nothing more.
        m_video->readSettings(m_settings.get());
        EXPECT_EQ(viewersOf(m_video).size(), c.videoViewers);
        m_player->delViewersForSpec(m_video);
        m_player->delViewersForSpec(m_3d);
        QCoreApplication::processEvents();
    }
}

TEST_F(ViewerSpecTest, ReadSettingsPlacesTheWindows)
{
    m_settings->setValue("viewimage/count", 2);
    m_settings->setValue("viewimage/x", 10);
    m_settings->setValue("viewimage/y", 20);
    m_settings->setValue("viewimage/width", 300);
    m_settings->setValue("viewimage/height", 200);
    m_settings->setValue("viewimage1/x", -1);
    m_settings->setValue("viewimage1/y", 40);
    m_settings->setValue("viewimage1/width", 250);
    m_settings->setValue("viewimage1/height", 150);
    m_video->readSettings(m_settings.get());
    const auto viewers = viewersOf(m_video);
    ASSERT_EQ(viewers.size(), 2u);
    EXPECT_EQ(m_player->getViewerWindow(viewers[0])->geometry(), QRect(10, 20, 300, 200));
    // An x of -1 keeps the MDI area's placement; the size is still applied.
    EXPECT_EQ(m_player->getViewerWindow(viewers[1])->size(), QSize(250, 150));
    EXPECT_NE(m_player->getViewerWindow(viewers[1])->pos().x(), -1);
}

TEST_F(ViewerSpecTest, WriteSettingsUsesTheGroupThenNumberedPrefixes)
{
    for (int i = 0; i < 3; ++i) {
        QMdiSubWindow* window = m_video->addNewViewer();
        ASSERT_NE(window, nullptr);
        window->setGeometry(10 * i, 20 * i, 200 + i, 100 + i);
    }
    m_3d->addNewViewer();
    m_settings->clear();
    m_video->writeSettings(m_settings.get());
    EXPECT_EQ(m_settings->value("viewimage/count").toInt(), 3);
    EXPECT_EQ(m_settings->value("viewimage/width").toInt(), 200);
    EXPECT_EQ(m_settings->value("viewimage1/x").toInt(), 10);
    EXPECT_EQ(m_settings->value("viewimage2/y").toInt(), 40);
    EXPECT_EQ(m_settings->value("viewimage2/height").toInt(), 102);
    EXPECT_FALSE(m_settings->contains("viewimage3/x"));

    m_settings->clear();
    m_3d->writeSettings(m_settings.get());
    QStringList keys = m_settings->allKeys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"view3d/count", "view3d/height", "view3d/width", "view3d/x", "view3d/y"}));
    EXPECT_EQ(m_settings->value("view3d/count").toInt(), 1);
}

TEST_F(ViewerSpecTest, UncheckAndCheckReopensTheViewersInPlaceWithTheirDevices)
{
    m_video->getAction()->trigger();
    m_video->getAction()->trigger();
    // The second trigger unchecked: open one by one instead.
    for (int i = 0; i < 2; ++i) {
        m_video->addNewViewer();
    }
    auto viewers = viewersOf(m_video);
    ASSERT_EQ(viewers.size(), 2u);
    ASSERT_TRUE(m_video->getAction()->isChecked());
    m_player->getViewerWindow(viewers[0])->setGeometry(30, 40, 320, 240);
    m_player->getViewerWindow(viewers[1])->setGeometry(380, 60, 300, 200);
    viewers[0]->setActiveDeviceID(3);
    viewers[1]->setActiveDeviceID(5);
    const auto frame = testsupport::makeGuiFrame({}, 7);
    m_player->deliverFrame(frame);

    m_video->getAction()->trigger(); // unchecks
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_video->getAction()->isChecked());
    EXPECT_TRUE(viewersOf(m_video).empty());
    EXPECT_EQ(m_player->getMdiArea()->subWindowList().size(), 0);
    EXPECT_EQ(m_settings->value("viewimage/count").toInt(), 2);
    ASSERT_EQ(m_video->getRememberedDimensions().size(), 2);

    m_video->getAction()->trigger(); // checks
    EXPECT_TRUE(m_video->getAction()->isChecked());
    viewers = viewersOf(m_video);
    ASSERT_EQ(viewers.size(), 2u);
    EXPECT_EQ(m_player->getViewerWindow(viewers[0])->geometry(), QRect(30, 40, 320, 240));
    EXPECT_EQ(m_player->getViewerWindow(viewers[1])->geometry(), QRect(380, 60, 300, 200));
    EXPECT_EQ(viewers[0]->getActiveDeviceID(), 3);
    EXPECT_EQ(viewers[1]->getActiveDeviceID(), 5);
    auto* reopened = static_cast<RecordingViewer*>(viewers[1]);
    ASSERT_FALSE(reopened->frames.empty());
    EXPECT_EQ(reopened->frames.back().first, frame);
    EXPECT_EQ(reopened->frames.back().second, Viewer::HintDrawNow);

    QPixmap shot = m_player->grab();
    shot.save(testsupport::shotPath(QStringLiteral("kinds")));
}

TEST_F(ViewerSpecTest, ClosingTheFullScreenViewerLeavesFullScreenFirst)
{
    QMdiSubWindow* window = m_video->addNewViewer();
    m_player->getMdiArea()->setActiveSubWindow(window);
    auto* viewer = static_cast<RecordingViewer*>(window->widget());
    m_player->sl_fullscreen();
    ASSERT_EQ(m_player->getCurrentFullscreenViewer(), viewer);
    EXPECT_EQ(viewer->fullScreenCalls, (std::vector<bool>{true}));

    window->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_player->getCurrentFullscreenViewer(), nullptr);
    EXPECT_EQ(m_player->getFullscreenToggles(), 2);
    EXPECT_FALSE(m_video->getAction()->isChecked());
    EXPECT_TRUE(m_player->getViewers().empty());
}

TEST_F(ViewerSpecTest, Kind3DHandsItsToolToEveryView)
{
    EXPECT_EQ(m_3d->getActiveTool(), "GLToolPointer");
    EXPECT_TRUE(m_3d->getToolGroup()->isExclusive());
    EXPECT_EQ(m_3d->getPointerToolAction()->text(), "Pointer");
    QMdiSubWindow* window = m_3d->addNewViewer();
    auto* view = dynamic_cast<Tool3DViewer*>(window->widget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getViewerFlags(), 0x3Fu);
    EXPECT_EQ(view->tools, QStringList{"GLToolPointer"});

    m_3d->getPointerToolAction()->trigger();
    EXPECT_EQ(view->tools, (QStringList{"GLToolPointer", "GLToolPointer"}));

    QMenu menu;
    m_3d->addMenuActions(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), "3D Viewer Tools");
    EXPECT_EQ(menu.actions()[0]->menu()->actions(), m_3d->getToolGroup()->actions());
    QToolBar bar;
    m_3d->addToolbarActions(&bar);
    EXPECT_EQ(bar.actions(), m_3d->getToolGroup()->actions());

    window->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_player->getViewers().empty());
    EXPECT_FALSE(m_3d->getAction()->isChecked());
}

TEST_F(ViewerSpecTest, Kind3DClosingViewerClearsTheToolFirst)
{
    QMdiSubWindow* window = m_3d->addNewViewer();
    auto* view = dynamic_cast<Tool3DViewer*>(window->widget());
    ASSERT_NE(view, nullptr);
    m_3d->closingViewer(view);
    EXPECT_EQ(view->tools, (QStringList{"GLToolPointer", ""}));
}

} // namespace
