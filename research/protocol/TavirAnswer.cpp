/*
 * Copies an answer's bytes into an array of its own; a null pointer or zero size leaves the answer
 * empty.
 */
#include "research/protocol/TavirAnswer.hpp"

#include <cstring>

namespace vard::research {

TavirAnswer::TavirAnswer(const UINT8* data, UINT32 size)
{
    if (size > 0 && data != nullptr) {
        m_buffer = std::make_unique<UINT8[]>(size);
        std::memcpy(m_buffer.get(), data, size);
        m_size = size;
    }
}

TavirAnswer::~TavirAnswer()
{
    m_buffer.reset();
    m_size = 0;
}

} // namespace vard::research
