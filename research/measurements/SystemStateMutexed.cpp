#include "research/measurements/SystemStateMutexed.hpp"

#include "research/runtime/Trace.hpp"

#include <exception>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";
} // namespace

SystemStateMutexed::SystemStateMutexed() = default;

SystemStateMutexed::~SystemStateMutexed()
{
    setSerializer(nullptr);
}

void SystemStateMutexed::set(DeviceCategory category, StateValue value)
{
    const std::size_t index = static_cast<std::size_t>(category);
    bool stored = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (index >= m_status.size()) {
            throw std::invalid_argument("SystemState::get with device index out of range");
        }
        if (m_status[index] == value) {
            return;
        }
        if (value <= RUNNING) {
            m_status[index] = value;
            stored = true;
        }
    }
    if (!stored) {
        // An invalid value: traced and thrown, nothing stored.
        stateValueToString(value);
    }
    traceStateChange(category, value);
    publish();
}

void SystemStateMutexed::publish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_publishPending = true;
    if (m_publisherActive) {
        // The thread publishing now sends the current record after its pass.
        return;
    }
    m_publisherActive = true;
    m_publisher = std::this_thread::get_id();
    // Ends the role also when a snapshot cannot be made; runs with the lock held.
    struct EndRole
    {
        SystemStateMutexed& self;
        ~EndRole()
        {
            self.m_publisherActive = false;
            self.m_publisher = std::thread::id();
            self.m_publicationEnded.notify_all();
        }
    } endRole{*this};
    while (m_publishPending) {
        m_publishPending = false;
        Serializer* bus = m_bus;
        const std::weak_ptr<void> alive = m_busAlive;
        if (bus == nullptr) {
            continue;
        }
        const SystemState snapshot = copyUnlocked();
        m_publishingOn = bus;
        lock.unlock();
        if (!alive.expired()) {
            try {
                bus->notifyMessageHandlers(snapshot, 0);
            } catch (const std::exception& e) {
                VARD_TRACE(TLError) << "Publishing the system state failed: " << e.what() << std::endl;
            }
        }
        lock.lock();
        m_publishingOn = nullptr;
        m_publicationEnded.notify_all();
    }
}

void SystemStateMutexed::waitForPublicationsOn(Serializer* oldBus)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A publication is one synchronous pass over the bus's handlers; the
    // publisher itself (a handler that detaches) must not wait for itself.
    m_publicationEnded.wait(lock, [&] {
        return m_publishingOn != oldBus || m_publisher == std::this_thread::get_id();
    });
}

} // namespace vard::research
