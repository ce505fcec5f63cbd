/*
 * Builds the Warning for an overlong list outside the class template, so the template's header
 * does not itself include the tracing header.
 */
#include "research/messages/SerializableVector.hpp"

#include "research/runtime/Trace.hpp"

namespace vard::research::detail {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

// size is the list's full length, before the cut.
void traceSerializableVectorTooLong(DataType type, std::size_t size)
{
    VARD_TRACE(TLWarning) << "A " << dataTypeToString(type) << " of " << size
                          << " records is written with its first 65535 records only; the count travels in 16 bits."
                          << std::endl;
}

} // namespace vard::research::detail
