/*
 * Carries a radial field as zero bytes: reading sets only the type, while clone also copies angles
 * and distances.
 */
#include "research/data/FieldRadial.hpp"

#include <boost/make_shared.hpp>

namespace vard::research {

void FieldRadial::read(BodyReader&)
{
    m_fieldType = FieldTypeRadial;
}

void FieldRadial::write(UINT8*&) const {}

boost::shared_ptr<FieldDescription> FieldRadial::clone() const
{
    return boost::make_shared<FieldRadial>(*this);
}

} // namespace vard::research
