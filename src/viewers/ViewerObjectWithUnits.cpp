/*
 * Shows the properties of one object, picked by its ID, in a two-column table. The constructor
 * registers each row once, as a label cell, a value cell and a formatter; updateInfo then looks
 * the ID up in the stored frame and runs the formatters into their cells. A new frame, a changed
 * ID and a changed unit setting all lead to updateInfo. The formatters read the unit state when
 * they run, so a unit switch needs no new rows. m_busy, true until construction ends, keeps the
 * check box's signal from re-entering the settings slot.
 */
#include "viewers/ViewerObjectWithUnits.hpp"

#include "common/WorkbenchResources.hpp"

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/recording/Frame.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/runtime/Time.hpp"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSettings>
#include <QSpacerItem>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>
#include <exception>
#include <stdexcept>

using vard::research::Object;
using vard::research::Point2D;
using vard::research::Polygon2D;
using vard::research::units::UnitMap;

namespace {

const QString kObjectInspectorInternalUnitsKey = QStringLiteral("viewerObjectWithUnits/useInternalUnits");
const QString kObjectInspectorColumnsKey = QStringLiteral("viewerObjectWithUnits/tableColumns");
const char* const kObjectInspectorUnknownPicture = ":/Resources/new/object_unknown2.png";

// The 'g' format counts significant digits, drops trailing zeros and turns to exponent form for
// large numbers: with precision 4, 0.5 gives "0.5", 1234.56 gives "1235" and 12345.6 gives
// "1.235e+04".
QString objectInspectorNumber(double value, int precision)
{
    return QString::number(value, 'g', precision);
}

} // namespace

// Classes without a picture of their own share the unknown picture, so the result is never null.
// The strings are literals and need no freeing.
const char* objectClassToPixmapFile(Object::ObjectClassification classification)
{
    switch (classification) {
    case Object::Pedestrian:
        return ":/Resources/new/object_ped2.png";
    case Object::Car:
        return ":/Resources/new/object_car2.png";
    case Object::Truck:
        return ":/Resources/new/object_truck2.png";
    default:
        return kObjectInspectorUnknownPicture;
    }
}

ViewerObjectWithUnits::ViewerObjectWithUnits(QSettings* settings, const QString& title, PlayerAbstract* player,
                                             QWidget* parent, Qt::WindowFlags flags)
    : Viewer(settings, title, 0, player, parent, flags | Qt::WindowStaysOnTopHint)
{
    // Comes before updateInfo below, which loads the first picture from a ":/" resource path.
    vard::research::initWorkbenchResources();

    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout();
    m_className = new QLabel(tr("unknown"), this);
    m_classPicture = new QLabel(this);
    m_classPicture->setMinimumSize(48, 48);
    m_idField = new QLineEdit(QStringLiteral("0"), this);
    // The field is at least as wide as five digits in its own font, so the minimum follows the
    // font size.
    const QFontMetrics metrics(m_idField->font());
    m_idField->setMinimumSize(metrics.horizontalAdvance(QStringLiteral("88888")), metrics.height());
    m_idField->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_idField->setFocusPolicy(Qt::ClickFocus);
    left->addWidget(m_className);
    left->addWidget(m_classPicture);
    left->addWidget(m_idField);
    left->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* right = new QVBoxLayout();
    m_table = new QTableWidget(this);
    m_table->setColumnCount(2);
    m_table->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
    m_table->verticalHeader()->hide();
    m_table->setAcceptDrops(false);
    m_internalUnitsBox = new QCheckBox(tr("Internal Units"), this);
    right->addWidget(m_table);
    right->addWidget(m_internalUnitsBox);
    layout->addLayout(left);
    layout->addLayout(right);

    // Without a player the ID stays 0, which updateInfo treats as no object chosen.
    if (m_player != nullptr) {
        m_objectId = m_player->getLastClickedObjectId();
    }

    // Makes room in advance so that registerRow need not grow the table row by row. The second
    // call cuts the table to the rows really registered, here from 35 to 30; the rows it drops
    // hold no items, so no pointer in m_rows is affected.
    m_table->setRowCount(35);
    registerRows();
    m_table->setRowCount(static_cast<int>(m_rows.size()));

    connect(m_idField, &QLineEdit::returnPressed, this, &ViewerObjectWithUnits::sl_objectIdEntered);
    if (m_player != nullptr) {
        connect(m_player, &PlayerAbstract::sig_objectClicked, this, &ViewerObjectWithUnits::sl_objectClicked);
    }
    // Connected before setChecked below, so restoring a checked box already calls
    // sl_checkInternalChanged. That writes back the value just read, and the settings slot it
    // calls returns at once because m_busy is still true.
    connect(m_internalUnitsBox, &QCheckBox::stateChanged, this, &ViewerObjectWithUnits::sl_checkInternalChanged);

    loadGui();

    if (m_settings != nullptr) {
        const QString units = m_settings->value(QStringLiteral("units"), QStringLiteral("metric")).toString();
        // Only "imperial", in any letter case, selects system 1; a missing or different value
        // means metric.
        m_unitSystem = units.compare(QStringLiteral("imperial"), Qt::CaseInsensitive) == 0 ? 1 : 0;
        m_useInternalUnits = m_settings->value(kObjectInspectorInternalUnitsKey, 0).toInt() != 0;
    }
    m_internalUnitsBox->setChecked(m_useInternalUnits);

    // The one refresh of the construction; it needs the rows, the ID and the unit state set above.
    updateInfo();
    m_busy = false;
}

ViewerObjectWithUnits::~ViewerObjectWithUnits() = default;

// The order of the calls is the order of the table's rows. Formatters that capture this are kept
// in m_rows, a member, and so are not used after the viewer is gone.
void ViewerObjectWithUnits::registerRows()
{
    // Wraps a getter for whole numbers; the 10 is the number base, not a precision.
    const auto decimal = [](auto getter) {
        return [getter](const Object& o) { return QString::number(getter(o), 10); };
    };
    registerRow(tr("Object Id"), decimal([](const Object& o) { return o.getObjectId(); }));
    registerRow(tr("Timestamp"), [](const Object& o) {
        return QString::fromStdString(vard::research::to_iso_extended_string(o.getTimestamp().getEquivalentUTC()));
    });
    registerRow(tr("Object Age"), decimal([](const Object& o) { return o.getObjectAge(); }));
    registerRow(tr("Hidden Status Age"), decimal([](const Object& o) { return o.getHiddenStatusAge(); }));
    registerRow(tr("Classification Age"), decimal([](const Object& o) { return o.getClassificationAge(); }));
    registerRow(tr("Classification Quality"),
                [](const Object& o) { return objectInspectorNumber(o.getClassificationQuality(), 6); });
    registerRow(tr("Bounding Box Center Point"),
                [this](const Object& o) { return pointToString(o.getBoundingBoxCenter(), 6); });
    registerRow(tr("Bounding Box"), [this](const Object& o) { return pointToString(o.getBoundingBox(), 6); });
    registerRow(tr("Closest Point"), [this](const Object& o) { return pointToString(o.getClosestPoint(), 6); });
    registerRow(tr("Contour Points"), [this](const Object& o) { return pointsToString(o.getContourPoints(), 6); });
    registerRow(tr("Center Point"), [this](const Object& o) { return pointToString(o.getCenterPoint(), 6); });
    registerRow(tr("Center Point Sigma"),
                [this](const Object& o) { return pointToString(o.getCenterPointSigma(), 3); });
    registerRow(tr("Abs. Velocity"),
                [this](const Object& o) { return velocityToString(o.getAbsoluteVelocity(), 4); });
    registerRow(tr("Abs. Velocity Sigma"),
                [this](const Object& o) { return velocityToString(o.getAbsoluteVelocitySigma(), 3); });
    registerRow(tr("Course Angle"), [this](const Object& o) { return angleToString(o.getCourseAngle(), 4); });
    registerRow(tr("Course Angle Sigma"),
                [this](const Object& o) { return angleToString(o.getCourseAngleSigma(), 3); });
    registerRow(tr("Object Box"), [this](const Object& o) { return pointToString(o.getObjectBox(), 6); });
    registerRow(tr("Object Box Sigma"), [this](const Object& o) { return pointToString(o.getObjectBoxSigma(), 3); });
    registerRow(tr("Closest Point"), [this](const Object& o) { return pointToString(o.getClosestPoint(), 6); });
    registerRow(tr("Rel. Velocity"),
                [this](const Object& o) { return velocityToString(o.getRelativeVelocity(), 4); });
    registerRow(tr("Rel. Velocity Sigma"),
                [this](const Object& o) { return velocityToString(o.getRelativeVelocitySigma(), 3); });
    registerRow(tr("Vehicle WLAN Id"), decimal([](const Object& o) { return o.getVehicleWLANid(); }));
    registerRow(tr("Object Height"), [this](const Object& o) { return lengthToString(o.getObjectHeight(), 6); });
    registerRow(tr("Object Height Sigma"),
                [this](const Object& o) { return lengthToString(o.getObjectHeightSigma(), 4); });
    registerRow(tr("Object Mass"), [this](const Object& o) { return massToString(o.getObjectMass(), 6); });
    registerRow(tr("Max Velocity"),
                [this](const Object& o) { return velocityNumberToString(o.getMaxAbsoluteVelocity(), 4); });
    registerRow(tr("Mean Velocity"),
                [this](const Object& o) { return velocityNumberToString(o.getMeanAbsoluteVelocity(), 4); });
    registerRow(tr("Norm'd Mean Pointdist"),
                [this](const Object& o) { return lengthToString(o.getNormalizedMeanPointDist(), 4); });
    registerRow(tr("Total Tracked Path"),
                [this](const Object& o) { return lengthToString(o.getTotalTrackedPathLength(), 4); });
    registerRow(tr("Total Duration"),
                [](const Object& o) { return objectInspectorNumber(o.getTotalTrackingDuration(), 4); });
}

// The new row's index is the size of m_rows, so entry i of m_rows always belongs to table row i.
// The table owns both items and m_rows only points at the value item: removing a row or replacing
// its value item elsewhere would leave a dangling pointer here.
void ViewerObjectWithUnits::registerRow(const QString& label, const Formatter& formatter)
{
    const int row = static_cast<int>(m_rows.size());
    if (m_table->rowCount() <= row) {
        m_table->setRowCount(row + 1);
    }
    m_table->setItem(row, 0, new QTableWidgetItem(label));
    auto* value = new QTableWidgetItem(QString());
    // Leaving out Qt::ItemIsEditable makes the value read-only, while it can still be selected.
    value->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    m_table->setItem(row, 1, value);
    m_rows.emplace_back(formatter, value);
}

void ViewerObjectWithUnits::newFrame(ConstFramePtr frame, ViewerHint /*hint*/)
{
    if (!frame) {
        return;
    }
    // The frame is kept so that a change of ID or units can be shown at once, without waiting for
    // the next frame.
    m_currentFrame = std::move(frame);
    updateInfo();
}

void ViewerObjectWithUnits::sl_settingsUpdated(QSettings* settings)
{
    // Set while setChecked below runs: a changed box emits stateChanged, whose slot calls this
    // method again. The nested call ends here, so the table is filled once per change.
    if (m_busy) {
        return;
    }
    m_busy = true;
    // With null settings the current unit state stays and only the box and the table are
    // refreshed.
    if (settings != nullptr) {
        const QString units = settings->value(QStringLiteral("units"), QStringLiteral("metric")).toString();
        m_unitSystem = units.compare(QStringLiteral("imperial"), Qt::CaseInsensitive) == 0 ? 1 : 0;
        m_useInternalUnits = settings->value(kObjectInspectorInternalUnitsKey, 0).toInt() != 0;
    }
    m_internalUnitsBox->setChecked(m_useInternalUnits);
    updateInfo();
    m_busy = false;
}

void ViewerObjectWithUnits::sl_checkInternalChanged(int /*state*/)
{
    // The new state must be stored before sl_settingsUpdated runs, since that reads the setting
    // back and sets the box from it; in the other order the old value would undo the click.
    if (m_settings != nullptr) {
        m_settings->setValue(kObjectInspectorInternalUnitsKey, m_internalUnitsBox->isChecked() ? 1 : 0);
    }
    sl_settingsUpdated(m_settings);
}

void ViewerObjectWithUnits::sl_objectClicked(int id)
{
    // Repeated clicks on the shown object cost no refresh.
    if (id == m_objectId) {
        return;
    }
    m_objectId = id;
    m_idField->setText(QString::number(id, 10));
    updateInfo();
}

void ViewerObjectWithUnits::sl_objectIdEntered()
{
    bool isNumber = false;
    // Text that is empty, not a decimal number or too large for an int leaves the chosen object as
    // it is. A valid number takes the same path as a click, and entering 0 chooses no object.
    const int id = m_idField->text().toInt(&isNumber, 10);
    if (isNumber) {
        sl_objectClicked(id);
    }
}

void ViewerObjectWithUnits::showClassPicture(const QString& path)
{
    m_classPicturePath = path;
    m_classPicture->setPixmap(QPixmap(path));
}

void ViewerObjectWithUnits::updateInfo()
{
    // Name and picture start out greyed and are enabled again only at the end, after an object was
    // found and its rows were filled. Both early returns therefore leave them greyed.
    m_className->setEnabled(false);
    m_classPicture->setEnabled(false);
    if (m_objectId == 0) {
        m_className->setText(tr("none"));
        showClassPicture(QString::fromLatin1(kObjectInspectorUnknownPicture));
        return;
    }
    // No frame yet and a frame without an object list both give null here and end in the same
    // "object invisible" state as an ID that is not in the list.
    const vard::research::ObjectList* objects = m_currentFrame ? m_currentFrame->getObjects() : nullptr;
    const Object* found = nullptr;
    if (objects != nullptr) {
        for (const Object& object : *objects) {
            // The first object with the ID is taken, should the list hold several.
            if (object.getObjectId() == m_objectId) {
                found = &object;
                break;
            }
        }
    }
    // m_objectId is kept, so the values come back by themselves once a later frame holds the
    // object again.
    if (found == nullptr) {
        const QString invisible = tr("object invisible");
        for (auto& row : m_rows) {
            row.second->setText(invisible);
        }
        return;
    }
    m_className->setText(QString::fromLatin1(Object::objectClassificationToString(found->getClassification())));
    showClassPicture(QString::fromLatin1(objectClassToPixmapFile(found->getClassification())));
    m_idField->setText(QString::number(found->getObjectId(), 10));
    for (auto& row : m_rows) {
        QString text;
        // The try block is inside the loop, so a failing formatter costs only its own cell, which
        // then shows the exception's text.
        try {
            text = row.first(*found);
        } catch (const std::out_of_range& e) {
            qWarning().nospace().noquote() << "Caught std::out_of_range exception while setting row index "
                                           << row.second->row() << ":" << e.what();
            text = QString::fromLocal8Bit(e.what());
        } catch (const std::exception& e) {
            // Any other failure of a formatter is shown the same way, so no
            // exception leaves the frame delivery and the other rows are filled.
            qWarning().nospace().noquote() << "Caught exception while setting row index " << row.second->row() << ":"
                                           << e.what();
            text = QString::fromLocal8Bit(e.what());
        }
        row.second->setText(text);
    }
    m_className->setEnabled(true);
    m_classPicture->setEnabled(true);
}

// The caller passes the value and unit in internal units. With internal units in use both stay
// untouched; otherwise the value is converted and the unit becomes the chosen name. For example,
// 10 m/s under the metric system becomes 36 km/h.
void ViewerObjectWithUnits::adjustByUnitMap(const UnitMap& map, double& value, QString& unit,
                                            const QString& metricUnit, const QString& imperialUnit) const
{
    if (m_useInternalUnits) {
        return;
    }
    const QString& chosen = m_unitSystem == 1 ? imperialUnit : metricUnit;
    if (const auto* converter = map.getUnitConverter(chosen.toStdString())) {
        value = converter->internal2Unit(value);
    }
    unit = chosen;
}

QString ViewerObjectWithUnits::lengthToString(float value, int precision) const
{
    double shown = value;
    QString unit = QStringLiteral("m");
    adjustByUnitMap(m_lengthUnits, shown, unit, QStringLiteral("m"), QStringLiteral("ft"));
    return objectInspectorNumber(shown, precision) + QLatin1Char(' ') + unit;
}

// The metric system shows degrees; the imperial one shows rad, the same unit the angle is held in.
QString ViewerObjectWithUnits::angleToString(float value, int precision) const
{
    double shown = value;
    QString unit = QStringLiteral("rad");
    adjustByUnitMap(m_angleUnits, shown, unit, QStringLiteral("deg"), QStringLiteral("rad"));
    return objectInspectorNumber(shown, precision) + QLatin1Char(' ') + unit;
}

QString ViewerObjectWithUnits::velocityNumberToString(double value, int precision) const
{
    // Tested before any conversion, so the placeholder carries no unit.
    if (std::isnan(value)) {
        return QStringLiteral("--");
    }
    double shown = value;
    QString unit = QStringLiteral("m/s");
    adjustByUnitMap(m_velocityUnits, shown, unit, QStringLiteral("km/h"), QStringLiteral("mph"));
    return objectInspectorNumber(shown, precision) + QLatin1Char(' ') + unit;
}

QString ViewerObjectWithUnits::velocityToString(const Point2D& velocity, int precision) const
{
    if (std::isnan(velocity.getX()) || std::isnan(velocity.getY())) {
        return QStringLiteral("--");
    }
    // Only the length of the vector is shown, not its direction: components 3 and 4 m/s give 5
    // m/s, shown as 18 km/h in metric units.
    return velocityNumberToString(velocity.getDist(), precision);
}

QString ViewerObjectWithUnits::massToString(float value, int precision) const
{
    // Mass skips the unit maps and is shown in kg under every unit setting.
    return objectInspectorNumber(value, precision) + QStringLiteral(" kg");
}

// Both coordinates are converted separately and each carries its unit, as in "1.5 m, 2 m". Box
// sizes and sigmas are formatted this way too.
QString ViewerObjectWithUnits::pointToString(const Point2D& point, int precision) const
{
    return lengthToString(point.getX(), precision) + QStringLiteral(", ") + lengthToString(point.getY(), precision);
}

// Each point is put in brackets and followed by a blank, as in "(1 m, 2 m) (3 m, 4 m) "; a polygon
// without points gives an empty text.
QString ViewerObjectWithUnits::pointsToString(const Polygon2D& points, int precision) const
{
    QString text;
    for (const Point2D& point : points) {
        text += QLatin1Char('(') + pointToString(point, precision) + QStringLiteral(") ");
    }
    return text;
}

void ViewerObjectWithUnits::saveGui()
{
    if (m_settings == nullptr || m_table->horizontalHeader() == nullptr) {
        return;
    }
    // Drops the old array first, so no entries of an earlier, longer one remain.
    m_settings->remove(kObjectInspectorColumnsKey);
    m_settings->beginWriteArray(kObjectInspectorColumnsKey);
    for (int column = 0; column < m_table->columnCount(); ++column) {
        m_settings->setArrayIndex(column);
        m_settings->setValue(QStringLiteral("width"), m_table->columnWidth(column));
    }
    m_settings->endArray();
}

void ViewerObjectWithUnits::loadGui()
{
    if (m_settings == nullptr || m_table->horizontalHeader() == nullptr) {
        return;
    }
    // The size is 0 when nothing was saved, and the table then keeps its default widths.
    const int size = m_settings->beginReadArray(kObjectInspectorColumnsKey);
    for (int column = 0; column < size; ++column) {
        m_settings->setArrayIndex(column);
        const int width = m_settings->value(QStringLiteral("width"), -1).toInt();
        // The default of -1 marks an entry without a width. The loop is left with break, not
        // return, so that endArray still runs.
        if (width < 0) {
            break;
        }
        m_table->setColumnWidth(column, width);
    }
    // Closes the array's key prefix; without it the constructor's later reads of "units" and the
    // internal-units key would look inside the array.
    m_settings->endArray();
}
