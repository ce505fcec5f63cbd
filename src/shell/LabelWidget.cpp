/*
 * Makes labels in the current frame and shows and edits one of them in a panel. A click or a
 * dragged rectangle builds a LabeledObject, addNewLabel puts it into the frame's map under a free
 * id, and the label is then selected and announced to the controller. sl_labeledObjectUpdated
 * fills the panel from that map and sets m_currentLabelId. Edits go the other way: the slots
 * change labels in the map, announce them and mark the recording modified. Two flags keep the
 * code's own widget changes from passing for the user's: m_updating while the panel is filled,
 * m_toggleGuard while the freehand button is released.
 */
#include "shell/LabelWidget.hpp"

#include "common/LabeledObjectMap.hpp"
#include "common/UserDialogs.hpp"
#include "shell/Player.hpp"
#include "ui_LabelWidget.h"

#include "research/recording/Frame.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/Segment.hpp"
#include "research/runtime/Trace.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QSettings>
#include <QSignalBlocker>

#include <cmath>
#include <iostream>

using vard::research::Box2D;
using vard::research::LabeledObject;
using vard::research::Object;
using vard::research::TLError;
using vard::research::TLNote;
using vard::research::UINT16;
using vard::research::UINT32;

namespace {

const char* const kModuleVersion = "1.0.0";
// One foot is 0.3048 m, so a label 2 m wide is shown as 6.56 ft.
constexpr double kLabelToolFeetPerMetre = 1.0 / 0.3048;

// Gives two decimals, so 1.5 becomes "1.50". The field width of 3 pads no finite number, as even
// "0.00" has four characters.
QString labelToolValueText(double value)
{
    return QStringLiteral("%1").arg(value, 3, 'f', 2);
}

// Without settings, or without a stored unit, the panel counts in metres. The comparison ignores
// case, and a stored value other than "metric" means feet.
bool labelToolIsMetric(QSettings* settings)
{
    const QString units =
        settings != nullptr ? settings->value(QStringLiteral("units"), QStringLiteral("metric")).toString()
                            : QStringLiteral("metric");
    return units.compare(QLatin1String("metric"), Qt::CaseInsensitive) == 0;
}

} // namespace

LabelWidget::LabelWidget(Player* player, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_player(player), m_form(std::make_unique<Ui_LabelWidget>())
{
    m_form->setupUi(this);
    // The sample text is wider than ordinary values, so the fields keep their width while the
    // numbers in them change.
    const int width = QFontMetrics(m_form->xValueLabel->font()).horizontalAdvance(QStringLiteral("+-0000.00"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_form->idEdit, m_form->boxFactorEdit, m_form->widthValueLabel,
                                                      m_form->heightValueLabel, m_form->rotationValueLabel,
                                                      m_form->xValueLabel, m_form->yValueLabel}) {
        w->setMinimumWidth(width);
    }
    m_form->rotationUnitsLabel->setText(QString(QChar(0x00B0)));

    QSettings* settings = m_player != nullptr ? m_player->getSettings() : nullptr;
    const bool enabled = settings != nullptr && settings->value(QStringLiteral("labelingEnabled"), 0).toInt() != 0;
    {
        const QSignalBlocker blocker(m_form->enableLabelingCheck);
        m_form->enableLabelingCheck->setChecked(enabled);
    }
    m_form->freehandPlacementButton->setEnabled(enabled);
    m_form->currentObjectBox->setEnabled(enabled);
    m_form->idEdit->setEnabled(enabled);

    // The table ends at the row whose name is null. The row number doubles as the combo index:
    // m_classToIndex leads from a class value back to its row, while the item data leads from the
    // row to the class value. The combos are filled before classCombo is connected, because the
    // first item added to an empty combo changes its current index and would run sl_classChanged.
    for (int i = 0; LabeledObject::g_classifications[i].name != nullptr; ++i) {
        const LabeledObject::Classification& row = LabeledObject::g_classifications[i];
        const QString name = tr(row.name);
        m_form->classCombo->addItem(name, row.labelClass);
        m_form->freehandClassCombo->addItem(name, row.labelClass);
        m_classToIndex.insert(row.labelClass, i);
    }

    connect(m_form->freehandPlacementButton, &QPushButton::toggled, this, &LabelWidget::sl_freehandPlacement);
    connect(m_form->enableLabelingCheck, &QCheckBox::stateChanged, this, &LabelWidget::sl_enableLabelingCheckChanged);
    connect(m_form->useObjectDimsCheck, &QCheckBox::stateChanged, this, &LabelWidget::sl_useObjectDimsCheckChanged);
    connect(m_form->classCombo, &QComboBox::currentIndexChanged, this, &LabelWidget::sl_classChanged);
    connect(m_form->idEdit, &QLineEdit::editingFinished, this, &LabelWidget::sl_idChanged);
    connect(m_form->boxFactorEdit, &QLineEdit::editingFinished, this, &LabelWidget::sl_boxFactorChanged);
    connect(m_form->deleteObjectButton, &QPushButton::clicked, this, &LabelWidget::sl_deleteObjectSingle);
    connect(m_form->deleteObjectFullButton, &QPushButton::clicked, this, &LabelWidget::sl_deleteObjectFull);
    connect(m_form->copyFwButton, &QPushButton::clicked, this, &LabelWidget::sl_copyObject);
    connect(m_form->copyBwButton, &QPushButton::clicked, this, &LabelWidget::sl_copyObjectBackward);
    connect(m_form->predictObjectFullButton, &QPushButton::clicked, this, &LabelWidget::sl_predictObjectFull);
    connect(m_form->predictObjectSingleButton, &QPushButton::clicked, this, &LabelWidget::sl_predictObjectSingle);
    connect(m_form->predictObjectBackwFullButton, &QPushButton::clicked, this,
            &LabelWidget::sl_predictObjectFullBackward);
    connect(m_form->predictObjectBackwSingleButton, &QPushButton::clicked, this,
            &LabelWidget::sl_predictObjectSingleBackward);
    if (m_player != nullptr) {
        connect(m_player, &PlayerAbstract::sig_settingsUpdated, this, &LabelWidget::sl_settingsUpdated);
        connect(m_player, &Player::sig_labeledObjectUpdated, this, &LabelWidget::sl_labeledObjectUpdated);
        connect(m_player, &Player::sig_posClicked, this, &LabelWidget::sl_posClicked);
        connect(m_player, &Player::sig_leaveObjectPlacementMode, this, &LabelWidget::sl_leaveObjectPlacementMode);
        connect(m_player, &Player::sig_leaveRectPlacementMode, this, &LabelWidget::sl_leaveRectPlacementMode);
        connect(m_player, &Player::sig_labelWidgetKeyPressed, this, &LabelWidget::sl_keyPressed);
        connect(m_player, &Player::sig_labeledObjectMoved, this, &LabelWidget::sl_labeledObjectMoved);
        // Without a recording there is no label to show: the panel empties
        // when the recording is closed.
        // The settings are not read here: the controller also goes Idle
        // while it is destroyed, after its settings may have gone.
        connect(m_player, &Player::sig_guiEnterStatus, this, [this](int, int status) {
            if (status == Player::StatusIdle) {
                showNoLabel();
            }
        });
    }
    // No label is current yet, so this first call empties the panel, disables its class and id
    // fields, and then reads the stored box factor.
    sl_settingsUpdated(settings);
}

// Defined here and not in the header, because the unique_ptr needs the complete Ui_LabelWidget to
// delete it and the header only declares that class.
LabelWidget::~LabelWidget() = default;

bool LabelWidget::listensToKey(int key)
{
    return PlayerAbstract::labelToolListensToKey(key);
}

// ---------------------------------------------------------------- panel

void LabelWidget::sl_labeledObjectUpdated(int objId)
{
    // While this is set, sl_classChanged and sl_idChanged return at once. Without it, putting a
    // label's class into the combo would write that class into every selected label.
    m_updating = true;
    QSettings* settings = m_player != nullptr ? m_player->getSettings() : nullptr;
    const bool metric = labelToolIsMetric(settings);
    const QString unit = metric ? QStringLiteral("m") : QStringLiteral("ft");
    for (QLabel* label : {m_form->widthUnitsLabel, m_form->heightUnitsLabel, m_form->xUnitsLabel, m_form->yUnitsLabel}) {
        label->setText(unit);
    }
    LabeledObjectMap* map = m_player != nullptr ? m_player->getCurrentLabeledObjectMap() : nullptr;
    // Id 0 stands for "no label" and is not looked up. An id that the current frame's map does not
    // hold ends in the empty panel too, for example after a change to a frame without that label.
    const LabeledObject* label =
        objId != 0 && map != nullptr ? map->findObject(static_cast<unsigned>(objId)) : nullptr;
    if (label != nullptr) {
        // The map keeps metres, and just the shown text is converted. The labels themselves are
        // not touched by a change of unit.
        const double scale = metric ? 1.0 : kLabelToolFeetPerMetre;
        m_form->idEdit->setText(QString::number(label->alias != 0 ? label->alias : label->tracking_id));
        // A class that is not in the table is shown as the first row. The label keeps its own
        // value, since m_updating holds back the write.
        m_form->classCombo->setCurrentIndex(m_classToIndex.value(label->classification, 0));
        m_form->xValueLabel->setText(labelToolValueText(label->x * scale));
        m_form->yValueLabel->setText(labelToolValueText(label->y * scale));
        m_form->widthValueLabel->setText(labelToolValueText(label->width * scale));
        m_form->heightValueLabel->setText(labelToolValueText(label->height * scale));
        m_form->rotationValueLabel->setText(labelToolValueText(vard::research::radToDeg(label->rotation)));
        // The label that was updated last becomes the current one, whatever was shown before. The
        // id edit and the single deletion work on this id.
        m_currentLabelId = objId;
        m_form->classCombo->setEnabled(true);
        m_form->idEdit->setEnabled(true);
    } else {
        showNoLabel();
    }
    m_updating = false;
}

void LabelWidget::showNoLabel()
{
    // The flag is put back to its earlier value and not simply cleared, because
    // sl_labeledObjectUpdated calls this in the middle of its own update, while the Idle handler
    // calls it with the flag unset.
    const bool updating = m_updating;
    m_updating = true;
    m_form->idEdit->setText(QStringLiteral("0"));
    m_form->classCombo->setCurrentIndex(0);
    for (QLabel* value : {m_form->xValueLabel, m_form->yValueLabel, m_form->widthValueLabel, m_form->heightValueLabel,
                          m_form->rotationValueLabel}) {
        value->setText(QStringLiteral("---"));
    }
    m_currentLabelId = 0;
    m_form->classCombo->setEnabled(false);
    m_form->idEdit->setEnabled(false);
    m_updating = updating;
}

void LabelWidget::sl_settingsUpdated(QSettings* /*settings*/)
{
    // The panel is refilled first, since the unit may have changed. The argument is ignored and
    // the settings are fetched from the controller again; without them the box factor and the
    // check box stay as they are.
    sl_labeledObjectUpdated(m_currentLabelId);
    QSettings* settings = m_player != nullptr ? m_player->getSettings() : nullptr;
    if (settings == nullptr) {
        return;
    }
    m_boxFactor = settings->value(QStringLiteral("labeling/boxFactor"), 1.0).toDouble();
    m_form->boxFactorEdit->setText(QString::number(m_boxFactor, 'g', 6));
    // Without the blocker, setting the box would run sl_useObjectDimsCheckChanged, which writes
    // the value back and emits sig_settingsChanged.
    const QSignalBlocker blocker(m_form->useObjectDimsCheck);
    m_form->useObjectDimsCheck->setChecked(settings->value(QStringLiteral("labeling/useObjectDims"), 0).toInt() != 0);
}

// ---------------------------------------------------------------- new labels

bool LabelWidget::addNewLabel(LabeledObjectMap& map, const LabeledObject& label)
{
    // The map key and the label's tracking_id are the same number, and an existing label is not
    // replaced. m_player must not be null here; the callers have checked it. The recording is
    // marked modified after a successful insertion, not on a refusal.
    if (map.findObject(label.tracking_id) != nullptr) {
        VARD_TRACE(TLError) << "A labeled object with id " << label.tracking_id
                            << " exists already; no new label was made" << std::endl;
        return false;
    }
    map.addObject(label.tracking_id, label);
    m_player->setModified(true);
    return true;
}

void LabelWidget::selectNewLabel(int id)
{
    m_currentLabelId = id;
    m_player->labeledObjectSelected(id, true);
    m_player->labeledObjectUpdated(id);
}

// The click is resolved in a fixed order: an existing label at the position ends it, then a
// tracked object is looked for, then a segment. An object gives the label its id, class and
// course; a segment alone gives just place and size. If neither is found, nothing happens.
void LabelWidget::sl_posClicked(int button, double x, double y, double /*z*/)
{
    if (button != 3 || !m_form->enableLabelingCheck->isChecked() || m_player == nullptr) {
        return;
    }
    const Player::FramePtr frame = m_player->getCurrentFrame();
    if (!frame) {
        std::cerr << "No frame\n";
        return;
    }
    LabeledObjectMap* map = m_player->getCurrentLabeledObjectMap();
    if (map == nullptr) {
        std::cerr << "No map.\n";
        return;
    }
    const float px = static_cast<float>(x);
    const float py = static_cast<float>(y);
    double u = 0;
    double v = 0;
    if (map->findObjectAt(px, py, u, v, true) != nullptr) {
        std::cerr << "There already is an object at this position\n";
        return;
    }
    const vard::research::Point2D point(px, py);
    const Object* object = nullptr;
    if (const vard::research::ObjectList* objects = frame->getObjects()) {
        // The first box that contains the point wins, so where boxes overlap the order of the list
        // decides.
        for (const Object& candidate : *objects) {
            if (candidate.getBox().containsPoint(point)) {
                object = &candidate;
                break;
            }
        }
    }
    const vard::research::Segment* segment = object != nullptr ? object->getSegment() : nullptr;
    if (segment == nullptr) {
        std::cerr << "No Segment stored with object, searching\n";
        const vard::research::SegmentList* segments = frame->getSegments();
        const vard::research::Scan* scan = frame->getScan();
        // The segments are searched only if their list belongs to the scan held by the frame. With
        // different scan numbers, a hit could come from another measurement than the one in this
        // frame.
        if (segments != nullptr && scan != nullptr && segments->getScanNumber() == scan->getScanNumber()) {
            for (const vard::research::Segment& candidate : *segments) {
                if (candidate.getScan() != nullptr && !candidate.isEmpty() &&
                    candidate.getBoundingBox().containsPoint(point)) {
                    segment = &candidate;
                    VARD_TRACE(TLNote) << "Hit on segment " << candidate.getSegmentId() << std::endl;
                    break;
                }
            }
        }
    }

    if (object != nullptr) {
        const int id = object->getObjectId();
        // This can happen although no label lies under the click, for instance when the object's
        // label was dragged away from it. The id is taken then, so the existing label becomes the
        // current one and keeps its place and size.
        if (map->findObject(static_cast<unsigned>(id)) != nullptr) {
            VARD_TRACE(TLNote) << "Reusing labeled object with id " << id << std::endl;
        } else {
            // The tracked object's own box is the default. The box fitted around the segment
            // replaces it when the segment has a scan and is not empty, unless the user asked for
            // the object's dimensions. Both are turned to the object's course.
            Box2D box(object->getCenterPoint(), object->getObjectBox(), object->getCourseAngle());
            if (segment != nullptr && segment->getScan() != nullptr && !segment->isEmpty() &&
                !m_form->useObjectDimsCheck->isChecked()) {
                box = segment->getOrientatedBoundingBox(object->getCourseAngle());
            }
            LabeledObject label;
            label.tracking_id = object->getObjectId();
            label.x = box.getCenter().getX();
            label.y = box.getCenter().getY();
            // In a label, height is the extent along the box's x axis and width the one along y.
            // With a box factor of 1.1, a box of 4 by 2 m gives a height of 4.4 and a width of
            // 2.2; the centre does not move.
            label.height = static_cast<float>(box.getSize().getX() * m_boxFactor);
            label.width = static_cast<float>(box.getSize().getY() * m_boxFactor);
            label.rotation = object->getCourseAngle();
            label.classification = static_cast<vard::research::UINT8>(LabeledObject::fromObjectClass(object->getClassification()));
            if (!addNewLabel(*map, label)) {
                return;
            }
            m_player->labeledObjectSelected(id, true);
            m_player->labeledObjectUpdated(id);
            VARD_TRACE(TLNote) << "Created new labeled object from object with id " << id << std::endl;
        }
        m_currentLabelId = id;
        m_player->labeledObjectUpdated(id);
        return;
    }
    if (segment != nullptr && segment->getScan() != nullptr && !segment->isEmpty()) {
        const Box2D box = segment->getBoundingBox();
        LabeledObject label;
        // Label ids have 16 bits, so a reserved number of 65537 becomes 1. addNewLabel then
        // refuses it if a label in this frame already has that id. Rotation and class keep the
        // defaults of LabeledObject, as nothing here supplies them.
        label.tracking_id = static_cast<UINT16>(m_player->reserveLabeledObjectId() & 0xFFFF);
        label.x = box.getCenter().getX();
        label.y = box.getCenter().getY();
        label.height = static_cast<float>(box.getSize().getX() * m_boxFactor);
        label.width = static_cast<float>(box.getSize().getY() * m_boxFactor);
        if (!addNewLabel(*map, label)) {
            return;
        }
        std::cerr << "Added object from segment\n";
        selectNewLabel(label.tracking_id);
    }
}

void LabelWidget::sl_freehandPlacement(bool checked)
{
    // The guard is set while the code itself releases the button. Without it, that release would
    // ask the controller to leave a mode it has already left.
    if (m_toggleGuard || m_player == nullptr) {
        return;
    }
    if (checked) {
        m_player->enterRectPlacementMode();
    } else {
        // Releasing the button by hand gives the rectangle up: the first argument marks it as
        // aborted, and the zeros are not used as corners.
        m_player->leaveRectPlacementMode(true, 0, 0, 0, 0);
    }
}

void LabelWidget::sl_leaveObjectPlacementMode()
{
    m_toggleGuard = true;
    m_form->freehandPlacementButton->setChecked(false);
    m_toggleGuard = false;
}

void LabelWidget::sl_leaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2)
{
    // Read before the button is released, as it would be false afterwards. It lets a rectangle
    // become a label only if the mode was still switched on by this button.
    const bool wasChecked = m_form->freehandPlacementButton->isChecked();
    m_toggleGuard = true;
    m_form->freehandPlacementButton->setChecked(false);
    m_toggleGuard = false;
    LabeledObjectMap* map = m_player != nullptr ? m_player->getCurrentLabeledObjectMap() : nullptr;
    if (!wasChecked || aborted || map == nullptr) {
        return;
    }
    LabeledObject label;
    // The corners may come in either order. A drag from (10, 2) to (6, 5) gives height 4 and width
    // 3, with the centre at x = 10 - 2 = 8 and y = 5 - 1.5 = 3.5. The box factor is not applied,
    // since the user has drawn the size.
    label.height = static_cast<float>(std::fabs(x2 - x1));
    label.width = static_cast<float>(std::fabs(y2 - y1));
    label.x = static_cast<float>(std::max(x1, x2) - label.height / 2.0);
    label.y = static_cast<float>(std::max(y1, y2) - label.width / 2.0);
    label.classification = static_cast<vard::research::UINT8>(m_form->freehandClassCombo->currentData().toInt());
    label.tracking_id = static_cast<UINT16>(m_player->reserveLabeledObjectId() & 0xFFFF);
    if (!addNewLabel(*map, label)) {
        return;
    }
    selectNewLabel(label.tracking_id);
}

// ---------------------------------------------------------------- edits

void LabelWidget::sl_classChanged(int index)
{
    if (m_updating || m_player == nullptr) {
        return;
    }
    LabeledObjectMap* map = m_player->getCurrentLabeledObjectMap();
    if (map == nullptr) {
        return;
    }
    // The class value comes from the item data, because the combo index is just a row of the
    // table. It is read before the loop, whose updates can refill the combo.
    const auto labelClass = static_cast<vard::research::UINT8>(m_form->classCombo->itemData(index).toInt());
    bool changed = false;
    // The updates refill the panel, which may change the selection's copy.
    const QList<int> selection = m_player->getSelectedObjects();
    for (int id : selection) {
        if (LabeledObject* label = map->findObject(static_cast<unsigned>(id))) {
            label->classification = labelClass;
            m_player->labeledObjectUpdated(id);
            changed = true;
        }
    }
    if (changed) {
        m_player->setModified(true);
    }
}

// Edits the alias, not the map key: tracking_id stays as it is, so copies and predictions can
// still match the label with its tracked object. Input that is refused puts the shown id back into
// the field.
void LabelWidget::sl_idChanged()
{
    if (m_updating || m_player == nullptr) {
        return;
    }
    LabeledObjectMap* map = m_player->getCurrentLabeledObjectMap();
    LabeledObject* label = map != nullptr && m_currentLabelId != 0
                               ? map->findObject(static_cast<unsigned>(m_currentLabelId))
                               : nullptr;
    if (label == nullptr) {
        return;
    }
    bool ok = false;
    // Read as 64 bits, so that a number too large for an int still reaches the range check and its
    // message. Text that is no number counts as 0 and is, like "-3", put back without a message.
    long long value = m_form->idEdit->text().toLongLong(&ok, 10);
    if (!ok) {
        value = 0;
    }
    // The id the panel shows: the alias, else the label's own id.
    const int shownId = label->alias != 0 ? label->alias : label->tracking_id;
    if (value <= 0) {
        m_form->idEdit->setText(QString::number(shownId));
        return;
    }
    if (value > 0xFFFF) {
        // The id is kept in 16 bits: 65536 would become 0, the alias of every
        // label that has none, and a larger id another label's.
        UserDialogs::get().critical(this, tr("Bad Id"), tr("An id is a number from 1 to 65535"));
        m_form->idEdit->setText(QString::number(shownId));
        return;
    }
    // The shown id confirmed again (Enter on it, or the focus leaving after a
    // refused id was put back): nothing changes.
    if (value == shownId) {
        return;
    }
    const auto alias = static_cast<UINT16>(value);
    // Neither another label's key nor its alias may be taken: labelled copies
    // write the alias as the id, and two equal ids there come back as one.
    // The label's own key is its own.
    bool inUse = false;
    // The label is told apart from the others by its address. With key 12 and alias 40, entering
    // 12 is therefore allowed, while a 12 used by another label as key or alias is refused. Only
    // the current frame's map is searched.
    for (const auto& [key, other] : *map) {
        if (&other != label && (other.alias == alias || key == alias)) {
            inUse = true;
        }
    }
    if (inUse) {
        UserDialogs::get().critical(this, tr("Bad Id"), tr("There already is a labeled object of this id"));
        // The refused id is not offered again when the focus leaves.
        m_form->idEdit->setText(QString::number(shownId));
        return;
    }
    label->alias = alias;
    m_player->labeledObjectUpdated(m_currentLabelId);
    emit sig_settingsChanged();
    m_player->setModified(true);
}

// Removes the label shown in the panel, from this frame alone; the rest of the selection is not
// deleted.
void LabelWidget::sl_deleteObjectSingle()
{
    if (m_player == nullptr || m_currentLabelId == 0) {
        return;
    }
    LabeledObjectMap* map = m_player->getCurrentLabeledObjectMap();
    // Copied, because filling the panel changes m_currentLabelId, and the deleted id is still
    // needed for the update below.
    const int id = m_currentLabelId;
    if (map == nullptr || !map->delObject(static_cast<unsigned>(id))) {
        return;
    }
    m_player->labeledObjectSelected(0, true);
    m_player->labeledObjectUpdated(id);
    emit sig_settingsChanged();
    m_player->setModified(true);
}

// dx and dy are steps added to the present position, so 3.0 with a step of 0.5 becomes 3.5. The id
// of the dragged label is ignored: all selected labels that this frame holds move together and
// keep their distances.
void LabelWidget::sl_labeledObjectMoved(int /*objId*/, double dx, double dy)
{
    LabeledObjectMap* map = m_player != nullptr ? m_player->getCurrentLabeledObjectMap() : nullptr;
    if (map == nullptr) {
        return;
    }
    bool found = false;
    const QList<int> selection = m_player->getSelectedObjects();
    for (int id : selection) {
        if (LabeledObject* label = map->findObject(static_cast<unsigned>(id))) {
            label->x = static_cast<float>(label->x + static_cast<float>(dx));
            label->y = static_cast<float>(label->y + static_cast<float>(dy));
            m_player->labeledObjectUpdated(id);
            found = true;
        }
    }
    if (found) {
        m_player->setModified(true);
    }
}

void LabelWidget::sl_enableLabelingCheckChanged(int state)
{
    const bool on = state == Qt::Checked;
    if (QSettings* settings = m_player != nullptr ? m_player->getSettings() : nullptr) {
        settings->setValue(QStringLiteral("labelingEnabled"), on ? 1 : 0);
        if (on) {
            // Labels are made visible along with the tool, as new ones could otherwise not be
            // seen. Switching the tool off leaves this setting alone.
            settings->setValue(QStringLiteral("view/labeledObjects"), 1);
        }
    }
    {
        // Brings the box in line when the slot is called directly, without running the slot a
        // second time.
        const QSignalBlocker blocker(m_form->enableLabelingCheck);
        m_form->enableLabelingCheck->setChecked(on);
    }
    m_form->freehandPlacementButton->setEnabled(on);
    m_form->currentObjectBox->setEnabled(on);
    m_form->idEdit->setEnabled(on);
    emit sig_settingsChanged();
}

void LabelWidget::sl_useObjectDimsCheckChanged(int state)
{
    if (QSettings* settings = m_player != nullptr ? m_player->getSettings() : nullptr) {
        // Stored for the next start. sl_posClicked asks the check box itself, so the choice also
        // works without settings.
        settings->setValue(QStringLiteral("labeling/useObjectDims"), state == Qt::Checked ? 1 : 0);
    }
    emit sig_settingsChanged();
}

void LabelWidget::sl_boxFactorChanged()
{
    bool ok = false;
    const double factor = m_form->boxFactorEdit->text().toDouble(&ok);
    // Text that is no number leaves the old factor in force. A new factor applies to labels made
    // by later clicks; existing labels keep their size.
    if (!ok || m_player == nullptr) {
        return;
    }
    m_boxFactor = factor;
    if (QSettings* settings = m_player->getSettings()) {
        settings->setValue(QStringLiteral("labeling/boxFactor"), factor);
    }
    m_player->settingsUpdated();
}

// ---------------------------------------------------------------- keys and window

void LabelWidget::sl_keyPressed(int key)
{
    // The digit is a row of the class combo, not a class value: 3 picks the fourth row. The change
    // of index then runs sl_classChanged, which gives the class to the selected labels.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        m_form->classCombo->setCurrentIndex(key - Qt::Key_0);
        return;
    }
    switch (key) {
    case Qt::Key_B:
        sl_predictObjectSingleBackward();
        break;
    case Qt::Key_F:
        sl_predictObjectSingle();
        break;
    case Qt::Key_G:
        sl_copyObject();
        break;
    case Qt::Key_V:
        sl_copyObjectBackward();
        break;
    case Qt::Key_N:
        // Toggling the button runs sl_freehandPlacement, so the same key starts the placement and
        // gives it up again.
        m_form->freehandPlacementButton->setChecked(!m_form->freehandPlacementButton->isChecked());
        break;
    case Qt::Key_Delete:
        sl_deleteObjectSingle();
        break;
    default:
        break;
    }
}

void LabelWidget::keyPressEvent(QKeyEvent* event)
{
    if (listensToKey(event->key())) {
        event->accept();
        sl_keyPressed(event->key());
        return;
    }
    // An ignored key event goes on to the parent widget, so keys that are not the label tool's
    // still work there.
    event->ignore();
}

void LabelWidget::closeEvent(QCloseEvent* event)
{
    emit sig_closing();
    event->accept();
}
