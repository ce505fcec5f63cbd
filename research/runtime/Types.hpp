// Fixed-width integer names used in every signature that carries a wire value.
#pragma once

#include <cstdint>

namespace vard::research {

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT8 = std::int8_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using BYTE = std::uint8_t;

} // namespace vard::research
