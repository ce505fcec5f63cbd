// An owned copy of the data of one answer of the scanner command protocol,
// handed from a request of TavirBase to its caller, who deletes it.
#pragma once

#include "research/runtime/Types.hpp"

#include <memory>

namespace vard::research {

class TavirAnswer
{
public:
    // Copies `size` bytes; 0 bytes give no array.
    TavirAnswer(const UINT8* data, UINT32 size);
    ~TavirAnswer();
    TavirAnswer(const TavirAnswer&) = delete;
    TavirAnswer& operator=(const TavirAnswer&) = delete;

    // The copy, or null when the answer is empty.
    UINT8* getBuffer() { return m_buffer.get(); }
    const UINT8* getBuffer() const { return m_buffer.get(); }
    UINT32 size() const { return m_size; }
    // Whether the answer holds at least one byte.
    bool isValid() const { return m_buffer != nullptr; }

private:
    UINT32 m_size = 0;
    std::unique_ptr<UINT8[]> m_buffer;
};

} // namespace vard::research
