// A scripted serving side for the remote manager device: the protocol server
// on a loopback port with a command handler that answers as a remote
// Manager's command service does (run, stop, set filter, get and set
// configuration values, configuration infos, the file configuration, the
// system state and the type information). It owns one configurable object,
// `Worker "w1"` with the parameter `Gain`, whose values and description it
// serves and whose values set commands change.
//
// Each command can be scripted to be answered (default), refused with an
// error reply, or left without reply. Data published on bus() reach the
// client as far as the filter it has set lets them.
#pragma once

#include "research/config/AllConfigInfos.hpp"
#include "research/config/AllConfigValues.hpp"
#include "research/comm/Command.hpp"
#include "research/config/Configurable.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/device/Manager.hpp"
#include "research/recording/SerializableFactoryInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/device/VardResearchAcceptor.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class FakeManagerServer
{
public:
    enum Answer { Answered, Refused, Silent };

    struct Received
    {
        vard::research::UINT16 id;
        std::string payload;
    };

    class Worker : public vard::research::Configurable
    {
    public:
        Worker() : Configurable("Worker", "w1") { defineParam<int>("Gain", m_gain, "Amplification", "3"); }
        int getGain() const
        {
            std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
            return m_gain;
        }

    private:
        int m_gain = 0;
    };

    // Listens on an ephemeral loopback port.
    FakeManagerServer() { open(0); }
    ~FakeManagerServer() { close(); }
    FakeManagerServer(const FakeManagerServer&) = delete;
    FakeManagerServer& operator=(const FakeManagerServer&) = delete;

    vard::research::UINT16 port() const { return m_port; }
    // "127.0.0.1:<port>", for the device's IPAddress.
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    vard::research::Serializer& bus() { return m_bus; }
    Worker& worker() { return m_worker; }

    void setAnswer(vard::research::UINT16 id, Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[id] = answer;
    }

    // The serving side goes away: listener and connections are closed.
    void close()
    {
        // Closed while the pointer still names the server: a command that
        // arrived just before is answered through it on the server's own
        // thread, which closing the connections ends (a reset alone clears
        // the pointer first).
        if (m_acceptor) {
            m_acceptor->closeAcceptor();
            m_acceptor->closeConnections();
        }
        m_acceptor.reset();
    }
    // Serves again on the same port.
    bool reopen() { return open(m_port); }
    std::size_t getConnectionCount() const { return m_acceptor ? m_acceptor->getConnectionCount() : 0; }

    std::vector<Received> commands() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::vector<vard::research::UINT16> commandIds() const
    {
        std::vector<vard::research::UINT16> ids;
        for (const Received& r : commands()) {
            ids.push_back(r.id);
        }
        return ids;
    }
    void clearCommands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }
    // Waits (bounded) until `n` commands with this identifier have arrived.
    bool waitForCommand(vard::research::UINT16 id, std::size_t n = 1,
                        std::chrono::milliseconds bound = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] {
            std::size_t count = 0;
            for (const Received& r : m_received) {
                count += r.id == id ? 1u : 0u;
            }
            return count >= n;
        });
    }

    // The last filter set by a client (empty before).
    vard::research::DataTypeFilter lastFilter() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastFilter;
    }
    bool lastSaveFlag() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastSave;
    }
    vard::research::AllConfigValues lastSetValues() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastSetValues;
    }

    vard::research::SystemState state;
    vard::research::FileConfigValues fileConfig;

private:
    using M = vard::research::Manager;
    using UINT16 = vard::research::UINT16;

    bool open(UINT16 port)
    {
        m_acceptor.reset();
        m_acceptor = std::make_unique<vard::research::VardResearchAcceptor>(
            &m_bus,
            [this](UINT16 id, const vard::research::UmboDataHeader*, std::istream* in, M::ManagerReply** reply,
                   vard::research::ResearchTcpIpInterface::pointer connection) {
                return onCommand(id, *in, reply, connection);
            },
            0);
        if (!m_acceptor->openAcceptor(port)) {
            return false;
        }
        m_port = m_acceptor->getLocalPort();
        return true;
    }

    template <vard::research::CommandID id>
    static M::ManagerReply* empty()
    {
        return new M::ManagerCmdReplyEmpty<M::ManagerReply, id>();
    }
    template <vard::research::CommandID id, class T>
    static M::ManagerReply* value(const T& v)
    {
        return new M::ManagerCmdReplyValue<M::ManagerReply, id, T>(v);
    }

    bool onCommand(UINT16 id, std::istream& in, M::ManagerReply** reply,
                   const vard::research::ResearchTcpIpInterface::pointer& connection)
    {
        using namespace vard::research;
        std::ostringstream body;
        body << in.rdbuf();
        const std::string payload = body.str();
        Answer answer = Answered;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_answers.find(id);
            if (it != m_answers.end()) {
                answer = it->second;
            }
        }
        if (answer == Refused) {
            *reply = new M::ErrorReply(id, commandIDToString(static_cast<CommandID>(id)), Error(OKZ_COMMAND_FAILED));
        } else if (answer == Answered) {
            *reply = answerFor(id, payload, connection);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back({id, payload});
        }
        m_changed.notify_all();
        return answer != Refused;
    }

    M::ManagerReply* answerFor(UINT16 id, const std::string& payload,
                               const vard::research::ResearchTcpIpInterface::pointer& connection)
    {
        using namespace vard::research;
        std::istringstream in(payload);
        switch (id) {
        case CmdManagerRun:
            return empty<CmdManagerRun>();
        case CmdManagerStop:
            return empty<CmdManagerStop>();
        case CmdManagerSetFilter: {
            DataTypeFilter filter;
            filter.read(in);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastFilter = filter;
            }
            m_acceptor->setFilter(connection, filter);
            return empty<CmdManagerSetFilter>();
        }
        case CmdManagerSetConfigValues:
        case CmdManagerSetAndSaveConfigValues: {
            AllConfigValues values;
            values.read(in, 1);
            const auto it = values.find(m_worker.getLongName());
            if (it != values.end()) {
                m_worker.setValues(it->second, false);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastSetValues = values;
                m_lastSave = id == CmdManagerSetAndSaveConfigValues;
            }
            return id == CmdManagerSetConfigValues ? empty<CmdManagerSetConfigValues>()
                                                   : empty<CmdManagerSetAndSaveConfigValues>();
        }
        case CmdManagerGetConfigValues: {
            AllConfigValues values;
            values.insert(m_worker.getValues());
            return value<CmdManagerGetConfigValues>(values);
        }
        case CmdManagerGetConfigInfos: {
            AllConfigInfos infos;
            infos[m_worker.getLongName()] = m_worker.getInfos();
            return value<CmdManagerGetConfigInfos>(infos);
        }
        case CmdManagerGetFileConfig:
            return value<CmdManagerGetFileConfig>(fileConfig);
        case CmdManagerGetSystemState:
            return value<CmdManagerGetSystemState>(state);
        case CmdManagerGetSerializableInfo:
            return value<CmdManagerGetSerializableInfo>(SerializableFactoryInfo());
        default:
            return new M::ErrorReply(id, "Unknown", Error(OKZ_COMMAND_UNKNOWN));
        }
    }

    vard::research::Serializer m_bus;
    Worker m_worker;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<UINT16, Answer> m_answers;
    std::vector<Received> m_received;
    vard::research::DataTypeFilter m_lastFilter;
    vard::research::AllConfigValues m_lastSetValues;
    bool m_lastSave = false;
    UINT16 m_port = 0;
    std::unique_ptr<vard::research::VardResearchAcceptor> m_acceptor;
};

} // namespace testsupport
