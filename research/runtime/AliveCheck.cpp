#include "research/runtime/AliveCheck.hpp"

#include "research/runtime/Trace.hpp"

#include <atomic>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.4";

// Constant-initialised, so it is ready before any dynamic initialisation that
// asks for a signature.
constinit std::atomic<UINT32> g_nextSignature{0x5A17E001u};
} // namespace

UINT32 SignatureGenerator::createSignature()
{
    for (;;) {
        const UINT32 s = g_nextSignature.fetch_add(1, std::memory_order_relaxed);
        if (s != 0 && s != detail::kDeadSignature) {
            return s;
        }
    }
}

namespace detail {
void traceDeletedTwice(const char* typeName)
{
    VARD_TRACE(TLError) << "Object of type '" << typeName << "' deleted twice!" << std::endl;
}
} // namespace detail

} // namespace vard::research
