/*
 * Tests NetscanController from the bytes of its telegrams up to scans over real sockets. The
 * telegram and dispatch tests build datagrams from hex and XML text and pass them straight to the
 * controller, while the target tests parse destinations from arguments, settings and the
 * environment. The loopback tests scan a fake device on a local port, and the network tests do so
 * inside separate namespaces, where broadcasts and the choice of interface matter. The controller
 * is itself the map of found devices, keyed by serial number, and is read under its own mutex.
 * Handlers may run on another thread during a scan, so tests collect their calls under a second
 * mutex or in atomics.
 */
#include "research/comm/NetscanController.hpp"

#include "support/FakeNetscanDevice.hpp"
#include "support/FakeParamResolver.hpp"
#include "support/Hex.hpp"
#include "support/NetNamespace.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using testsupport::FakeNetscanDevice;
using testsupport::FakeParamResolver;
using testsupport::fromHex;
using testsupport::NetNamespace;
using testsupport::toHex;
using testsupport::TraceCapture;
using testsupport::VethNetwork;

namespace {

// A reply header: command 0x90, field 0x1234, sender MAC 00:06:77:0A:0B:0C,
// telegram number 0x01020304.
const std::string kReplyHeader = "90 00 12 34 00 06 77 0A 0B 0C 01 02 03 04 00 00";

// The MAC address becomes an attribute of the root element, not an item, and an empty one is
// written as MACAddr="". Nothing is escaped, so arguments must not contain characters that are
// special in XML unless a test wants them there.
std::string resultDocument(const std::string& items, const std::string& mac = "00:06:77:0A:0B:0C")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NetScanResult MACAddr=\"" + mac + "\">" + items +
           "</NetScanResult>";
}

// An empty readonly leaves the attribute out altogether, which is a different input from
// readonly="false". The tests use both forms.
std::string item(const std::string& key, const std::string& value, const std::string& readonly = "")
{
    return "<Item key=\"" + key + "\" value=\"" + value + "\"" +
           (readonly.empty() ? std::string() : " readonly=\"" + readonly + "\"") + "/>";
}

std::string deviceItems(const std::string& serial, const std::string& address = "10.213.7.2")
{
    return item("DeviceType", "KRT65") + item("SerialNumber", serial) + item("IPAddress", address) +
           item("IPMask", "255.255.255.0") + item("IPGateway", "10.213.7.254") + item("HostPortAPI", "2111") +
           item("HostPortNo", "2112") + item("FirmwareVersion", "V1.20") + item("OrderNumber", "1047") +
           item("IPConfigDuration", "40") + item("UserText", "bench left");
}

// Appends the document directly after the header, without a length field or a closing zero. With
// kReplyHeader, which is 16 bytes long, the document starts at byte 16.
std::vector<UINT8> datagram(const std::string& headerHex, const std::string& document)
{
    std::vector<UINT8> bytes = fromHex(headerHex);
    bytes.insert(bytes.end(), document.begin(), document.end());
    return bytes;
}

// Takes the place of the socket. The datagram is handled on the calling thread, so the table, the
// trace and the found handler's effects can be checked as soon as this returns.
void feed(NetscanController& controller, const std::vector<UINT8>& bytes)
{
    controller.handleDatagram(bytes.data(), bytes.size());
}

// Zero bytes survive the way through the string, because its length is stored and not found by
// looking for a terminator.
std::vector<UINT8> written(const Serializable& message)
{
    std::ostringstream os;
    message.write(os);
    const std::string s = os.str();
    return std::vector<UINT8>(s.begin(), s.end());
}

// The caller must make sure that from + n does not exceed the size, since nothing is checked here.
// The tests assert the length of a telegram before they cut it up. The casts are there because
// iterator offsets are signed.
std::vector<UINT8> slice(const std::vector<UINT8>& bytes, std::size_t from, std::size_t n)
{
    return std::vector<UINT8>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + n));
}

// ---------------------------------------------------------------- telegrams

TEST(NetscanTelegramTest, ScanRequestIsSixteenBytesToEveryDevice)
{
    // An empty name selects the default "CmdNetscan"; a name that is given, such as "Mine" further
    // down, replaces it.
    const NetscanController::ScanRequest request("");
    EXPECT_EQ(request.getName(), "CmdNetscan");
    EXPECT_EQ(request.getOwner(), "Umbo-API Netscan");
    // The first byte on the wire is the low byte of this identifier: 0xF010 is sent as 10, and
    // 0xF011 of the address change as 11.
    EXPECT_EQ(request.getID(), 0xF010);
    EXPECT_EQ(request.getSerializedSize(), 16u);
    EXPECT_EQ(request.getDataType(), DataTypeCommand);

    const std::vector<UINT8> first = written(request);
    const std::vector<UINT8> second = written(request);
    // An assertion rather than an expectation, because the slices below reach up to byte 16.
    ASSERT_EQ(first.size(), 16u);
    // Command, reserved, target MAC FF:FF:FF:FF:FF:FF; then the telegram
    // number; then two reserved bytes.
    EXPECT_EQ(toHex(slice(first, 0, 10)), toHex(fromHex("10 00 00 00 FF FF FF FF FF FF")));
    // Bytes 10 to 13 hold the telegram number, which changes from write to write, so only the
    // bytes around it can be compared with constants.
    EXPECT_EQ(toHex(slice(first, 14, 2)), toHex(fromHex("00 00")));
    // The number is sent with its high byte first, so a clear bit 31 shows as a byte 10 below
    // 0x80.
    EXPECT_LT(first[10], 0x80) << "telegram numbers lie in 0 to 0x7FFFFFFF";
    // Each write draws a new number.
    EXPECT_NE(toHex(slice(first, 10, 4)), toHex(slice(second, 10, 4)));

    EXPECT_EQ(NetscanController::ScanRequest("Mine").getName(), "Mine");
    EXPECT_EQ(commandIDToString(CmdNetscanGeneral), "CmdNetscanGeneral");
    EXPECT_EQ(commandIDToString(CmdNetscanSetIP), "CmdNetscanSetIP");
}

TEST(NetscanTelegramTest, TelegramNumbersStayBelowBit31)
{
    // Numbers drawn evenly from the full 32 bits would break the limit about every second time, so
    // 200 draws would hardly pass by luck.
    for (int i = 0; i < 200; ++i) {
        ASSERT_LE(NetscanController::genTeleID(), 0x7FFFFFFFu);
    }
}

TEST(NetscanTelegramTest, AddressChangeIsHeaderAndCompactDocument)
{
    DeviceIPConfig config;
    // The MAC address appears in the document as an attribute of the root. The serial number set
    // next does not appear at all, as the document carries only address, mask, gateway and API
    // port.
    config.setParameter("MACAddr", "00:06:77:0A:0B:0C", "true");
    config.setParameter("SerialNumber", "SN1", "false");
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
    // Counts the fixed header only. The document comes on top of it, so the bytes written number
    // 16 plus its length.
    EXPECT_EQ(request.getSerializedSize(), 16u);
    const std::vector<UINT8> bytes = written(request);
    ASSERT_EQ(bytes.size(), 16u + document.size());
    EXPECT_EQ(toHex(slice(bytes, 0, 10)), toHex(fromHex("11 00 00 00 FF FF FF FF FF FF")));
    EXPECT_EQ(toHex(slice(bytes, 14, 2)), toHex(fromHex("00 00")));
    // Comparing up to the end also shows that nothing, not even a closing zero, follows the
    // document.
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.end()), document);
}

TEST(NetscanTelegramTest, ReplyDecodesHeaderFromByteOneAndTheDocument)
{
    const std::vector<UINT8> bytes = datagram(kReplyHeader, resultDocument(deviceItems("SN1")));
    // Byte 0 belongs to the dispatcher.
    std::istringstream is(std::string(bytes.begin() + 1, bytes.end()));
    NetscanController::ScanReply reply;
    // The length passed is one less than the datagram's, because byte 0 is already gone from the
    // stream. It has to match what is left there, as the document has no length of its own.
    reply.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size() - 1), 0, 0));
    ASSERT_FALSE(is.fail());
    // Byte 1 is skipped: the field is the bytes 12 34 at positions 2 and 3 of the datagram, and
    // the six bytes of the MAC address follow.
    EXPECT_EQ(reply.getField(), 0x1234);
    EXPECT_EQ(reply.getSenderMac(), "00:06:77:0A:0B:0C");

    const DeviceIPConfig& c = reply.getValue();
    EXPECT_EQ(c.getMacAddress(), "00:06:77:0A:0B:0C");
    // The MAC address counts as read-only although the document has no readonly mark for it.
    EXPECT_TRUE(c.isReadOnly("MACAddr"));
    EXPECT_EQ(c.getDeviceType(), "KRT65");
    EXPECT_EQ(c.getSerialNumber(), "SN1");
    EXPECT_EQ(c.getIpAddress().address().to_string(), "10.213.7.2");
    EXPECT_EQ(c.getIpMask().address().to_string(), "255.255.255.0");
    EXPECT_EQ(c.getGateway().address().to_string(), "10.213.7.254");
    // Two items hold ports: HostPortAPI is read by getPortAPI() and HostPortNo by getPortSRT().
    // info() below joins the address with the first of them, 2111.
    EXPECT_EQ(c.getPortAPI(), 2111);
    EXPECT_EQ(c.getPortSRT(), 2112);
    EXPECT_EQ(c.getFirmwareVersion(), "V1.20");
    EXPECT_EQ(c.getOrderNumber(), "1047");
    EXPECT_EQ(c.getConfigDuration(), 40);
    EXPECT_EQ(c.getUserText(), "bench left");
    EXPECT_TRUE(c.hasValidConfiguration());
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
    // The item was in the document, but under the element name "Other" in a later position, so it
    // was passed over and the getter gives its empty default.
    EXPECT_EQ(c.getOrderNumber(), "");
    EXPECT_EQ(c.getFirmwareVersion(), "F");
    EXPECT_FALSE(c.isReadOnly("SerialNumber"));
    // A key without a getter of its own is kept together with its read-only mark.
    EXPECT_TRUE(c.isReadOnly("Unknown"));

    DeviceIPConfig onlyMac;
    // Reading succeeds with the MAC address alone. Whether the result is complete enough to use is
    // a separate question, answered by hasValidConfiguration().
    ASSERT_TRUE(onlyMac.readDocument(resultDocument("")));
    EXPECT_EQ(onlyMac.getMacAddress(), "00:06:77:0A:0B:0C");
    EXPECT_FALSE(onlyMac.hasValidConfiguration());
}

TEST(NetscanTelegramTest, ReadOnlyItemsRefuseTheirSetter)
{
    DeviceIPConfig c;
    // The mark is compared without regard to case, so "TRUE" locks the address just as "true"
    // locks the mask, while "false" leaves the port open to change.
    ASSERT_TRUE(c.readDocument(resultDocument(item("SerialNumber", "S") + item("IPMask", "255.255.0.0", "true") +
                                              item("IPAddress", "10.0.0.1", "TRUE") +
                                              item("HostPortAPI", "2111", "false"))));
    const tcp::endpoint other(boost::asio::ip::make_address_v4("255.0.0.0"), 0);
    // A refused setter reports false and leaves the old value in place, so callers have to look at
    // the result.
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
    // Changes the text and its read-only mark at once, so that the comparison below covers both
    // being ignored.
    b.setParameter("UserText", "other", "true");
    EXPECT_TRUE(a == b);
    // The port of an end point is not compared, only its address.
    b.setParameter("IPAddress", "10.213.7.2:99", "false");
    EXPECT_TRUE(a == b);
    // The earlier changes are still in b and left it equal to a, so the step from 40 to 41 alone
    // must make the difference.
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
    // Only 90 marks a scan reply. 10 and 11 are the first bytes of the controller's own requests,
    // which must not be taken for answers if they come in on its port.
    const Case cases[] = {{"90", true}, {"91", false}, {"10", false}, {"11", false}, {"92", false}, {"00", false}};
    for (const Case& c : cases) {
        // A new controller for each case, as a device stored by the first would otherwise still be
        // found in the later ones.
        NetscanController controller;
        std::string header = kReplyHeader;
        // Replaces the two hex digits of byte 0 and leaves the rest of the header valid, so the
        // command byte alone decides.
        header.replace(0, 2, c.command);
        feed(controller, datagram(header, resultDocument(deviceItems("SN1"))));
        // Declared after the controller and therefore released before the controller, which owns
        // the mutex, is destroyed.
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
    // Covers the stages at which a reply can fail: too short for a header, a document that does
    // not parse, one without the result element, a missing serial number or MAC address, and an
    // address that is not numeric. An empty trace text means that the trace is not checked for
    // that case.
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
        // Gives the name a valid address, so that a lookup would succeed. A controller that
        // resolved it would store the device and raise the call count, and both checks below would
        // show it.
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
    // In contrast to a bad IPAddress, which drops the reply, these items are left at their
    // defaults and the device is still listed. 70000 does not fit into a 16-bit port.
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
    // Same serial number and same MAC address count as a repeated answer, even with another IP
    // address. Only a different MAC address, as in the third telegram, is reported as two devices.
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1", "10.0.0.9"))));
    EXPECT_TRUE(trace.contains("Warning\tDuplicate serial number: SN1")) << trace.text();
    EXPECT_FALSE(trace.contains("Two devices")) << trace.text();

    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1"), "00:06:77:FF:FF:FF")));
    EXPECT_TRUE(trace.contains("Warning\tTwo devices with same serial number SN1 detected. MAC1: 00:06:77:0A:0B:0C "
                               "MAC2: 00:06:77:FF:FF:FF"))
        << trace.text();

    std::lock_guard<std::mutex> lock(controller.getMutex());
    ASSERT_EQ(controller.size(), 1u);
    EXPECT_EQ(controller.at("SN1").getIpAddress().address().to_string(), "10.213.7.2");
}

// Forged answers with distinct serial numbers fill the table to its limit;
// the rest are counted, the handler is not called for them, and the trace
// says so once.
TEST(NetscanDispatchTest, ForgedAnswersFillTheTableToItsLimit)
{
    TraceCapture trace;
    NetscanController controller;
    std::size_t found = 0;
    // No lock is needed around the counter, because feed() runs the handler on this thread.
    controller.setDeviceFoundHandler([&](const std::string&) { ++found; });
    // With a limit of 4096 devices this makes 5000 telegrams, of which the last 904 find the table
    // full.
    const std::size_t sent = NetscanController::MaxDevices + 904;
    for (std::size_t i = 0; i < sent; ++i) {
        feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN" + std::to_string(i)))));
    }
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        EXPECT_EQ(controller.size(), NetscanController::MaxDevices);
        EXPECT_EQ(controller.count("SN0"), 1u);
    }
    EXPECT_EQ(found, NetscanController::MaxDevices);
    EXPECT_EQ(controller.getNumDroppedDevices(), 904u);
    // An answer of a device already listed still counts as a duplicate.
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1"))));
    // Unchanged at 904: the serial number is looked up before the limit is applied, so a listed
    // device is not counted as dropped even when the table is full.
    EXPECT_EQ(controller.getNumDroppedDevices(), 904u);
    // Writes the summary of dropped devices, so it has to come before the trace is read.
    controller.reset();
    const std::string text = trace.text();
    // One line for the full table, one for the duplicate SN1 and one for the summary written by
    // reset().
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_TRUE(trace.contains("Warning\tNetwork scan: the device table is full with 4096 devices; further devices "
                               "are dropped"))
        << text;
    EXPECT_TRUE(trace.contains("Network scan: 904 answering devices were not listed, the device table holds at most "
                               "4096 devices"))
        << text;
}

// Junk on the scan's port: the first problems are traced as they are, the
// rest counted and summed up once.
TEST(NetscanDispatchTest, JunkRepliesTakeABoundedNumberOfTraceLines)
{
    TraceCapture trace;
    NetscanController controller;
    // A constant seed repeats the same bytes on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::size_t sent = 5000;
    for (std::size_t i = 0; i < sent; ++i) {
        // Headers cut short, and headers with a document of random bytes.
        std::vector<UINT8> junk(i % 2 == 0 ? 1 + i % 15 : 17 + i % 283);
        // Even turns give 1 to 15 bytes, less than a header; odd turns give 17 to 299, a header
        // with some document. Turn 0 gives 1 byte and turn 1 gives 18, so both kinds of problem
        // are among the first, which are traced in full.
        for (UINT8& b : junk) {
            b = static_cast<UINT8>(byte(random));
        }
        // Set after the filling, which overwrites byte 0. With another command byte the telegram
        // would not be treated as a scan reply and would not be counted.
        junk[0] = 0x90;
        feed(controller, junk);
    }
    const std::size_t unreadable = controller.getNumUnreadableReplies();
    // The 2500 short telegrams are exactly half, so passing this takes unreadable documents being
    // counted as well.
    EXPECT_GT(unreadable, sent / 2);
    EXPECT_LE(unreadable, sent);
    controller.reset();
    controller.reset(); // the summary comes once
    const std::string text = trace.text();
    // The lines traced one by one plus a single summary. A second summary from the repeated
    // reset() would make it one more.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              NetscanController::TracedReplyProblems + 1)
        << text;
    EXPECT_TRUE(trace.contains("Dropped a net-scan reply of 1 bytes")) << text;
    EXPECT_TRUE(trace.contains("Error\tError on parsing ConfigInfos XML document at row ")) << text;
    EXPECT_TRUE(trace.contains(" further problems with replies were not traced one by one; " +
                               std::to_string(unreadable) + " replies in all could not be read and were dropped"))
        << text;
}

TEST(NetscanDispatchTest, DeviceFoundHandlerRunsAfterTheMapIsUnlocked)
{
    // On the heap: the thread checker takes a mutex at an address that a
    // later test's stack reuses for another mutex for the same one, and
    // would see a lock order between the two tests' locks.
    const auto monitorOwner = std::make_unique<EventMonitor>();
    // Declared after the monitor and so destroyed before it, as the controller holds a pointer to
    // the monitor.
    const auto controllerOwner = std::make_unique<NetscanController>();
    EventMonitor& monitor = *monitorOwner;
    NetscanController& controller = *controllerOwner;
    controller.setEventMonitor(&monitor);
    const EventMonitor::Mask finished = controller.getScanFinishedEvent();
    const EventMonitor::Mask found = controller.getDeviceFoundEvent();
    EXPECT_NE(finished, 0u);
    EXPECT_NE(found, 0u);
    EXPECT_NE(finished, found);
    controller.setEventMonitor(&monitor); // the same one again keeps its events
    EXPECT_EQ(controller.getDeviceFoundEvent(), found);

    std::vector<std::string> seen;
    // The handler locks the controller's mutex itself. That mutex is not recursive, so calling the
    // handler with it still held would block the thread on itself.
    controller.setDeviceFoundHandler([&](const std::string& serial) {
        // The handler may look the device up.
        std::lock_guard<std::mutex> lock(controller.getMutex());
        seen.push_back(serial + "@" + controller.at(serial).getIpAddress().address().to_string());
    });
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1"))));
    EXPECT_EQ(seen, std::vector<std::string>{"SN1@10.213.7.2"});
    // A wait of 0 ms only polls. It returns the bits that are set: the found event is there, while
    // the finished event is not, because no timed scan has run.
    EXPECT_EQ(monitor.wait(boost::posix_time::milliseconds(0), found), found);
    EXPECT_EQ(monitor.wait(boost::posix_time::milliseconds(0), finished), 0u);

    // Detaching the monitor also sets the event masks back to 0, so a mask must be read while the
    // monitor is attached.
    controller.setEventMonitor(nullptr);
    EXPECT_EQ(controller.getDeviceFoundEvent(), 0u);
}

TEST(NetscanDispatchTest, DevicesToStringListsBySerialNumber)
{
    NetscanController controller;
    const std::string header =
        "DeviceIdent\tSerial Number\tIP-Address:Port\t\tNetmask\t\tMAC-Address\t\tFirmware Version\n";
    EXPECT_EQ(controller.devicesToString(), header);

    // SN2 arrives first but is listed second, so the order comes from the serial numbers and not
    // from the arrival.
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN2", "10.0.0.2"))));
    feed(controller, datagram(kReplyHeader, resultDocument(deviceItems("SN1", "10.0.0.1"))));
    EXPECT_EQ(controller.devicesToString(),
              header + "KRT65\tSN1\t10.0.0.1:2111\t255.255.255.0\t00:06:77:0A:0B:0C\tV1.20\n" +
                  "KRT65\tSN2\t10.0.0.2:2111\t255.255.255.0\t00:06:77:0A:0B:0C\tV1.20\n");
}

// ---------------------------------------------------------------- target

// Sets or clears an environment variable for one test, and restores it.
class NetscanEnvironmentOverride
{
public:
    NetscanEnvironmentOverride(const char* name, const char* value) : m_name(name)
    {
        // The text is copied, because the pointer from getenv() may no longer hold it after
        // setenv(). The optional keeps a variable that was unset apart from one that was set to an
        // empty text.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~NetscanEnvironmentOverride()
    {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(NetscanTargetTest, TextsOfTargetsAndInterfaces)
{
    struct Case
    {
        const char* target;
        const char* interfaces;
        const char* result; // toString(), or the start of the problem
        bool usable;
    };
    // A target is an IPv4 address with up to two ports, and a port left out becomes 30718.
    // Interface names are separated by commas, spaces around them are dropped, and an empty name
    // between commas is an error. "sixteen-letters0" has 16 characters, one more than Linux allows
    // in an interface name.
    const Case cases[] = {
        {"127.0.0.1", "", "127.0.0.1:30718:30718 on all interfaces", true},
        {"127.0.0.1:4000", "lo", "127.0.0.1:4000:30718 on lo", true},
        {"10.1.255.255:4000:4001", " eth0 , veth-a.1 ", "10.1.255.255:4000:4001 on eth0,veth-a.1", true},
        {"255.255.255.255", "", "255.255.255.255:30718:30718 on all interfaces", true},
        {"localhost", "", "the target \"localhost\" is not", false},
        {"127.0.0.1:0", "", "the target", false},
        {"127.0.0.1:65536", "", "the target", false},
        {"127.0.0.1:+80", "", "the target", false},
        {"127.0.0.1:1:2:3", "", "the target", false},
        {"127.0.0.1:", "", "the target", false},
        {"", "", "the target", false},
        {"127.0.0.1", "eth0,,eth1", "\"eth0,,eth1\" is not a list", false},
        {"127.0.0.1", "a/b", "\"a/b\" is not a list", false},
        {"127.0.0.1", "sixteen-letters0", "\"sixteen-letters0\" is not a list", false},
    };
    for (const Case& c : cases) {
        NetscanTarget target;
        // The interfaces are not parsed after a target that failed, so the problem text still
        // speaks of the target.
        const bool ok = target.parseTarget(c.target) && target.parseInterfaces(c.interfaces);
        EXPECT_EQ(ok, c.usable) << c.target << " / " << c.interfaces;
        // The target remembers the failure, so code that gets it later can ask without parsing the
        // texts again.
        EXPECT_EQ(target.isUsable(), c.usable) << c.target;
        if (c.usable) {
            EXPECT_EQ(target.toString(), c.result);
        } else {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // test for a prefix.
            EXPECT_EQ(target.problem.rfind(c.result, 0), 0u) << target.problem;
        }
    }
    EXPECT_EQ(NetscanTarget().toString(), "255.255.255.255:30718:30718 on all interfaces");
}

TEST(NetscanTargetTest, EnvironmentOverridesTheSettings)
{
    std::map<std::string, std::string> settings = {{"netscan/target", "10.0.0.255:5000:5001"},
                                                   {"netscan/interfaces", "eth1,eth2"}};
    // Returns nullopt for a key that is missing, which is not the same as a setting with an empty
    // text.
    const NetscanSettingLookup lookup = [&](const std::string& key) -> std::optional<std::string> {
        const auto it = settings.find(key);
        return it == settings.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    {
        NetscanEnvironmentOverride target("RANGORAM_NETSCAN_TARGET", nullptr);
        NetscanEnvironmentOverride interfaces("RANGORAM_NETSCAN_INTERFACES", "");
        // Neither variable counts here: one is unset and the other is empty, and an empty variable
        // is treated like one that is not set. Both values therefore come from the settings.
        EXPECT_EQ(readNetscanTarget(lookup).toString(), "10.0.0.255:5000:5001 on eth1,eth2");
        EXPECT_EQ(readNetscanTarget().toString(), "255.255.255.255:30718:30718 on all interfaces");
        EXPECT_EQ(NetscanController().getTarget(), NetscanTarget());
    }
    {
        NetscanEnvironmentOverride target("RANGORAM_NETSCAN_TARGET", "127.0.0.1:7000");
        NetscanEnvironmentOverride interfaces("RANGORAM_NETSCAN_INTERFACES", "lo");
        // The variable replaces the whole setting and is not merged with it: the last port is the
        // default 30718, not the 5001 from the settings.
        EXPECT_EQ(readNetscanTarget(lookup).toString(), "127.0.0.1:7000:30718 on lo");
        // A controller built without a target follows the environment too.
        EXPECT_EQ(NetscanController().getTarget().toString(), "127.0.0.1:7000:30718 on lo");
    }
    {
        // A mistyped target sends nothing rather than falling back to the
        // broadcast.
        NetscanEnvironmentOverride target("RANGORAM_NETSCAN_TARGET", "127.0.0.1:70000");
        TraceCapture trace;
        EventMonitor monitor;
        const NetscanTarget unusable = readNetscanTarget(lookup);
        // The lookup would have supplied a usable target, so this shows that a bad variable does
        // not give way to the settings either.
        EXPECT_FALSE(unusable.isUsable());
        EXPECT_TRUE(trace.contains("Error\tNetwork scan target of RANGORAM_NETSCAN_TARGET not usable: ")) << trace.text();
        NetscanController controller(unusable);
        EXPECT_FALSE(controller.asyncScan(1, &monitor));
        EXPECT_FALSE(controller.isScanning());
        EXPECT_TRUE(trace.contains("Error\tNetwork scan target not usable, nothing sent: ")) << trace.text();
        controller.setEventMonitor(nullptr);
    }
}

// ---------------------------------------------------------------- loopback

// The controller on a loopback port of its own, sending to a fake device's
// loopback port.
NetscanTarget loopbackTarget(const FakeNetscanDevice& device)
{
    return device.loopbackTarget();
}

// Sets only what tells one device from another. Delay, number of copies, ports and duration keep
// the fake's defaults until a test changes them.
FakeNetscanDevice::Device netscanDevice(const std::string& serial, const std::string& type, const std::string& mac,
                                        const std::string& address)
{
    FakeNetscanDevice::Device d;
    d.serial = serial;
    d.type = type;
    d.mac = mac;
    d.address = address;
    return d;
}

TEST(NetscanLoopbackTest, SeveralDevicesDuplicatesLateAnswersGarbageAndSilence)
{
    FakeNetscanDevice fake;
    ASSERT_TRUE(fake.ready()) << fake.why();
    FakeNetscanDevice::Device krt = netscanDevice("SN-KRT", "KRT65", "00:06:77:00:00:01", "10.213.7.2");
    FakeNetscanDevice::Device zel = netscanDevice("SN-ZEL", "ZEL3", "00:06:77:00:00:02", "10.213.7.3");
    zel.readOnly = {"IPAddress"};
    zel.copies = 2; // answers twice
    FakeNetscanDevice::Device late = netscanDevice("SN-LATE", "PLT71", "00:06:77:00:00:03", "10.213.7.4");
    late.delay = std::chrono::milliseconds(400); // after the scan's time-out
    FakeNetscanDevice::Device quiet = netscanDevice("SN-QUIET", "KRT21", "00:06:77:00:00:04", "10.213.7.5");
    // The device takes the request but sends no answer, so it must not turn up in the results.
    quiet.copies = 0;
    // Shares its serial number with the first device but has another MAC address. It is added
    // later, so its answer is expected later and the first device stays listed.
    FakeNetscanDevice::Device twin = netscanDevice("SN-KRT", "KRT65", "00:06:77:00:00:09", "10.213.7.9");
    FakeNetscanDevice::Device afterReset = netscanDevice("SN-GONE", "PLT71", "00:06:77:00:00:05", "10.213.7.6");
    // Far later than the 200 ms time-out and the late answer at 400 ms, so that reset() falls
    // between the late answer and this one.
    afterReset.delay = std::chrono::milliseconds(1500);
    for (const auto& d : {krt, zel, late, quiet, twin, afterReset}) {
        fake.addDevice(d);
    }
    fake.addGarbage(fromHex("90 01"));
    fake.addGarbage(datagram(kReplyHeader, "<NetScanResult"));
    fake.addGarbage({});

    TraceCapture trace;
    EventMonitor monitor;
    NetscanController controller(loopbackTarget(fake));
    // Guards the two vectors, which the handlers fill while this thread waits. It is separate from
    // the controller's mutex.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> found;
    std::vector<int> finished;
    controller.setDeviceFoundHandler([&](const std::string& serial) {
        std::lock_guard<std::mutex> lock(mutex);
        found.push_back(serial);
        cv.notify_all();
    });
    controller.setScanFinishedHandler([&](int count) {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(count);
        cv.notify_all();
    });
    ASSERT_TRUE(controller.asyncScan(boost::posix_time::milliseconds(200), &monitor));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before waiting, so a handler that ran earlier is not missed.
        // The 30 s are only an upper limit for slow machines.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !finished.empty(); }));
        // SN-KRT and SN-ZEL. The second copy and the twin do not count, and the late device has
        // not answered yet.
        EXPECT_EQ(finished, std::vector<int>{2});
    }
    // The answer after the time-out is still stored and reported.
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return found.size() == 3; }));
    }
    // After reset nothing more is read.
    controller.reset();
    EXPECT_FALSE(controller.isScanning());
    // Makes sure that the last delayed answer has really been sent. Otherwise the checks below
    // could pass simply because it was still waiting in the fake.
    ASSERT_TRUE(testsupport::waitFor([&] { return fake.pendingCount() == 0; }, 30s));
    std::this_thread::sleep_for(200ms); // room for a delivery that should not come
    controller.setEventMonitor(nullptr);
    // Read without the mutex, since the handlers no longer run after reset().
    EXPECT_EQ(finished, std::vector<int>{2});
    EXPECT_EQ(found, (std::vector<std::string>{"SN-KRT", "SN-ZEL", "SN-LATE"}));
    EXPECT_EQ(fake.scanRequestCount(), 1u);
    EXPECT_TRUE(trace.contains("Warning\tDuplicate serial number: SN-ZEL")) << trace.text();
    EXPECT_TRUE(trace.contains("Two devices with same serial number SN-KRT detected. MAC1: 00:06:77:00:00:01 MAC2: "
                               "00:06:77:00:00:09"))
        << trace.text();
    std::lock_guard<std::mutex> lock(controller.getMutex());
    ASSERT_EQ(controller.size(), 3u);
    EXPECT_EQ(controller.at("SN-LATE").getIpAddress().address().to_string(), "10.213.7.4");
    EXPECT_EQ(controller.at("SN-KRT").getIpAddress().address().to_string(), "10.213.7.2");
    EXPECT_TRUE(controller.at("SN-ZEL").isReadOnly("IPAddress"));
}

// A hostile host floods the scan's port with junk and with forged answers of
// distinct serial numbers, during the scan and after its time-out: the
// table stays at its limit (also with the answers after the time-out, which
// are still taken) and the trace takes a bounded number of lines.
TEST(NetscanLoopbackTest, FloodOfJunkAndForgedAnswersStaysBounded)
{
    FakeNetscanDevice fake;
    ASSERT_TRUE(fake.ready()) << fake.why();
    fake.addDevice(netscanDevice("SN-REAL", "KRT65", "00:06:77:00:00:01", "10.213.7.2"));
    // Asks for 4096 + 1000 = 5096 answers with distinct serial numbers, more than the table can
    // hold even if some are lost on the way.
    fake.addFlood(3000, NetscanController::MaxDevices + 1000);
    fake.addFlood(2000, 2000, 3000ms); // after the time-out

    TraceCapture trace;
    EventMonitor monitor;
    NetscanController controller(loopbackTarget(fake));
    // Atomic because the handlers count on another thread while this one polls.
    std::atomic<int> foundCalls{0};
    std::atomic<int> finishedCalls{0};
    controller.setDeviceFoundHandler([&](const std::string&) { ++foundCalls; });
    controller.setScanFinishedHandler([&](int) { ++finishedCalls; });
    ASSERT_TRUE(controller.asyncScan(boost::posix_time::milliseconds(2500), &monitor));
    ASSERT_TRUE(testsupport::waitFor([&] { return finishedCalls.load() == 1; }, 20s));
    std::size_t atTheEnd = 0;
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        atTheEnd = controller.size();
        // An upper bound rather than an exact size, because UDP may lose datagrams in a flood and
        // the number that arrives is not known.
        EXPECT_LE(atTheEnd, NetscanController::MaxDevices);
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return fake.pendingCount() == 0; }, 20s));
    // Ends the reception, so the size read next is final and can be compared with the number of
    // handler calls.
    controller.reset();
    std::size_t atTheReset = 0;
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        atTheReset = controller.size();
    }
    EXPECT_GE(atTheReset, atTheEnd);
    EXPECT_LE(atTheReset, NetscanController::MaxDevices);
    // The handler runs once for each device that enters the table, and not for duplicates or for
    // devices dropped at the limit.
    EXPECT_EQ(static_cast<std::size_t>(foundCalls.load()), atTheReset);
    // Devices may be dropped only for lack of room, so a count above 0 requires a full table. With
    // enough datagrams lost, the count can stay at 0.
    if (controller.getNumDroppedDevices() > 0) {
        EXPECT_EQ(atTheReset, NetscanController::MaxDevices);
    }
    controller.setEventMonitor(nullptr);
    // The first problems, one line for a full table and the summaries.
    const std::string text = trace.text();
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // The extra 20 lines leave room for the full-table line, the summaries and a few other
    // messages, and are still tiny against thousands of datagrams.
    EXPECT_LE(lines, NetscanController::TracedReplyProblems + 20) << text.substr(0, 4000);
    EXPECT_GT(controller.getNumUnreadableReplies(), 0u);
}

TEST(NetscanLoopbackTest, AddressChangeReportsSentApartFromTheDuration)
{
    FakeNetscanDevice fake;
    ASSERT_TRUE(fake.ready()) << fake.why();
    FakeNetscanDevice::Device d = netscanDevice("SN1", "KRT65", "00:06:77:0A:0B:0C", "10.213.7.2");
    // A duration of 0 is where the two ways of sending differ: the optional of sendNewIPconfig()
    // tells "sent, takes 0" from "not sent", while setNewIPconfig() returns 0 for both.
    d.duration = 0; // a device that needs no time
    fake.addDevice(d);
    NetscanController controller(loopbackTarget(fake));
    // Lists the device without a scan, because an address change is accepted only for a device
    // that is in the table.
    feed(controller, FakeNetscanDevice::replyDatagram(d));
    DeviceIPConfig config;
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        // Copies the entry, so that it can be changed without the lock and without touching the
        // table, against which the change is later compared.
        config = controller.at("SN1");
    }
    ASSERT_TRUE(config.setTCPPort(2200));
    const std::optional<UINT16> sent = controller.sendNewIPconfig(config);
    ASSERT_TRUE(sent.has_value()) << "sent, with a duration of 0";
    EXPECT_EQ(*sent, 0);
    // The result above says only that the telegram left the controller. The fake handles it on its
    // own time, so its state has to be waited for.
    ASSERT_TRUE(fake.waitForChanges(1));
    EXPECT_EQ(fake.device("SN1").portAPI, 2200);

    // An interface that does not exist: nothing goes out, and it says so.
    NetscanTarget missing = loopbackTarget(fake);
    // A well-formed name, so the target remains usable and the failure comes from sending, not
    // from parsing.
    missing.interfaces = {"rgnosuch0"};
    controller.setTarget(missing);
    ASSERT_TRUE(config.setTCPPort(2300));
    TraceCapture trace;
    EXPECT_FALSE(controller.sendNewIPconfig(config).has_value());
    EXPECT_EQ(controller.setNewIPconfig(config), 0);
    EXPECT_TRUE(trace.contains("to interface \"rgnosuch0\": No such device")) << trace.text();
    // Expects the wait to run out: a second change must not arrive within the 200 ms.
    EXPECT_FALSE(fake.waitForChanges(2, std::chrono::milliseconds(200)));
}

// ---------------------------------------------------------------- network

// A host namespace (the controller's) joined to two device namespaces by a
// veth pair each: link 0 10.213.7.0/24, link 1 10.213.8.0/24. The default
// route leaves by link 0, for the controller bound to no interface. Nothing
// is added to the machine's own namespace.
class NetscanNetworkTest : public ::testing::Test
{
protected:
    // The namespaces are created once and shared by the tests of this suite. If that fails, the
    // pointer stays null and s_why holds the reason, which SetUp() turns into a skip instead of a
    // failure.
    static void SetUpTestSuite()
    {
        s_why.clear();
        s_network = VethNetwork::create("rg-netscan", 2, true, s_why);
    }

    static void TearDownTestSuite() { s_network.reset(); }

    void SetUp() override
    {
        if (!s_network) {
            GTEST_SKIP() << "Network scan test needs its own network namespaces: " << s_why;
        }
    }

    // Runs after a skipped SetUp() too, hence the check for null. Flushing the links removes
    // addresses that a fake device has set there, so the next test starts without them.
    void TearDown() override
    {
        if (s_network) {
            for (int i = 0; i < 2; ++i) {
                s_network->device(i).ip("addr flush dev " + s_network->deviceLink(i));
            }
        }
    }

    // A fake device inside device namespace `link`, at 10.213.<7+link>.2.
    std::unique_ptr<FakeNetscanDevice> makeDevice(int link, const std::string& serial)
    {
        auto fake = std::make_unique<FakeNetscanDevice>(s_network->device(link), NetscanController::NetscanPort);
        FakeNetscanDevice::Device d;
        d.serial = serial;
        d.address = VethNetwork::address(link, 2);
        d.gateway = VethNetwork::address(link, 254);
        d.link = s_network->deviceLink(link);
        // Lets a test see the netmask setter refuse a value that came from a scanned device.
        d.readOnly = {"IPMask"};
        fake->addDevice(d);
        return fake;
    }

    // Runs `fn` on a thread inside the controller's namespace, so the
    // controller's sockets are made there.
    void inHost(const std::function<void()>& fn)
    {
        // A failed assertion leaves only this helper, not the calling test, so callers check the
        // outcome of their function themselves. They do so straight after the call, which relies
        // on the function having finished by then.
        ASSERT_TRUE(s_network->host().runIn(fn)) << "cannot enter namespace";
    }

    static std::unique_ptr<VethNetwork> s_network;
    static std::string s_why;
};

std::unique_ptr<VethNetwork> NetscanNetworkTest::s_network;
std::string NetscanNetworkTest::s_why;

TEST_F(NetscanNetworkTest, ScanFindsTheDeviceAndGivesItANewAddress)
{
    auto scanner = makeDevice(0, "SN-NS");
    ASSERT_TRUE(scanner->ready()) << scanner->why();

    EventMonitor monitor;
    // The defaults: the limited broadcast on every interface.
    NetscanController controller{NetscanTarget()};
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> finished;
    controller.setScanFinishedHandler([&](int count) {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(count);
        cv.notify_all();
    });

    bool sent = false;
    // Only the sending has to happen in the namespace. A socket stays in the namespace it was
    // created in, so waiting and reset() can be done from outside.
    inHost([&] { sent = controller.asyncScan(boost::posix_time::milliseconds(300), &monitor); });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(controller.isScanning());
    // Read after asyncScan(), which attaches the monitor and with it obtains the event bits;
    // before that they cannot be used.
    const EventMonitor::Mask found = controller.getDeviceFoundEvent();
    const EventMonitor::Mask done = controller.getScanFinishedEvent();
    ASSERT_EQ(monitor.wait(boost::posix_time::seconds(5), found), found);
    ASSERT_EQ(monitor.wait(boost::posix_time::seconds(5), done), done);
    EXPECT_FALSE(controller.isScanning());
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The event and the handler are two separate notices, so having seen the event does not
        // prove that the handler has run.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !finished.empty(); }));
        EXPECT_EQ(finished, std::vector<int>{1});
    }

    // The request as it left the controller.
    const auto requests = scanner->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 16u);
    EXPECT_EQ(toHex(slice(requests[0], 0, 10)), toHex(fromHex("10 00 00 00 FF FF FF FF FF FF")));

    DeviceIPConfig config;
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        ASSERT_EQ(controller.count("SN-NS"), 1u);
        config = controller.at("SN-NS");
    }
    EXPECT_EQ(config.getIpAddress().address().to_string(), "10.213.7.2");
    EXPECT_EQ(config.getMacAddress(), "00:06:77:0A:0B:0C");
    EXPECT_EQ(config.getConfigDuration(), 40);
    // Ends the scan but keeps the table, in which setNewIPconfig() still has to find the device
    // below.
    controller.reset();

    // The netmask is read-only on this device; the address is not.
    EXPECT_FALSE(config.setNetmask(tcp::endpoint(boost::asio::ip::make_address_v4("255.255.0.0"), 0)));
    ASSERT_TRUE(config.setIpAddress(tcp::endpoint(boost::asio::ip::make_address_v4("10.213.7.50"), 0)));
    UINT16 duration = 0;
    inHost([&] { duration = controller.setNewIPconfig(config); });
    // The duration the device gave in its scan reply, handed back to the caller as the result of
    // the change.
    EXPECT_EQ(duration, 40);
    ASSERT_TRUE(scanner->waitForChanges(1));
    // The unchanged mask, gateway and port are sent along with the new address. The MAC address in
    // the root element names the device meant, as the telegram header addresses them all.
    EXPECT_EQ(scanner->addressChanges()[0],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><IPconfig MACAddr=\"00:06:77:0A:0B:0C\">"
              "<Item key=\"IPAddress\" value=\"10.213.7.50\"/><Item key=\"IPMask\" value=\"255.255.255.0\"/>"
              "<Item key=\"IPGateway\" value=\"10.213.7.254\"/><Item key=\"HostPortAPI\" value=\"2111\"/>"
              "</IPconfig>");
    EXPECT_EQ(scanner->device("SN-NS").address, "10.213.7.50");
    EXPECT_NE(s_network->device(0).ipOutput("-4 addr show dev " + s_network->deviceLink(0)).find("10.213.7.50/24"),
              std::string::npos);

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
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !seen.empty(); }));
    }
    controller.reset();
    controller.setEventMonitor(nullptr);
    EXPECT_FALSE(controller.isScanning());
    std::lock_guard<std::mutex> lock(controller.getMutex());
    // A repeated serial number keeps the first entry, so a single device at its new address shows
    // that the second scan began with an empty table.
    ASSERT_EQ(controller.size(), 1u);
    const DeviceIPConfig& listed = controller.at("SN-NS");
    EXPECT_EQ(listed.getIpAddress().address().to_string(), "10.213.7.50");
    EXPECT_EQ(listed.info(), "KRT65\tSN-NS\t10.213.7.50:2111\t255.255.255.0\t00:06:77:0A:0B:0C\tV1.20");
    std::lock_guard<std::mutex> handlerLock(mutex);
    EXPECT_EQ(finished, std::vector<int>{1}) << "the scan-finished handler runs once per timed scan";
}

TEST_F(NetscanNetworkTest, RefusedAddressChangesSendNothing)
{
    auto scanner = makeDevice(0, "SN-NS");
    ASSERT_TRUE(scanner->ready()) << scanner->why();
    NetscanController controller{NetscanTarget()};
    std::mutex mutex;
    std::condition_variable cv;
    bool found = false;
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
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return found; }));
    }
    controller.reset();

    DeviceIPConfig scanned;
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        scanned = controller.at("SN-NS");
    }
    // Three ways to be refused: a change in a field that the comparison ignores, a serial number
    // that is not in the table, and a configuration that was never filled in.
    DeviceIPConfig userTextOnly = scanned;
    userTextOnly.setParameter("UserText", "renamed", "false");
    DeviceIPConfig unknown = scanned;
    unknown.setParameter("SerialNumber", "SN-OTHER", "false");
    DeviceIPConfig invalid;

    struct Case
    {
        const char* what;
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
        // Starts at a value that the call is not expected to return, so the 0 below must come from
        // the call.
        UINT16 duration = 99;
        inHost([&] { duration = controller.setNewIPconfig(*c.config); });
        EXPECT_EQ(duration, 0) << c.what;
        EXPECT_TRUE(trace.contains(c.trace)) << c.what << "\n" << trace.text();
    }
    // A valid change afterwards arrives as the first one: nothing was sent
    // before.
    DeviceIPConfig changed = scanned;
    ASSERT_TRUE(changed.setTCPPort(2200));
    UINT16 duration = 0;
    inHost([&] { duration = controller.setNewIPconfig(changed); });
    EXPECT_EQ(duration, 40);
    ASSERT_TRUE(scanner->waitForChanges(1));
    const auto changes = scanner->addressChanges();
    // Exactly one change in all, so none of the refused ones reached the device late either.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_NE(changes[0].find("<Item key=\"HostPortAPI\" value=\"2200\"/>"), std::string::npos) << changes[0];
}

TEST_F(NetscanNetworkTest, AScanLimitedToOneLinkReachesNoDeviceOnTheOther)
{
    auto first = makeDevice(0, "SN-A");
    auto second = makeDevice(1, "SN-B");
    ASSERT_TRUE(first->ready()) << first->why();
    ASSERT_TRUE(second->ready()) << second->why();

    struct Case
    {
        std::vector<int> links;
        std::vector<std::string> found;
    };
    // The expected names are in the order of the map, that is by serial number, so they can be
    // compared directly with what the loop below collects.
    const Case cases[] = {{{0}, {"SN-A"}}, {{1}, {"SN-B"}}, {{0, 1}, {"SN-A", "SN-B"}}};
    // The fake devices live through all the cases and count on, so the expected numbers are
    // running totals: 1, 1, 2 for the first device and 0, 1, 2 for the second.
    std::size_t scansOfFirst = 0;
    std::size_t scansOfSecond = 0;
    for (const Case& c : cases) {
        NetscanTarget target;
        for (int link : c.links) {
            target.interfaces.push_back(s_network->hostLink(link));
        }
        SCOPED_TRACE(target.toString());
        EventMonitor monitor;
        NetscanController controller(target);
        bool sent = false;
        inHost([&] { sent = controller.asyncScan(boost::posix_time::milliseconds(300), &monitor); });
        ASSERT_TRUE(sent);
        ASSERT_NE(monitor.wait(boost::posix_time::seconds(5), controller.getScanFinishedEvent()), 0u);
        // Stops the reception before the table is walked, so no late answer can still add to it.
        controller.reset();
        controller.setEventMonitor(nullptr);
        std::vector<std::string> found;
        {
            std::lock_guard<std::mutex> lock(controller.getMutex());
            for (const auto& entry : controller) {
                found.push_back(entry.first);
            }
        }
        EXPECT_EQ(found, c.found);
        const bool toFirst = std::find(c.links.begin(), c.links.end(), 0) != c.links.end();
        const bool toSecond = std::find(c.links.begin(), c.links.end(), 1) != c.links.end();
        scansOfFirst += toFirst ? 1 : 0;
        scansOfSecond += toSecond ? 1 : 0;
        // An exact count shows two things: the other link was left alone, and no link got the
        // request twice.
        EXPECT_EQ(first->scanRequestCount(), scansOfFirst);
        EXPECT_EQ(second->scanRequestCount(), scansOfSecond);
    }
}

TEST_F(NetscanNetworkTest, ScanFailsWhenThePortIsTaken)
{
    // Someone else holds the net-scan port inside the namespace.
    boost::asio::io_context io;
    // A pointer, because the socket has to be constructed inside the namespace but must stay open
    // after that call. It is declared after io and so closed before io is destroyed.
    std::unique_ptr<udp::socket> holder;
    inHost([&] {
        // This constructor opens and binds the socket without the option to share the address, so
        // a second bind to the port fails while it lives.
        holder = std::make_unique<udp::socket>(io, udp::endpoint(boost::asio::ip::address_v4::any(),
                                                                 NetscanController::NetscanPort));
    });
    ASSERT_TRUE(holder);

    TraceCapture trace;
    EventMonitor monitor;
    NetscanController controller{NetscanTarget()};
    // Starts as true, so that the false expected below can come only from the call.
    bool sent = true;
    inHost([&] { sent = controller.asyncScan(boost::posix_time::milliseconds(100), &monitor); });
    EXPECT_FALSE(sent);
    EXPECT_FALSE(controller.isScanning());
    EXPECT_TRUE(trace.contains("Error\tError opening and binding udp socket: ")) << trace.text();
    // Nothing stays armed: no scan-finished event comes.
    EXPECT_EQ(monitor.wait(boost::posix_time::milliseconds(300), controller.getScanFinishedEvent()), 0u);
    controller.setEventMonitor(nullptr);

    bool scanned = true;
    // The scan without a monitor meets the same taken port and has to report the failure through
    // its result.
    inHost([&] { scanned = controller.scan(1); });
    EXPECT_FALSE(scanned);
}

} // namespace
