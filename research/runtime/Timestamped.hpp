// A container together with one timestamp: the common base of the list
// messages that carry one time for the whole list. It adds no bytes of its
// own to any message; each message writes the timestamp inside its body.
#pragma once

#include "research/runtime/Time.hpp"

namespace vard::research {

template <class T>
class Timestamped : public T
{
public:
    // An empty T and an unset timestamp.
    Timestamped() = default;
    Timestamped(const Timestamped&) = default;
    Timestamped& operator=(const Timestamped&) = default;
    ~Timestamped() = default;

    const ptime& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const ptime& timestamp) { m_timestamp = timestamp; }

private:
    ptime m_timestamp;
};

} // namespace vard::research
