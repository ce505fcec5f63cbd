/*
 * Gives evaluation strategies their names and unpacks a byte of two-bit input conditions into a
 * vector.
 */
#include "research/data/EvalCaseParameter.hpp"

#include "research/runtime/Trace.hpp"

#include <algorithm>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
}

std::string EvalCaseParameter::strategyToString(EvaluationStrategy strategy)
{
    // Having no default label lets a compiler warn when a new enumerator lacks a name.
    switch (strategy) {
    case BLANKING:
        return "BLANKING";
    case PIXEL:
        return "PIXEL";
    case CONTOUR:
        return "CONTOUR";
    case IO_MAPPING:
        return "IO_MAPPING";
    case FOCALPOSITION:
        return "FOCALPOSITION";
    }
    return "";
}

std::vector<EvalCaseParameter::InputState> EvalCaseParameter::inputState_from_UINT8(UINT8 bits, UINT8 count)
{
    const unsigned n = std::min<unsigned>(count, 4u);
    std::vector<InputState> result;
    result.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        // The lower bit of each pair is the heavier one: bits 00000110 with count 2 give 1, then
        // 2.
        const unsigned first = (bits >> (2 * i)) & 1u;
        const unsigned second = (bits >> (2 * i + 1)) & 1u;
        result.push_back(static_cast<InputState>(2 * first + second));
    }
    std::string pattern;
    // The trace shows the whole byte, highest bit first, even when count covers fewer pairs.
    for (int b = 7; b >= 0; --b) {
        pattern += ((bits >> b) & 1u) != 0 ? '1' : '0';
    }
    VARD_TRACE(TLDebug) << "EvalCaseParameter::from_UINT8:" << pattern << std::endl;
    return result;
}

} // namespace vard::research
