/*
 * Turns a scanner's list of evaluation results into bytes and back, and checks, compares and
 * prints it. The body is a device id byte, a filler byte and a 16-bit count, followed by the
 * result records, each of which encodes itself. The stream overloads wrap the pointer and reader
 * overloads, so the layout lives in one pair of methods. Size, write and read must change
 * together.
 */
#include "research/data/EvalCaseResults.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/ProtectiveFieldWire.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";
// The smallest result record (version 0).
constexpr std::size_t kMinResultSize = 43;

} // namespace

const EvalCaseResult& EvalCaseResults::at(UINT8 index) const
{
    if (index >= m_results.size()) {
        throw std::out_of_range("EvalCaseResults::at: index " + std::to_string(index) + " is not below the size " +
                                std::to_string(m_results.size()));
    }
    return m_results[index];
}

bool EvalCaseResults::operator==(const EvalCaseResults& other) const
{
    return m_results.size() == other.m_results.size() && m_deviceId == other.m_deviceId &&
           m_results == other.m_results;
}

UINT32 EvalCaseResults::getSerializedSize() const
{
    // Device id, filler and count take 1 + 1 + 2 bytes, so an empty list is 4 bytes long.
    UINT32 size = 4;
    for (const auto& r : m_results) {
        size += r.getSerializedSize();
    }
    return size;
}

bool EvalCaseResults::isWritable(std::string* why) const
{
    if (m_results.size() > 0xFFFF) {
        if (why != nullptr) {
            *why = "EvalCaseResults with " + std::to_string(m_results.size()) +
                   " results cannot be written: a list holds at most 65535.";
        }
        return false;
    }
    // The first result that refuses ends the check, and its own text is what the caller gets in
    // why.
    for (const auto& r : m_results) {
        if (!r.isWritable(why)) {
            return false;
        }
    }
    return true;
}

void EvalCaseResults::write(UINT8*& p) const
{
    // Checking before the first memwrite leaves p and the buffer untouched when this throws.
    std::string why;
    if (!isWritable(&why)) {
        throw std::length_error(why);
    }
    memwrite(p, m_deviceId);
    memwrite(p, static_cast<UINT8>(0xFF));
    memwrite(p, static_cast<UINT16>(m_results.size()));
    for (const auto& r : m_results) {
        r.write(p);
    }
}

void EvalCaseResults::read(BodyReader& in)
{
    // A count that cannot be read counts as none.
    m_results.clear();
    in.read(m_deviceId);
    // The filler is written as 0xFF, but its value is not checked here.
    in.skip(1);
    // With a count of 1000 and 430 bytes left, room for 430 / 43 = 10 results is reserved.
    const UINT16 count = in.read<UINT16>();
    // A body that ends inside a result keeps the results read so far; the
    // room reserved is what the body can hold.
    m_results.reserve(std::min<std::size_t>(count, in.remaining() / kMinResultSize));
    for (UINT16 i = 0; i < count; ++i) {
        // Each record needs a fresh object: a version 0 record keeps the infringements already
        // held, so a reused one would carry over those of the previous result.
        EvalCaseResult r;
        r.read(in);
        m_results.push_back(std::move(r));
    }
}

std::istream& EvalCaseResults::read(std::istream& is, const UmboDataHeader& header)
{
    if (!detail::decodeStreamBody(is, header, "EvalCaseResults", [&](BodyReader& in) { read(in); })) {
    }
    return is;
}

std::ostream& EvalCaseResults::write(std::ostream& os) const
{
    std::string why;
    isWritable(&why);
    detail::encodeStreamBody(os, getSerializedSize(), why, [this](UINT8*& p) { write(p); });
    return os;
}

std::string EvalCaseResults::toString() const
{
    std::ostringstream os;
    os << "There are " << m_results.size() << " EvalCaseResults:\n\n";
    for (const auto& r : m_results) {
        os << r.toString() << "\n";
    }
    return os.str();
}

} // namespace vard::research
