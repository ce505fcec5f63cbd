/*
 * Copies a protective field together with its geometry and answers type and polygon queries
 * through the description it holds. Without a description, the type query logs and returns
 * undefined, while the polygon query throws, having no object to refer to.
 */
#include "research/data/FieldParameter.hpp"

#include "research/runtime/Trace.hpp"

#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
}

// clone keeps the concrete kind of the geometry; copying the pointer would share it. A new member
// must be added to this list by hand.
FieldParameter::FieldParameter(const FieldParameter& other)
    : m_distScaleFactor(other.m_distScaleFactor),
      m_distScaleOffset(other.m_distScaleOffset),
      m_angleScaleFactor(other.m_angleScaleFactor),
      m_angleScaleOffset(other.m_angleScaleOffset),
      m_fieldTypeIntern(other.m_fieldTypeIntern),
      m_fieldNumber(other.m_fieldNumber),
      m_versionNumber(other.m_versionNumber),
      m_fieldName(other.m_fieldName),
      m_comment(other.m_comment),
      m_field(other.m_field ? other.m_field->clone() : boost::shared_ptr<FieldDescription>()),
      m_lastKnownInfringementState(other.m_lastKnownInfringementState),
      m_layerFilterEnabled(other.m_layerFilterEnabled),
      m_layerFilterBitmap(other.m_layerFilterBitmap),
      m_lastKnownInfringementPositions(other.m_lastKnownInfringementPositions)
{
}

FieldParameter& FieldParameter::operator=(const FieldParameter& other)
{
    if (this != &other) {
        // If cloning throws, this object is still unchanged. std::move selects the defaulted move
        // assignment; without it this operator would call itself endlessly.
        FieldParameter copy(other);
        *this = std::move(copy);
    }
    return *this;
}

FieldDescription::FieldType FieldParameter::getFieldType() const
{
    if (!m_field) {
        VARD_TRACE(TLError) << "FieldDescription::getFieldType(): No field available." << std::endl;
        return FieldDescription::FieldTypeUndefined;
    }
    return m_field->getFieldType();
}

const Polygon2D& FieldParameter::getPolygon() const
{
    if (!m_field) {
        throw std::runtime_error("FieldDescription::getPolygon(): No field available.");
    }
    // The reference points into the description, so it must not outlive it, for instance after
    // setField replaces it.
    return m_field->getFieldAsPolygon();
}

} // namespace vard::research
