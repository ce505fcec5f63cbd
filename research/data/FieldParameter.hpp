// One protective field of a scanner: its number, name and the device's
// scaling values, its geometry, and the state and infringement outline of the
// evaluation case last found to watch it. Copies are deep: the copy of a field
// shares no geometry with its source.
#pragma once

#include "research/data/EvalCaseResult.hpp"
#include "research/data/FieldDescription.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/runtime/Types.hpp"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace vard::research {

class FieldParameter
{
public:
    // The result code of an evaluation case as the drivers deliver it (0 to 6).
    enum CaseResult : UINT8 {};

    FieldParameter() = default;
    FieldParameter(const FieldParameter& other);
    FieldParameter& operator=(const FieldParameter& other);
    FieldParameter(FieldParameter&&) = default;
    FieldParameter& operator=(FieldParameter&&) = default;
    virtual ~FieldParameter() = default;

    double getDistScaleFactor() const { return m_distScaleFactor; }
    void setDistScaleFactor(double v) { m_distScaleFactor = v; }
    double getDistScaleOffset() const { return m_distScaleOffset; }
    void setDistScaleOffset(double v) { m_distScaleOffset = v; }
    UINT32 getAngleScaleFactor() const { return m_angleScaleFactor; }
    void setAngleScaleFactor(UINT32 v) { m_angleScaleFactor = v; }
    INT32 getAngleScaleOffset() const { return m_angleScaleOffset; }
    void setAngleScaleOffset(INT32 v) { m_angleScaleOffset = v; }
    UINT8 getFieldTypeIntern() const { return m_fieldTypeIntern; }
    void setFieldTypeIntern(UINT8 v) { m_fieldTypeIntern = v; }
    UINT16 getFieldNumber() const { return m_fieldNumber; }
    void setFieldNumber(UINT16 v) { m_fieldNumber = v; }
    UINT8 getVersionNumber() const { return m_versionNumber; }
    void setVersionNumber(UINT8 v) { m_versionNumber = v; }
    const std::string& getFieldName() const { return m_fieldName; }
    void setFieldName(const std::string& s) { m_fieldName = s; }
    const std::string& getComment() const { return m_comment; }
    void setComment(const std::string& s) { m_comment = s; }

    boost::shared_ptr<FieldDescription> getField() const { return m_field; }
    void setField(boost::shared_ptr<FieldDescription> field) { m_field = std::move(field); }
    // True while no description is set.
    bool empty() const { return !m_field; }

    CaseResult getLastKnownInfringementState() const { return m_lastKnownInfringementState; }
    void setLastKnownInfringementState(CaseResult state) { m_lastKnownInfringementState = state; }
    bool isLayerFilterEnabled() const { return m_layerFilterEnabled; }
    void setEnableLayerFilter(bool b) { m_layerFilterEnabled = b; }
    UINT8 getLayerFilterBitmap() const { return m_layerFilterBitmap; }
    void setLayerFilterBitmap(UINT8 v) { m_layerFilterBitmap = v; }
    const std::vector<EvalCaseResult::Infringement>& getLastKnownInfringementPosition() const
    {
        return m_lastKnownInfringementPositions;
    }
    void setLastKnownInfringementPosition(const std::vector<EvalCaseResult::Infringement>& positions)
    {
        m_lastKnownInfringementPositions = positions;
    }

    // The description's type; without one an Error trace line and 0.
    FieldDescription::FieldType getFieldType() const;
    // The description's polygon; without one throws std::runtime_error.
    const Polygon2D& getPolygon() const;

private:
    double m_distScaleFactor = 0.0;
    double m_distScaleOffset = 0.0;
    UINT32 m_angleScaleFactor = 0;
    INT32 m_angleScaleOffset = 0;
    UINT8 m_fieldTypeIntern = 0;
    UINT16 m_fieldNumber = 0;
    UINT8 m_versionNumber = 0;
    std::string m_fieldName;
    std::string m_comment;
    boost::shared_ptr<FieldDescription> m_field;
    CaseResult m_lastKnownInfringementState{};
    bool m_layerFilterEnabled = false;
    UINT8 m_layerFilterBitmap = 0;
    std::vector<EvalCaseResult::Infringement> m_lastKnownInfringementPositions;
};

} // namespace vard::research
