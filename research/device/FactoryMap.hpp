// The creation maps of the device and interface factories: type name to
// creation function, where a name registered twice is a programming error.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vard::research::detail {

// Traces "The class name <name> already exists in this <factory> factory! ..."
// at level Error (naming the ignored insertion of `insertCount` classes, or
// the ignored second class when it is 0), then fails an assertion.
void reportDuplicateFactoryClass(const char* factory, const std::string& name, std::size_t insertCount);

// Adds the entry unless its name is registered already.
template <class Map>
void addFactoryClass(Map& map, const std::string& typeName, typename Map::mapped_type function, const char* factory)
{
    if (map.count(typeName) != 0) {
        reportDuplicateFactoryClass(factory, typeName, 0);
        return;
    }
    map.emplace(typeName, std::move(function));
}

// Adds all entries of `more`, or none when one of its names is registered already.
template <class Map>
void insertFactoryClasses(Map& map, const Map& more, const char* factory)
{
    for (const auto& entry : more) {
        if (map.count(entry.first) != 0) {
            reportDuplicateFactoryClass(factory, entry.first, more.size());
            return;
        }
    }
    map.insert(more.begin(), more.end());
}

// The registered names in the map's order.
template <class Map>
std::vector<std::string> factoryTypeNames(const Map& map)
{
    std::vector<std::string> names;
    names.reserve(map.size());
    for (const auto& entry : map) {
        names.push_back(entry.first);
    }
    return names;
}

} // namespace vard::research::detail
