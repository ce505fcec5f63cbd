// Parameters bound to a polygon (Polygon2D or Polygon3D); the text is the
// polygon's own text form in double quotes.
#pragma once

#include "research/config/Param.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/geometry/Polygon3D.hpp"

#include <string>
#include <type_traits>

namespace vard::research {

namespace detail {
template <class P>
struct PolygonParamType;
template <>
struct PolygonParamType<::vard::research::Polygon2D> : std::integral_constant<Param::ParamType, Param::Polygon2D> {};
template <>
struct PolygonParamType<::vard::research::Polygon3D> : std::integral_constant<Param::ParamType, Param::Polygon3D> {};
} // namespace detail

template <class P, Param::ParamType type = detail::PolygonParamType<P>::value>
class ParamV : public Param
{
public:
    using value_type = P;

    // A default in double quotes is read as the quoted form, any other as the
    // bare polygon text; one that does not read leaves an Error line and the
    // polygon unchanged.
    ParamV(const std::string& name, P& value, const std::string& description, const std::string& defaultValue,
           int accessLevel = Maintainer, const std::string& groupName = "");
    ~ParamV() override;

    // The bare polygon text; on a parse error the polygon stays as it was.
    bool setByString(const std::string& text) override;
    bool validate() const override { return true; }
    std::istream& operator>>(std::istream& is) override;
    std::ostream& operator<<(std::ostream& os) const override;

    const P& getValue() const { return m_value; }

private:
    P& m_value;
};

extern template class ParamV<::vard::research::Polygon2D>;
extern template class ParamV<::vard::research::Polygon3D>;

} // namespace vard::research
