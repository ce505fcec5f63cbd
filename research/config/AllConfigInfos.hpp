// The descriptions of a whole system, one per long name; exchanged as an
// `allconfiginfos` XML document.
#pragma once

#include "research/config/AllConfigValues.hpp"
#include "research/config/ConfigInfos.hpp"

#include <iosfwd>
#include <map>
#include <string>

namespace ticpp {
class Element;
}

namespace vard::research {

class UmboDataHeader;

class AllConfigInfos : public std::map<std::string, ConfigInfos>
{
public:
    using Map = std::map<std::string, ConfigInfos>;

    AllConfigInfos();
    AllConfigInfos(const AllConfigInfos& other);
    AllConfigInfos& operator=(const AllConfigInfos& other);
    ~AllConfigInfos();

    // One XML document whose root is `allconfiginfos`. A document that does
    // not parse is traced and fails the stream; one with another root throws
    // the XML wrapper's exception.
    std::istream& read(std::istream& is);
    std::istream& read(std::istream& is, const UmboDataHeader& header);
    std::ostream& write(std::ostream& os) const;
    std::string toString() const;
    UINT32 getSerializedSize() const;

    // `elem` must be an `allconfiginfos` element. Its `configinfo` children,
    // or its `configinfos` children when it has no `configinfo`; a long name
    // already present keeps its description.
    void importXML(ticpp::Element* elem);
    // A new `allconfiginfos` element owned by the caller.
    ticpp::Element* exportXML() const;

    AllConfigValues toConfigValues() const;

    const ConfigInfos& getEmptyValue() const { return m_emptyValue; }

    bool existsByType(const std::string& type) const { return ::vard::research::existsByType(*this, type); }
    bool isUniqueByType(const std::string& type) const { return ::vard::research::isUniqueByType(*this, type); }
    const ConfigInfos& findUniqueByType(const std::string& type) const
    {
        return ::vard::research::findUniqueByType(*this, type);
    }
    AllConfigInfos findAllByType(const std::string& type) const
    {
        return ::vard::research::findAllByType(*this, type);
    }
    const_iterator findByTypeAndName(const std::string& type, const std::string& name) const
    {
        return ::vard::research::findByTypeAndName(*this, type, name);
    }

private:
    ConfigInfos m_emptyValue;
};

} // namespace vard::research
