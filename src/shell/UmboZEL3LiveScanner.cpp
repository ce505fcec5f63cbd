/*
 * Builds an adapter whose calls each hold a DeviceUse of the worker while they run, and return
 * false if that is refused or the flash target is no UmboZEL3.
 */
#include "shell/UmboZEL3LiveScanner.hpp"

#include "shell/LiveWorker.hpp"

#include "research/zel/UmboZEL3.hpp"

std::unique_ptr<UmboZEL3ServiceAdapter> makeLiveZEL3Scanner(LiveWorker& worker)
{
    return std::make_unique<UmboZEL3ServiceAdapter>(
        [&worker](const UmboZEL3ServiceAdapter::DriverCall& call) {
            LiveWorker::DeviceUse use(worker);
            if (!use) {
                return false;
            }
            auto* driver = dynamic_cast<vard::research::zel::UmboZEL3*>(worker.getFlashTarget());
            if (driver == nullptr) {
                return false;
            }
            call(*driver);
            return true;
        });
}
