/*
 * Implements the angle differences, the readers for compressed distances and angles, and the
 * multi-block checksum. The readers fetch one INT16 code and leave its meaning to the decompress
 * functions; the checksum is split into two 16-bit sums, advanced word by word and joined again.
 */
#include "research/runtime/MathUtil.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"

#include <istream>

namespace vard::research {

namespace {
constexpr UINT16 kChecksumModulus = 65521; // largest prime below 65536

// (sum + word) mod 65521 kept in 16 bits: a carry out of 16 bits is worth
// 65536 mod 65521 = 15.
inline UINT16 addModulo(UINT16 sum, UINT16 word)
{
    UINT16 result = static_cast<UINT16>(sum + word);
    // A wrapped sum is smaller than either addend. With sum below 65521 the added 15 cannot wrap
    // again: 65520 + 65535 wraps to 65519, becomes 65534 and is reduced to 13.
    if (result < word) {
        result = static_cast<UINT16>(result + 15u);
    }
    if (result >= kChecksumModulus) {
        result = static_cast<UINT16>(result - kChecksumModulus);
    }
    return result;
}
} // namespace

float abs_diff_unwrap(float a, float b)
{
    // Normalised angles can lie almost a full turn apart, so the shorter way round is taken: 3 and
    // -3 differ by 6, which gives about 0.283.
    const float d = std::fabs(normalizeRadians(b) - normalizeRadians(a));
    return d <= PI ? d : 2.0f * PI - d;
}

double abs_diff_unwrap(double a, double b)
{
    const double d = std::fabs(normalizeRadians(b) - normalizeRadians(a));
    return d <= detail::kPiDouble ? d : 2.0 * detail::kPiDouble - d;
}

float diff_unwrap_pi(float a, float b)
{
    const float d = normalizeRadians(b) - normalizeRadians(a);
    if (std::fabs(d) <= PI / 2.0f) {
        return d;
    }
    const double wa = a;
    const double wb = b;
    if (a > b) {
        return static_cast<float>((wb + detail::kPiDouble) - wa);
    }
    return static_cast<float>((wb - detail::kPiDouble) - wa);
}

double diff_unwrap_pi(double a, double b)
{
    const double d = normalizeRadians(b) - normalizeRadians(a);
    if (std::fabs(d) <= detail::kPiDouble / 2.0) {
        return d;
    }
    if (a > b) {
        return (b + detail::kPiDouble) - a;
    }
    return (b - detail::kPiDouble) - a;
}

void readCompressedMeters(std::istream& is, float& meters)
{
    meters = decompressMeters(read<INT16>(is));
}

void readCompressedMeters(const UINT8*& buf, float& meters)
{
    meters = decompressMeters(memread<INT16>(buf));
}

void readCompressedRadians(std::istream& is, float& radians)
{
    radians = decompressRadians(read<INT16>(is));
}

void updateMultiBlockChecksum(const UINT16* begin, const UINT16* end, UINT32& checksum)
{
    // Tested before the null check, so that a range with both bounds null passes as empty.
    if (begin == end) {
        return;
    }
    if (begin == nullptr || end == nullptr || end < begin) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(
            __FILE__, __LINE__, "updateMultiBlockChecksum: invalid memory range");
    }
    UINT16 a = 0;
    UINT16 b = 0;
    splitChecksum(checksum, a, b);
    if (a == 0xFFFF) {
        return; // no valid checksum: stays so
    }
    for (const UINT16* p = begin; p != end; ++p) {
        // The order matters, as b adds the new a. From checksum 1, the words 1 and 2 take a to 2
        // and 4, b to 2 and 6, giving 0x00060004.
        a = addModulo(a, *p);
        b = addModulo(b, a);
    }
    checksum = joinChecksum(a, b);
}

UINT32 computeChecksum(const UINT16* begin, const UINT16* end)
{
    UINT32 checksum = initMultiBlockChecksum();
    updateMultiBlockChecksum(begin, end, checksum);
    return checksum;
}

} // namespace vard::research
