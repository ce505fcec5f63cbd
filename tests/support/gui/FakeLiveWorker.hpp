// A live worker for controller tests: records the requests and reports the
// statuses the test scripts, at once (as the worker does on the caller's
// thread) or later through report().
#pragma once

#include "LiveWorker.hpp"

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

    // A status change as the worker reports it.
    void report(int status)
    {
        m_status = status;
        m_callback(status);
    }

    std::vector<std::string> connects;
    std::vector<std::string> extraTexts;
    int disconnects = 0;

private:
    StatusCallback m_callback;
    int m_status = 0;
};

} // namespace testsupport
