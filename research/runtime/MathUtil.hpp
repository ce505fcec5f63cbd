// Numeric helpers shared by every part of the library: rounding, angle
// normalisation, tolerances, the NaN "no value" marker, the 16-bit codes in
// which distances and angles travel inside message bodies, and the
// multi-block checksum of the multi-layer scanner's configuration blocks.
#pragma once

#include "research/runtime/Types.hpp"

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <iosfwd>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

namespace vard::research {

// Quiet NaNs, the library's "no value" marker. Constant-initialised, so they
// hold their value also inside other static initialisers.
inline constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr double NaN_double = std::numeric_limits<double>::quiet_NaN();

// Pi as the single-precision value 3.1415927 (the float functions use it).
inline constexpr float PI = 3.14159265358979323846f;

namespace detail {
inline constexpr double kPiDouble = 3.14159265358979323846;

// Truncates toward zero into T. NaN gives 0 and values beyond the range of a
// 64-bit integer saturate there; integers narrower than that keep the low
// bits (the conversion of a signed 64-bit value), so no input is undefined.
template <class T>
T truncateInto(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(std::trunc(v));
    } else {
        if (v != v) {
            return T{};
        }
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        INT64 wide;
        if (v >= kLimit) {
            wide = std::numeric_limits<INT64>::max();
        } else if (v <= -kLimit) {
            wide = std::numeric_limits<INT64>::min();
        } else {
            wide = static_cast<INT64>(v);
        }
        return static_cast<T>(wide);
    }
}
} // namespace detail

// Integer division rounded towards minus infinity (b != 0).
inline INT64 floorDiv(INT64 a, INT64 b)
{
    const INT64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

template <class T>
inline bool isNaN(T x)
{
    return x != x;
}

// Rounds half away from zero (2.5 gives 3, -2.5 gives -3). The float form adds
// the half in double precision, so 0.49999997f rounds to 0.
template <class T>
inline T round(float x)
{
    const double wide = static_cast<double>(x);
    return detail::truncateInto<T>(x >= 0.0f ? wide + 0.5 : wide - 0.5);
}

template <class T>
inline T round(double x)
{
    return detail::truncateInto<T>(x >= 0.0 ? x + 0.5 : x - 0.5);
}

// x * x; unsigned forms wrap modulo 2^N.
template <class T>
inline T sqr(T x)
{
    if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        // Multiply in unsigned arithmetic: small types would promote to int and overflow.
        using Wide = std::common_type_t<T, unsigned int>;
        return static_cast<T>(static_cast<Wide>(x) * static_cast<Wide>(x));
    } else {
        return x * x;
    }
}

inline float sqr(float x)
{
    return x * x;
}

// Plain square root of the sum of squares, in the arguments' precision.
template <class T>
inline T hypot(T a, T b)
{
    return std::sqrt(a * a + b * b);
}

template <class T>
inline T hypot(T a, T b, T c)
{
    return std::sqrt(a * a + b * b + c * c);
}

// f1 - f2 * floor(f1 / f2), with the floor taken in double precision; the
// result has the sign of f2 (modulo(-1, 360) is 359). f2 = 0 gives NaN.
template <class T>
inline T modulo(T f1, T f2)
{
    const T quotient = f1 / f2;
    const double wholeTurns = std::floor(static_cast<double>(quotient));
    return static_cast<T>(static_cast<double>(f1) - static_cast<double>(f2) * wholeTurns);
}

// The value as text by boost::lexical_cast: floats keep all the digits that
// tell them apart (0.1f gives "0.100000001"). Enumerations give their number.
template <class T>
inline std::string toString(const T& value)
{
    if constexpr (std::is_enum_v<T>) {
        return boost::lexical_cast<std::string>(static_cast<long long>(value));
    } else {
        return boost::lexical_cast<std::string>(value);
    }
}

// The value as a default-formatted string stream writes it: floats with six
// significant digits (0.1f gives "0.1"). Enumerations give their number.
template <class T>
inline std::string toS(const T& value)
{
    std::ostringstream os;
    if constexpr (std::is_enum_v<T>) {
        os << static_cast<long long>(value);
    } else {
        os << value;
    }
    return os.str();
}

inline float radToDeg(float x)
{
    return x * 180.0f / PI;
}

inline double radToDeg(double x)
{
    return x * 180.0 / detail::kPiDouble;
}

inline float degToRad(float x)
{
    return PI * x / 180.0f;
}

inline double degToRad(double x)
{
    return detail::kPiDouble * x / 180.0;
}

// |a - b| < 1e-6, strict.
inline bool fuzzyCompare(float a, float b)
{
    return std::fabs(a - b) < 1e-6f;
}

// |a - b| < 1e-11, strict.
inline bool fuzzyCompare(double a, double b)
{
    return std::fabs(a - b) < 1e-11;
}

// The angle in [-pi, pi); pi itself becomes -pi; NaN stays NaN.
inline float normalizeRadians(float x)
{
    if (std::fabs(x) > PI) {
        x = std::atan2(std::sin(x), std::cos(x));
    }
    if (x == PI) {
        x = -PI;
    }
    return x;
}

inline double normalizeRadians(double x)
{
    if (std::fabs(x) > detail::kPiDouble) {
        x = std::atan2(std::sin(x), std::cos(x));
    }
    if (x == detail::kPiDouble) {
        x = -detail::kPiDouble;
    }
    return x;
}

// Absolute angular distance of two directions, in [0, pi].
float abs_diff_unwrap(float a, float b);
double abs_diff_unwrap(double a, double b);

// Signed difference b - a of two directions that are equal modulo pi (lines
// without an orientation).
float diff_unwrap_pi(float a, float b);
double diff_unwrap_pi(double a, double b);

// --- compressed distances ------------------------------------------------------
// 0.01 m steps within +-100 m, 0.1 m steps out to +-2376.6 m; 32767 is
// +infinity (or too far), -32767 -infinity, -32768 NaN.

inline INT16 compressMeters(float meters)
{
    if (meters >= 2376.65f) {
        return 32767;
    }
    if (meters > 100.0f) {
        return round<INT16>((meters + 900.0f) * 10.0f);
    }
    if (meters > -100.0f) {
        return round<INT16>(meters * 100.0f);
    }
    if (meters > -2376.65f) {
        return round<INT16>((meters - 900.0f) * 10.0f);
    }
    if (!isNaN(meters)) {
        return -32767;
    }
    return -32768;
}

inline float decompressMeters(INT16 code)
{
    if (code == 32767) {
        return std::numeric_limits<float>::infinity();
    }
    if (code > 10000) {
        return static_cast<float>(code - 9000) * 0.1f;
    }
    if (code >= -9999) {
        return static_cast<float>(code) * 0.01f;
    }
    if (code >= -32766) {
        return static_cast<float>(code + 9000) * 0.1f;
    }
    if (code == -32767) {
        return -std::numeric_limits<float>::infinity();
    }
    return NaN;
}

// The distance as it reads back after travelling as a compressed code.
inline float normalizeMeters(float meters)
{
    return decompressMeters(compressMeters(meters));
}

// Read one big-endian INT16 code and store its distance. The stream form
// yields the code 0 (0 m) when the stream is not good; its fail state tells.
void readCompressedMeters(std::istream& is, float& meters);
void readCompressedMeters(const UINT8*& buf, float& meters);

// --- compressed angles ---------------------------------------------------------
// 0.0001 rad per step after normalising into [-pi, pi); codes -31416 to 31416.

inline INT16 compressRadians(float radians)
{
    return round<INT16>(normalizeRadians(radians) * 10000.0f);
}

// 31416 and -31416 both stand for -pi.
inline float decompressRadians(INT16 code)
{
    if (code == 31416 || code == -31416) {
        return -PI;
    }
    return static_cast<float>(code) * 0.0001f;
}

// The angle as it reads back after travelling as a compressed code.
inline float quantizeRadians(float radians)
{
    return decompressRadians(compressRadians(radians));
}

void readCompressedRadians(std::istream& is, float& radians);

// --- multi-block checksum ------------------------------------------------------
// Two running sums over 16-bit words modulo 65521: A in the low half, B in the
// high half. Because the value carries both sums, several memory ranges can be
// checksummed one after the other as if they were one block. 0xFFFFFFFF marks
// "no valid checksum" and is left as it is.

inline UINT32 initMultiBlockChecksum()
{
    return 1;
}

// Adds the words of [begin, end). An empty range (begin == end, also both
// null) changes nothing; a range with one null bound or begin after end is a
// programming error and throws exception::InvalidArgumentException.
void updateMultiBlockChecksum(const UINT16* begin, const UINT16* end, UINT32& checksum);

UINT32 computeChecksum(const UINT16* begin, const UINT16* end);

inline void splitChecksum(UINT32 checksum, UINT16& low, UINT16& high)
{
    low = static_cast<UINT16>(checksum & 0xFFFFu);
    high = static_cast<UINT16>(checksum >> 16);
}

inline UINT32 joinChecksum(UINT16 low, UINT16 high)
{
    return (static_cast<UINT32>(high) << 16) | low;
}

inline bool isValidChecksum(UINT32 checksum)
{
    return checksum != 0xFFFFFFFFu;
}

} // namespace vard::research
