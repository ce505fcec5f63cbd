/*
 * Implements lookup, insertion and hit testing for labels, with one map per frame and one entry
 * per ID inside it. Lookups hand out pointers into the maps, so callers edit the stored label
 * itself; such a pointer is valid until its entry is erased.
 */
#include "common/LabeledObjectMap.hpp"

#include <cmath>

using vard::research::LabeledObject;

LabeledObject* LabeledObjectMap::findObject(unsigned id)
{
    const auto it = m_objects.find(id);
    return it != m_objects.end() ? &it->second : nullptr;
}

const LabeledObject* LabeledObjectMap::findObject(unsigned id) const
{
    const auto it = m_objects.find(id);
    return it != m_objects.end() ? &it->second : nullptr;
}

bool LabeledObjectMap::delObject(unsigned id)
{
    return m_objects.erase(id) != 0;
}

LabeledObject* LabeledObjectMap::addObject(unsigned id, const LabeledObject& object)
{
    return &m_objects.try_emplace(id, object).first->second;
}

LabeledObject* LabeledObjectMap::findObjectAt(double x, double y, double& u, double& v, bool /*unused*/)
{
    for (auto& [id, object] : m_objects) {
        const double dx = x - object.x;
        const double dy = y - object.y;
        double lu = dx;
        double lv = dy;
        // Turns the offset back by the box's rotation: at 90 degrees, an offset of (0, 2) becomes
        // lu = 2, lv = 0. A NaN rotation also enters this branch and then fails every border
        // comparison, so that box is not hit.
        if (!(std::fabs(object.rotation) < 1e-6)) {
            const double c = std::cos(object.rotation);
            const double s = std::sin(object.rotation);
            lu = c * dx + s * dy;
            lv = -s * dx + c * dy;
        }
        // Height extends along u and width along v.
        const double halfHeight = object.height / 2.0;
        const double halfWidth = object.width / 2.0;
        if (lu >= -halfHeight && lu <= halfHeight && lv >= -halfWidth && lv <= halfWidth) {
            u = lu;
            v = lv;
            return &object;
        }
    }
    return nullptr;
}

LabeledObjectMap* LabeledObjectFrameMap::findMap(unsigned frame)
{
    const auto it = m_maps.find(frame);
    return it != m_maps.end() ? &it->second : nullptr;
}

LabeledObjectMap* LabeledObjectFrameMap::getMap(unsigned frame)
{
    return &m_maps[frame];
}

LabeledObject* LabeledObjectFrameMap::findObject(unsigned frame, unsigned id)
{
    LabeledObjectMap* map = findMap(frame);
    return map != nullptr ? map->findObject(id) : nullptr;
}
