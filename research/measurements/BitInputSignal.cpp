/*
 * Converts an input bit's state to and from the single byte that follows the BitSignal part in a
 * list body.
 */
#include "research/measurements/BitInputSignal.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/NTPTime.hpp"

#include <istream>
#include <ostream>
#include <utility>

namespace vard::research {

BitInputSignal::BitInputSignal(UINT8 bit, const std::string& name, bool state)
    : BitSignal(bit, name), m_state(state)
{
}

void BitInputSignal::readTail(BodyReader& in)
{
    // Any nonzero byte counts as set, but writeTail emits only 0 or 1, so a 2 is written back as
    // 1.
    m_state = in.read<UINT8>() != 0;
}

void BitInputSignal::writeTail(std::ostream& os) const
{
    vard::research::write(os, static_cast<UINT8>(m_state ? 1 : 0));
}

} // namespace vard::research
