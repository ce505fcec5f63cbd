/*
 * Runs a worker thread whose function asks the manager for a fresh device list and hands it to the
 * handlers of the manager's serializer, turning a failure into a trace line so that the next
 * period tries again.
 */
#include "research/device/SystemStateGenerator.hpp"

#include "research/messages/Serializer.hpp"

#include "research/runtime/Trace.hpp"

#include <exception>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";
} // namespace

SystemStateGenerator::SystemStateGenerator(DeviceInfoSource* manager, UINT32 periodMilliseconds)
    : m_manager(manager)
{
    if (m_manager == nullptr) {
        throw std::invalid_argument("SystemStateGenerator needs a manager (m_manager)");
    }
    // Function and period are set before the start, since the first cycle runs at once on the new
    // thread.
    m_thread.setFunctionSimple([this] { return systemStateGenerateFunction(); });
    m_thread.setSleepTimeMilliseconds(periodMilliseconds);
    m_thread.start();
}

SystemStateGenerator::~SystemStateGenerator()
{
    m_thread.stop();
}

bool SystemStateGenerator::systemStateGenerateFunction()
{
    try {
        DeviceInfoList list;
        m_manager->appendDeviceInfos(list);
        m_manager->getSerializer().notifyMessageHandlers(list, 0);
    } catch (const std::exception& e) {
        // One failed cycle must not end the list for the manager's lifetime.
        VARD_TRACE(TLError) << "The device list could not be published: " << e.what() << std::endl;
    }
    return true;
}

} // namespace vard::research
