/*
 * Gives the K47 decoders their shared reporting step: two debug traces, the dump, then a check for
 * missing telegrams.
 */
#include "research/devices/K47Decoder.hpp"

#include "research/runtime/Trace.hpp"
#include "research/devices/K47Telegram.hpp"

#include <utility>

namespace vard::research::devices {

#define K47_TRACE(level) ::vard::research::TraceBuf((level), m_traceFile, "", __LINE__)

K47Decoder::K47Decoder(MessagePublisher& bus, std::string traceFile) : m_bus(bus), m_traceFile(std::move(traceFile)) {}

void K47Decoder::reportFields(UINT16 length, UINT32 fieldsEnd, const std::string& dump, UINT32 counter)
{
    K47_TRACE(TLDebug) << "We are decoding a received K47 ECU message from " << m_longName << ". Data length is "
                       << length << " bytes." << std::endl;
    K47_TRACE(TLDebug) << "Current Buffer Index offset: " << fieldsEnd << std::endl;
    k47::writeDump(m_dumpOutput, dump);
    // m_lastCounter still holds the number of the telegram before this one and is not changed
    // here. The decoder has to store the new number after this call, or the check would compare
    // the telegram with itself.
    if (k47::isCounterGap(m_lastCounter, counter)) {
        K47_TRACE(TLWarning) << "Did we miss something? " << m_lastCounter << ", current message number " << counter
                             << std::endl;
    }
}

#undef K47_TRACE

} // namespace vard::research::devices
