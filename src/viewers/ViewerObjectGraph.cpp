/*
 * Graphs one chosen quantity of the selected object, the host vehicle or the measurement lists
 * over time, and exports the object and host values as CSV. newFrame condenses a frame into one
 * record, addRecord files it in a time-ordered history that is thinned as it grows, and
 * redrawValues turns the history into the graph's series through getValue. Records hold raw values
 * of many quantities, so choosing another entry redraws the collected past without reading frames
 * again. The mode set by activate decides which quantity getValue picks, and the choice of
 * measurements also switches the time axis to the lists' own timestamps.
 */
#include "viewers/ViewerObjectGraph.hpp"

#include "common/SaveFolder.hpp"
#include "common/UserDialogs.hpp"
#include "ui_ObjectGraph.h"

#include "research/recording/Frame.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <QButtonGroup>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QComboBox>
#include <QResizeEvent>
#include <QStyleOptionComboBox>
#include <QStyle>
#include <QHBoxLayout>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace vard::research;

namespace {

const char* const kModuleVersion = "1.0.0";

// The measurement values of a record, in this key order (modes 24 to 42).
constexpr UINT16 kGraphMeasurementKeys[ViewerObjectGraph::kMeasurementValues] = {
    84, 85, 86, 1, 47, 48, 87, 88, 89, 8, 7, 67, 2, 92, 93, 94, 95, 96, 97};

// Factor 3.6 turns m/s into km/h: 10 m/s is graphed as 36 km/h.
double kmh(double metresPerSecond) { return metresPerSecond * 3.6; }

std::string isoText(const boost::posix_time::ptime& t) { return vard::research::to_iso_extended_string(t); }

} // namespace

// The order matters: the graph must exist before sl_settingsUpdated redraws it, and the three
// lists must be filled before sl_buttonClicked at the end, which activates the current entry of
// one of them.
ViewerObjectGraph::ViewerObjectGraph(QSettings* settings, const QString& title, PlayerAbstract* player,
                                     QWidget* parent, Qt::WindowFlags flags)
    : Viewer(settings, title, 0x10, player, parent, flags | Qt::WindowStaysOnTopHint),
      m_form(std::make_unique<Ui::ObjectGraph>())
{
    m_form->setupUi(this);
    m_graphLayout = new QHBoxLayout(m_form->graphFrame);
    m_graphLayout->setContentsMargins(0, 0, 0, 0);
    m_graph = new GraphWidget(this);
    // In the small window of a first start the graph takes the height the
    // controls leave, and draws its labels inside it, rather than being cut.
    m_graph->setMinimumSize(120, 40);
    m_graphLayout->addWidget(m_graph);
    // Taken before any scaling, as the reference from which applyTextScale computes each size.
    m_baseFont = font();
    m_graph->setXTitle(tr("time [s]"));
    QMap<int, QString> classes;
    // Classifications are graphed as their number, so the y axis gets a name for each value from 0
    // to 11.
    for (int c = 0; c <= 11; ++c) {
        classes[c] = QString::fromLatin1(Object::objectClassificationToString(static_cast<Object::ObjectClassification>(c)));
    }
    m_graph->setYValueMap(classes);
    // The lambda holds a copy of the started timer, so the clock gives milliseconds since
    // construction. newFrame uses only differences of it, to space out redraws.
    QElapsedTimer monotonic;
    monotonic.start();
    m_clock = [monotonic] { return monotonic.elapsed(); };

    sl_settingsUpdated(settings);

    registerDropdownHostItem(tr("Absolute Velocity"), "Velocity [km/h]", HostAbsoluteVelocity);
    registerDropdownHostItem(tr("Distance X"), "Distance [m]", HostDistanceX);
    registerDropdownHostItem(tr("Distance Y"), "Distance [m]", HostDistanceY);
    registerDropdownHostItem(tr("Steering Wheel Angle"), "Angle [deg]", HostSteeringWheelAngle);
    registerDropdownHostItem(tr("Steering Angle"), "Angle [deg]", HostSteeringAngle);
    registerDropdownHostItem(tr("Yaw Rate"), "Angle [deg/s]", HostYawRate);
    registerDropdownHostItem(tr("Blind Prediction Age"), "Frames", HostBlindPredictionAge);
    registerDropdownHostItem(tr("Cross Acceleration"), "[m/s^2]", HostCrossAcceleration);
    registerDropdownHostItem(tr("Delta Psi"), "Angle [deg]", HostDeltaPsi);
    registerDropdownHostItem(tr("X"), "X [m]", HostX);
    registerDropdownHostItem(tr("Y"), "Y [m]", HostY);

    const struct {
        const char* text;
        const char* yTitle;
    } measurementEntries[kMeasurementValues] = {
        {"Acceleration X", "[m/s^2]"}, {"Acceleration Y", "[m/s^2]"}, {"Acceleration Z", "[m/s^2]"},
        {"Velocity X", "[m/s]"},       {"Velocity Y", "[m/s]"},       {"Velocity Z", "[m/s]"},
        {"Angular Rate X", "[deg/s]"}, {"Angular Rate Y", "[deg/s]"}, {"Angular Rate Z", "[deg/s]"},
        {"Pitch", "[deg]"},            {"Roll", "[deg]"},             {"Yaw", "[deg]"},
        {"Yaw Rate", "[deg/s]"},       {"BiasAccX", "[m/s^2]"},       {"BiasAccY", "[m/s^2]"},
        {"BiasAccZ", "[m/s^2]"},       {"BiasGyroX", "[deg/s]"},      {"BiasGyroY", "[deg/s]"},
        {"BiasGyroZ", "[deg/s]"}};
    // Entry i gets mode MeasurementFirst + i, and getValue turns that back into index i of the
    // record and of kGraphMeasurementKeys. The texts above must therefore stay in the order of the
    // keys: entry 9, "Pitch", reads key 8.
    for (std::size_t i = 0; i < kMeasurementValues; ++i) {
        registerDropdownMeasurementItem(tr(measurementEntries[i].text), measurementEntries[i].yTitle,
                                        static_cast<Mode>(MeasurementFirst + static_cast<int>(i)));
    }

    registerDropdownObjectItem(tr("CourseAngle"), "Angle [deg]", CourseAngle);
    registerDropdownObjectItem(tr("Relative X Velocity"), "Velocity [km/h]", RelativeXVelocity);
    registerDropdownObjectItem(tr("Relativy Y Velocity"), "Velocity [km/h]", RelativeYVelocity);
    registerDropdownObjectItem(tr("Absolute X Velocity"), "Velocity [km/h]", AbsoluteXVelocity);
    registerDropdownObjectItem(tr("Absolute Y Velocity"), "Velocity [km/h]", AbsoluteYVelocity);
    registerDropdownObjectItem(tr("Absolute Velocity"), "Velocity [km/h]", AbsoluteVelocity);
    registerDropdownObjectItem(tr("Object Size X"), "Size [m]", ObjectSizeX);
    registerDropdownObjectItem(tr("Object Size Y"), "Size [m]", ObjectSizeY);
    registerDropdownObjectItem(tr("Classification"), "Classification", Classification);
    registerDropdownObjectItem(tr("Classification Quality"), "Classification Quality", ClassificationQuality);
    registerDropdownObjectItem(tr("Distance X"), "Distance [m]", DistanceX);
    registerDropdownObjectItem(tr("Distance Y"), "Distance [m]", DistanceY);

    connect(player, &PlayerAbstract::sig_objectClicked, this, &ViewerObjectGraph::sl_objectClicked);
    connect(m_form->typeComboObject, &QComboBox::activated, this, &ViewerObjectGraph::sl_activatedObject);
    connect(m_form->typeComboHost, &QComboBox::activated, this, &ViewerObjectGraph::sl_activatedHost);
    connect(m_form->typeComboMeasurement, &QComboBox::activated, this, &ViewerObjectGraph::sl_activatedMeasurement);
    connect(m_form->resetButton, &QPushButton::clicked, this, &ViewerObjectGraph::sl_resetClicked);
    connect(m_form->exportButton, &QPushButton::clicked, this, &ViewerObjectGraph::sl_exportClicked);
    connect(m_form->idEdit, &QLineEdit::returnPressed, this, &ViewerObjectGraph::sl_objectIDEntered);
    // The ids 1, 2 and 3 are what sl_buttonClicked tells the choices apart by; it takes any id
    // other than 1 and 2 as measurements.
    m_choiceGroup = new QButtonGroup(this);
    m_choiceGroup->addButton(m_form->objectRadio, 1);
    m_choiceGroup->addButton(m_form->hostRadio, 2);
    m_choiceGroup->addButton(m_form->measurementRadio, 3);
    m_choiceGroup->setExclusive(true);
    connect(m_choiceGroup, &QButtonGroup::idClicked, this, &ViewerObjectGraph::sl_buttonClicked);

    // The graph shows the entry of the checked choice from the start.
    m_selectedObjectId = player->getLastClickedObjectId();
    if (m_selectedObjectId != 0) {
        m_form->idEdit->setText(QString::number(m_selectedObjectId));
        m_form->objectRadio->setChecked(true);
        // setChecked does not emit idClicked, so the slot is called by hand to enable the right
        // controls and set the first mode.
        sl_buttonClicked(1);
    } else {
        m_form->idEdit->setText(QStringLiteral("--"));
        m_form->hostRadio->setChecked(true);
        sl_buttonClicked(2);
    }
}

// Defined here because destroying the unique_ptr needs the complete Ui::ObjectGraph, which
// ui_ObjectGraph.h supplies.
ViewerObjectGraph::~ViewerObjectGraph() = default;

// Adds up the widest radio button, the reset button, the widest list, two spacings and the side
// margins of the layout. It measures with the fonts in force, so the result holds only for the
// text scale last applied.
int ViewerObjectGraph::neededControlsWidth() const
{
    const Ui::ObjectGraph& f = *m_form;
    int radios = 0;
    for (const QWidget* radio : {static_cast<QWidget*>(f.objectRadio), static_cast<QWidget*>(f.hostRadio),
                                 static_cast<QWidget*>(f.measurementRadio)}) {
        radios = std::max(radios, radio->sizeHint().width());
    }
    int lists = 0;
    // All entries are measured, not just the current one, so that a later choice in a list still
    // fits. The style then adds what it draws around the text, such as the frame and the arrow.
    for (const QComboBox* combo : {f.typeComboObject, f.typeComboHost, f.typeComboMeasurement}) {
        const QFontMetrics metrics(combo->font());
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i) {
            widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
        }
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        lists = std::max(lists, combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                                  QSize(widest, metrics.height()), combo).width());
    }
    const QMargins margins = layout()->contentsMargins();
    const int spacing = f.gridLayout->horizontalSpacing();
    return margins.left() + radios + spacing + f.resetButton->sizeHint().width() + spacing + lists + margins.right();
}

void ViewerObjectGraph::applyTextScale(double scale)
{
    m_textScale = scale;
    QFont scaled = m_baseFont;
    // A QFont has its size in points or in pixels and reports -1 for the other, so the unit that
    // is set gets scaled. Pixel sizes are whole numbers and must stay above zero, hence the
    // rounding and the minimum of 1.
    if (m_baseFont.pointSizeF() > 0) {
        scaled.setPointSizeF(m_baseFont.pointSizeF() * scale);
    } else if (m_baseFont.pixelSize() > 0) {
        scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(m_baseFont.pixelSize() * scale))));
    }
    setFont(scaled);
}

// Looks for the largest text scale at which the controls fit the width, trying 1.0, 0.95, 0.9 and
// so on down to 0.7. Each resize starts again from 1.0, so the text grows back when the window
// widens. At 0.7 the search ends even if the controls still need more room.
void ViewerObjectGraph::resizeEvent(QResizeEvent* event)
{
    Viewer::resizeEvent(event);
    constexpr double kMinTextScale = 0.7;
    constexpr double kTextScaleStep = 0.05;
    for (double scale = 1.0;; scale -= kTextScaleStep) {
        // Repeated subtraction of 0.05 is not exact; the clamp makes the last step exactly 0.7, so
        // the end condition below is sure to be met.
        scale = std::max(scale, kMinTextScale);
        if (scale != m_textScale) {
            applyTextScale(scale);
        }
        if (neededControlsWidth() <= width() || scale <= kMinTextScale) {
            return;
        }
    }
}

// An entry's position in the combo box is also its index in the list that activate looks up, so
// both must grow together and in the same order. The same holds for the two methods below.
void ViewerObjectGraph::registerDropdownHostItem(const QString& text, const QString& yTitle, const Mode& mode)
{
    m_form->typeComboHost->addItem(text);
    m_hostList.push_back({yTitle, mode});
}

void ViewerObjectGraph::registerDropdownObjectItem(const QString& text, const QString& yTitle, const Mode& mode)
{
    m_form->typeComboObject->addItem(text);
    m_objectList.push_back({yTitle, mode});
}

void ViewerObjectGraph::registerDropdownMeasurementItem(const QString& text, const QString& yTitle, const Mode& mode)
{
    m_form->typeComboMeasurement->addItem(text);
    m_measurementList.push_back({yTitle, mode});
}

// Fills the measurement values of the record from the lists in the frame and sets changed if a
// list was taken over. With several accepted lists in one frame the later one overwrites the
// earlier.
void ViewerObjectGraph::collectMeasurements(const Frame& frame, ObjectValues& record, bool& changed)
{
    for (UINT16 type : {UINT16(0x2820), UINT16(0x2821), UINT16(0x2822)}) {
        for (const Serializable& message : frame.getMessages(type)) {
            const auto* list = dynamic_cast<const MeasurementList*>(&message);
            if (list == nullptr) {
                continue;
            }
            if (addAndCheckDeviceID(list->getDeviceID())) {
                for (std::size_t i = 0; i < kMeasurementValues; ++i) {
                    const auto it = list->getMeasurement(static_cast<Measurement::Key>(kGraphMeasurementKeys[i]));
                    // A key missing from the list is recorded as 0, without a trace. A value that
                    // is not a number is traced once per viewer, not on each frame.
                    double value = 0;
                    if (it != list->getList().end()) {
                        const bool ok = it->getNumber(value);
                        if (!ok && !m_conversionTraced) {
                            m_conversionTraced = true;
                            VARD_TRACE(TLWarning) << "Object graph: measurement " << kGraphMeasurementKeys[i]
                                                  << " is not a number; graphed as 0." << std::endl;
                        }
                    }
                    record.measurement[i] = value;
                }
                changed = true;
            }
            const boost::posix_time::ptime listTime = list->getTimestamp().getEquivalentUTC();
            // The first list seen, whatever its device, sets the zero point of the measurement
            // time axis, also while another choice is shown. The reset drops the records collected
            // so far; the record being filled is not in the history yet, so it survives and
            // becomes the first one.
            if (m_waitingForFirstMeasurementList) {
                m_measurementTimeOrigin = listTime;
                m_waitingForFirstMeasurementList = false;
                reset();
            }
            // In measurement mode the list supplies both times, which newFrame leaves unset. A
            // list stamped 2.5 s after the first one lands at 2.5 s on the axis.
            if (m_measurementMode) {
                record.timestamp = listTime - m_measurementTimeOrigin;
                m_graph->setCurrentTimestamp(record.timestamp);
                record.absoluteTime = listTime;
            }
        }
    }
}

// Each frame yields one record, even when it holds nothing for the selected object or the host;
// the fields concerned then keep their defaults. The steps are: collect the values, show the
// current one, store the record, then decide whether the graph is redrawn.
void ViewerObjectGraph::newFrame(ConstFramePtr frame, ViewerHint hint)
{
    if (!frame) {
        return;
    }
    ObjectValues record;
    record.absoluteTime = boost::posix_time::not_a_date_time;
    record.objectTime = boost::posix_time::not_a_date_time;
    bool changed = false;
    // Object and host values are placed at the frame's timestamp. The absolute time comes from the
    // end of the scan and stays not_a_date_time for a frame without one.
    if (!m_measurementMode) {
        record.timestamp = frame->getTimestamp();
        m_graph->setCurrentTimestamp(record.timestamp);
        if (const Scan* scan = frame->getScan()) {
            record.absoluteTime = scan->getEndTimestamp().getEquivalentUTC();
        }
    }
    for (const Serializable& message : frame->getMessages(DataTypeVehicleStateBasic)) {
        const auto* state = dynamic_cast<const VehicleStateBasic*>(&message);
        if (state == nullptr || !addAndCheckDeviceID(state->getDeviceID())) {
            continue;
        }
        record.hostSpeed = state->getVelocity();
        record.hostSteeringWheelAngle = state->getSteeringWheelAngle();
        record.hostYawRate = state->getYawRate();
        record.hostSteeringAngle = state->getSteerAngle();
        record.hostBlindPredictionAge = state->getBlindPredictionAge();
        record.hostCrossAcceleration = state->getCrossAcceleration();
        record.hostX = state->getX();
        record.hostY = state->getY();
        // Distance and course change are the motion since the previously accepted state, not since
        // the start. Without a valid pair of states they are recorded as 0.
        const VehicleStateBasic::RelativeVehicle motion(*state, m_previousVehicleState);
        if (motion.isValid()) {
            record.hostDistanceX = motion.getDeltaPos().getX();
            record.hostDistanceY = motion.getDeltaPos().getY();
            record.hostPsi = motion.getDeltaCourseAngle();
        } else {
            record.hostDistanceX = record.hostDistanceY = record.hostPsi = 0;
        }
        // Must follow the motion above, which still needs the older state.
        m_previousVehicleState = *state;
        changed = true;
    }
    // An id of 0 means that no object is selected, and ids above 0xFFFF are not searched for. The
    // first object with the id is used and ends the search.
    if (const ObjectList* objects = frame->getObjects(); objects != nullptr && m_selectedObjectId > 0 &&
                                                         m_selectedObjectId <= 0xFFFF) {
        for (const Object& object : *objects) {
            if (object.getObjectId() != m_selectedObjectId) {
                continue;
            }
            record.objectTime = object.getTimestamp().getEquivalentUTC();
            record.courseAngle = object.getCourseAngle();
            record.relativeVelocityX = object.getRelativeVelocity().getX();
            record.relativeVelocityY = object.getRelativeVelocity().getY();
            record.absoluteVelocityX = object.getAbsoluteVelocity().getX();
            record.absoluteVelocityY = object.getAbsoluteVelocity().getY();
            record.absoluteSpeed = std::hypot(record.absoluteVelocityX, record.absoluteVelocityY);
            record.sizeX = object.getObjectBox().getX();
            record.sizeY = object.getObjectBox().getY();
            record.classification = object.getClassification();
            record.classificationQuality = object.getClassificationQuality();
            record.distanceX = object.getCenterPoint().getX();
            record.distanceY = object.getCenterPoint().getY();
            changed = true;
            break;
        }
    }
    collectMeasurements(*frame, record, changed);
    // The label follows every frame, while the graph below is held to the redraw interval.
    m_form->currentValueLabel->setText(QString::asprintf("%g", getValue(record)));
    addRecord(record);

    if (changed) {
        m_redrawPending = true;
    } else if (m_redrawPending) {
        changed = true; // one trailing redraw after a run of changes
        m_redrawPending = false;
    }
    // Applies to HintDrawNow as well: a frame that brings nothing new draws nothing. Callers that
    // need the graph refreshed in any case call redrawValues themselves.
    if (!changed) {
        return;
    }
    const std::int64_t now = m_clock();
    bool redraw = false;
    // HintDrawNow skips the interval. Otherwise a redraw needs at least 40 ms since the last one,
    // or more than 80 ms when the viewer is behind: after 60 ms a normal frame redraws and a
    // HintBehind frame does not. A negative m_lastRedraw counts as no redraw yet.
    if (hint == HintDrawNow) {
        redraw = true;
    } else if (hint == HintBehind) {
        redraw = m_lastRedraw < 0 || now - m_lastRedraw > 80;
    } else {
        redraw = m_lastRedraw < 0 || now - m_lastRedraw >= 40;
    }
    if (redraw) {
        m_lastRedraw = now;
        redrawValues();
    }
}

// Keeps the history bounded but spread over the whole time: only records whose sequence is a
// multiple of m_keepEvery stay, plus the newest, so that the graph reaches the present. With
// m_keepEvery at 4, record 9 stands at the end until 10 replaces it, 10 and 11 go the same way,
// and 12 stays.
void ViewerObjectGraph::addRecord(ObjectValues record)
{
    record.sequence = m_recordsSeen++;
    // The search goes by sequence, since after a step back in time the previous record need not be
    // the last element. Starting from the end finds it at once in the usual case.
    if (m_newestOffGrid) {
        // The newest record so far only stood for the graph's end.
        for (auto it = m_history.end(); it != m_history.begin();) {
            --it;
            if (it->sequence == record.sequence - 1) {
                m_history.erase(it);
                break;
            }
        }
    }
    // Frames come in time order but for a replay that steps back.
    m_history.insert(std::upper_bound(m_history.begin(), m_history.end(), record, cmp), record);
    m_newestOffGrid = record.sequence % m_keepEvery != 0;
    // Doubling the spacing drops about half of the records. Going from 1 to 2 removes the odd
    // sequences, except the newest, which is then marked for removal by the next record. Multiples
    // of the new spacing were also multiples of the old one, so the remaining records stay evenly
    // spaced.
    if (m_history.size() > kMaxHistory) {
        m_keepEvery *= 2;
        const std::uint64_t newest = record.sequence;
        const std::uint64_t every = m_keepEvery;
        m_history.erase(std::remove_if(m_history.begin(), m_history.end(),
                                       [newest, every](const ObjectValues& r) {
                                           return r.sequence % every != 0 && r.sequence != newest;
                                       }),
                        m_history.end());
        m_newestOffGrid = newest % every != 0;
    }
}

// The counters belong to the stored records and must be reset with them. Numbering starts again at
// 0, which is a multiple of any spacing, so the first new record always stays.
void ViewerObjectGraph::clearHistory()
{
    m_history.clear();
    m_recordsSeen = 0;
    m_keepEvery = 1;
    m_newestOffGrid = false;
}

// An index outside the history gives 0, which cannot be told from a recorded 0.
double ViewerObjectGraph::getValueForIndex(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_history.size()) {
        return 0;
    }
    return getValue(m_history[static_cast<std::size_t>(index)]);
}

// Picks the quantity of the current mode and converts it to the unit in the entry's y title:
// speeds to km/h, angles and rates from radians to degrees. Measurement velocities stay in m/s, as
// their titles say. An unknown mode gives 0.
double ViewerObjectGraph::getValue(const ObjectValues& r) const
{
    if (m_mode >= MeasurementFirst && m_mode <= MeasurementLast) {
        const std::size_t i = static_cast<std::size_t>(m_mode - MeasurementFirst);
        const UINT16 key = kGraphMeasurementKeys[i];
        // These are the keys whose entries are titled in deg or deg/s; the others are
        // accelerations and velocities. A pitch of 0.1 rad, key 8, is shown as about 5.73. A new
        // angular key must be added here as well as to the key table.
        const bool degrees = (key >= 87 && key <= 89) || key == 8 || key == 7 || key == 67 || key == 2 || key >= 95;
        return degrees ? radToDeg(r.measurement[i]) : r.measurement[i];
    }
    switch (m_mode) {
    case CourseAngle:
        return radToDeg(r.courseAngle);
    case RelativeXVelocity:
        return kmh(r.relativeVelocityX);
    case RelativeYVelocity:
        return kmh(r.relativeVelocityY);
    case AbsoluteXVelocity:
        return kmh(r.absoluteVelocityX);
    case AbsoluteYVelocity:
        return kmh(r.absoluteVelocityY);
    case AbsoluteVelocity:
        return kmh(r.absoluteSpeed);
    case ObjectSizeX:
        return r.sizeX;
    case ObjectSizeY:
        return r.sizeY;
    case Classification:
        return r.classification;
    case ClassificationQuality:
        return r.classificationQuality;
    case DistanceX:
        return r.distanceX;
    case DistanceY:
        return r.distanceY;
    case HostAbsoluteVelocity:
        return kmh(r.hostSpeed);
    case HostDistanceX:
        return r.hostDistanceX;
    case HostDistanceY:
        return r.hostDistanceY;
    case HostSteeringWheelAngle:
        return radToDeg(r.hostSteeringWheelAngle);
    case HostSteeringAngle:
        return radToDeg(r.hostSteeringAngle);
    case HostYawRate:
        return radToDeg(r.hostYawRate);
    case HostBlindPredictionAge:
        return r.hostBlindPredictionAge;
    case HostCrossAcceleration:
        return r.hostCrossAcceleration;
    case HostDeltaPsi:
        return radToDeg(r.hostPsi);
    case HostX:
        return r.hostX;
    case HostY:
        return r.hostY;
    default:
        return 0;
    }
}

void ViewerObjectGraph::sortValues()
{
    // Kept in order as records come; a stable sort would change nothing.
    if (!std::is_sorted(m_history.begin(), m_history.end(), cmp)) {
        std::stable_sort(m_history.begin(), m_history.end(), cmp);
    }
}

// Builds the whole series anew from the history, at a cost that grows with the number of records.
// That is why newFrame limits how often it runs, while user actions call it directly.
void ViewerObjectGraph::redrawValues()
{
    ++m_redrawCount;
    std::list<GraphWidget::ValuePair> series;
    for (const ObjectValues& r : m_history) {
        series.emplace_back(r.absoluteTime, r.timestamp, getValue(r));
    }
    m_graph->setValues(series);
}

void ViewerObjectGraph::sl_settingsUpdated(QSettings*) { redrawValues(); }

// An index outside the list, such as the -1 of a combo box without a selection, leaves mode, title
// and graph as they are. The mode must be set before the redraw, which reads it through getValue.
void ViewerObjectGraph::activate(const std::vector<modes>& list, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return;
    }
    m_mode = list[static_cast<std::size_t>(index)].mode;
    m_graph->setYTitle(list[static_cast<std::size_t>(index)].yTitle);
    redrawValues();
}

void ViewerObjectGraph::sl_activatedObject(int index) { activate(m_objectList, index); }
void ViewerObjectGraph::sl_activatedHost(int index) { activate(m_hostList, index); }
void ViewerObjectGraph::sl_activatedMeasurement(int index) { activate(m_measurementList, index); }

// Enables only the controls of the chosen group and activates the entry its list already shows, so
// each group returns to its last selection. m_measurementMode decides where the following records
// take their time from.
void ViewerObjectGraph::sl_buttonClicked(int id)
{
    m_form->idEdit->setEnabled(id == 1);
    m_form->typeComboObject->setEnabled(id == 1);
    m_form->typeComboHost->setEnabled(id == 2);
    m_form->typeComboMeasurement->setEnabled(id != 1 && id != 2);
    m_measurementMode = id != 1 && id != 2;
    if (id == 1) {
        sl_activatedObject(m_form->typeComboObject->currentIndex());
    } else if (id == 2) {
        sl_activatedHost(m_form->typeComboHost->currentIndex());
    } else {
        sl_activatedMeasurement(m_form->typeComboMeasurement->currentIndex());
    }
}

// Records hold the values of the object that was selected when they were taken, so a new selection
// has to start with an empty history. Id 0 and the id already selected change nothing, which keeps
// the collected graph.
void ViewerObjectGraph::sl_objectClicked(int objId)
{
    if (objId == 0 || objId == m_selectedObjectId) {
        return;
    }
    m_selectedObjectId = objId;
    m_form->idEdit->setText(QString::number(objId));
    clearHistory();
    // The current frame gives the new object its first point at once, even when playback is
    // paused. The new id must be set before this, as newFrame searches by it.
    if (ConstFramePtr frame = getPlayer()->getCurrentFrame()) {
        newFrame(frame, HintDrawNow);
    }
    // Needed besides newFrame, which may return without drawing; the old object's curve would
    // otherwise stay on screen.
    redrawValues();
}

void ViewerObjectGraph::sl_objectIDEntered()
{
    bool ok = false;
    const int id = m_form->idEdit->text().toInt(&ok, 10);
    // Text that is not a decimal number, such as the "--" shown when nothing is selected, is
    // ignored.
    if (ok) {
        sl_objectClicked(id);
    }
}

void ViewerObjectGraph::reset()
{
    // The shell resets its viewers when a recording is opened or a
    // connection toggled, while its current frame still belongs to what came
    // before: that frame is not collected, the next one starts the graph.
    clearHistory();
    redrawValues();
}

// Unlike reset, this collects the current frame again: the recording is still the same, so the
// frame belongs in the new graph.
void ViewerObjectGraph::sl_resetClicked()
{
    clearHistory();
    if (ConstFramePtr frame = getPlayer()->getCurrentFrame()) {
        newFrame(frame, HintDrawNow);
    }
    redrawValues();
}

// Only the graph goes full screen, not the controls. It is taken out of the layout and made a
// window of its own, with an event filter so that this viewer still receives the events that may
// end the mode. Switching off undoes these steps.
void ViewerObjectGraph::showFullScreen(bool on)
{
    if (on) {
        m_graphLayout->removeWidget(m_graph);
        m_graph->setParent(nullptr, Qt::Window);
        m_graph->installEventFilter(this);
        sl_settingsUpdated(getSettings());
        m_graph->showFullScreen();
    } else {
        m_graph->showNormal();
        m_graph->removeEventFilter(this);
        m_graph->setParent(this, Qt::WindowFlags());
        m_graphLayout->addWidget(m_graph);
        // setParent hides a widget, so it has to be shown again after returning to the layout.
        m_graph->show();
        sl_settingsUpdated(getSettings());
    }
}

bool ViewerObjectGraph::eventFilter(QObject* watched, QEvent* event)
{
    // Only events of the graph can toggle full screen here; those of other watched objects pass
    // through unhandled.
    if (watched == m_graph) {
        return handleFullScreenToggleEvent(event);
    }
    return false;
}

// Writes one line per record, in the column order of the header, so a new column has to be added
// in both places. Values are written as recorded, without the conversions of getValue: a speed of
// 10 m/s is exported as 10, not 36. The measurement values have no columns.
void ViewerObjectGraph::writeExport(std::ostream& os, const std::vector<ObjectValues>& history)
{
    os << "abstimestamp;timestamp;abstimestampObj;courseAngle;relativeXVelocity;relativeYVelocity;"
          "absoluteXVelocity;absoluteYVelocity;absoluteVelocity;objectSizeX;objectSizeY;classification;"
          "classificationQuality;distX;distY;hostAbsoluteVelocity;hostDistX;hostDistY;hostSteeringWheelAngle;"
          "hostYawRate;hostSteeringAngle;hostCrossAcceleration;hostPsi;hostBlindPredictionAge;hostX;hostY;\n";
    for (const ObjectValues& r : history) {
        // Signed: timestamps before the origin stay negative.
        os << isoText(r.absoluteTime) << ';' << static_cast<std::int64_t>(r.timestamp.total_milliseconds()) << ';'
           << isoText(r.objectTime) << ';' << r.courseAngle << ';' << r.relativeVelocityX << ';'
           << r.relativeVelocityY << ';' << r.absoluteVelocityX << ';' << r.absoluteVelocityY << ';'
           << r.absoluteSpeed << ';' << r.sizeX << ';' << r.sizeY << ';' << static_cast<int>(r.classification)
           << ';' << r.classificationQuality << ';' << r.distanceX << ';' << r.distanceY << ';' << r.hostSpeed
           << ';' << r.hostDistanceX << ';' << r.hostDistanceY << ';' << r.hostSteeringWheelAngle << ';'
           << r.hostYawRate << ';' << r.hostSteeringAngle << ';' << r.hostCrossAcceleration << ';' << r.hostPsi
           << ';' << r.hostBlindPredictionAge << ';' << r.hostX << ';' << r.hostY << ";\n";
    }
}

// Exports the history as it stands, so a long recording gives the thinned records, not one line
// for each frame.
void ViewerObjectGraph::sl_exportClicked()
{
    const QString proposed =
        proposedSaveFile(getSettings(), QString(),
                         QStringLiteral("object") + QString::number(m_selectedObjectId) + QStringLiteral("-") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                             QStringLiteral(".csv"));
    const QString fileName = UserDialogs::get().getSaveFileName(this, tr("Save Object Statistics"), proposed,
                                                                 tr("CSV Files (*.csv);;All Files (*)"));
    // An empty name means that the dialog was cancelled.
    if (fileName.isEmpty()) {
        return;
    }
    sortValues();
    std::ofstream file(fileName.toStdString(), std::ios::out | std::ios::trunc);
    std::string failure;
    if (!file) {
        failure = std::strerror(errno);
    } else {
        writeExport(file, m_history);
        // Closing before the check flushes the buffered data, so a disk that fills up at the last
        // write is reported too. If errno holds no reason, EIO stands in, which keeps the failure
        // text from being empty.
        file.close();
        if (file.fail()) {
            failure = std::strerror(errno != 0 ? errno : EIO);
        }
    }
    if (!failure.empty()) {
        // The name and the reason are shown as text, not as markup.
        UserDialogs::get().critical(this, tr("File Error"),
                                    tr("<qt><p>An error occurred while writing file \"%1\"(%2)</p></qt>")
                                        .arg(fileName.toHtmlEscaped(), QString::fromStdString(failure).toHtmlEscaped()));
    }
}
