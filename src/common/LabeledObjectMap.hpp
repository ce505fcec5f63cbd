// The labels a user attaches to objects while going through a recording,
// kept in memory per frame. A LabeledObjectMap holds one frame's labels by
// id (every writer keys a label by its own tracking id) and remembers whether
// the labels recorded in the frame itself were taken in already; a
// LabeledObjectFrameMap holds the maps by frame number (the frame's index in
// the recording's frame index), in ascending order.
#pragma once

#include "research/data/LabeledObject.hpp"
#include "research/runtime/Types.hpp"

#include <map>

class LabeledObjectMap
{
public:
    using Map = std::map<vard::research::UINT32, vard::research::LabeledObject>;
    using const_iterator = Map::const_iterator;
    using iterator = Map::iterator;

    // The object stored under id, or null.
    vard::research::LabeledObject* findObject(unsigned id);
    const vard::research::LabeledObject* findObject(unsigned id) const;
    // Removes the entry; false when there is none.
    bool delObject(unsigned id);
    // Stores a copy of `object` under id unless id is a key already (the
    // stored one then stays); gives the object stored under id afterwards.
    vard::research::LabeledObject* addObject(unsigned id, const vard::research::LabeledObject& object);
    // The first object, in ascending key order, whose box holds the point
    // (borders included), with the point in the box's own frame in u and v;
    // null, and u and v untouched, when none does. The flag is not used.
    vard::research::LabeledObject* findObjectAt(double x, double y, double& u, double& v, bool unused = false);

    bool alreadyMerged() const { return m_alreadyMerged; }
    void setAlreadyMerged(bool merged) { m_alreadyMerged = merged; }

    std::size_t size() const { return m_objects.size(); }
    bool empty() const { return m_objects.empty(); }
    const_iterator begin() const { return m_objects.begin(); }
    const_iterator end() const { return m_objects.end(); }
    iterator begin() { return m_objects.begin(); }
    iterator end() { return m_objects.end(); }

private:
    Map m_objects;
    bool m_alreadyMerged = false;
};

class LabeledObjectFrameMap
{
public:
    using Map = std::map<vard::research::UINT32, LabeledObjectMap>;
    using const_iterator = Map::const_iterator;

    // The frame's map, or null.
    LabeledObjectMap* findMap(unsigned frame);
    // The frame's map, made empty (not merged) when there is none; never null.
    // Maps keep their address while they exist.
    LabeledObjectMap* getMap(unsigned frame);
    vard::research::LabeledObject* findObject(unsigned frame, unsigned id);
    void clear() { m_maps.clear(); }

    std::size_t size() const { return m_maps.size(); }
    const_iterator begin() const { return m_maps.begin(); }
    const_iterator end() const { return m_maps.end(); }

private:
    Map m_maps;
};
