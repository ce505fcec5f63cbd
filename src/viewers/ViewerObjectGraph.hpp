// The history of one value over time: of a tracked object chosen by its ID,
// of the host vehicle, or from the measurement lists. Every frame adds one
// record holding all selectable values, so switching the value needs no new
// data; the selected value of all records is drawn as a line graph, the
// newest one shown as text, and the object and host columns can be exported
// to a semicolon-separated file.
//
// The history is kept in time order and bounded: past kMaxHistory records,
// every second kept record goes and from then on only every second frame's
// record is kept (then every fourth, ...), so the records stay spread evenly
// over the whole span the graph shows; the newest record is always kept. A
// redraw after a long session costs what it costs after kMaxHistory frames.
#pragma once

#include "viewers/GraphWidget.hpp"
#include "viewers/Viewer.hpp"

#include "research/measurements/VehicleStateBasic.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QHBoxLayout;
namespace Ui {
class ObjectGraph;
}

class ViewerObjectGraph : public Viewer
{
    Q_OBJECT

public:
    enum Mode : int {
        ModeNone = 0,
        CourseAngle = 1,
        RelativeXVelocity,
        RelativeYVelocity,
        AbsoluteXVelocity,
        AbsoluteYVelocity,
        AbsoluteVelocity,
        ObjectSizeX,
        ObjectSizeY,
        Classification,
        DistanceX,
        DistanceY,
        HostAbsoluteVelocity,
        HostDistanceX,
        HostDistanceY,
        HostSteeringWheelAngle,
        HostSteeringAngle,
        HostYawRate,
        HostBlindPredictionAge,
        HostCrossAcceleration,
        HostDeltaPsi,
        ClassificationQuality,
        HostX,
        HostY,
        MeasurementFirst = 24, // 24 to 42: the measurement keys in kMeasurementKeys order
        MeasurementLast = 42,
    };

    static constexpr std::size_t kMeasurementValues = 19;
    // The most records the history holds.
    static constexpr std::size_t kMaxHistory = 2000;

    struct ObjectValues {
        boost::posix_time::time_duration timestamp;
        boost::posix_time::ptime absoluteTime;
        boost::posix_time::ptime objectTime;
        double courseAngle = 0;
        double relativeVelocityX = 0, relativeVelocityY = 0;
        double absoluteVelocityX = 0, absoluteVelocityY = 0;
        double absoluteSpeed = 0;
        double sizeX = 0, sizeY = 0;
        double classification = 0;
        double classificationQuality = 0;
        double distanceX = 0, distanceY = 0;
        double hostSpeed = 0;
        double hostDistanceX = 0, hostDistanceY = 0;
        double hostSteeringWheelAngle = 0;
        double hostYawRate = 0;
        double hostSteeringAngle = 0;
        double hostCrossAcceleration = 0;
        double hostPsi = 0;
        double hostBlindPredictionAge = 0;
        double hostX = 0, hostY = 0;
        std::array<double, kMeasurementValues> measurement{};
        // The number of the frame that gave the record, counted from the
        // last clearing of the history.
        std::uint64_t sequence = 0;
    };

    struct modes {
        QString yTitle;
        Mode mode;
    };

    // Milliseconds on a monotonic clock; replaceable by tests.
    using Clock = std::function<std::int64_t()>;

    ViewerObjectGraph(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent = nullptr,
                      Qt::WindowFlags flags = Qt::WindowFlags());
    ~ViewerObjectGraph() override;

    void showFullScreen(bool on) override;
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void reset() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    double getValueForIndex(int index) const;
    // The value of a record under the current mode.
    double getValue(const ObjectValues& record) const;
    void redrawValues();
    void sortValues();
    void registerDropdownHostItem(const QString& text, const QString& yTitle, const Mode& mode);
    void registerDropdownObjectItem(const QString& text, const QString& yTitle, const Mode& mode);
    void registerDropdownMeasurementItem(const QString& text, const QString& yTitle, const Mode& mode);
    static bool cmp(const ObjectValues& a, const ObjectValues& b) { return a.timestamp < b.timestamp; }
    // The export file's lines for `history`, in order.
    static void writeExport(std::ostream& os, const std::vector<ObjectValues>& history);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    const std::vector<ObjectValues>& getHistory() const { return m_history; }
    int getRedrawCount() const { return m_redrawCount; }
    Mode getMode() const { return m_mode; }
    int getSelectedObjectId() const { return m_selectedObjectId; }
    GraphWidget* getGraph() const { return m_graph; }
    Ui::ObjectGraph& form() const { return *m_form; }
    // The width the controls need to show their texts and every entry of
    // their lists whole.
    int neededControlsWidth() const;
    // The share of the normal text size in use (see resizeEvent).
    double getTextScale() const { return m_textScale; }

public slots:
    void sl_settingsUpdated(QSettings* settings) override;
    void sl_objectClicked(int objId);
    void sl_objectIDEntered();
    void sl_aboutToActivate() override {}
    void sl_windowStateChanged(Qt::WindowStates, Qt::WindowStates) override {}
    void sl_activatedObject(int index);
    void sl_activatedHost(int index);
    void sl_activatedMeasurement(int index);
    void sl_resetClicked();
    void sl_exportClicked();
    void sl_buttonClicked(int id);

protected:
    // The texts shrink (down to 70 %) until the controls show their texts
    // and list entries whole in the window's width; in a narrower window
    // the longest entries may still be cut.
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTextScale(double scale);
    void activate(const std::vector<modes>& list, int index);
    void collectMeasurements(const vard::research::Frame& frame, ObjectValues& record, bool& changed);
    // Adds the frame's record in time order and thins the history when it
    // grows past its bound.
    void addRecord(ObjectValues record);
    void clearHistory();

    int m_selectedObjectId = 0;
    Mode m_mode = ModeNone;
    std::unique_ptr<Ui::ObjectGraph> m_form;
    GraphWidget* m_graph;
    QFont m_baseFont;
    double m_textScale = 1.0;
    QHBoxLayout* m_graphLayout;
    std::int64_t m_lastRedraw = -1; // never
    std::vector<ObjectValues> m_history;
    // Frames seen since the history was cleared; of these the records of
    // every m_keepEvery-th are kept, and the newest one in any case
    // (m_newestOffGrid: it is not one of them and gives way to the next).
    std::uint64_t m_recordsSeen = 0;
    std::uint64_t m_keepEvery = 1;
    bool m_newestOffGrid = false;
    bool m_redrawPending = false;
    std::vector<modes> m_hostList;
    std::vector<modes> m_objectList;
    std::vector<modes> m_measurementList;
    bool m_waitingForFirstMeasurementList = true;
    bool m_measurementMode = false;
    boost::posix_time::ptime m_measurementTimeOrigin;
    vard::research::VehicleStateBasic m_previousVehicleState;
    QButtonGroup* m_choiceGroup;
    Clock m_clock;
    int m_redrawCount = 0;
    bool m_conversionTraced = false;
};
