/*
 * Keeps an ordered list of shared field definitions and translates it to and from a versioned
 * binary body. Writing produces version 2, while reading also takes version 1, which lacks the
 * layer filter. The stream overloads wrap the body methods, which do the actual coding. The size
 * calculation, write() and read() describe the same layout and have to change together.
 */
#include "research/data/Fields.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/FieldDynamic.hpp"
#include "research/data/FieldRadial.hpp"
#include "research/data/FieldRectangle.hpp"
#include "research/data/FieldSegmented.hpp"
#include "research/data/ProtectiveFieldWire.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>

#include <istream>
#include <ostream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";
constexpr UINT16 kFieldsVersion = 2;
// A field without description and with empty texts, in version 1.
constexpr std::size_t kMinFieldSizeV1 = 33;
// The numbers up to the field number take 28 bytes, two empty texts 2, the type 2 and the
// infringement state 1, which makes 33; the layer filter's flag and bitmap add 2 in version 2.
constexpr std::size_t kFieldSizeV2 = 35;

// Maps a type number from the wire to an empty description of the matching class. Any other number
// gives a null pointer, which read() takes as a field without a body, so a new field type needs a
// case here before it can be read.
boost::shared_ptr<FieldDescription> newDescription(UINT16 type)
{
    switch (type) {
    case FieldDescription::FieldTypeSegmented:
        return boost::make_shared<FieldSegmented>();
    case FieldDescription::FieldTypeRectangle:
        return boost::make_shared<FieldRectangle>();
    case FieldDescription::FieldTypeDynamic:
        return boost::make_shared<FieldDynamic>();
    case FieldDescription::FieldTypeRadial:
        return boost::make_shared<FieldRadial>();
    default:
        return {};
    }
}

} // namespace

Fields::Fields(const Fields& other) : Serializable(other)
{
    m_fields.reserve(other.m_fields.size());
    for (const auto& f : other.m_fields) {
        m_fields.push_back(boost::make_shared<FieldParameter>(*f));
    }
}

Fields& Fields::operator=(const Fields& other)
{
    if (this != &other) {
        // The copy is complete before the swap, so an exception while copying leaves the present
        // list unchanged.
        Fields copy(other);
        m_fields.swap(copy.m_fields);
    }
    return *this;
}

void Fields::add(boost::shared_ptr<FieldParameter> field)
{
    // The other methods dereference the list's elements without a test, so no null pointer may get
    // in.
    if (!field) {
        VARD_TRACE(TLError) << "Fields::add: a null field is not stored." << std::endl;
        return;
    }
    m_fields.push_back(std::move(field));
}

boost::shared_ptr<FieldParameter> Fields::getField(UINT16 number) const
{
    // Numbers are not kept unique; a later field with the same number is reachable only through
    // getFields().
    for (const auto& f : m_fields) {
        if (f->getFieldNumber() == number) {
            return f;
        }
    }
    throw std::runtime_error("Fields::getField(): No field available with the given number.");
}

UINT32 Fields::getSerializedSize() const
{
    // Starts with the version and count words. One rectangle with empty texts then gives 4 + 35 +
    // 40 = 79 bytes.
    std::size_t size = 4;
    for (const auto& f : m_fields) {
        size += kFieldSizeV2 + detail::zeroTextLength(f->getFieldName()) + detail::zeroTextLength(f->getComment());
        if (!f->empty()) {
            size += f->getField()->getSerializedSize();
        }
    }
    return static_cast<UINT32>(size);
}

bool Fields::isWritable(std::string* why) const
{
    // The count travels as a 16-bit word, and a larger list would be written with a wrapped count.
    if (m_fields.size() > 0xFFFF) {
        if (why != nullptr) {
            *why = "Fields with " + std::to_string(m_fields.size()) +
                   " fields cannot be written: a list holds at most 65535.";
        }
        return false;
    }
    return true;
}

void Fields::write(UINT8*& p) const
{
    std::string why;
    // Checked before the first memwrite, so p has not moved when this throws.
    if (!isWritable(&why)) {
        throw std::length_error(why);
    }
    memwrite(p, kFieldsVersion);
    memwrite(p, static_cast<UINT16>(m_fields.size()));
    for (const auto& f : m_fields) {
        memwrite(p, f->getAngleScaleFactor());
        memwrite(p, f->getAngleScaleOffset());
        memwrite(p, f->getDistScaleFactor());
        memwrite(p, f->getDistScaleOffset());
        memwrite(p, f->getFieldTypeIntern());
        memwrite(p, f->getVersionNumber());
        memwrite(p, f->getFieldNumber());
        detail::writeZeroText(p, f->getFieldName());
        detail::writeZeroText(p, f->getComment());
        // A field without description travels as type 0 without a body.
        const auto description = f->getField();
        memwrite(p, static_cast<UINT16>(description ? description->getFieldType() : 0));
        if (description) {
            description->write(p);
        }
        memwrite(p, static_cast<UINT8>(f->getLastKnownInfringementState()));
        memwrite(p, static_cast<UINT8>(f->isLayerFilterEnabled() ? 1 : 0));
        memwrite(p, f->getLayerFilterBitmap());
    }
}

void Fields::read(BodyReader& in)
{
    m_fields.clear();
    const UINT16 version = in.read<UINT16>();
    if (version != 1 && version != 2) {
        return;
    }
    const UINT16 count = in.read<UINT16>();
    // A body that ends inside a field keeps the fields read so far; the
    // room reserved is what the body can hold.
    m_fields.reserve(std::min<std::size_t>(count, in.remaining() / (version == 1 ? kMinFieldSizeV1 : kFieldSizeV2)));
    for (UINT16 i = 0; i < count; ++i) {
        auto f = boost::make_shared<FieldParameter>();
        f->setAngleScaleFactor(in.read<UINT32>());
        f->setAngleScaleOffset(in.read<INT32>());
        f->setDistScaleFactor(in.read<double>());
        f->setDistScaleOffset(in.read<double>());
        f->setFieldTypeIntern(in.read<UINT8>());
        f->setVersionNumber(in.read<UINT8>());
        f->setFieldNumber(in.read<UINT16>());
        f->setFieldName(detail::readZeroText(in));
        f->setComment(detail::readZeroText(in));
        const UINT16 type = in.read<UINT16>();
        if (auto description = newDescription(type)) {
            description->read(in);
            f->setField(std::move(description));
        }
        f->setLastKnownInfringementState(static_cast<FieldParameter::CaseResult>(in.read<UINT8>()));
        // Version 1 ends after the infringement state; its fields keep the layer filter settings
        // that a new FieldParameter starts with.
        if (version == 2) {
            f->setEnableLayerFilter(in.read<UINT8>() != 0);
            f->setLayerFilterBitmap(in.read<UINT8>());
        }
        // Stored only once it is complete, so an exception further up drops the unfinished field
        // and keeps the earlier ones.
        m_fields.push_back(std::move(f));
    }
}

std::istream& Fields::read(std::istream& is, const UmboDataHeader& header)
{
    // A body that does not decode fails the stream; the fields read up to
    // the damage stay.
    detail::decodeStreamBody(is, header, "Fields", [&](BodyReader& in) { read(in); });
    return is;
}

std::ostream& Fields::write(std::ostream& os) const
{
    std::string why;
    // The result is not needed here: the text stays empty for a writable list and otherwise
    // carries the reason to encodeStreamBody.
    isWritable(&why);
    detail::encodeStreamBody(os, getSerializedSize(), why, [this](UINT8*& p) { write(p); });
    return os;
}

} // namespace vard::research
