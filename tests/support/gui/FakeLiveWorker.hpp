// A live worker for controller tests: records the requests and reports the
// statuses the test scripts, at once (as the worker does on the caller's
// thread) or later through report().
#pragma once

#include "shell/LiveWorker.hpp"

#include <string>
#include <vector>

namespace testsupport {

class FakeLiveWorker final : public LiveWorker
{
public:
    explicit FakeLiveWorker(StatusCallback callback) : m_callback(std::move(callback)) {}

    bool startConnect(const std::string& address, const std::string& extraText) override
    {
        connects.push_back(address);
        extraTexts.push_back(extraText);
        if (m_status != 0) {
            return false;
        }
        report(1);
        return true;
    }
    bool disconnect() override
    {
        ++disconnects;
        if (m_status != 1 && m_status != 2) {
            return false;
        }
        m_status = 3;
        report(0);
        return true;
    }
    bool isConnected() const override { return m_status == 2; }
    std::string getFailureReason() const override { return failureReason; }
    bool beginDeviceUse() override
    {
        ++deviceUses;
        ++usersNow;
        return true;
    }
    void endDeviceUse() override { --usersNow; }
    vard::research::zel::ZelFlashTarget* getFlashTarget() override
    {
        usedOutsideGuard = usedOutsideGuard || usersNow == 0;
        return flashTarget;
    }
    vard::research::ConfigManagerAbstract* getConfigManager() override { return configManager; }

    // A status change as the worker reports it.
    void report(int status)
    {
        m_status = status;
        m_callback(status);
    }

    std::vector<std::string> connects;
    std::vector<std::string> extraTexts;
    int disconnects = 0;
    // What a failed attempt tells the user.
    std::string failureReason;
    // What the connection holds: a scanner to flash, a configuration manager.
    vard::research::zel::ZelFlashTarget* flashTarget = nullptr;
    vard::research::ConfigManagerAbstract* configManager = nullptr;
    // Device uses begun, held now, and whether the scanner was asked for
    // outside one.
    int deviceUses = 0;
    int usersNow = 0;
    bool usedOutsideGuard = false;

private:
    StatusCallback m_callback;
    int m_status = 0;
};

} // namespace testsupport
