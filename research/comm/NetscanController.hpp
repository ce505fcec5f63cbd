// Finding the scanners on the local network that answer the net-scan
// protocol, and sending one of them a new IP configuration.
//
// Both directions are single UDP datagrams on port 30718. A scan broadcasts a
// 16-byte request; each device answers with a 16-byte header and an XML
// document describing its IP configuration (DeviceIPConfig). An address
// change is a 16-byte header and an XML document, broadcast as well; its
// answer is not evaluated.
#pragma once

#include "research/comm/Command.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/comm/ResearchUdpIpInterface.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vard::research {

// The IP configuration one device reports in a scan reply, and the content of
// an address change. Never published on the data bus: its write produces the
// address-change document and its read parses a scan result document.
class DeviceIPConfig : public Serializable
{
public:
    using EndPoint = boost::asio::ip::tcp::endpoint;

    DeviceIPConfig() = default;

    // Parses a scan result document: the header's body size of bytes, or the
    // rest of the stream when that size is 0. A document that cannot be
    // parsed, or whose "IPAddress" is not a numeric IPv4 address, fails the
    // stream.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // The address-change document, in compact form.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return 0; }
    DataType getDataType() const override { return DataType(0); }

    // Takes what reading a scan result document finds wrong: the level and
    // the text of the trace line it would write.
    using ProblemReport = std::function<void(TraceLevel level, const std::string& text)>;

    // Parses a scan result document (see read); false when it failed. Each
    // problem found goes to `report` when one is given, else to the trace.
    bool readDocument(const std::string& xml, const ProblemReport& report = ProblemReport());
    // The address-change document.
    std::string toDocument() const;

    // Applies one item of a scan result. `readonly` is read as a boolean
    // ("true"/"false", any case); a true one marks the key read-only even
    // when no field carries it. Addresses are taken in numeric form only, so
    // data from the network never leads to a name lookup. False when the key
    // names a field and the value could not be taken (the field is kept).
    bool setParameter(const std::string& key, const std::string& value, const std::string& readonly);

    const std::string& getMacAddress() const { return m_macAddress; }
    const EndPoint& getIpAddress() const { return m_ipAddress; }
    UINT16 getPortAPI() const { return m_portAPI; }
    UINT16 getPortSRT() const { return m_portSRT; }
    const EndPoint& getIpMask() const { return m_ipMask; }
    const EndPoint& getGateway() const { return m_gateway; }
    const std::string& getDeviceType() const { return m_deviceType; }
    const std::string& getSerialNumber() const { return m_serialNumber; }
    const std::string& getFirmwareVersion() const { return m_firmwareVersion; }
    const std::string& getOrderNumber() const { return m_orderNumber; }
    // Milliseconds the device needs to apply a new configuration.
    UINT16 getConfigDuration() const { return m_configDuration; }
    const std::string& getUserText() const { return m_userText; }

    bool isReadOnly(const std::string& key) const { return m_readOnly.count(key) != 0; }

    // False (and nothing changed) when the device marked the key read-only.
    bool setIpAddress(const EndPoint& address);
    bool setTCPPort(UINT16 port);
    bool setNetmask(const EndPoint& netmask);

    // Serial number and MAC address both known.
    bool hasValidConfiguration() const;
    // Device type, serial number, address:API port, netmask, MAC address and
    // firmware version, separated by tabs.
    std::string info() const;

    // Every field but the user text and the read-only keys; end points by
    // their addresses.
    bool operator==(const DeviceIPConfig& other) const;
    bool operator!=(const DeviceIPConfig& other) const { return !(*this == other); }

private:
    std::string m_macAddress;
    EndPoint m_ipAddress;
    UINT16 m_portAPI = 0;
    UINT16 m_portSRT = 0;
    EndPoint m_ipMask;
    EndPoint m_gateway;
    std::string m_deviceType;
    std::string m_serialNumber;
    std::string m_firmwareVersion;
    std::string m_orderNumber;
    UINT16 m_configDuration = 0;
    std::string m_userText;
    std::set<std::string> m_readOnly;
};

// Where scans and address changes go: the address the telegrams are sent to
// (a broadcast address, or any address that stands for the devices), its
// port, the local port the controller listens on, and the network interfaces
// it sends and listens on, by name, one bound socket each (none: one socket on
// every interface). An unusable target sends nothing.
struct NetscanTarget
{
    static constexpr UINT16 DefaultPort = 30718;

    boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::broadcast();
    UINT16 port = DefaultPort;
    UINT16 localPort = DefaultPort;
    std::vector<std::string> interfaces;
    // Why the target cannot be used; empty when it can.
    std::string problem;

    bool isUsable() const { return problem.empty(); }

    // Reads "ADDRESS[:PORT[:LOCALPORT]]" (numeric IPv4 address, ports 1 to
    // 65535) into address and ports; false, with the reason in `problem`,
    // when the text does not fit.
    bool parseTarget(const std::string& text);
    // Reads interface names separated by commas (blanks around them are
    // dropped; an empty text means every interface); false, with the reason
    // in `problem`, for a name that cannot be one.
    bool parseInterfaces(const std::string& text);

    // "ADDRESS:PORT:LOCALPORT" and, after a blank, "on " and the interfaces
    // separated by commas, or "on all interfaces".
    std::string toString() const;

    bool operator==(const NetscanTarget& other) const;
};

// Looks up one setting by key; no value when it is not set.
using NetscanSettingLookup = std::function<std::optional<std::string>(const std::string& key)>;

// The scan target of the settings keys "netscan/target" (see parseTarget) and
// "netscan/interfaces" (see parseInterfaces), each overridden by the
// environment variable RANGORAM_NETSCAN_TARGET or RANGORAM_NETSCAN_INTERFACES
// when that is set and not empty; the defaults where neither gives a value.
// A value that cannot be read makes the target unusable (an Error trace says
// why), so a mistyped target never falls back to the broadcast.
NetscanTarget readNetscanTarget(const NetscanSettingLookup& settings = NetscanSettingLookup());

// The controller is itself the map of the devices found, keyed and ordered
// by serial number. The map is written on the UDP I/O thread: hold
// getMutex() while looking devices up or iterating, and never while calling
// the controller's operations.
//
// Any host on the network can send to the scan's port. The map holds at most
// MaxDevices devices; answers of further devices are dropped and counted.
// Of the problems with replies (datagrams that cannot be read, unusable
// items, duplicate serial numbers) a scan traces the first
// TracedReplyProblems and counts the rest; its end (time-out or reset)
// traces one summary. Replies that come after the time-out are still
// stored and reported (within the same bound) until reset() closes the
// sockets.
class NetscanController : public std::map<std::string, DeviceIPConfig>
{
public:
    // The telegrams use the command identifiers CmdNetscanGeneral, CmdNetscan
    // and CmdNetscanSetIP; the low byte is the telegram's command byte.

    static constexpr UINT16 NetscanPort = 30718;
    static constexpr std::size_t TelegramHeaderSize = 16;
    // Far above the devices of any real network.
    static constexpr std::size_t MaxDevices = 4096;
    static constexpr std::size_t TracedReplyProblems = 10;

    // The 16-byte telegram header. Written as a request to every device (target
    // MAC FF:FF:FF:FF:FF:FF, a fresh telegram number); read as a reply from
    // its byte 1 on, byte 0 having been taken by the dispatcher.
    template <UINT16 Id>
    class NetscanCmdReplyEmpty : public Serializable
    {
    public:
        // An empty name is replaced by the identifier's name.
        explicit NetscanCmdReplyEmpty(const std::string& name = "");

        // Reads the header's body size of bytes (the rest of the stream when
        // that size is 0); a body that does not decode traces an Error and
        // fails the stream.
        std::istream& read(std::istream& is, const UmboDataHeader& header) override;
        std::ostream& write(std::ostream& os) const override;
        UINT32 getSerializedSize() const override { return TelegramHeaderSize; }
        DataType getDataType() const override { return DataTypeCommand; }

        // Decodes a reply from its byte 1 on; false when the payload does not
        // decode. Throws TruncatedDataException for a short header.
        virtual bool decode(BodyReader& in);

        UINT16 getID() const { return Id; }
        const std::string& getName() const { return m_name; }
        const std::string& getOwner() const { return m_owner; }
        // Bytes 2 and 3 of a reply, and the sender's MAC address as
        // "AA:BB:CC:DD:EE:FF".
        UINT16 getField() const { return m_field; }
        const std::string& getSenderMac() const { return m_senderMac; }

    private:
        std::string m_name;
        std::string m_owner;
        UINT16 m_field = 0;
        std::string m_senderMac;
    };

    // A telegram header followed by one value.
    template <UINT16 Id, class ValueT>
    class NetscanCmdReplyValue : public NetscanCmdReplyEmpty<Id>
    {
    public:
        NetscanCmdReplyValue() : m_value(std::make_unique<ValueT>()) {}
        explicit NetscanCmdReplyValue(const ValueT& value) : m_value(std::make_unique<ValueT>(value)) {}

        std::ostream& write(std::ostream& os) const override;
        UINT32 getSerializedSize() const override
        {
            return NetscanCmdReplyEmpty<Id>::getSerializedSize() + m_value->getSerializedSize();
        }
        bool decode(BodyReader& in) override;

        const ValueT& getValue() const { return *m_value; }

    private:
        std::unique_ptr<ValueT> m_value;
    };

    using ScanRequest = NetscanCmdReplyEmpty<CmdNetscan>;
    using ScanReply = NetscanCmdReplyValue<CmdNetscan, DeviceIPConfig>;
    using SetIPRequest = NetscanCmdReplyValue<CmdNetscanSetIP, DeviceIPConfig>;

    using ScanFinishedHandler = std::function<void(int)>;
    using DeviceFoundHandler = std::function<void(const std::string&)>;

    // With the target readNetscanTarget() gives without settings: the
    // defaults unless the environment overrides them.
    NetscanController();
    explicit NetscanController(const NetscanTarget& target);
    NetscanController(const NetscanController&) = delete;
    NetscanController& operator=(const NetscanController&) = delete;
    ~NetscanController();

    // Replaces the target; closes the interfaces of the old one first (as
    // reset() does). Not while a scan or an address change runs, and never
    // from a handler.
    void setTarget(const NetscanTarget& target);
    NetscanTarget getTarget() const;

    // Both handlers run on the UDP I/O thread, after the map is updated and
    // its mutex released.
    void setScanFinishedHandler(ScanFinishedHandler handler);
    void setDeviceFoundHandler(DeviceFoundHandler handler);
    // Releases the two events of the previous monitor and takes two of the
    // new one: first scan finished, then device found. A monitor must
    // outlive the controller, or be replaced before it goes.
    void setEventMonitor(EventMonitor* monitor);
    EventMonitor::Mask getScanFinishedEvent() const;
    EventMonitor::Mask getDeviceFoundEvent() const;

    // Empties the map and broadcasts a scan request; returns at once. With a
    // monitor the scan ends after `seconds`. True when the request was sent;
    // on false nothing stays armed.
    bool asyncScan(UINT8 seconds, EventMonitor* monitor);
    // As above with any duration.
    bool asyncScan(const time_duration& duration, EventMonitor* monitor);
    // Scans for `seconds`, blocking, then resets. False (at once) when the
    // request could not be sent.
    bool scan(UINT8 seconds);
    // Why the last scan request could not be sent, in words for the user
    // (for example "UDP port 30718 is in use by another program."); empty
    // after a scan that went out.
    std::string getLastScanFailure() const;
    // Closes the UDP interface; the devices found stay in the map.
    void reset();
    bool isScanning() const { return m_scanning.load(); }

    // Broadcasts the address change to a device found by the last scan, on
    // every interface of the target. Returns the device's configuration
    // duration in milliseconds when it went out; none when it did not
    // (invalid, unknown or unchanged configuration, unusable target, or a
    // send failure on any interface). Leaves the UDP interfaces closed.
    std::optional<UINT16> sendNewIPconfig(const DeviceIPConfig& config);
    // As sendNewIPconfig, with 0 for "not sent" (a device may also report a
    // duration of 0: ask sendNewIPconfig to tell them apart).
    UINT16 setNewIPconfig(const DeviceIPConfig& config);

    // A header line, then the info of every device in serial-number order.
    std::string devicesToString() const;

    // Of the current or last scan: answers of devices that found the map
    // full, and datagrams of the scan's command that could not be read.
    std::size_t getNumDroppedDevices() const;
    std::size_t getNumUnreadableReplies() const;

    // Guards the map.
    std::mutex& getMutex() const { return m_mutex; }

    // Handles one received datagram: scan replies are stored, everything
    // else is ignored. Called on the UDP I/O thread.
    void handleDatagram(const UINT8* data, std::size_t size);

    // A telegram number: uniform in 0 to 0x7FFFFFFF, from one generator
    // shared by all controllers.
    static UINT32 genTeleID();

private:
    void handleScanReply(const UINT8* data, std::size_t size);
    // Traces a problem with a reply while the scan's budget lasts, else
    // counts it.
    void reportReplyProblem(TraceLevel level, const std::string& text);
    // Once per scan: what was counted and not traced.
    void traceScanSummary();
    void onScanTimeout();
    // Called with m_targetMutex held.
    void makeInterfacesLocked();
    void closeInterfacesLocked();
    bool broadcastLocked(const Serializable& message);

    // Guards the target and the interfaces, which the owner's thread and an
    // address-change thread use; the I/O threads never take it.
    mutable std::mutex m_targetMutex;
    NetscanTarget m_target;
    // One per interface of the target; the first one carries the time-out.
    std::vector<ResearchUdpIpInterface::Ptr> m_udp;
    std::string m_lastScanFailure;
    std::atomic<bool> m_scanning{false};
    mutable std::mutex m_mutex;
    // Counts of the current scan, guarded by m_mutex.
    std::size_t m_numDroppedDevices = 0;
    std::size_t m_numUnreadable = 0;
    std::size_t m_numTracedProblems = 0;
    std::size_t m_numUntracedProblems = 0;
    bool m_summaryDue = false;

    // Guards the monitor, its events and the handlers, which the I/O thread
    // reads while the owner's thread may change them.
    mutable std::mutex m_handlerMutex;
    EventMonitor* m_monitor = nullptr;
    EventMonitor::Mask m_scanFinishedEvent = 0;
    EventMonitor::Mask m_deviceFoundEvent = 0;
    ScanFinishedHandler m_scanFinishedHandler;
    DeviceFoundHandler m_deviceFoundHandler;
};

} // namespace vard::research
