// Stands in for the host-name resolver of the address parameters while it
// lives: names are answered from a table (anything else is "host not
// found"), and every lookup is counted with the thread it ran on, so tests
// never resolve real names. A delay makes each lookup of a name take that
// long, as a slow name server does; a hold keeps each such lookup waiting
// until released (a minute at most), so a test can look at what happens
// meanwhile without timing it.
#pragma once

#include "research/config/ParamEndPoint.hpp"

#include <boost/asio/error.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeParamResolver
{
public:
    FakeParamResolver() : m_state(std::make_shared<State>())
    {
        const std::shared_ptr<State> state = m_state;
        vard::research::setParamHostResolver(
            [state](const std::string& host, const std::string& service, boost::asio::ip::tcp::endpoint& result) {
                ++state->calls;
                {
                    const std::lock_guard<std::mutex> lock(state->mutex);
                    state->threads.push_back(std::this_thread::get_id());
                }
                boost::system::error_code ec;
                auto address = boost::asio::ip::make_address_v4(host, ec);
                if (ec) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(state->delayMs.load()));
                    std::unique_lock<std::mutex> lock(state->mutex);
                    state->released.wait_for(lock, std::chrono::minutes(1), [&] { return !state->held; });
                    const auto it = state->hosts.find(host);
                    if (it == state->hosts.end()) {
                        return boost::system::error_code(boost::asio::error::host_not_found);
                    }
                    address = boost::asio::ip::make_address_v4(it->second);
                }
                unsigned short port = 0;
                const auto s = state->services.find(service);
                if (s != state->services.end()) {
                    port = s->second;
                } else if (!service.empty() && service.find_first_not_of("0123456789") == std::string::npos &&
                           service.size() <= 5 && std::stoul(service) <= 65535) {
                    port = static_cast<unsigned short>(std::stoul(service));
                } else {
                    return boost::system::error_code(boost::asio::error::service_not_found);
                }
                result = boost::asio::ip::tcp::endpoint(address, port);
                return boost::system::error_code();
            });
    }
    ~FakeParamResolver()
    {
        release();
        vard::research::setParamHostResolver(nullptr);
    }
    FakeParamResolver(const FakeParamResolver&) = delete;
    FakeParamResolver& operator=(const FakeParamResolver&) = delete;

    // The name resolves to that IPv4 address text.
    FakeParamResolver& host(const std::string& name, const std::string& address)
    {
        m_state->hosts[name] = address;
        return *this;
    }
    FakeParamResolver& service(const std::string& name, unsigned short port)
    {
        m_state->services[name] = port;
        return *this;
    }

    FakeParamResolver& delay(std::chrono::milliseconds time)
    {
        m_state->delayMs = static_cast<int>(time.count());
        return *this;
    }

    FakeParamResolver& hold()
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->held = true;
        return *this;
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->held = false;
        }
        m_state->released.notify_all();
    }

    int calls() const { return m_state->calls; }
    // The threads the lookups ran on, in order.
    std::vector<std::thread::id> threads() const
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->threads;
    }

private:
    struct State
    {
        std::map<std::string, std::string> hosts;
        std::map<std::string, unsigned short> services;
        std::atomic<int> calls{0};
        std::atomic<int> delayMs{0};
        mutable std::mutex mutex;
        std::condition_variable released;
        bool held = false;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<State> m_state;
};

} // namespace testsupport
