/*
 * Plays one or more scanners that answer network scan and address-change datagrams over UDP. The
 * constructors start a thread that runs the socket loop and wait until it is bound or has failed.
 * Each request is logged and turned into pending answers with a due time, which the loop sends
 * once they are due. An address change edits the stored device, so later scans report the new
 * values. m_mutex guards what tests read while the thread works, and m_cv wakes those who wait for
 * requests.
 */
#include "support/FakeNetscanDevice.hpp"

#include "support/Hex.hpp"
#include "support/NetNamespace.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <poll.h>

#include <algorithm>
#include <bitset>
#include <random>

namespace testsupport {

namespace {

using boost::asio::ip::udp;
using vard::research::UINT16;
using vard::research::UINT8;

// A reply header: command 0x90 (answer to a scan), field 0x1234, sender MAC
// 00:06:77:0A:0B:0C, telegram number 0x01020304.
const char* const kFakeNetscanReplyHeader = "90 00 12 34 00 06 77 0A 0B 0C 01 02 03 04 00 00";
// The answer to an address change, which the controller ignores.
const char* const kFakeNetscanChangeAnswer = "91 00 00 00 00 06 77 0A 0B 0C 00 00 00 00 00 00";

// A key listed in the device's readOnly set gets the extra readonly attribute. Values are inserted
// as they are, without XML escaping.
std::string fakeNetscanItem(const FakeNetscanDevice::Device& device, const std::string& key,
                            const std::string& value)
{
    return "<Item key=\"" + key + "\" value=\"" + value + "\"" +
           (device.readOnly.count(key) != 0 ? " readonly=\"true\"" : "") + "/>";
}

int fakeNetscanPrefix(const std::string& mask)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(mask, ec);
    return ec ? 24 : static_cast<int>(std::bitset<32>(address.to_uint()).count());
}

} // namespace

std::string FakeNetscanDevice::resultDocument(const Device& d)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NetScanResult MACAddr=\"" + d.mac + "\">" +
           fakeNetscanItem(d, "DeviceType", d.type) + fakeNetscanItem(d, "SerialNumber", d.serial) +
           fakeNetscanItem(d, "IPAddress", d.address) + fakeNetscanItem(d, "IPMask", d.mask) +
           fakeNetscanItem(d, "IPGateway", d.gateway) + fakeNetscanItem(d, "HostPortAPI", std::to_string(d.portAPI)) +
           fakeNetscanItem(d, "HostPortNo", std::to_string(d.portSRT)) +
           fakeNetscanItem(d, "FirmwareVersion", d.firmware) + fakeNetscanItem(d, "OrderNumber", d.order) +
           fakeNetscanItem(d, "IPConfigDuration", std::to_string(d.duration)) + "</NetScanResult>";
}

// The 16 header bytes come first and the XML text follows directly, without a terminator.
std::vector<UINT8> FakeNetscanDevice::replyDatagram(const Device& device)
{
    std::vector<UINT8> bytes = fromHex(kFakeNetscanReplyHeader);
    const std::string document = resultDocument(device);
    bytes.insert(bytes.end(), document.begin(), document.end());
    return bytes;
}

// A plain text search, not an XML parse: it finds an item only if value follows key directly,
// separated by one space. A missing item and an empty value both give "", which applyChange()
// takes as no change.
std::string FakeNetscanDevice::itemValue(const std::string& document, const std::string& key)
{
    const std::string marker = "key=\"" + key + "\" value=\"";
    const std::size_t at = document.find(marker);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t begin = at + marker.size();
    return document.substr(begin, document.find('"', begin) - begin);
}

vard::research::NetscanTarget FakeNetscanDevice::loopbackTarget() const
{
    vard::research::NetscanTarget target;
    target.address = boost::asio::ip::address_v4::loopback();
    target.port = port();
    boost::asio::io_context io;
    // Binding to port 0 lets the system pick a free port. The probe closes on return, which frees
    // the number for the scan to bind.
    udp::socket probe(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    target.localPort = probe.local_endpoint().port();
    target.interfaces = {"lo"};
    return target;
}

FakeNetscanDevice::FakeNetscanDevice()
{
    start("127.0.0.1");
}

FakeNetscanDevice::FakeNetscanDevice(const NetNamespace& ns, UINT16 port) : m_ns(&ns), m_port(port)
{
    // Bound to all addresses, so that broadcast requests and those to any address in the namespace
    // arrive.
    start("0.0.0.0");
}

FakeNetscanDevice::~FakeNetscanDevice()
{
    // The loop tests the flag on each pass and polls for at most 10 ms, so the join does not wait
    // long.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Returns once run() has reported Ready or Failed, or after 5 seconds. No error is thrown; callers
// learn the outcome from ready().
void FakeNetscanDevice::start(const std::string& bindAddress)
{
    m_thread = std::thread([this, bindAddress] { run(bindAddress); });
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_state != State::Starting; })) {
        m_why = "the fake device did not start";
    }
}

void FakeNetscanDevice::addDevice(const Device& device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.push_back(device);
    // Only a device with a link inside a namespace gets a real interface address. A failure is
    // kept in m_why and makes ready() false from then on.
    if (m_ns != nullptr && !device.link.empty() && !moveAddress(device, "", device.address)) {
        m_why = "could not give " + device.address + " to " + device.link;
    }
}

void FakeNetscanDevice::addGarbage(const std::vector<UINT8>& datagram)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_garbage.push_back(datagram);
}

// Prepares the datagrams that follow each scan request: first junk of random bytes, then
// well-formed replies from invented devices.
void FakeNetscanDevice::addFlood(std::size_t junk, std::size_t forged, std::chrono::milliseconds delay)
{
    Flood flood{{}, delay};
    // The fixed seed gives the same junk in every run, so a failing test can be repeated.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < junk + forged; ++i) {
        if (i < junk) {
            // Sizes run from 16 to 215 bytes and then start over: i = 199 gives 215, i = 200 gives
            // 16.
            std::vector<UINT8> datagram(16 + i % 200);
            for (UINT8& b : datagram) {
                b = static_cast<UINT8>(byte(random));
            }
            // Marks the junk as a scan answer, so a receiver cannot drop it on the command byte
            // alone.
            datagram[0] = 0x90;
            flood.datagrams.push_back(std::move(datagram));
        } else {
            Device forgedDevice;
            // The numbering continues after the junk: with 3 junk and 2 forged datagrams the
            // serials are FORGED-3 and FORGED-4.
            forgedDevice.serial = "FORGED-" + std::to_string(i);
            flood.datagrams.push_back(replyDatagram(forgedDevice));
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_floods.push_back(std::move(flood));
}

std::size_t FakeNetscanDevice::sentCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

std::size_t FakeNetscanDevice::pendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

bool FakeNetscanDevice::ready() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == State::Ready && m_why.empty();
}

std::vector<std::vector<UINT8>> FakeNetscanDevice::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::size_t FakeNetscanDevice::scanRequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(), [](const auto& r) {
        return !r.empty() && r[0] == 0x10;
    }));
}

std::vector<std::string> FakeNetscanDevice::addressChanges() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changes;
}

// Polls because scanRequestCount() takes m_mutex itself and so cannot be called with the lock
// held. A request arriving between the count and the wait may miss its wake-up; the 20 ms limit
// then brings the next count.
bool FakeNetscanDevice::waitForScans(std::size_t n, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (scanRequestCount() < n) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

bool FakeNetscanDevice::waitForChanges(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked under the lock, so no change can slip in unnoticed and no polling
    // is needed.
    return m_cv.wait_for(lock, timeout, [&] { return m_changes.size() >= n; });
}

// Returns a copy as of now; after an address change it must be fetched again. An unknown serial
// gives a default Device.
FakeNetscanDevice::Device FakeNetscanDevice::device(const std::string& serial) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Device& d : m_devices) {
        if (d.serial == serial) {
            return d;
        }
    }
    return Device();
}

void FakeNetscanDevice::run(const std::string& bindAddress)
{
    const auto fail = [this](const std::string& why) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_why = why;
        m_state = State::Failed;
        m_cv.notify_all();
    };
    // Must come before the socket is opened, and on this thread: a socket belongs to the network
    // namespace its thread was in when it was created.
    if (m_ns != nullptr && !m_ns->enter()) {
        fail("cannot enter the namespace");
        return;
    }
    boost::asio::io_context io;
    udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) {
        socket.bind(udp::endpoint(boost::asio::ip::make_address_v4(bindAddress), m_port), ec);
    }
    if (ec) {
        fail("cannot bind the fake device's socket: " + ec.message());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reads back the number the system chose if port 0 was asked for. It is stored before
        // Ready is announced, so it is valid when start() returns.
        m_port = socket.local_endpoint().port();
        m_state = State::Ready;
        m_cv.notify_all();
    }

    // Larger than any UDP payload, so no request is cut off.
    std::vector<UINT8> buffer(65536);
    while (!m_stop) {
        // Answers that are due.
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pending> later;
        std::size_t sent = 0;
        // Needs no lock, since only this thread changes the list, here and in handle(); other
        // threads ask for its size under the lock.
        for (Pending& p : m_pending) {
            if (p.due <= now) {
                const udp::endpoint to(boost::asio::ip::make_address_v4(p.host), p.port);
                socket.send_to(boost::asio::buffer(p.bytes), to, 0, ec);
                ++sent;
            } else {
                later.push_back(std::move(p));
            }
        }
        {
            // Both counters change under one lock, so a test never sees an answer gone from
            // pending but not yet counted as sent.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.swap(later);
            m_sent += sent;
        }
        pollfd fd{socket.native_handle(), POLLIN, 0};
        // Waits 1 ms while answers are pending, so they leave close to their due time, and 10 ms
        // when there are none.
        if (::poll(&fd, 1, m_pending.empty() ? 10 : 1) != 1) {
            continue;
        }
        udp::endpoint from;
        const std::size_t n = socket.receive_from(boost::asio::buffer(buffer), from, 0, ec);
        // Empty datagrams must stop here, because handle() reads the first byte unchecked.
        if (ec || n == 0) {
            continue;
        }
        handle(std::vector<UINT8>(buffer.begin(), buffer.begin() + static_cast<long>(n)),
               from.address().to_string(), from.port());
    }
}

// Only queues answers; the loop in run() sends them. Answers due in the same pass leave in the
// order queued: garbage, floods, then devices.
void FakeNetscanDevice::handle(const std::vector<UINT8>& bytes, const std::string& host, UINT16 port)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(bytes);
    m_cv.notify_all();
    if (bytes[0] == 0x10) {
        for (const auto& garbage : m_garbage) {
            m_pending.push_back({now, garbage, host, port});
        }
        for (const Flood& f : m_floods) {
            for (std::size_t i = 0; i < f.datagrams.size(); ++i) {
                // The integer division releases 100 datagrams every 10 ms: numbers 0 to 99 are due
                // after the delay, number 250 is due 20 ms later.
                const auto due = now + f.delay + std::chrono::milliseconds(10 * (i / 100));
                m_pending.push_back({due, f.datagrams[i], host, port});
            }
        }
        for (const Device& d : m_devices) {
            // With copies at 0 the device stays silent; with 2 its reply arrives twice.
            for (int i = 0; i < d.copies; ++i) {
                m_pending.push_back({now + d.delay, replyDatagram(d), host, port});
            }
        }
    } else if (bytes[0] == 0x11 && bytes.size() > 16) {
        // The XML starts after the 16 header bytes.
        const std::string document(bytes.begin() + 16, bytes.end());
        applyChange(document);
        m_changes.push_back(document);
        m_pending.push_back({now, fromHex(kFakeNetscanChangeAnswer), host, port});
        m_cv.notify_all();
    }
}

// Expects m_mutex to be held by the caller. Devices are matched by MAC address; a document without
// one, or with an unknown one, changes nothing.
void FakeNetscanDevice::applyChange(const std::string& document)
{
    const std::string marker = "MACAddr=\"";
    const std::size_t at = document.find(marker);
    if (at == std::string::npos) {
        return;
    }
    const std::size_t begin = at + marker.size();
    const std::string mac = document.substr(begin, document.find('"', begin) - begin);
    for (Device& d : m_devices) {
        if (d.mac != mac) {
            continue;
        }
        const auto take = [&](const std::string& key, std::string& field) {
            const std::string value = itemValue(document, key);
            // Items that are absent, empty or read-only leave the field as it was.
            if (!value.empty() && d.readOnly.count(key) == 0) {
                field = value;
            }
        };
        // The old address and mask are needed below to remove the address from the link.
        const Device old = d;
        take("IPAddress", d.address);
        take("IPMask", d.mask);
        take("IPGateway", d.gateway);
        // Starts from the current port, so the conversion below still has a number if the item is
        // not taken.
        std::string port = std::to_string(d.portAPI);
        take("HostPortAPI", port);
        d.portAPI = static_cast<UINT16>(std::stoul(port));
        if (m_ns != nullptr && !d.link.empty() && (d.address != old.address || d.mask != old.mask)) {
            m_ns->ip("addr del " + old.address + "/" + std::to_string(fakeNetscanPrefix(old.mask)) + " dev " +
                     d.link);
            moveAddress(d, "", d.address);
        }
    }
}

// Needs a namespace, which both callers check. An empty from means there is nothing to remove, so
// the address is only added.
bool FakeNetscanDevice::moveAddress(const Device& device, const std::string& from, const std::string& to)
{
    const std::string prefix = "/" + std::to_string(fakeNetscanPrefix(device.mask));
    std::vector<std::string> lines;
    if (!from.empty()) {
        lines.push_back("addr del " + from + prefix + " dev " + device.link);
    }
    lines.push_back("addr add " + to + prefix + " dev " + device.link);
    return m_ns->ipBatch(lines);
}

} // namespace testsupport
