// Network namespaces made and removed by a test, so that broadcasts and
// fixed ports stay away from the machine's own interfaces. Needs root (or
// CAP_NET_ADMIN) and the `ip` tool; create() tells why it cannot be used.
//
// Code runs inside a namespace on a thread of its own that has entered it
// (runIn): sockets belong to the namespace of the thread that creates them.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class NetNamespace
{
public:
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // A new namespace named `name` plus the process id, or null with the
    // reason in `why`.
    static std::unique_ptr<NetNamespace> create(const std::string& name, std::string& why)
    {
        if (::geteuid() != 0) {
            why = "network namespaces need root (or CAP_NET_ADMIN)";
            return nullptr;
        }
        const std::string full = name + "-" + std::to_string(::getpid());
        // One left over from a crashed run goes first.
        if (shell("ip netns del " + full + " 2>/dev/null; ip netns add " + full) != 0) {
            why = "`ip netns add` failed (is the `ip` tool installed, and CAP_NET_ADMIN given?)";
            return nullptr;
        }
        return std::unique_ptr<NetNamespace>(new NetNamespace(full));
    }

    ~NetNamespace() { shell("ip netns del " + m_name); }

    const std::string& name() const { return m_name; }

    // `ip -n <name> <args>`; true on success.
    bool ip(const std::string& args) const { return shell("ip -n " + m_name + " " + args) == 0; }
    // Several `ip` commands in one go (each line `<args>`); true when all
    // succeeded.
    bool ipBatch(const std::vector<std::string>& lines) const
    {
        std::string command;
        for (const std::string& line : lines) {
            command += (command.empty() ? "" : " && ") + std::string("ip -n ") + m_name + " " + line;
        }
        return shell(command) == 0;
    }
    // Its standard output, or empty.
    std::string ipOutput(const std::string& args) const
    {
        std::string out;
        if (FILE* pipe = ::popen(("ip -n " + m_name + " " + args + " 2>/dev/null").c_str(), "r")) {
            char buffer[512];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                out.append(buffer, n);
            }
            ::pclose(pipe);
        }
        return out;
    }

    // Runs `fn` on a new thread inside the namespace and waits for it. False
    // (and `fn` not run) when the thread could not enter it; an exception of
    // `fn` is rethrown here.
    bool runIn(const std::function<void()>& fn) const
    {
        bool entered = false;
        std::exception_ptr failure;
        std::thread thread([&] {
            const int fd = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            entered = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (!entered) {
                return;
            }
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        thread.join();
        if (failure) {
            std::rethrow_exception(failure);
        }
        return entered;
    }

    // Enters the namespace on the calling thread; for threads started only
    // to work inside it.
    bool enter() const
    {
        const int fd = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }

    // Shell commands run in one go, stopping at the first failure; true
    // when all succeeded.
    static bool run(const std::vector<std::string>& commands)
    {
        std::string command;
        for (const std::string& line : commands) {
            command += (command.empty() ? "" : " && ") + line;
        }
        return shell(command) == 0;
    }

private:
    explicit NetNamespace(std::string name) : m_name(std::move(name)) {}

    static int shell(const std::string& command)
    {
        const int status = std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_name;
};

// A host namespace joined to device namespaces by one veth pair each: link i
// is "<prefix>h<i>" in the host namespace (address 10.213.<7+i>.1/24, up) and
// "<prefix>d<i>" in device namespace i (up, no address: the fake devices
// give it theirs). With `defaultRoute` the host's default route leaves by
// link 0, for sockets bound to no interface. Nothing is added to the
// machine's own namespace; the links go with the namespaces.
class VethNetwork
{
public:
    static std::unique_ptr<VethNetwork> create(const std::string& name, int links, bool defaultRoute,
                                               std::string& why, const std::string& prefix = "rgv")
    {
        std::unique_ptr<VethNetwork> network(new VethNetwork(prefix));
        network->m_host = NetNamespace::create(name + "-h", why);
        if (!network->m_host) {
            return nullptr;
        }
        const std::string host = "ip -n " + network->m_host->name() + " ";
        for (int i = 0; i < links; ++i) {
            auto device = NetNamespace::create(name + "-d" + std::to_string(i), why);
            if (!device) {
                return nullptr;
            }
            const std::string peer = "ip -n " + device->name() + " ";
            const std::string h = network->hostLink(i);
            const std::string d = network->deviceLink(i);
            network->m_devices.push_back(std::move(device));
            if (!NetNamespace::run({host + "link add " + h + " type veth peer name " + d + " netns " +
                                        network->m_devices.back()->name(),
                                    host + "addr add " + network->hostAddress(i) + "/24 dev " + h,
                                    host + "link set " + h + " up", peer + "link set " + d + " up",
                                    peer + "link set lo up"})) {
                why = "the test network could not be set up";
                return nullptr;
            }
        }
        if (defaultRoute && links > 0 && !NetNamespace::run({host + "route add default dev " + network->hostLink(0)})) {
            why = "the test network's default route could not be set up";
            return nullptr;
        }
        return network;
    }

    const NetNamespace& host() const { return *m_host; }
    const NetNamespace& device(int i) const { return *m_devices.at(static_cast<std::size_t>(i)); }
    std::string hostLink(int i) const { return m_prefix + "h" + std::to_string(i); }
    std::string deviceLink(int i) const { return m_prefix + "d" + std::to_string(i); }
    // 10.213.<7+i>.<n>
    static std::string address(int i, int n) { return "10.213." + std::to_string(7 + i) + "." + std::to_string(n); }
    static std::string hostAddress(int i) { return address(i, 1); }

private:
    explicit VethNetwork(std::string prefix) : m_prefix(std::move(prefix)) {}

    std::string m_prefix;
    // Devices first, so their links go before the host namespace.
    std::unique_ptr<NetNamespace> m_host;
    std::vector<std::unique_ptr<NetNamespace>> m_devices;
};

} // namespace testsupport
