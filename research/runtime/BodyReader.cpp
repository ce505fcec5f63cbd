/*
 * Fetches texts and raw bytes through take, which checks the bytes left before it moves the
 * position, and words the errors for bodies that end too early or announce too much.
 */
#include "research/runtime/BodyReader.hpp"

#include <cstring>

namespace vard::research {

void BodyReader::throwTruncated(std::size_t needed) const
{
    throw exception::TruncatedDataException(
        "body too short: " + std::to_string(needed) + " bytes needed at offset " +
        std::to_string(consumed()) + ", but the body of " + std::to_string(size()) +
        " bytes has only " + std::to_string(remaining()) + " left");
}

void BodyReader::requireCount(UINT64 count, std::size_t minElementSize, const char* what) const
{
    // With 10 bytes left and 4-byte elements, 10 / 4 gives 2, so a count of 3 is refused. A
    // minimum size of 0 skips the check and the division.
    const UINT64 left = remaining();
    // count * size > left, without overflowing the product.
    if (minElementSize != 0 && count > left / minElementSize) {
        throw exception::FormatException(
            "count of " + std::string(what) + " too large: " + std::to_string(count) + " x " +
            std::to_string(minElementSize) + " bytes at offset " + std::to_string(consumed()) +
            ", but only " + std::to_string(left) + " bytes left in the body");
    }
}

std::string BodyReader::readString8()
{
    // The length is consumed first, so when the text is cut short the position stays just after
    // the length.
    const UINT8 n = read<UINT8>();
    return readFixedString(n);
}

std::string BodyReader::readString32()
{
    const UINT32 n = read<UINT32>();
    return readFixedString(n);
}

std::string BodyReader::readFixedString(std::size_t n)
{
    const UINT8* p = take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

void BodyReader::readBytes(void* out, std::size_t n)
{
    const UINT8* p = take(n);
    // An empty body may have a null position, which memcpy must not be given even for 0 bytes.
    if (n != 0) {
        std::memcpy(out, p, n);
    }
}

} // namespace vard::research
