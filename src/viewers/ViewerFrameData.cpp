/*
 * Turns the messages of a frame into rows of a tree, with the tree itself as the only record of
 * what was met. For each message newFrame looks for the top item with its device ID and type text,
 * then either adds one or raises its count and rebuilds the rows below it. createItemChildren
 * picks the row builder by data type and checks the object's class before calling it. The
 * functions at the end make single rows and format numbers and times for them.
 */
#include "viewers/ViewerFrameData.hpp"

#include "common/TextConversion.hpp"
#include "ui_FrameData.h"

#include "research/messages/ApplicationOutputText.hpp"
#include "research/measurements/CANMessage.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/recording/Frame.hpp"
#include "research/data/Image.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/data/Scan.hpp"
#include "research/data/Segment.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializable.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <exception>
#include <utility>

using namespace vard::research;

namespace {

// A frame yields its messages either as (type, pointer) entries or as the
// messages themselves.
[[maybe_unused]] const Serializable* frameDataMessageOf(const std::pair<const UINT16, boost::shared_ptr<Serializable>>& e)
{
    return e.second.get();
}
[[maybe_unused]] const Serializable* frameDataMessageOf(const Serializable& message)
{
    return &message;
}

// The message as the class its data type names, or null when it is not one.
template <class T>
const T* frameDataAs(const Serializable& message)
{
    return dynamic_cast<const T*>(&message);
}

bool frameDataIsIn(UINT32 type, std::initializer_list<UINT32> types)
{
    for (UINT32 t : types) {
        if (t == type) {
            return true;
        }
    }
    return false;
}

bool frameDataIsScanType(UINT32 type)
{
    return Scan::isCompatibleDataType(static_cast<DataType>(type));
}

} // namespace

ViewerFrameData::ViewerFrameData(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent,
                                 Qt::WindowFlags flags)
    : Viewer(settings, title, Viewer::FlagFullScreen, player, parent, flags | Qt::WindowStaysOnTopHint),
      m_ui(std::make_unique<Ui::FrameData>())
{
    // Creates the tree widget that the other methods reach through m_ui, so it has to run before a
    // frame arrives.
    m_ui->setupUi(this);
}

// Defined here because the header only declares Ui::FrameData, and unique_ptr needs the complete
// type to delete it.
ViewerFrameData::~ViewerFrameData() = default;

QTreeWidget* ViewerFrameData::getTreeWidget() const
{
    return m_ui->treeWidget;
}

void ViewerFrameData::reset()
{
    // The counts live in the items, so clearing the tree also starts each pair again at 1.
    m_ui->treeWidget->clear();
}

void ViewerFrameData::newFrame(ConstFramePtr frame, ViewerHint /*hint*/)
{
    if (!frame) {
        return;
    }
    QTreeWidget* tree = m_ui->treeWidget;
    // Rows are inserted with sorting off and the tree sorted once at the end,
    // by the column and order the user chose.
    const bool sorting = tree->isSortingEnabled();
    // Sorting also has to be off because setting a text could otherwise move an item, and the
    // index from findTopItem would no longer point at it.
    tree->setSortingEnabled(false);
    for (const auto& entry : *frame) {
        const Serializable* message = frameDataMessageOf(entry);
        if (message == nullptr) {
            continue;
        }
        const UINT8 deviceId = getDeviceIdOfSerializable(*message);
        // Looked up afresh for each message, so two messages of one pair in the same frame raise
        // the count by 2 and leave the rows of the later one.
        const int index = findTopItem(deviceId, dataTypeText(message->getDataType()));
        if (index >= 0) {
            updateTopLevelItem(static_cast<unsigned>(index), *message);
        } else {
            createAndAddNewTopItem(*message);
        }
    }
    tree->setSortingEnabled(sorting);
}

int ViewerFrameData::findTopItem(UINT8 deviceId, const QString& typeText) const
{
    const QTreeWidget* tree = m_ui->treeWidget;
    const int count = tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        // Both columns must hold what createAndAddNewTopItem wrote, the ID as a number and the
        // type as dataTypeText gives it. If either form changed in only one place, each message
        // would get a new top item.
        if (item->data(ColumnDeviceId, Qt::DisplayRole).toInt() == deviceId && item->text(ColumnValue) == typeText) {
            return i;
        }
    }
    return -1;
}

UINT8 ViewerFrameData::getDeviceIdOfSerializable(const Serializable& message)
{
    // The type numbers here are kept apart from those in createItemChildren: 0x2401 yields an
    // image's device ID but gets no rows there, while 0x2220 gets rows but is shown under 0. A new
    // message type needs a look at both lists.
    const UINT32 type = message.getDataType();
    // A message whose object is not of the class its type names is shown under 0.
    if (frameDataIsScanType(type)) {
        const auto* scan = frameDataAs<Scan>(message);
        return scan != nullptr ? scan->getDeviceID() : 0;
    }
    if (frameDataIsIn(type, {0x1000, 0x1002})) {
        const auto* can = frameDataAs<CANMessage>(message);
        return can != nullptr ? can->getDeviceID() : 0;
    }
    if (type >= 0x2222 && type <= 0x2227) {
        const auto* list = frameDataAs<ObjectList>(message);
        return list != nullptr ? list->getDeviceID() : 0;
    }
    if (type >= 0x2400 && type <= 0x2403) {
        const auto* image = frameDataAs<Image>(message);
        return image != nullptr ? image->getDeviceID() : 0;
    }
    if (type >= 0x2600 && type <= 0x2604) {
        const auto* position = frameDataAs<PositionWGS84>(message);
        return position != nullptr ? position->getDeviceID() : 0;
    }
    if (frameDataIsIn(type, {0x2800, 0x2801, 0x2803, 0x2804, 0x2806, 0x2807, 0x2809})) {
        const auto* state = frameDataAs<VehicleStateBasic>(message);
        return state != nullptr ? state->getDeviceID() : 0;
    }
    if (type >= 0x2820 && type <= 0x2822) {
        const auto* list = frameDataAs<MeasurementList>(message);
        return list != nullptr ? list->getDeviceID() : 0;
    }
    if (type == 0x7040) {
        const auto* info = frameDataAs<SensorStateInfo>(message);
        return info != nullptr ? static_cast<UINT8>(info->getDeviceID()) : 0;
    }
    return 0;
}

QString ViewerFrameData::dataTypeText(UINT32 type)
{
    // toUpper applies to the digits alone, so 27136 becomes 0x6A00 with a lower-case x. No zeros
    // are padded in front.
    return QStringLiteral("0x") + QString::number(type, 16).toUpper();
}

QString ViewerFrameData::dataTypeName(UINT32 type)
{
    return QString::fromStdString(dataTypeToString(static_cast<DataType>(type))).remove(QStringLiteral("DataType"));
}

void ViewerFrameData::createAndAddNewTopItem(const Serializable& message)
{
    auto* item = new QTreeWidgetItem();
    // Stored as a number rather than text, so sorting by this column puts 2 before 10.
    item->setData(ColumnDeviceId, Qt::DisplayRole, static_cast<int>(getDeviceIdOfSerializable(message)));
    item->setTextAlignment(ColumnDeviceId, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(ColumnProperty, dataTypeName(message.getDataType()));
    item->setText(ColumnValue, dataTypeText(message.getDataType()));
    item->setText(ColumnCount, QStringLiteral("1"));
    item->setTextAlignment(ColumnCount, Qt::AlignRight | Qt::AlignVCenter);
    RowList result;
    // The list goes unused here: the rows already hang below the item, in the order they were
    // created. The item joins the tree only afterwards, with its rows complete.
    createItemChildren(result, item, message);
    m_ui->treeWidget->addTopLevelItem(item);
}

void ViewerFrameData::updateTopLevelItem(unsigned index, const Serializable& message)
{
    QTreeWidgetItem* item = m_ui->treeWidget->topLevelItem(static_cast<int>(index));
    if (item == nullptr) {
        return;
    }
    bool isNumber = false;
    // The count is kept only as the column's text. A text that is no number counts as 0, so the
    // item then shows 1.
    int count = item->text(ColumnCount).toInt(&isNumber, 10);
    if (!isNumber) {
        count = 0;
    }
    item->setText(ColumnCount, QString::number(count + 1));

    // takeChildren detaches the old rows and hands them over, so they must be deleted here.
    // Whatever was expanded below the item is lost with them.
    qDeleteAll(item->takeChildren());

    // The rows are built on a holder outside the tree and moved to the item in
    // one step, in the order the type asks for.
    QTreeWidgetItem holder;
    RowList result;
    createItemChildren(result, &holder, message);

    const UINT32 type = message.getDataType();
    // For the types listed here the rows keep the order in which they were created; for the others
    // the order of the builder's list decides.
    const bool reattach = !frameDataIsIn(type, {0x2208, 0x2209, 0x1002, 0x2822, 0x3010});
    RowList rows;
    if (reattach) {
        QSet<QTreeWidgetItem*> placed;
        rows.reserve(holder.childCount());
        for (QTreeWidgetItem* row : std::as_const(result)) {
            // Rows nested deeper are passed over if the list holds them, as is a row listed twice.
            // With children A, B, C and the list C, A, C the loop gives C, A, and B is added
            // below.
            if (row->parent() == &holder && !placed.contains(row)) {
                placed.insert(row);
                rows.append(row);
            }
        }
        // A direct row missing from the builder's list keeps its place after
        // the listed ones rather than being lost.
        if (rows.size() != holder.childCount()) {
            for (int i = 0; i < holder.childCount(); ++i) {
                if (!placed.contains(holder.child(i))) {
                    rows.append(holder.child(i));
                }
            }
        }
        // Detaches the rows without deleting them; otherwise the holder's destructor would delete
        // what the tree is about to show. It comes after the loops because they rely on parent()
        // and child().
        holder.takeChildren();
    } else {
        rows = holder.takeChildren();
    }
    item->addChildren(rows);

    if (type == 0x2208 || type == 0x2209) {
        const QString scannerInfo = tr("Scanner Info");
        // Rebuilding has dropped the expanded state, so the first scanner row with children is
        // opened again on each update. This has to follow addChildren, as a row outside a tree
        // cannot be expanded.
        for (QTreeWidgetItem* row : std::as_const(rows)) {
            if (row->childCount() > 0 && row->text(ColumnProperty) == scannerInfo) {
                row->setExpanded(true);
                break;
            }
        }
    }
}

void ViewerFrameData::createItemChildren(RowList& result, QTreeWidgetItem* parent, const Serializable& message)
{
    const UINT32 type = message.getDataType();
    // The type picks the branch, and the branch then checks the class as well. If the cast gives
    // null, nothing is added and the top item shows only its count.
    try {
        // Tested first, so a type that Scan calls compatible never reaches the number tests below.
        if (frameDataIsScanType(type)) {
            if (const auto* scan = frameDataAs<Scan>(message)) {
                addScanItemChildren(result, parent, *scan);
            }
        } else if (frameDataIsIn(type, {0x2210, 0x2212, 0x2213})) {
            if (const auto* list = frameDataAs<SegmentList>(message)) {
                addSegmentListItemChildren(result, parent, *list);
            }
        } else if (type == 0x2220 || (type >= 0x2222 && type <= 0x2227)) {
            if (const auto* list = frameDataAs<ObjectList>(message)) {
                addObjectListItemChildren(result, parent, *list);
            }
        } else if (type == 0x2300) {
            if (const auto* cloud = frameDataAs<PointCloud>(message)) {
                addPointCloudItemChildren(result, parent, *cloud);
            }
        } else if (frameDataIsIn(type, {0x2400, 0x2402, 0x2403})) {
            if (const auto* image = frameDataAs<Image>(message)) {
                addImageItemChildren(result, parent, *image);
            }
        } else if (type == 0x7040) {
            if (const auto* info = frameDataAs<SensorStateInfo>(message)) {
                addSensorStateInfoItemChildren(result, parent, *info);
            }
        } else if (type == 0x1000 || type == 0x1002) {
            if (const auto* can = frameDataAs<CANMessage>(message)) {
                addCANMessageItemChildren(result, parent, *can);
            }
        } else if (type >= 0x2600 && type <= 0x2604) {
            if (const auto* position = frameDataAs<PositionWGS84>(message)) {
                addPositionWGS84ItemChildren(result, parent, *position);
            }
        } else if (frameDataIsIn(type, {0x2800, 0x2801, 0x2803, 0x2804, 0x2806, 0x2809})) {
            if (const auto* state = frameDataAs<VehicleStateBasic>(message)) {
                addVehicleStateBasicItemChildren(result, parent, *state);
            }
        } else if (type >= 0x2820 && type <= 0x2822) {
            if (const auto* list = frameDataAs<MeasurementList>(message)) {
                addMeasurementListItemChildren(result, parent, *list);
            }
        } else if (type == 0x3010) {
            if (const auto* list = frameDataAs<InertialMeasurementList>(message)) {
                addInertialMeasurementListChildren(result, parent, *list);
            }
        } else if (type == 0x6300) {
            if (const auto* state = frameDataAs<SystemState>(message)) {
                addSystemStateItemChildren(result, parent, *state);
            }
        } else if (type == 0x6303) {
            if (const auto* devices = frameDataAs<DeviceInfoList>(message)) {
                addSystemState2ItemChildren(result, parent, *devices);
            }
        } else if (type == 0x6801 || type == 0x6806) {
            // Both identifiers are expected to carry the same class, so one builder serves them;
            // the same goes for the pairs below.
            if (const auto* shape = frameDataAs<LogPoint2D>(message)) {
                addLogPoint2DItemChildren(result, parent, *shape);
            }
        } else if (type == 0x6802 || type == 0x6807) {
            if (const auto* shape = frameDataAs<LogPolygon2D>(message)) {
                addLogPolygon2DItemChildren(result, parent, *shape);
            }
        } else if (type == 0x6803 || type == 0x6808) {
            if (const auto* shape = frameDataAs<LogPolygon3D>(message)) {
                addLogPolygon3DItemChildren(result, parent, *shape);
            }
        } else if (type == 0x6805) {
            if (const auto* shape = frameDataAs<LogBox2D>(message)) {
                addLogBox2DItemChildren(result, parent, *shape);
            }
        } else if (type == 0x6809) {
            if (const auto* shape = frameDataAs<LogPoint3D>(message)) {
                addLogPoint3DItemChildren(result, parent, *shape);
            }
        } else if (type == 0x6812 || type == 0x6817) {
            if (const auto* list = frameDataAs<LogPolygon2DList>(message)) {
                addLogPolygon2DListItemChildren(result, parent, *list);
            }
        } else if (type == 0x6813 || type == 0x6818) {
            if (const auto* list = frameDataAs<LogPolygon3DList>(message)) {
                addLogPolygon3DListItemChildren(result, parent, *list);
            }
        } else if (type == 0x6A00) {
            if (const auto* text = frameDataAs<ApplicationOutputText>(message)) {
                result.append(addRow(parent, tr("Text"), bytesToQString(text->getText())));
            }
        }
    } catch (const std::exception& e) {
        // No exception leaves the frame delivery: the rows made so far stay and
        // the reason is shown in a row of its own.
        result.append(addRow(parent, tr("Error"), QString::fromLocal8Bit(e.what())));
    }
}

QString ViewerFrameData::notSetText()
{
    return QString(QChar(0x2013));
}

// The constructor appends the row as the parent's last child and gives the parent ownership, so
// rows made before a builder throws are not leaked. The returned pointer can go into a row list or
// serve as the parent of nested rows.
QTreeWidgetItem* ViewerFrameData::addRow(QTreeWidgetItem* parent, const QString& label, const QString& value)
{
    // Shown as given: texts of the messages (names, application texts) are
    // never taken for values; the number and time formatters give the
    // not-set form themselves.
    auto* row = new QTreeWidgetItem(parent);
    row->setText(ColumnProperty, label);
    row->setText(ColumnValue, value);
    return row;
}

QTreeWidgetItem* ViewerFrameData::addNotListedRow(QTreeWidgetItem* parent, std::size_t total)
{
    // Checked first because the subtraction is unsigned. A total of 1000 gives null, 1003 gives "3
    // more". The null must not get into a row list, since updateTopLevelItem dereferences the
    // entries.
    if (total <= kMaxListedElements) {
        return nullptr;
    }
    return addRow(parent, tr("Not listed"), tr("%1 more").arg(static_cast<qulonglong>(total - kMaxListedElements)));
}

QString ViewerFrameData::fixedText(double value, int digits)
{
    // Only NaN is caught; an infinite value comes out as inf. 3.14159 with 2 digits gives 3.14.
    return std::isnan(value) ? notSetText() : QString::number(value, 'f', digits);
}

QString ViewerFrameData::degreesText(double radians)
{
    // NaN is tested here as well, so that no degree sign follows the dash. Half of pi gives 90.00
    // and the sign.
    return std::isnan(radians) ? notSetText() : fixedText(radians * 180.0 / M_PI, 2) + QChar(0x00B0);
}

QString ViewerFrameData::timeOfDayText(const ptime& time)
{
    // A time that is not set shows "not-a-date-time", as the date_time
    // library writes it; numbers that are not set show the dash.
    if (time.is_special()) {
        return QString::fromStdString(boost::posix_time::to_simple_string(time));
    }
    // The date is dropped, so times on different days can look the same.
    return QString::fromStdString(boost::posix_time::to_simple_string(time.time_of_day()));
}

QString ViewerFrameData::timeOfDayText(const DeviceSpecificTime& time)
{
    // Goes through the overload above, so a time that is not set reads the same for both.
    return timeOfDayText(time.getEquivalentUTC());
}

QString ViewerFrameData::floatText(double value)
{
    // Nine significant digits tell any two different float values apart. A float 0.1 shows as
    // 0.100000001, and 1234567890 as 1.23456789e+09.
    return std::isnan(value) ? notSetText() : QString::number(value, 'g', 9);
}
