// The object inspector: every property of one tracked object of the current
// frame as a table of names and values with their units, with the object's
// class name and class picture. The object is chosen by its ID: the viewer
// starts with the object last clicked in the 3D view, follows every later
// click and accepts an ID typed into its ID field. Lengths, angles and speeds
// are shown in the workbench's unit system (setting "units": metric or
// imperial) or, when the internal-units box is checked, in the units the data
// are held in (m, rad, m/s).
//
// Settings: "units" (read), "viewerObjectWithUnits/useInternalUnits" (read,
// written when the box changes), "viewerObjectWithUnits/tableColumns" (column
// widths, restored at construction and written by saveGui). GUI thread only.
#pragma once

#include "viewers/Viewer.hpp"

#include "research/data/Object.hpp"
#include "research/runtime/UnitMap.hpp"

#include <QString>

#include <boost/function.hpp>

#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;

namespace vard::research {
class Point2D;
class Polygon2D;
} // namespace vard::research

// The resource path of the picture of an object class.
const char* objectClassToPixmapFile(vard::research::Object::ObjectClassification classification);

class ViewerObjectWithUnits : public Viewer
{
    Q_OBJECT

public:
    using Formatter = boost::function<QString(const vard::research::Object&)>;

    ViewerObjectWithUnits(QSettings* settings, const QString& title, PlayerAbstract* player,
                          QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ViewerObjectWithUnits() override;

    // A non-null frame becomes the current one and the table is refreshed.
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void saveGui() override;

    // Appends a row with the label and the formatter of its value.
    void registerRow(const QString& label, const Formatter& formatter);
    // Refreshes class name, picture, ID field and every value cell from the
    // current frame.
    void updateInfo();
    // Restores the column widths.
    void loadGui();

    // Formatting, each in the chosen units: the number with `precision`
    // significant digits, a blank and the unit.
    void adjustByUnitMap(const vard::research::units::UnitMap& map, double& value, QString& unit,
                         const QString& metricUnit, const QString& imperialUnit) const;
    QString lengthToString(float value, int precision) const;
    QString angleToString(float value, int precision) const;
    // "--" for NaN.
    QString velocityNumberToString(double value, int precision) const;
    // The speed of the vector; "--" when a component is NaN.
    QString velocityToString(const vard::research::Point2D& velocity, int precision) const;
    QString massToString(float value, int precision) const;
    QString pointToString(const vard::research::Point2D& point, int precision) const;
    QString pointsToString(const vard::research::Polygon2D& points, int precision) const;

    int getObjectId() const { return m_objectId; }
    int getUnitSystem() const { return m_unitSystem; }
    bool isUsingInternalUnits() const { return m_useInternalUnits; }
    QTableWidget* getTable() const { return m_table; }
    QLabel* getClassNameLabel() const { return m_className; }
    QLabel* getClassPicture() const { return m_classPicture; }
    QLineEdit* getIdField() const { return m_idField; }
    QCheckBox* getInternalUnitsBox() const { return m_internalUnitsBox; }
    // The resource path of the picture shown now.
    const QString& getClassPicturePath() const { return m_classPicturePath; }

public slots:
    void sl_settingsUpdated(QSettings* settings) override;
    void sl_objectClicked(int id);
    void sl_checkInternalChanged(int state);
    void sl_objectIdEntered();

private:
    void registerRows();
    void showClassPicture(const QString& path);

    ConstFramePtr m_currentFrame;
    int m_objectId = 0;
    int m_unitSystem = 0;
    bool m_useInternalUnits = false;
    QLabel* m_classPicture = nullptr;
    QLineEdit* m_idField = nullptr;
    QLabel* m_className = nullptr;
    QCheckBox* m_internalUnitsBox = nullptr;
    QTableWidget* m_table = nullptr;
    bool m_busy = true;
    vard::research::units::LengthUnitMap m_lengthUnits;
    vard::research::units::VelocityUnitMap m_velocityUnits;
    vard::research::units::AngleUnitMap m_angleUnits;
    std::vector<std::pair<Formatter, QTableWidgetItem*>> m_rows;
    QString m_classPicturePath;
};
