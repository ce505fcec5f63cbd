/*
 * Converts the result of one evaluation case to and from a flat byte layout, and renders it as
 * text. The version number selects the layout: version 0 goes straight from the case result to the
 * time block, while other versions put the infringements between them. The size calculation, the
 * writer and the reader each walk this layout on their own, so a changed field has to change in
 * all three. The stream overloads wrap the byte-level ones through shared helpers.
 */
#include "research/data/EvalCaseResult.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/ProtectiveFieldWire.hpp"
#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";
// Version 0: no infringement block.
constexpr std::size_t kSizeWithoutBlock = 43;
// The type code and the point count, two bytes each.
constexpr std::size_t kInfringementHead = 4;
// The x and y of a point, one four-byte float each.
constexpr std::size_t kPointSize = 8;

} // namespace

// Points are compared in sequence, so the same points in a different order make two infringements
// unequal.
bool EvalCaseResult::Infringement::operator==(const Infringement& other) const
{
    return typeCode == other.typeCode && points == other.points;
}

// The case name and comment count here although the byte layout does not carry them, so a written
// and reread result can differ from its source.
bool EvalCaseResult::operator==(const EvalCaseResult& other) const
{
    return uiVersionNo == other.uiVersionNo && usiNumber == other.usiNumber && udiSysCount == other.udiSysCount &&
           dDistScaleFactor == other.dDistScaleFactor && dDistScaleOffset == other.dDistScaleOffset &&
           uiAngleScaleFactor == other.uiAngleScaleFactor && iAngleScaleOffset == other.iAngleScaleOffset &&
           eCaseResult == other.eCaseResult && aFieldInfringements == other.aFieldInfringements &&
           sCaseName == other.sCaseName && sComment == other.sComment && aTimeBlock == other.aTimeBlock;
}

// Must match what write() emits, since the stream overload passes this size on for the body. A
// version 1 result with one infringement of three points takes 43 + 2 + 4 + 3 * 8 = 73 bytes.
UINT32 EvalCaseResult::getSerializedSize() const
{
    std::size_t size = kSizeWithoutBlock;
    if (uiVersionNo != 0) {
        // The infringement count is present even when the list is empty.
        size += 2;
        for (const auto& inf : aFieldInfringements) {
            size += kInfringementHead + kPointSize * inf.points.size();
        }
    }
    return static_cast<UINT32>(size);
}

// Checks that each count fits its 16-bit field. The text is set only on failure, and a null
// pointer skips it. Version 0 passes whatever the lists hold, because they are not written.
bool EvalCaseResult::isWritable(std::string* why) const
{
    if (uiVersionNo == 0) {
        return true;
    }
    // 65535 still fits; 65536 would be cut to 0 by the cast in write().
    if (aFieldInfringements.size() > 0xFFFF) {
        if (why != nullptr) {
            *why = "EvalCaseResult with " + std::to_string(aFieldInfringements.size()) +
                   " infringements cannot be written: a result holds at most 65535.";
        }
        return false;
    }
    for (const auto& inf : aFieldInfringements) {
        if (inf.points.size() > 0xFFFF) {
            if (why != nullptr) {
                *why = "EvalCaseResult infringement with " + std::to_string(inf.points.size()) +
                       " points cannot be written: an infringement holds at most 65535.";
            }
            return false;
        }
    }
    return true;
}

// The caller provides room for getSerializedSize() bytes, as nothing here checks the buffer's end.
void EvalCaseResult::write(UINT8*& p) const
{
    std::string why;
    // Checked before the first byte, so a result that is too large throws with the buffer and the
    // pointer unchanged.
    if (!isWritable(&why)) {
        throw std::length_error(why);
    }
    memwrite(p, uiVersionNo);
    memwrite(p, usiNumber);
    memwrite(p, udiSysCount);
    memwrite(p, dDistScaleFactor);
    memwrite(p, dDistScaleOffset);
    memwrite(p, uiAngleScaleFactor);
    memwrite(p, iAngleScaleOffset);
    memwrite(p, eCaseResult);
    if (uiVersionNo != 0) {
        memwrite(p, static_cast<UINT16>(aFieldInfringements.size()));
        for (const auto& inf : aFieldInfringements) {
            memwrite(p, inf.typeCode);
            memwrite(p, static_cast<UINT16>(inf.points.size()));
            for (const auto& pt : inf.points) {
                memwrite(p, pt.getX());
                memwrite(p, pt.getY());
            }
        }
    }
    memwrite(p, aTimeBlock.uiYear);
    memwrite(p, aTimeBlock.usiMonth);
    memwrite(p, aTimeBlock.usiDay);
    memwrite(p, aTimeBlock.usiHour);
    memwrite(p, aTimeBlock.usiMinute);
    memwrite(p, aTimeBlock.usiSec);
    memwrite(p, aTimeBlock.udiUsec);
}

// Fields are taken in the order write() emits them. The version comes first because it decides
// whether an infringement block follows.
void EvalCaseResult::read(BodyReader& in)
{
    in.read(uiVersionNo);
    in.read(usiNumber);
    in.read(udiSysCount);
    in.read(dDistScaleFactor);
    in.read(dDistScaleOffset);
    in.read(uiAngleScaleFactor);
    in.read(iAngleScaleOffset);
    in.read(eCaseResult);
    if (uiVersionNo != 0) {
        const UINT16 count = in.read<UINT16>();
        // Uses the smallest possible infringement, a head without points: 10 infringements take at
        // least 40 bytes. The check comes before the reserve, so the count is tested before memory
        // is requested for it.
        in.requireCount(count, kInfringementHead, "infringements");
        // Without this, reading into an object already in use would append to its old
        // infringements.
        aFieldInfringements.clear();
        aFieldInfringements.reserve(count);
        for (UINT16 i = 0; i < count; ++i) {
            Infringement inf;
            inf.typeCode = in.read<UINT16>();
            const UINT16 n = in.read<UINT16>();
            in.requireCount(n, kPointSize, "infringement points");
            inf.points.reserve(n);
            for (UINT16 k = 0; k < n; ++k) {
                // Two separate statements fix the order x, then y; as arguments of one call the
                // reads could run in either order.
                const float x = in.read<float>();
                const float y = in.read<float>();
                inf.points.emplace_back(x, y);
            }
            aFieldInfringements.push_back(std::move(inf));
        }
    }
    in.read(aTimeBlock.uiYear);
    in.read(aTimeBlock.usiMonth);
    in.read(aTimeBlock.usiDay);
    in.read(aTimeBlock.usiHour);
    in.read(aTimeBlock.usiMinute);
    in.read(aTimeBlock.usiSec);
    in.read(aTimeBlock.udiUsec);
    // A version above 1 is decoded with the layout of version 1 and only reported, after the
    // fields are already filled.
    if (uiVersionNo > 1) {
        VARD_TRACE(TLError) << "EvalCaseResult::read: The data structure has a new version that is unknown here. "
                               "Please update the software to read this data! Read version: "
                            << uiVersionNo << std::endl;
    }
}

std::istream& EvalCaseResult::read(std::istream& is, const UmboDataHeader& header)
{
    if (!detail::decodeStreamBody(is, header, "EvalCaseResult", [&](BodyReader& in) { read(in); })) {
    }
    return is;
}

std::ostream& EvalCaseResult::write(std::ostream& os) const
{
    std::string why;
    // Only the text matters here: it stays empty for a writable result and otherwise carries the
    // reason to the encoder.
    isWritable(&why);
    detail::encodeStreamBody(os, getSerializedSize(), why, [this](UINT8*& p) { write(p); });
    return os;
}

std::string EvalCaseResult::toString() const
{
    std::ostringstream os;
    // The casts to unsigned make byte-sized values print as numbers instead of characters.
    // Infringements appear only as a count, without their points.
    os << "EvalCaseResult members\n"
       << "uiVersionNo:           " << uiVersionNo << "\n"
       << "CaseHdr: usiNumber:    " << static_cast<unsigned>(usiNumber) << "\n"
       << "   udiSysCount:        " << udiSysCount << "\n"
       << "   dDistScaleFactor:   " << dDistScaleFactor << "\n"
       << "   dDistScaleOffset:   " << dDistScaleOffset << "\n"
       << "   uiAngleScaleFactor: " << uiAngleScaleFactor << "\n"
       << "   iAngleScaleOffset:  " << iAngleScaleOffset << "\n"
       << "eCaseResult:           " << static_cast<unsigned>(eCaseResult) << "\n"
       << "aFieldInfringements:   " << aFieldInfringements.size() << "\n"
       << "sCaseName:             >" << sCaseName << "<\n"
       << "sComment:              >" << sComment << "<\n"
       << "aTimeBlock:            " << aTimeBlock.uiYear << ":" << static_cast<unsigned>(aTimeBlock.usiMonth) << ":"
       << static_cast<unsigned>(aTimeBlock.usiDay) << ":" << static_cast<unsigned>(aTimeBlock.usiHour) << ":"
       << static_cast<unsigned>(aTimeBlock.usiMinute) << ":" << static_cast<unsigned>(aTimeBlock.usiSec) << ":"
       << aTimeBlock.udiUsec << "\n";
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const EvalCaseResult& result)
{
    return os << result.toString();
}

} // namespace vard::research
