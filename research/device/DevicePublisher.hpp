// The start gate of a device: everything a device publishes goes out
// through its publisher, which hands a message to the bus only while the
// gate is open. The device base opens it when a run begins and closes it
// after a failed init or run, on a stop that ends the device's events and on
// a shutdown (Device); the device status does not move it. A driver whose
// messages are meant to flow before its first run opens it itself
// (startPublishing).
//
// Closing waits, at most the given bound, for publications under way on
// other threads (a publication of the closing thread itself, from inside a
// bus handler, is not waited for): once a stop has returned, nothing more of
// the device reaches the bus. A Batch is admitted once and then published
// whole, or not at all.
//
// Threads: any thread may publish, open and close. No lock is held while a
// message is handed to the bus.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/MessagePublisher.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Types.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vard::research {

class DevicePublisher final : public MessagePublisher
{
public:
    // How long a close waits for publications under way.
    static constexpr std::chrono::milliseconds kDrainWait{5000};

    // Closed until opened.
    explicit DevicePublisher(Serializer& bus);
    DevicePublisher(const DevicePublisher&) = delete;
    DevicePublisher& operator=(const DevicePublisher&) = delete;
    ~DevicePublisher() override = default;

    // Publishes while the gate is open, drops the message otherwise.
    void notifyMessageHandlers(const Serializable& msg, UINT8 deviceId) override;
    // The same; true when the message was handed to the bus.
    bool publish(const Serializable& msg, UINT8 deviceId);

    void startPublishing();
    // Closes the gate and waits, at most `bound`, until no publication of
    // another thread is under way; false (with a Warning) when some still
    // was at the end of the wait.
    bool stopPublishing(std::chrono::milliseconds bound = kDrainWait);
    bool isPublishing() const;
    // Whether `publisher` lets messages through now: a bare bus always does.
    // For decoders that keep state from what they publish.
    static bool isPublishing(const MessagePublisher& publisher);

    // The bus behind the gate, for what is no publication (its identity,
    // whether anybody listens).
    Serializer& getBus() const { return m_bus; }
    bool isAnybodyInterestedInDataType(DataType type) const { return m_bus.isAnybodyInterestedInDataType(type); }

    // Messages that belong together (a scan and the states that describe
    // it), published on the constructing thread while the batch lives:
    // admitted by the gate once, at construction, and then every one of them
    // is published, even when the gate closes meanwhile (the close waits for
    // the batch), or none is. Over a publisher that is no DevicePublisher
    // (a bare bus) it changes nothing.
    class Batch
    {
    public:
        explicit Batch(MessagePublisher& publisher);
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch();

        bool isAdmitted() const { return m_admitted; }

    private:
        DevicePublisher* const m_publisher;
        bool m_admitted = true;
        // Admitted by the gate itself (not as part of an outer batch).
        bool m_entered = false;
    };

private:
    // Admits one publication (or batch) when the gate is open.
    bool enter();
    void leave();
    // The publications and batches of this publisher under way on the
    // calling thread.
    std::size_t ownPublications() const;

    Serializer& m_bus;
    mutable std::mutex m_mutex;
    std::condition_variable m_drained;
    bool m_open = false;
    std::size_t m_underWay = 0;
};

} // namespace vard::research
