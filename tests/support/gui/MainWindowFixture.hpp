// The main window for tests, as the program makes it: settings of its own in
// a temporary folder (without a 3D view, which needs OpenGL), the scripted
// dialogs, and the scripted live worker (or the workbench's own); the start's
// connection wizard closed unless kept.
#pragma once

#include "FakeLiveWorker.hpp"
#include "ScriptedDialogs.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"

#include <QAction>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class MainWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
    }
    void TearDown() override { m_window.reset(); }

    // A new window on the settings as they are now (the one before goes
    // first); `live` gives it the workbench's own worker, m_worker then
    // stays null.
    void makeWindow(bool live = false, bool keepWizard = false)
    {
        m_window.reset();
        m_worker = nullptr;
        Player::LiveWorkerFactory factory;
        if (!live) {
            factory = [this](LiveWorker::StatusCallback cb) {
                auto worker = std::make_unique<FakeLiveWorker>(std::move(cb));
                m_worker = worker.get();
                return worker;
            };
        }
        m_window = std::make_unique<PlayerMain>(nullptr, m_settings.get(), factory);
        m_player = m_window->getPlayerWidget();
        if (ConnectionWizard* wizard = m_player->getConnectionWizard(); wizard != nullptr && !keepWizard) {
            wizard->close();
        }
    }

    // File > Open with the file dialog's answer.
    void openFromMenu(const QString& name)
    {
        m_dialogs->fileNames.push_back(name);
        m_window->getOpenAction()->trigger();
    }

public:
    // Also for the tables of cases of the tests.
    QTemporaryDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<PlayerMain> m_window;
    Player* m_player = nullptr;
    FakeLiveWorker* m_worker = nullptr;
};

} // namespace testsupport
