// Stream-level base of the point-cloud file reader. On its own it reads
// nothing: the file reader knows the text format.
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <fstream>
#include <istream>
#include <mutex>

namespace vard::research {

class PCLStreamIn
{
public:
    PCLStreamIn(std::istream& in, bool flag);
    PCLStreamIn(std::ifstream& in, bool flag);
    PCLStreamIn(const PCLStreamIn&) = delete;
    PCLStreamIn& operator=(const PCLStreamIn&) = delete;
    virtual ~PCLStreamIn() = default;

    // Held by callers that want several calls in one piece.
    std::recursive_mutex& getMutex() const { return m_mutex; }
    // The stream's read position; the stream must not have failed.
    INT64 getPos() const;

    bool readMsg(Serializable& msg);
    bool readBody(Serializable& msg);
    bool skipMsg();

protected:
    std::istream& m_input;
    bool m_flag; // kept; reading does not depend on it
    mutable std::recursive_mutex m_mutex;
};

} // namespace vard::research
