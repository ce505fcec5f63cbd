// The vehicle model chooser on a real GL display: its seven models, the
// choices it announces (row changes, OK once per model, colours), the switch
// it turns on under the controller, and the choice reaching the 3D view.
#include "ScriptedDialogs.hpp"
#include "scene/Chooser3DModel.hpp"
#include "scene/GLWidget2.hpp"
#include "scene/Viewer3D.hpp"
#include "shell/Player.hpp"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using vard::research::Chooser3DModel;
using vard::research::GL3DModel;

namespace {

GL3DModel* chooserSpied(const QSignalSpy& spy, int i)
{
    return spy.at(i).at(0).value<GL3DModel*>();
}

TEST(Chooser3DModelTest, SevenModelsAndTheChoicesTheyAnnounce)
{
    testsupport::ScriptedDialogs::Guard dialogs;
    Chooser3DModel chooser(nullptr);
    auto* list = chooser.findChild<QListWidget*>(QStringLiteral("listWidget"));
    ASSERT_NE(list, nullptr);
    const QStringList titles = {QStringLiteral("Simple Car"), QStringLiteral("Simple Truck"),
                                QStringLiteral("BMW 5"),      QStringLiteral("Passat B5"),
                                QStringLiteral("Passat B6"),  QStringLiteral("Passat B5 with Dornell Sensors"),
                                QStringLiteral("AGV")};
    ASSERT_EQ(list->count(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(list->item(i)->text(), titles[i]);
        ASSERT_NE(chooser.getModel(i), nullptr) << i;
        EXPECT_GT(chooser.getModel(i)->getSizeX(), 0.5f) << i;
    }
    EXPECT_EQ(chooser.getCurrentModel(), chooser.getModel(0)) << "row 0 is current";
    EXPECT_EQ(chooser.getShownColor(), QColor::fromHsvF(0, 0, 0.22745098f).toRgb());

    qRegisterMetaType<GL3DModel*>();
    QSignalSpy spy(&chooser, &Chooser3DModel::selectedModel);
    chooser.show();
    list->setCurrentRow(2);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(chooserSpied(spy, 0), chooser.getModel(2));
    EXPECT_EQ(chooser.getShownColor(), QColor::fromRgbF(0.23921568627451f, 0, 0));
    // OK on that model announces it once; OK again in the next opening not.
    auto* box = chooser.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    box->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(chooser.isVisible());
    chooser.show();
    box->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(chooser.getAcceptedModel(), chooser.getModel(2));
    // Cancel keeps the last choice.
    chooser.show();
    list->setCurrentRow(1);
    box->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(chooser.getCurrentModel(), chooser.getModel(1));

    // Colours: a new one is applied and announced, the same one changes
    // nothing, Reset gives the truck its first part's colour back.
    GL3DModel* truck = chooser.getModel(1);
    const QColor firstPart = truck->getDefaultColor();
    dialogs->colours.push_back(QColor(Qt::red));
    dialogs->colours.push_back(QColor(Qt::red));
    auto* colorButton = chooser.findChild<QPushButton*>(QStringLiteral("colorButton"));
    colorButton->click();
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(truck->getColor(), QColor(Qt::red));
    colorButton->click();
    EXPECT_EQ(spy.count(), 4);
    chooser.findChild<QPushButton*>(QStringLiteral("resetButton"))->click();
    EXPECT_EQ(spy.count(), 5);
    EXPECT_EQ(truck->getColor(), firstPart);
    // A cancelled colour dialog applies the invalid colour: material colours.
    colorButton->click();
    EXPECT_EQ(spy.count(), 6);
    EXPECT_FALSE(truck->getColor().isValid());
}

TEST(Chooser3DModelTest, UnderTheControllerItSwitchesModelsOnAndFeedsTheThreeDView)
{
    QTemporaryDir dir;
    testsupport::ScriptedDialogs::Guard dialogs;
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    Player player(nullptr, &settings);
    player.resize(800, 600);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    player.readSettings();
    player.showInfoPage(false);
    const std::vector<Viewer*> views = player.getViewersForSpecName(QStringLiteral("view3d"));
    ASSERT_FALSE(views.empty());
    auto* view = dynamic_cast<Viewer3D*>(views.front());
    ASSERT_NE(view, nullptr);
    // The scene loads its own vehicle model when its context is made.
    for (int i = 0; i < 500 && view->getGLWidget()->getSelectedModel() == nullptr; ++i) {
        QTest::qWait(10);
    }
    ASSERT_NE(view->getGLWidget()->getSelectedModel(), nullptr);
    EXPECT_EQ(view->getGLWidget()->getSelectedModel(), view->getGLWidget()->getOwnVehicleModel());

    settings.setValue(QStringLiteral("view/showObject3DModel"), false);
    player.on_viewChoose3D_triggered();
    Chooser3DModel* chooser = player.getChooser3DModel();
    ASSERT_NE(chooser, nullptr);
    ASSERT_EQ(dialogs->boxes.size(), 1U);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Enable Objects in 3D"));
    EXPECT_TRUE(settings.value(QStringLiteral("view/showObject3DModel")).toBool());
    EXPECT_TRUE(view->getGLWidget()->getOptions().object3DModels) << "the settings were broadcast";
    player.on_viewChoose3D_triggered();
    EXPECT_EQ(dialogs->boxes.size(), 1U) << "the setting is on now";
    EXPECT_EQ(player.getChooser3DModel(), chooser) << "made once";

    chooser->findChild<QListWidget*>(QStringLiteral("listWidget"))->setCurrentRow(3);
    EXPECT_EQ(view->getGLWidget()->getSelectedModel(), chooser->getModel(3));
}

} // namespace
