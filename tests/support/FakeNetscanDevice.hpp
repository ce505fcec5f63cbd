// Scanners that answer the network scan, for tests: one UDP socket, on a
// loopback port or inside a network namespace, that answers every scan
// request for each device it holds, applies the address changes meant for
// one of them (by MAC address) and records every request it gets.
//
// Per device it can answer several times (duplicates), late, or not at all;
// garbage datagrams can be sent before the answers. In a namespace a device
// whose `link` is set also moves its address on that link when it is
// readdressed, so a ping of the new address reaches it.
#pragma once

#include "research/comm/NetscanController.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class NetNamespace;

class FakeNetscanDevice
{
public:
    struct Device
    {
        std::string type = "KRT65";
        std::string serial;
        std::string mac = "00:06:77:0A:0B:0C";
        std::string address = "10.213.7.2";
        std::string mask = "255.255.255.0";
        std::string gateway = "10.213.7.254";
        vard::research::UINT16 portAPI = 2111;
        vard::research::UINT16 portSRT = 2112;
        std::string firmware = "V1.20";
        std::string order = "1047";
        vard::research::UINT16 duration = 40;
        // Items marked read-only in the answer; a change leaves them alone.
        std::set<std::string> readOnly;
        // Answers per scan request: 0 is a silent device, 2 a duplicate.
        int copies = 1;
        // How long after the request the answers go out.
        std::chrono::milliseconds delay{0};
        // The namespace link the address lives on (namespace fakes only).
        std::string link;
    };

    // The answer document and the whole datagram (0x90 header, then the
    // document) the device sends.
    static std::string resultDocument(const Device& device);
    static std::vector<vard::research::UINT8> replyDatagram(const Device& device);
    // The value of an item ("key" attribute) of an address-change document.
    static std::string itemValue(const std::string& document, const std::string& key);
    // The configuration a scan reads from the device's answer (inline: the
    // converter's library has no network scan).
    static vard::research::DeviceIPConfig config(const Device& device)
    {
        vard::research::DeviceIPConfig config;
        config.readDocument(resultDocument(device));
        return config;
    }

    // On 127.0.0.1 at a free port.
    FakeNetscanDevice();
    // Inside `ns` on every address at `port`; devices with a link get their
    // address there at once.
    FakeNetscanDevice(const NetNamespace& ns, vard::research::UINT16 port);
    ~FakeNetscanDevice();
    FakeNetscanDevice(const FakeNetscanDevice&) = delete;
    FakeNetscanDevice& operator=(const FakeNetscanDevice&) = delete;

    // Before the first request reaches it.
    void addDevice(const Device& device);
    void addGarbage(const std::vector<vard::research::UINT8>& datagram);
    // A hostile host on the scan's port: on each scan request, `junk`
    // datagrams of random bytes behind a reply's command byte, and `forged`
    // answers of distinct serial numbers, in bursts of 100 every 10 ms from
    // `delay` on.
    void addFlood(std::size_t junk, std::size_t forged,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Datagrams sent so far, and those still to be sent.
    std::size_t sentCount() const;
    std::size_t pendingCount() const;

    // True once the socket is bound; the reason otherwise.
    bool ready() const;
    const std::string& why() const { return m_why; }
    vard::research::UINT16 port() const { return m_port; }
    // A scan target that reaches this loopback fake: its port on 127.0.0.1,
    // from a free local port, on the interface "lo" only.
    vard::research::NetscanTarget loopbackTarget() const;

    // Every datagram received, in order.
    std::vector<std::vector<vard::research::UINT8>> requests() const;
    std::size_t scanRequestCount() const;
    // The documents of the address changes received.
    std::vector<std::string> addressChanges() const;
    bool waitForScans(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool waitForChanges(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // The device's state now (after the changes it took).
    Device device(const std::string& serial) const;

private:
    struct Pending
    {
        std::chrono::steady_clock::time_point due;
        std::vector<vard::research::UINT8> bytes;
        std::string host;
        vard::research::UINT16 port;
    };

    void start(const std::string& bindAddress);
    void run(const std::string& bindAddress);
    void handle(const std::vector<vard::research::UINT8>& bytes, const std::string& host,
                vard::research::UINT16 port);
    void applyChange(const std::string& document);
    bool moveAddress(const Device& device, const std::string& from, const std::string& to);

    const NetNamespace* m_ns = nullptr;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    enum class State { Starting, Ready, Failed } m_state = State::Starting;
    std::string m_why;
    vard::research::UINT16 m_port = 0;
    std::vector<Device> m_devices;
    std::vector<std::vector<vard::research::UINT8>> m_garbage;
    // Made when the flood is added, so that a slow host (a sanitizer build)
    // does not spend the scan's time building them when the request comes.
    struct Flood
    {
        std::vector<std::vector<vard::research::UINT8>> datagrams;
        std::chrono::milliseconds delay;
    };
    std::vector<Flood> m_floods;
    std::size_t m_sent = 0;
    std::vector<std::vector<vard::research::UINT8>> m_requests;
    std::vector<std::string> m_changes;
    std::vector<Pending> m_pending; // I/O thread only
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace testsupport
