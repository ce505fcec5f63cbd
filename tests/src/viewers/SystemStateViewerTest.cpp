/*
 * Exercises the system state model on its own and then the viewer that shows it in a QML list. The
 * model tests hand device lists straight to the model and read the rows back through its roles.
 * The viewer tests share a fixture that opens the viewer inside a fake player, delivers GUI frames
 * to it and checks the result in the model, in the QML item tree and in grabbed pixels. The QML
 * side catches up with the model only once events run, so checks on items and colours pump events
 * until a condition holds or a timeout ends the wait.
 */
#include "EventPump.hpp"
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"

#include "viewers/SystemStateViewer.hpp"
#include "viewers/ViewerSpecTemplate.hpp"

#include "research/measurements/DeviceInfoSource.hpp"
#include "research/messages/LogMsg.hpp"
#include "ShotFile.hpp"

#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QMdiSubWindow>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testsupport::FakePlayer;
using vard::research::DeviceInfo;
using vard::research::DeviceInfoList;
using vard::research::SystemStateModel;
using vard::research::SystemStateViewer;

namespace {

// Wraps the devices in a shared list, because the frames built by makeGuiFrame take shared
// messages; the model tests dereference the same list instead. The order given is kept, so a test
// can pass devices unsorted on purpose.
boost::shared_ptr<DeviceInfoList> deviceList(std::initializer_list<DeviceInfo> devices)
{
    auto list = boost::make_shared<DeviceInfoList>();
    for (const DeviceInfo& d : devices) {
        list->push_back(d);
    }
    return list;
}

// Derives firmware and serial number from the ID, so device 2 carries "FW 2" and "SN2" and a row
// can be traced back to its device. The ID is narrowed to UINT8, so keep it within 0 to 255.
DeviceInfo device(int id, const std::string& name, DeviceInfo::DeviceStatus status)
{
    return DeviceInfo(static_cast<vard::research::UINT8>(id), "Type", name, "FW " + std::to_string(id),
                      "SN" + std::to_string(id), status, 0);
}

// Condenses each row to one string such as "2 scanner ok", read through the same data() roles a
// view would use. Comparing the whole list then checks content and order at once.
QStringList rowNames(const SystemStateModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        names << QString("%1 %2 %3")
                     .arg(model.data(index, SystemStateModel::DeviceIdRole).toInt())
                     .arg(model.data(index, SystemStateModel::NameRole).toString())
                     .arg(model.data(index, SystemStateModel::OkayRole).toBool() ? "ok" : "down");
    }
    return names;
}

// Walks the visual children depth first, the root included, and collects matches in that order. A
// null root gives an empty result, so callers notice a view without content by the count.
std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == name) {
            found.push_back(item);
        }
        for (QQuickItem* child : item->childItems()) {
            walk(child);
        }
    };
    if (root != nullptr) {
        walk(root);
    }
    return found;
}

// A row is identified by ID and name together, and a later list updates or adds rows but takes
// none away.
TEST(SystemStateModelTest, RowsByIdAndNameKeptSortedAndNeverRemoved)
{
    SystemStateModel model;
    EXPECT_EQ(model.roleNames().value(Qt::UserRole + 1), "deviceID");
    EXPECT_EQ(model.roleNames().value(Qt::UserRole + 5), "okay");
    EXPECT_EQ(model.roleNames().size(), 5);

    // Passed as 9 before 2, so the expected order can only come from the model's own sorting.
    model.updateSystemState(*deviceList({device(9, "gps", DeviceInfo::DEVICE_RUNNING),
                                         device(2, "scanner", DeviceInfo::DEVICE_RUNNING)}));
    EXPECT_EQ(rowNames(model), (QStringList{"2 scanner ok", "9 gps ok"}));
    const QModelIndex first = model.index(0);
    EXPECT_EQ(model.data(first, SystemStateModel::FirmwareRole).toString(), "FW 2");
    EXPECT_EQ(model.data(first, SystemStateModel::SerialNumberRole).toString(), "SN2");
    // Both lookups must give an invalid QVariant: the first asks for a role the model does not
    // serve, the second for row 5 when there are two rows.
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(5), SystemStateModel::NameRole).isValid());

    // Status 3 turns the row red; a new name under ID 2 adds a row; gps is not
    // reported any more and stays.
    model.updateSystemState(*deviceList({device(2, "scanner", DeviceInfo::DEVICE_INITIALIZED),
                                         device(2, "scanner-b", DeviceInfo::DEVICE_RUNNING),
                                         device(1, "can", DeviceInfo::DEVICE_NOT_INITIALIZED)}));
    const QStringList rows = rowNames(model);
    // Two rows from before, plus "scanner-b" and "can", make four. The two rows with ID 2 are
    // looked up by content because their order among themselves is not pinned down here.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], "1 can down");
    EXPECT_TRUE(rows.contains("2 scanner down"));
    EXPECT_TRUE(rows.contains("2 scanner-b ok"));
    EXPECT_EQ(rows[3], "9 gps ok");

    // The values a and b share ID and name but differ in everything else and still compare equal;
    // the ID alone puts a before c.
    vard::research::ModelDeviceInfo a(1, "x", "f", "s", true);
    vard::research::ModelDeviceInfo b(1, "x", "g", "t", false);
    vard::research::ModelDeviceInfo c(2, "x", "f", "s", true);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);
}

// The bytes C3 BC are the UTF-8 form of the u umlaut, while a lone FC is invalid UTF-8 but means
// the same letter in Latin-1. Both spellings have to end up as the same QString.
TEST(SystemStateModelTest, DeviceTextsAsUtf8OrLatin1)
{
    SystemStateModel model;
    model.updateSystemState(*deviceList({device(3, "M\xC3\xBCller", DeviceInfo::DEVICE_RUNNING),
                                         device(4, "M\xFCller", DeviceInfo::DEVICE_RUNNING)}));
    EXPECT_EQ(model.data(model.index(0), SystemStateModel::NameRole).toString(), QString::fromUtf8("Müller"));
    EXPECT_EQ(model.data(model.index(1), SystemStateModel::NameRole).toString(), QString::fromUtf8("Müller"));
}

// Opens one viewer in a shown player for every test. Members are destroyed in reverse order, so
// the settings go before the temporary directory that holds their file.
class SystemStateViewerTest : public ::testing::Test
{
protected:
    // The order matters: the kind is registered before it creates a viewer, and the player must be
    // exposed before a test grabs pixels. A failed assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("state.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(700, 500);
        m_kind = new ViewerSpecTemplate<SystemStateViewer>(m_player.get(), "systemstate", 1,
                                                           ":/Resources/icons/system-help.png", "System State",
                                                           "Enable System State Viewer",
                                                           "Enable System State Viewer", "Shift+7");
        m_player->addViewerSpec(m_kind);
        m_player->show();
        QMdiSubWindow* window = m_kind->addNewViewer();
        ASSERT_NE(window, nullptr);
        window->setGeometry(10, 10, 460, 300);
        m_viewer = dynamic_cast<SystemStateViewer*>(window->widget());
        ASSERT_NE(m_viewer, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_player.get()));
        // Ready means the QML source loaded and a root object exists, which the item lookups in
        // the tests depend on.
        ASSERT_EQ(m_viewer->getView()->status(), QQuickWidget::Ready);
    }

    void TearDown() override
    {
        // The scene graph hands its textures to deleteLater.
        m_player.reset();
        // Deferred deletions need a running event loop. The zero timer ends this one as soon as
        // the pending events have been handled.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Returns -1 when the list item is missing or found more than once, which keeps that case
    // apart from an empty list with count 0.
    int listCount() const
    {
        const auto lists = itemsNamed(m_viewer->getView()->rootObject(), "deviceList");
        return lists.size() == 1 ? lists[0]->property("count").toInt() : -1;
    }

    // The colour in the middle of the first row's lamp.
    QColor firstLamp() const
    {
        // The point is x = 16, y = 22 in image pixels, so it follows the row layout in the QML and
        // a device pixel ratio of 1. Moving or resizing the lamp there means adjusting these sums.
        const QImage image = m_viewer->getView()->grabFramebuffer();
        return image.pixelColor(2 + 4 + 10, 2 + 20);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    ViewerSpecTemplate<SystemStateViewer>* m_kind = nullptr;
    SystemStateViewer* m_viewer = nullptr;
};

// Dark text pixels in the middle band of the view, where the note stands.
int darkPixelsInMiddle(const QImage& image)
{
    int dark = 0;
    // Integer division picks the middle third: for a height of 300 the rows 100 to 199 are
    // scanned.
    for (int y = image.height() / 3; y < 2 * image.height() / 3; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 80) {
                ++dark;
            }
        }
    }
    return dark;
}

TEST_F(SystemStateViewerTest, SaysSoUntilTheFirstDeviceListArrives)
{
    const auto notes = itemsNamed(m_viewer->getView()->rootObject(), "noDataText");
    ASSERT_EQ(notes.size(), 1u);
    QQuickItem* note = notes[0];
    EXPECT_EQ(note->property("text").toString(), "No device list received yet.");
    EXPECT_TRUE(note->isVisible());
    // Written where the user sees it, not only in the item tree.
    ASSERT_TRUE(testsupport::pumpEventsUntil(
        [&] { return darkPixelsInMiddle(m_viewer->getView()->grabFramebuffer()) > 50; }, 5000))
        << "dark pixels in the middle: " << darkPixelsInMiddle(m_viewer->getView()->grabFramebuffer());
    // The text must not be wider than its item, or it would spill over the edges in a narrow
    // window.
    EXPECT_LE(note->property("contentWidth").toDouble(), note->width());
    m_viewer->getView()->grabFramebuffer().save(testsupport::shotPath(QStringLiteral("systemstate-empty")));

    m_player->deliverFrame(testsupport::makeGuiFrame({deviceList({device(4, "KRT65 front", DeviceInfo::DEVICE_RUNNING)})}));
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return !note->isVisible(); }, 5000))
        << "the note stays after the first device list";
}

TEST_F(SystemStateViewerTest, LampTurnsFromGreenToRedWhenTheDeviceStopsRunning)
{
    m_player->deliverFrame(testsupport::makeGuiFrame({deviceList({device(4, "KRT65 front", DeviceInfo::DEVICE_RUNNING)})}));
    // The row has to exist before the lamp is sampled, because firstLamp reads a fixed position
    // and would otherwise hit the background.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return listCount() == 1; }, 5000)) << "rows shown: " << listCount();
    // The margin of 80 rules out white and grey, where red and green are equal, so a missing lamp
    // cannot pass as either colour.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return firstLamp().green() > firstLamp().red() + 80; }, 5000))
        << "lamp: " << firstLamp().name().toStdString();
    m_viewer->getView()->grabFramebuffer().save(testsupport::shotPath(QStringLiteral("systemstate-green")));

    m_player->deliverFrame(
        testsupport::makeGuiFrame({deviceList({device(4, "KRT65 front", DeviceInfo::DEVICE_INITIALIZED)})}));
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return firstLamp().red() > firstLamp().green() + 80; }, 5000))
        << "lamp: " << firstLamp().name().toStdString();
    // Same ID and name, so the existing row changed colour and no second one was added.
    EXPECT_EQ(listCount(), 1);
}

TEST_F(SystemStateViewerTest, ListFollowsTheModelAndShowsDeviceTextsLiterally)
{
    // No device list: nothing changes.
    m_player->deliverFrame(
        testsupport::makeGuiFrame({boost::make_shared<vard::research::LogMsg>("note", vard::research::TLNote)}));
    EXPECT_EQ(m_viewer->getModel()->rowCount(), 0);

    // Two lists in one frame: only the last counts.
    m_player->deliverFrame(testsupport::makeGuiFrame(
        {deviceList({device(8, "ignored", DeviceInfo::DEVICE_RUNNING)}),
         deviceList({device(1, "<b>can</b> <img src=\"file:///etc/hostname\">", DeviceInfo::DEVICE_RUNNING),
                     device(3, "gps", DeviceInfo::DEVICE_RECEPTION_ENDED)})}));
    // The model is read without pumping events, so it has to be up to date when deliverFrame
    // returns. Had the first list counted too, there would be three rows.
    EXPECT_EQ(m_viewer->getModel()->rowCount(), 2);
    // ID 3 under a new name adds a third row beside "gps".
    m_player->deliverFrame(testsupport::makeGuiFrame({deviceList({device(3, "gps2", DeviceInfo::DEVICE_RUNNING)})}));
    EXPECT_EQ(m_viewer->getModel()->rowCount(), 3);
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return listCount() == m_viewer->getModel()->rowCount(); }, 5000))
        << "rows shown: " << listCount() << ", in the model: " << m_viewer->getModel()->rowCount();

    const auto texts = itemsNamed(m_viewer->getView()->rootObject(), "rowText");
    ASSERT_EQ(texts.size(), 3u);
    QStringList shown;
    for (QQuickItem* text : texts) {
        // As plain text, the markup in the device name appears character by character; it is
        // neither rendered as bold nor used to load an image.
        EXPECT_EQ(text->property("textFormat").toInt(), 0) << "Text.PlainText";
        shown << text->property("text").toString();
    }
    EXPECT_TRUE(shown.contains("ID: 1 - <b>can</b> <img src=\"file:///etc/hostname\"> / FW: FW 1 / Serial: SN1"))
        << shown.join("|").toStdString();
    EXPECT_TRUE(shown.contains("ID: 3 - gps2 / FW: FW 3 / Serial: SN3"));

    // reset does not clear the rows.
    m_viewer->reset();
    EXPECT_EQ(m_viewer->getModel()->rowCount(), 3);
    // Gives the view 100 ms of event handling to paint the rows before the window is grabbed.
    QTest::qWait(100);
    m_player->grab().save(testsupport::shotPath(QStringLiteral("systemstate")));
}

} // namespace
