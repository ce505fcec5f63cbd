/*
 * Checks the search for scanners over UDP and the change of their IP configuration, in three
 * stages. The telegram tests compare written bytes and decoded replies directly. The dispatch
 * tests pass datagrams to handleDatagram without a socket and look at the controller's map of
 * devices by serial number, which is read under its mutex. The network tests let a controller and
 * a simulated scanner talk across two network namespaces; there a scan has to find the device
 * before its address can be changed, because a change is refused for a serial number that the scan
 * did not find.
 */
#include "research/NetscanController.hpp"

#include "support/FakeParamResolver.hpp"
#include "support/Hex.hpp"
#include "support/NetNamespace.hpp"
#include "support/TraceCapture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using testsupport::FakeParamResolver;
using testsupport::fromHex;
using testsupport::NetNamespace;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// A reply header: command 0x90, field 0x1234, sender MAC 00:06:77:0A:0B:0C,
// telegram number 0x01020304.
const std::string kReplyHeader = "90 00 12 34 00 06 77 0A 0B 0C 01 02 03 04 00 00";

// The MAC address is an attribute of the result element and not an item. Its default equals the
// sender address in kReplyHeader. Nothing is escaped, so arguments must already be valid inside
// XML.
std::string resultDocument(const std::string& items, const std::string& mac = "00:06:77:0A:0B:0C")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NetScanResult MACAddr=\"" + mac + "\">" + items +
           "</NetScanResult>";
}

// An empty `readonly` leaves the attribute out altogether, so tests can tell a missing attribute
// from one that says "false".
std::string item(const std::string& key, const std::string& value, const std::string& readonly = "")
{
    return "<Item key=\"" + key + "\" value=\"" + value + "\"" +
           (readonly.empty() ? std::string() : " readonly=\"" + readonly + "\"") + "/>";
}

// A full set of items from which tests vary the serial number and the address. The other values
// come back in the expectations, such as API port 2111 and configuration duration 40.
std::string deviceItems(const std::string& serial, const std::string& address = "10.213.7.2")
{
    return item("DeviceType", "KRT65") + item("SerialNumber", serial) + item("IPAddress", address) +
           item("IPMask", "255.255.255.0") + item("IPGateway", "10.213.7.254") + item("HostPortAPI", "2111") +
           item("HostPortNo", "2112") + item("FirmwareVersion", "V1.20") + item("OrderNumber", "1047") +
           item("IPConfigDuration", "40") + item("UserText", "bench left");
}

// The document follows the header bytes directly, with no length field or terminator between them.
std::vector<UINT8> datagram(const std::string& headerHex, const std::string& document)
{
    std::vector<UINT8> bytes = fromHex(headerHex);
    bytes.insert(bytes.end(), document.begin(), document.end());
    return bytes;
}

// Calls the dispatcher on the test's own thread, so its effect on the map and the trace can be
// checked as soon as this returns.
void feed(NetscanController& controller, const std::vector<UINT8>& bytes)
{
    controller.handleDatagram(bytes.data(), bytes.size());
}

std::vector<UINT8> written(const Serializable& message)
{
    std::ostringstream os;
    message.write(os);
    const std::string s = os.str();
    return std::vector<UINT8>(s.begin(), s.end());
}

// Copies `n` bytes starting at `from`. There is no range check, so from + n must not exceed the
// size of `bytes`.
std::vector<UINT8> slice(const std::vector<UINT8>& bytes, std::size_t from, std::size_t n)
{
    return std::vector<UINT8>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + n));
}

// ---------------------------------------------------------------- telegrams

TEST(NetscanTelegramTest, ScanRequestIsSixteenBytesToEveryDevice)
{
    // An empty name stands for the default "CmdNetscan"; a name that is given, such as "Mine"
    // below, is kept.
    const NetscanController::ScanRequest request("");
    EXPECT_EQ(request.getName(), "CmdNetscan");
    EXPECT_EQ(request.getOwner(), "Umbo-API Netscan");
    EXPECT_EQ(request.getID(), 0xF010);
    EXPECT_EQ(request.getSerializedSize(), 16u);
    EXPECT_EQ(request.getDataType(), DataTypeCommand);

    const std::vector<UINT8> first = written(request);
    const std::vector<UINT8> second = written(request);
    ASSERT_EQ(first.size(), 16u);
    // Command, reserved, target MAC FF:FF:FF:FF:FF:FF; then the telegram
    // number; then two reserved bytes.
    EXPECT_EQ(toHex(slice(first, 0, 10)), toHex(fromHex("10 00 00 00 FF FF FF FF FF FF")));
    EXPECT_EQ(toHex(slice(first, 14, 2)), toHex(fromHex("00 00")));
    // The number is sent with its highest byte first, so byte 10 holds bit 31, and a value below
    // 0x80 means that this bit is clear.
    EXPECT_LT(first[10], 0x80) << "telegram numbers lie in 0 to 0x7FFFFFFF";
    // Each write draws a new number.
    EXPECT_NE(toHex(slice(first, 10, 4)), toHex(slice(second, 10, 4)));

    EXPECT_EQ(NetscanController::ScanRequest("Mine").getName(), "Mine");
    EXPECT_EQ(commandIDToString(CmdNetscanGeneral), "CmdNetscanGeneral");
    EXPECT_EQ(commandIDToString(CmdNetscanSetIP), "CmdNetscanSetIP");
}

TEST(NetscanTelegramTest, TelegramNumbersStayBelowBit31)
{
    for (int i = 0; i < 200; ++i) {
        // If bit 31 could be set in half of the numbers, 200 draws without it would be practically
        // impossible.
        ASSERT_LE(NetscanController::genTeleID(), 0x7FFFFFFFu);
    }
}

TEST(NetscanTelegramTest, AddressChangeIsHeaderAndCompactDocument)
{
    DeviceIPConfig config;
    config.setParameter("MACAddr", "00:06:77:0A:0B:0C", "true");
    // The serial number is set but must not appear in the document, which holds the MAC address as
    // attribute and just address, mask, gateway and port as items.
    config.setParameter("SerialNumber", "SN1", "false");
    // Port 0 because only the address of the end point matters here; the port of the device is set
    // on its own further down.
    ASSERT_TRUE(config.setIpAddress(tcp::endpoint(boost::asio::ip::make_address_v4("10.1.2.3"), 0)));
    ASSERT_TRUE(config.setNetmask(tcp::endpoint(boost::asio::ip::make_address_v4("255.255.255.0"), 0)));
    config.setParameter("IPGateway", "10.1.2.254", "false");
    ASSERT_TRUE(config.setTCPPort(2111));

    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><IPconfig MACAddr=\"00:06:77:0A:0B:0C\">"
        "<Item key=\"IPAddress\" value=\"10.1.2.3\"/><Item key=\"IPMask\" value=\"255.255.255.0\"/>"
        "<Item key=\"IPGateway\" value=\"10.1.2.254\"/><Item key=\"HostPortAPI\" value=\"2111\"/></IPconfig>";
    EXPECT_EQ(config.toDocument(), document);
    EXPECT_EQ(config.getSerializedSize(), 0u);
    EXPECT_EQ(config.getDataType(), DataType(0));

    const NetscanController::SetIPRequest request(config);
    EXPECT_EQ(request.getName(), "CmdNetscanSetIP");
    // The reported size covers the 16 header bytes alone, while write also puts out the document,
    // as the byte count below shows.
    EXPECT_EQ(request.getSerializedSize(), 16u);
    const std::vector<UINT8> bytes = written(request);
    ASSERT_EQ(bytes.size(), 16u + document.size());
    // Only the command byte differs from a scan request: 0x11 instead of 0x10. The target bytes
    // are all FF here as well, so the MAC address of the device stands only in the document.
    EXPECT_EQ(toHex(slice(bytes, 0, 10)), toHex(fromHex("11 00 00 00 FF FF FF FF FF FF")));
    EXPECT_EQ(toHex(slice(bytes, 14, 2)), toHex(fromHex("00 00")));
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.end()), document);
}

TEST(NetscanTelegramTest, ReplyDecodesHeaderFromByteOneAndTheDocument)
{
    const std::vector<UINT8> bytes = datagram(kReplyHeader, resultDocument(deviceItems("SN1")));
    // Byte 0 belongs to the dispatcher.
    std::istringstream is(std::string(bytes.begin() + 1, bytes.end()));
    NetscanController::ScanReply reply;
    // The size handed over is one less than the datagram, to match the stream that starts at byte
    // 1.
    reply.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size() - 1), 0, 0));
    ASSERT_FALSE(is.fail());
    EXPECT_EQ(reply.getField(), 0x1234);
    EXPECT_EQ(reply.getSenderMac(), "00:06:77:0A:0B:0C");

    const DeviceIPConfig& c = reply.getValue();
    EXPECT_EQ(c.getMacAddress(), "00:06:77:0A:0B:0C");
    // The MAC address is read-only although it comes from an attribute that says nothing about it.
    EXPECT_TRUE(c.isReadOnly("MACAddr"));
    EXPECT_EQ(c.getDeviceType(), "KRT65");
    EXPECT_EQ(c.getSerialNumber(), "SN1");
    EXPECT_EQ(c.getIpAddress().address().to_string(), "10.213.7.2");
    EXPECT_EQ(c.getIpMask().address().to_string(), "255.255.255.0");
    EXPECT_EQ(c.getGateway().address().to_string(), "10.213.7.254");
    EXPECT_EQ(c.getPortAPI(), 2111);
    EXPECT_EQ(c.getPortSRT(), 2112);
    EXPECT_EQ(c.getFirmwareVersion(), "V1.20");
    EXPECT_EQ(c.getOrderNumber(), "1047");
    EXPECT_EQ(c.getConfigDuration(), 40);
    EXPECT_EQ(c.getUserText(), "bench left");
    EXPECT_TRUE(c.hasValidConfiguration());
    // The port shown behind the address is the API port 2111, not 2112.
    EXPECT_EQ(c.info(), "KRT65\tSN1\t10.213.7.2:2111\t255.255.255.0\t00:06:77:0A:0B:0C\tV1.20");
}

TEST(NetscanTelegramTest, ResultItemsFollowTheFirstChildAndNeedNoReadonly)
{
    DeviceIPConfig c;
    // Only the first child may have another name; later ones must be "Item".
    ASSERT_TRUE(c.readDocument(resultDocument("<First key=\"DeviceType\" value=\"A\"/>" + item("SerialNumber", "S") +
                                              "<Other key=\"OrderNumber\" value=\"X\"/>" +
                                              item("FirmwareVersion", "F") + item("Unknown", "u", "true"))));
    EXPECT_EQ(c.getDeviceType(), "A");
    EXPECT_EQ(c.getSerialNumber(), "S");
    // The element named "Other" is passed over without ending the walk, since the firmware version
    // behind it is still read.
    EXPECT_EQ(c.getOrderNumber(), "");
    EXPECT_EQ(c.getFirmwareVersion(), "F");
    EXPECT_FALSE(c.isReadOnly("SerialNumber"));
    // A key that has no getter of its own still keeps its read-only mark.
    EXPECT_TRUE(c.isReadOnly("Unknown"));

    DeviceIPConfig onlyMac;
    // A result without items is read successfully, but the MAC address alone does not make a valid
    // configuration.
    ASSERT_TRUE(onlyMac.readDocument(resultDocument("")));
    EXPECT_EQ(onlyMac.getMacAddress(), "00:06:77:0A:0B:0C");
    EXPECT_FALSE(onlyMac.hasValidConfiguration());
}

TEST(NetscanTelegramTest, ReadOnlyItemsRefuseTheirSetter)
{
    DeviceIPConfig c;
    // "TRUE" protects an item just as "true" does, while "false" or no attribute leaves it open to
    // its setter.
    ASSERT_TRUE(c.readDocument(resultDocument(item("SerialNumber", "S") + item("IPMask", "255.255.0.0", "true") +
                                              item("IPAddress", "10.0.0.1", "TRUE") +
                                              item("HostPortAPI", "2111", "false"))));
    const tcp::endpoint other(boost::asio::ip::make_address_v4("255.0.0.0"), 0);
    // A refused setter reports false and leaves the old value in place.
    EXPECT_FALSE(c.setNetmask(other));
    EXPECT_EQ(c.getIpMask().address().to_string(), "255.255.0.0");
    EXPECT_FALSE(c.setIpAddress(other));
    EXPECT_EQ(c.getIpAddress().address().to_string(), "10.0.0.1");
    EXPECT_TRUE(c.setTCPPort(9000));
    EXPECT_EQ(c.getPortAPI(), 9000);
}

TEST(NetscanTelegramTest, EqualityIgnoresUserTextAndReadOnlyKeys)
{
    DeviceIPConfig a;
    ASSERT_TRUE(a.readDocument(resultDocument(deviceItems("SN1"))));
    DeviceIPConfig b = a;
    EXPECT_TRUE(a == b);
    // Changes the text and marks the key read-only in one step, so neither difference may count.
    b.setParameter("UserText", "other", "true");
    EXPECT_TRUE(a == b);
    // The port of an end point is not compared, only its address.
    b.setParameter("IPAddress", "10.213.7.2:99", "false");
    EXPECT_TRUE(a == b);
    // The duration does take part in the comparison: 41 against 40 makes the two differ.
    b.setParameter("IPConfigDuration", "41", "false");
    EXPECT_FALSE(a == b);
}

// ---------------------------------------------------------------- dispatching

TEST(NetscanDispatchTest, OnlyScanRepliesAreStored)
{
    struct Case
    {
        const char* command;
        bool stored;
    };
    const Case cases[] = {{"90", true}, {"91", false}, {"10", false}, {"11", false}, {"92", false}, {"00", false}};
    for (const Case& c : cases) {
        NetscanController controller;
        std::string header = kReplyHeader;
        // Swaps only the two hex digits of byte 0. Everything behind them stays a valid reply, so
        // the command byte alone decides whether the device is stored.
        header.replace(0, 2, c.command);
        feed(controller, datagram(header, resultDocument(deviceItems("SN1"))));
        std::lock_guard<std::mutex> lock(controller.getMutex());
        EXPECT_EQ(controller.count("SN1"), c.stored ? 1u : 0u) << "byte 0 = " << c.command;
    }
}

TEST(NetscanDispatchTest, BadRepliesAreDroppedWithoutHarm)
{
    struct Case
    {
        const char* what;
        std::vector<UINT8> bytes;
        const char* trace; // expected in the trace, or empty
    };
    // Up to 15 bytes the header is incomplete and the reply is dropped with its length. With all
    // 16 header bytes present the empty document goes to the parser and fails there. A reply
    // without serial number, MAC address or usable IP address stores nothing, and the cases with
    // an empty trace text make no demand on the trace.
    const Case cases[] = {
        {"empty datagram", {}, ""},
        {"command byte only", fromHex("90"), "Dropped a net-scan reply of 1 bytes"},
        {"short header", fromHex("90 00 12 34 00 06 77"), "Dropped a net-scan reply of 7 bytes"},
        {"header without document", fromHex(kReplyHeader), "Error on parsing ConfigInfos XML document at row "},
        {"malformed XML", datagram(kReplyHeader, "<NetScanResult MACAddr=\"x\"><Item key="),
         "Error\tError on parsing ConfigInfos XML document at row 1 column 0: "},
        {"no serial number", datagram(kReplyHeader, resultDocument(item("IPAddress", "10.0.0.1"))), ""},
        {"no MAC address", datagram(kReplyHeader, resultDocument(deviceItems("SN1"), "")), ""},
        {"no result element", datagram(kReplyHeader, "<Other/>"), ""},
        {"host name as address", datagram(kReplyHeader, resultDocument(deviceItems("SN1", "scanner.example"))),
         "Warning\tNet-scan result item \"IPAddress\" has an unusable value \"scanner.example\"; ignored"},
        {"address with a service name", datagram(kReplyHeader, resultDocument(deviceItems("SN1", "10.0.0.1:http"))),
         "Net-scan result item \"IPAddress\""},
    };
    for (const Case& c : cases) {
        FakeParamResolver resolver;
        // The resolver could answer this name, so an attempted lookup would succeed and show up in
        // calls().
        resolver.host("scanner.example", "10.9.9.9");
        TraceCapture trace;
        NetscanController controller;
        feed(controller, c.bytes);
        {
            std::lock_guard<std::mutex> lock(controller.getMutex());
            EXPECT_TRUE(controller.empty()) << c.what;
        }
        EXPECT_EQ(resolver.calls(), 0) << c.what << ": data from the network must not be resolved";
        if (*c.trace != '\0') {
            EXPECT_TRUE(trace.contains(c.trace)) << c.what << "\n" << trace.text();
        }
    }
}

TEST(NetscanDispatchTest, UnusableFieldsOtherThanTheAddressAreSkipped)
{
    FakeParamResolver resolver;
    TraceCapture trace;
    NetscanController controller;
    // Serial number, MAC address and IP address are usable, so the device is stored. The gateway
    // is a host name, the port exceeds 65535 and the duration is negative; the gateway and the
    // port are checked below to be at their unset values.
    feed(controller, datagram(kReplyHeader,
                              resultDocument(item("SerialNumber", "SN1") + item("IPAddress", "10.0.0.1") +
                                             item("IPGateway", "gateway.example") + item("HostPortAPI", "70000") +
                                             item("IPConfigDuration", "-1"))));
    std::lock_guard<std::mutex> lock(controller.getMutex());
    ASSERT_EQ(controller.count("SN1"), 1u);
    const DeviceIPConfig& c = controller.at("SN1");
    EXPECT_TRUE(c.getGateway().address().is_unspecified());
    EXPECT_EQ(c.getPortAPI(), 0);
    EXPECT_EQ(resolver.calls(), 0);
    EXPECT_TRUE(trace.contains("item \"IPGateway\" has an unusable value")) << trace.text();
    EXPECT_TRUE(trace.contains("item \"HostPortAPI\" has an unusable value")) << trace.text();
}

TEST(NetscanDispatchTest, DuplicateSerialKeepsTheFirstDevice)
{
    TraceCapture trace;
    NetscanController controller;
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1"))));
    // Same serial number and same MAC address, but another IP address: this counts as the same
    // device answering again, so only the milder warning is expected.
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1", "10.0.0.9"))));
    EXPECT_TRUE(trace.contains("Warning\tDuplicate serial number: SN1")) << trace.text();
    EXPECT_FALSE(trace.contains("Two devices")) << trace.text();

    // A different MAC address under the same serial number means two devices, and the warning
    // names both addresses.
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1"), "00:06:77:FF:FF:FF")));
    EXPECT_TRUE(trace.contains("Warning\tTwo devices with same serial number SN1 detected. MAC1: 00:06:77:0A:0B:0C "
                               "MAC2: 00:06:77:FF:FF:FF"))
        << trace.text();

    std::lock_guard<std::mutex> lock(controller.getMutex());
    ASSERT_EQ(controller.size(), 1u);
    EXPECT_EQ(controller.at("SN1").getIpAddress().address().to_string(), "10.213.7.2");
}

TEST(NetscanDispatchTest, DeviceFoundHandlerRunsAfterTheMapIsUnlocked)
{
    // Declared before the controller and therefore destroyed after it, because the controller is
    // given its address.
    EventMonitor monitor;
    NetscanController controller;
    controller.setEventMonitor(&monitor);
    const EventMonitor::Mask finished = controller.getScanFinishedEvent();
    const EventMonitor::Mask found = controller.getDeviceFoundEvent();
    // The masks must be non-zero and different, or waiting for one event could not be told from
    // waiting for the other.
    EXPECT_NE(finished, 0u);
    EXPECT_NE(found, 0u);
    EXPECT_NE(finished, found);
    controller.setEventMonitor(&monitor); // the same one again keeps its events
    EXPECT_EQ(controller.getDeviceFoundEvent(), found);

    std::vector<std::string> seen;
    // The mutex is a std::mutex, which a thread must not lock twice. The lookup inside the handler
    // can work only if the controller has let go of it before the call.
    controller.setDeviceFoundHandler([&](const std::string& serial) {
        // The handler may look the device up.
        std::lock_guard<std::mutex> lock(controller.getMutex());
        seen.push_back(serial + "@" + controller.at(serial).getIpAddress().address().to_string());
    });
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1"))));
    EXPECT_EQ(seen, std::vector<std::string>{"SN1@10.213.7.2"});
    // A timeout of zero merely polls, which is enough because the datagram was handled before
    // feed() returned.
    EXPECT_EQ(monitor.wait(boost::posix_time::milliseconds(0), found), found);
    EXPECT_EQ(monitor.wait(boost::posix_time::milliseconds(0), finished), 0u);

    // Without a monitor there are no events, and the mask goes back to 0.
    controller.setEventMonitor(nullptr);
    EXPECT_EQ(controller.getDeviceFoundEvent(), 0u);
}

TEST(NetscanDispatchTest, DevicesToStringListsBySerialNumber)
{
    NetscanController controller;
    const std::string header =
        "DeviceIdent\tSerial Number\tIP-Address:Port\t\tNetmask\t\tMAC-Address\t\tFirmware Version\n";
    EXPECT_EQ(controller.devicesToString(), header);

    // SN2 is fed first but must be listed second, so the order follows the serial number and not
    // the arrival.
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN2", "10.0.0.2"))));
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1", "10.0.0.1"))));
    EXPECT_EQ(controller.devicesToString(),
              header + "KRT65\tSN1\t10.0.0.1:2111\t255.255.255.0\t00:06:77:0A:0B:0C\tV1.20\n" +
                  "KRT65\tSN2\t10.0.0.2:2111\t255.255.255.0\t00:06:77:0A:0B:0C\tV1.20\n");
}

// ---------------------------------------------------------------- network

// A scanner inside its own namespace: answers scan requests with its current
// configuration and takes the address an address change gives it.
class FakeScanner
{
public:
    // Starts the thread and waits up to five seconds until it has left Starting. The outcome is
    // not reported here, so a test has to check ready() before it relies on the scanner. The
    // namespace is kept by reference and must outlive this object.
    FakeScanner(const NetNamespace& ns, std::string device, std::string address)
        : m_ns(ns), m_device(std::move(device)), m_address(std::move(address))
    {
        m_thread = std::thread([this] { run(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_state != Starting; });
    }
    // The loop in run() looks at m_stop at least after each poll of 20 milliseconds, so the join
    // does not wait for another datagram.
    ~FakeScanner()
    {
        m_stop = true;
        m_thread.join();
    }

    bool ready()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state == Ready;
    }
    // Returns a copy under the lock, because the scanner's thread replaces the address when a
    // change arrives.
    std::string address()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_address;
    }
    std::vector<std::vector<UINT8>> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<std::string> addressChanges()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    // Waits until `n` address changes have arrived.
    bool waitForChanges(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_changes.size() >= n; });
    }

private:
    // Starting lasts until run() has either bound its socket or given up; a test may use the
    // scanner only in state Ready.
    enum State { Starting, Ready, Failed };

    void run()
    {
        // Whatever an earlier test gave it, the device starts at its address.
        if (!m_ns.ipBatch({"addr flush dev " + m_device, "addr add " + m_address + "/24 dev " + m_device}) ||
            !m_ns.enter()) {
            setState(Failed);
            return;
        }
        // The socket is made after entering the namespace, because a socket belongs to the
        // namespace its thread is in at that moment.
        boost::asio::io_context io;
        udp::socket socket(io);
        boost::system::error_code ec;
        socket.open(udp::v4(), ec);
        if (!ec) {
            // Binding to any address lets the socket receive broadcasts and keep working when the
            // interface changes its address. The controller can use the same port number, as it
            // lives in another namespace.
            socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), NetscanController::NetscanPort), ec);
        }
        if (ec) {
            setState(Failed);
            return;
        }
        setState(Ready);
        // Larger than any UDP datagram can be, so nothing is cut off.
        std::vector<UINT8> buffer(65536);
        while (!m_stop) {
            // Waiting with a timeout instead of blocking in receive_from gives the loop the chance
            // to see m_stop.
            pollfd fd{socket.native_handle(), POLLIN, 0};
            if (::poll(&fd, 1, 20) != 1) {
                continue;
            }
            udp::endpoint from;
            const std::size_t n = socket.receive_from(boost::asio::buffer(buffer), from, 0, ec);
            // An empty datagram has to be skipped because byte 0 is read next.
            if (ec || n == 0) {
                continue;
            }
            const std::vector<UINT8> bytes(buffer.begin(), buffer.begin() + static_cast<long>(n));
            if (bytes[0] == 0x10) {
                {
                    // The lock must end with this block: address() below takes the same mutex, and
                    // a std::mutex cannot be locked twice by one thread.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(bytes);
                }
                // The mask is listed twice, first plain by deviceItems and then marked read-only.
                // The second one is why the tests see setNetmask refused for this device.
                const std::vector<UINT8> reply =
                    datagram(kReplyHeader, resultDocument(deviceItems("SN-NS", address()) +
                                                          item("IPMask", "255.255.255.0", "true")));
                socket.send_to(boost::asio::buffer(reply), from, 0, ec);
            } else if (bytes[0] == 0x11) {
                // The document begins behind the 16 header bytes, so this relies on an address
                // change never being shorter than that.
                const std::string document(bytes.begin() + 16, bytes.end());
                const std::string newAddress = valueOf(document, "IPAddress");
                // The new address is recorded only when the interface has really taken it;
                // otherwise the scanner goes on answering with the old one.
                if (!newAddress.empty() &&
                    m_ns.ipBatch({"addr flush dev " + m_device, "addr add " + newAddress + "/24 dev " + m_device})) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_address = newAddress;
                }
                // The answer to an address change, which the controller ignores.
                const std::vector<UINT8> answer = fromHex("91 00 00 00 00 06 77 0A 0B 0C 00 00 00 00 00 00");
                socket.send_to(boost::asio::buffer(answer), from, 0, ec);
                // The change is recorded last. When waitForChanges returns, the interface and
                // m_address therefore already hold the new address and can be checked at once.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_changes.push_back(document);
                m_cv.notify_all();
            }
        }
    }

    static std::string valueOf(const std::string& document, const std::string& key)
    {
        const std::string marker = "key=\"" + key + "\" value=\"";
        const std::size_t at = document.find(marker);
        if (at == std::string::npos) {
            return "";
        }
        const std::size_t begin = at + marker.size();
        return document.substr(begin, document.find('"', begin) - begin);
    }

    // Wakes the constructor, which waits for the state to leave Starting.
    void setState(State state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
        m_cv.notify_all();
    }

    const NetNamespace& m_ns;
    const std::string m_device;
    // Guards the state, the address and both lists, which the scanner's thread writes and the test
    // reads. The stop flag is atomic and needs no lock.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    State m_state = Starting;
    std::string m_address;
    std::vector<std::vector<UINT8>> m_requests;
    std::vector<std::string> m_changes;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Two namespaces joined by a veth pair, made once for these tests: the
// controller's (10.213.7.1/24) and the scanner's (10.213.7.2/24). Nothing is
// added to the machine's own namespace; the link is made inside the
// controller's namespace and deleted again before both namespaces go.
class NetscanNetworkTest : public ::testing::Test
{
protected:
    struct Network
    {
        std::unique_ptr<NetNamespace> host;
        std::unique_ptr<NetNamespace> scanner;
        bool linkMade = false;
        std::string why;
        // The body runs before the members are destroyed, so the controller's namespace still
        // exists when the link is removed. `linkMade` can be true only if that namespace was
        // created, so `host` is not null here. Deleting one end of a veth pair removes the other
        // end too.
        ~Network()
        {
            if (linkMade) {
                host->ip("link del " + std::string(kHostLink));
            }
        }
    };

    // Any step may fail, for instance for want of privileges. The failure is then left as a null
    // namespace and a text in `why`, and SetUp turns it into a skipped test instead of a failed
    // one.
    static void SetUpTestSuite()
    {
        s_network = std::make_unique<Network>();
        Network& n = *s_network;
        n.host = NetNamespace::create("rg-netscan-host", n.why);
        // The second namespace is tried only after the first succeeded, so `why` keeps the reason
        // of the first failure.
        if (n.host) {
            n.scanner = NetNamespace::create("rg-netscan-dev", n.why);
        }
        if (!n.host || !n.scanner) {
            return;
        }
        const std::string host = "ip -n " + n.host->name() + " ";
        const std::string scanner = "ip -n " + n.scanner->name() + " ";
        // The peer end is created directly in the scanner's namespace. It gets no address during
        // this setup, because each FakeScanner sets its own when it starts.
        n.linkMade = NetNamespace::run({host + "link add " + kHostLink + " type veth peer name " + kDeviceLink +
                                        " netns " + n.scanner->name()});
        // The limited broadcast needs a route; this one exists only in the
        // controller's namespace.
        if (!n.linkMade ||
            !NetNamespace::run({host + "addr add 10.213.7.1/24 dev " + kHostLink, host + "link set " + kHostLink + " up",
                                host + "route add default dev " + kHostLink, scanner + "link set " + kDeviceLink + " up"})) {
            n.why = "the test network could not be set up";
            n.scanner.reset(); // marks the network unusable
        }
    }

    // Removes the link and the namespaces as soon as the last of these tests is done, not only
    // when the program ends.
    static void TearDownTestSuite() { s_network.reset(); }

    void SetUp() override
    {
        // Runs before each test of the fixture, so inHost and scannerNamespace may use both
        // namespaces without a check of their own.
        if (!s_network || !s_network->host || !s_network->scanner) {
            GTEST_SKIP() << "Network scan test needs its own network namespaces: "
                         << (s_network ? s_network->why : std::string("not set up"));
        }
    }

    const NetNamespace& scannerNamespace() const { return *s_network->scanner; }

    // Runs `fn` on a thread inside the controller's namespace, so the
    // controller's socket is made there.
    void inHost(const std::function<void()>& fn)
    {
        // A failing ASSERT leaves just this helper and not the test that called it. Tests
        // therefore also check the variable that `fn` was to set.
        ASSERT_TRUE(s_network->host->runIn(fn)) << "cannot enter namespace";
    }

    static constexpr const char* kHostLink = "rgns0";
    static constexpr const char* kDeviceLink = "rgns1";
    static std::unique_ptr<Network> s_network;
};

std::unique_ptr<NetscanNetworkTest::Network> NetscanNetworkTest::s_network;

TEST_F(NetscanNetworkTest, ScanFindsTheDeviceAndGivesItANewAddress)
{
    FakeScanner scanner(scannerNamespace(), kDeviceLink, "10.213.7.2");
    ASSERT_TRUE(scanner.ready());

    EventMonitor monitor;
    NetscanController controller;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> finished;
    // The handler may run on another thread than the test, so the list is guarded by a mutex and
    // the test is woken through the condition variable.
    controller.setScanFinishedHandler([&](int count) {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(count);
        cv.notify_all();
    });

    bool sent = false;
    // `sent` is read right after this call, which relies on runIn returning only when the function
    // has finished.
    inHost([&] { sent = controller.asyncScan(boost::posix_time::milliseconds(300), &monitor); });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(controller.isScanning());
    const EventMonitor::Mask found = controller.getDeviceFoundEvent();
    const EventMonitor::Mask done = controller.getScanFinishedEvent();
    // The device must be reported while the timed scan of 300 milliseconds runs; the end of the
    // scan is waited for separately.
    ASSERT_EQ(monitor.wait(boost::posix_time::seconds(5), found), found);
    ASSERT_EQ(monitor.wait(boost::posix_time::seconds(5), done), done);
    EXPECT_FALSE(controller.isScanning());
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The event and the handler are two separate signals, so seeing the event does not prove
        // that the handler has already run.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !finished.empty(); }));
        // The handler receives the number of devices found, here one.
        EXPECT_EQ(finished, std::vector<int>{1});
    }

    // The request as it left the controller.
    const auto requests = scanner.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 16u);
    EXPECT_EQ(toHex(slice(requests[0], 0, 10)), toHex(fromHex("10 00 00 00 FF FF FF FF FF FF")));

    DeviceIPConfig config;
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        ASSERT_EQ(controller.count("SN-NS"), 1u);
        // Copied out under the lock, so it can be edited below without touching the controller's
        // own entry.
        config = controller.at("SN-NS");
    }
    EXPECT_EQ(config.getIpAddress().address().to_string(), "10.213.7.2");
    EXPECT_EQ(config.getMacAddress(), "00:06:77:0A:0B:0C");
    EXPECT_EQ(config.getConfigDuration(), 40);
    // Ends the scan but keeps the devices found: the address change below is accepted only for a
    // serial number from the scan.
    controller.reset();

    // The netmask is read-only on this device; the address is not.
    EXPECT_FALSE(config.setNetmask(tcp::endpoint(boost::asio::ip::make_address_v4("255.255.0.0"), 0)));
    ASSERT_TRUE(config.setIpAddress(tcp::endpoint(boost::asio::ip::make_address_v4("10.213.7.50"), 0)));
    UINT16 duration = 0;
    inHost([&] { duration = controller.setNewIPconfig(config); });
    // An accepted change returns the duration the device announced in IPConfigDuration; a refused
    // one returns 0.
    EXPECT_EQ(duration, 40);
    // Sending a datagram does not tell when it arrives, so the test waits until the scanner has
    // recorded the change.
    ASSERT_TRUE(scanner.waitForChanges(1));
    EXPECT_EQ(scanner.addressChanges()[0],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><IPconfig MACAddr=\"00:06:77:0A:0B:0C\">"
              "<Item key=\"IPAddress\" value=\"10.213.7.50\"/><Item key=\"IPMask\" value=\"255.255.255.0\"/>"
              "<Item key=\"IPGateway\" value=\"10.213.7.254\"/><Item key=\"HostPortAPI\" value=\"2111\"/>"
              "</IPconfig>");
    EXPECT_EQ(scanner.address(), "10.213.7.50");
    // Looks at the interface itself, not just at what the simulated scanner says about its
    // address.
    EXPECT_NE(scannerNamespace().ipOutput("-4 addr show dev " + std::string(kDeviceLink)).find("10.213.7.50/24"), std::string::npos);

    // A second scan, without a monitor, lists the device at its new address.
    std::vector<std::string> seen;
    controller.setDeviceFoundHandler([&](const std::string& serial) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(serial);
        cv.notify_all();
    });
    inHost([&] { sent = controller.asyncScan(1, nullptr); });
    ASSERT_TRUE(sent);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !seen.empty(); }));
    }
    // Ends the scan before the results are read. `seen` was declared after the controller and goes
    // away first, so the handler must not be called any more by then.
    controller.reset();
    EXPECT_FALSE(controller.isScanning());
    std::lock_guard<std::mutex> lock(controller.getMutex());
    ASSERT_EQ(controller.size(), 1u);
    const DeviceIPConfig& listed = controller.at("SN-NS");
    // A repeated serial number keeps the entry that came first, so the new address here means that
    // the old entry was gone before this reply came in.
    EXPECT_EQ(listed.getIpAddress().address().to_string(), "10.213.7.50");
    EXPECT_EQ(listed.info(), "KRT65\tSN-NS\t10.213.7.50:2111\t255.255.255.0\t00:06:77:0A:0B:0C\tV1.20");
    std::lock_guard<std::mutex> handlerLock(mutex);
    EXPECT_EQ(finished, std::vector<int>{1}) << "the scan-finished handler runs once per timed scan";
}

TEST_F(NetscanNetworkTest, RefusedAddressChangesSendNothing)
{
    FakeScanner scanner(scannerNamespace(), kDeviceLink, "10.213.7.2");
    ASSERT_TRUE(scanner.ready());
    NetscanController controller;
    std::mutex mutex;
    std::condition_variable cv;
    bool found = false;
    // Only signals that the scanner has answered; the device itself is read from the map after the
    // scan has been ended.
    controller.setDeviceFoundHandler([&](const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        found = true;
        cv.notify_all();
    });
    bool sent = false;
    inHost([&] { sent = controller.asyncScan(1, nullptr); });
    ASSERT_TRUE(sent);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return found; }));
    }
    controller.reset();

    DeviceIPConfig scanned;
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        scanned = controller.at("SN-NS");
    }
    // Each variant breaks one condition for sending. The user text does not count in the
    // comparison, so this one is treated as unchanged. The next has a serial number the scan did
    // not find, and a default-built configuration has none of the required values.
    DeviceIPConfig userTextOnly = scanned;
    userTextOnly.setParameter("UserText", "renamed", "false");
    DeviceIPConfig unknown = scanned;
    unknown.setParameter("SerialNumber", "SN-OTHER", "false");
    DeviceIPConfig invalid;

    struct Case
    {
        const char* what;
        // Points to one of the local configurations above, which stay in place for the whole loop.
        const DeviceIPConfig* config;
        const char* trace;
    };
    const Case cases[] = {
        {"unchanged", &scanned, "Warning\tDevice IP config has not been modified, configuration has not been set:"},
        {"only the user text changed", &userTextOnly, "Warning\tDevice IP config has not been modified"},
        {"not found by the scan", &unknown, "Error\tDevice is not found in previously performed scan:KRT65\tSN-OTHER"},
        {"invalid", &invalid, "Error\tGiven IP configuration is nor valid nor complete: "},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        // Starts at 99 so that the expected 0 can come only from the call and not from a variable
        // left untouched.
        UINT16 duration = 99;
        inHost([&] { duration = controller.setNewIPconfig(*c.config); });
        EXPECT_EQ(duration, 0) << c.what;
        EXPECT_TRUE(trace.contains(c.trace)) << c.what << "\n" << trace.text();
    }
    // A valid change afterwards arrives as the first one: nothing was sent
    // before.
    DeviceIPConfig changed = scanned;
    // Changing the port alone is enough to make the configuration differ from the scanned one.
    ASSERT_TRUE(changed.setTCPPort(2200));
    UINT16 duration = 0;
    inHost([&] { duration = controller.setNewIPconfig(changed); });
    EXPECT_EQ(duration, 40);
    ASSERT_TRUE(scanner.waitForChanges(1));
    const auto changes = scanner.addressChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_NE(changes[0].find("<Item key=\"HostPortAPI\" value=\"2200\"/>"), std::string::npos) << changes[0];
}

TEST_F(NetscanNetworkTest, ScanFailsWhenThePortIsTaken)
{
    // Someone else holds the net-scan port inside the namespace.
    boost::asio::io_context io;
    // Created inside inHost, so that the port is taken in the controller's namespace, and kept
    // until the end of the test so that it stays taken.
    std::unique_ptr<udp::socket> holder;
    inHost([&] {
        holder = std::make_unique<udp::socket>(io, udp::endpoint(boost::asio::ip::address_v4::any(),
                                                                 NetscanController::NetscanPort));
    });
    ASSERT_TRUE(holder);

    TraceCapture trace;
    EventMonitor monitor;
    NetscanController controller;
    // Starts as true, so a false result must come from the call itself.
    bool sent = true;
    inHost([&] { sent = controller.asyncScan(boost::posix_time::milliseconds(100), &monitor); });
    EXPECT_FALSE(sent);
    EXPECT_FALSE(controller.isScanning());
    EXPECT_TRUE(trace.contains("Error\tError opening and binding udp socket: ")) << trace.text();
    // Nothing stays armed: no scan-finished event comes.
    EXPECT_EQ(monitor.wait(boost::posix_time::milliseconds(300), controller.getScanFinishedEvent()), 0u);

    bool scanned = true;
    // The port is still held, so the call without a monitor has to report the failure as well.
    inHost([&] { scanned = controller.scan(1); });
    EXPECT_FALSE(scanned);
}

} // namespace
