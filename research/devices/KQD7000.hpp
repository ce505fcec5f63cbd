// The KQD7000 2D laser scanner (type name "KQD7000"): configured and started
// by plain HTTP/1.0 GET requests on port 80, one request per connection; its
// measurements arrive as binary packets on a second TCP connection, whose
// port and stream handle the scanner names in its reply to the handle
// request. Packets are cut at the packet start pattern, packets of type 'C'
// decoded and their points collected into one Scan per scanner revolution,
// published when the packet that completes the scan has arrived.
//
// Every packet is also written as a hexadecimal dump to the dump output
// (standard output unless set otherwise), one write per packet.
//
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/comm/Tcp.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/MountingParameters.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vard::research {

class ConfigValues;

namespace devices {

// The value that follows `key` in a scanner reply, or an empty text: the key
// is found as a whole word followed by ':' (after an optional closing
// quote); the value runs to the next ',', '}' or line end and is trimmed of
// blanks, quotes and braces.
std::string extractValue(std::string text, std::string key);

class KQD7000 : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<KQD7000, Device::Deleter>;

    static constexpr UINT16 kHttpPort = 80;
    static constexpr UINT32 kReceiveBufferSize = 65536;
    static constexpr std::size_t kMaxReplySize = 65536;
    static constexpr UINT32 kHeaderSize = 60;
    static constexpr UINT32 kScanReserve = 5280;
    static constexpr std::size_t kMaxHandleLength = 64;

    KQD7000(const std::string& typeName, const std::string& objectName, DeviceContext& context,
            const ConfigValues& values);

    static std::string getDefaultTypeName() { return "KQD7000"; }

    // Configures the scanner, takes a stream handle and opens the data
    // connection; false unless both a handle and the data connection are there.
    bool init() override;
    // Releases the handle and closes the data connection.
    void shutdown() override;
    // Starts the scan output (initialising first when not connected); false
    // when the start request fails.
    bool run() override;
    // Stops the scan output; the data connection and its handle stay for the
    // next run.
    bool stop() override;
    bool disconnect();
    bool isConnected() const { return getDeviceStatus() == DeviceInfo::DEVICE_CONNECTED; }

    // One complete HTTP request on a fresh command connection; the reply (at
    // most kMaxReplySize bytes, until the scanner closes or the reply window
    // ends) is parsed once. True only for a reply with status 200.
    bool sendHttpCmd(const std::string& request);
    // The command connection's read callback: collects the reply.
    void readCallbackFunctionHttp(UINT8* buffer, UINT32& length);
    // Takes "port" and "handle" out of a reply text.
    void parseHttpReply(const std::string& reply);

    // The data connection's read callback: appends, frames and decodes.
    void readCallbackFunction(UINT8* buffer, UINT32& length);
    UINT32 findFrameInReceiveBuffer();
    void processInputData(UINT32 frameLength);
    void readAndDecodeScan(const UINT8* buffer, UINT32 length);

    std::string getHandle() const;
    // The data port the last reply named (0: none; "TCPPort" is used then).
    UINT16 getReplyDataPort() const { return m_replyDataPort.load(); }
    UINT32 getReceiveFillLevel() const { return m_receiveFillLevel; }

    // Where the packet dumps go (null: nowhere); standard output by default.
    void setDumpOutput(std::FILE* file) { m_dumpFile = file; }
    // Tests talk to a command port of their own.
    void setHttpPortForTesting(UINT16 port) { m_httpPort = port; }
    // How long a reply is waited for; 1 s unless changed (tests).
    void setReplyWindow(const time_duration& window) { m_replyWindow = window; }

    static std::string buildHttpGetRequest(const std::string& path);
    // Unreserved characters stay, every other byte becomes %XX.
    static std::string percentEncode(const std::string& text);
    static bool isValidHandle(const std::string& handle);

protected:
    ~KQD7000() override;

private:
    // Little-endian packet header.
    struct PacketHeader
    {
        UINT16 magicByte;
        UINT16 packetType;
        UINT32 packetSize;
        UINT16 headerSize;
        UINT16 scanNumber;
        UINT16 packetNumber;
        UINT8 timestampRaw[8];
        UINT64 timestampSync;
        UINT32 statusFlag;
        UINT32 scanFrequency;
        UINT16 numPointsScan;
        UINT16 numPointsPacket;
        UINT16 firstIndex;
        INT32 firstAngle;
        INT32 angularIncrement;
        UINT32 outputStatus;
        UINT32 fieldStatus;
    };
    static PacketHeader readHeader(const UINT8* p);
    void writeHeaderDump(const PacketHeader& header);
    void writePacketDump(const UINT8* buffer, UINT32 length);
    void dropPartialScan(const char* reason);
    void completeScan(const PacketHeader& header, const ptime& t, double timePerPoint);
    bool sendCommand(const std::string& pathAndQuery);
    bool releaseHandle();
    void onDataConnectionLost();

    std::string m_longName;
    std::mutex m_receiveMutex;
    UINT32 m_receiveFillLevel = 0;
    std::vector<UINT8> m_receiveBuffer;
    // Where the next search for a start pattern begins (bytes before it hold none).
    UINT32 m_searchFrom = 1;
    UINT32 m_scanFrequency = 25;
    UINT32 m_samplesPerScan = 1440;
    boost::asio::ip::address m_ipAddress;
    UINT16 m_dataPort = 2111;
    std::atomic<UINT16> m_replyDataPort{0};
    mutable std::mutex m_handleMutex;
    std::string m_handle;
    UINT16 m_httpPort = kHttpPort;
    time_duration m_replyWindow;

    // The reply being collected for the current request.
    std::mutex m_replyMutex;
    std::condition_variable m_replyCondition;
    std::string m_reply;
    bool m_replyClosed = false;
    // Serialises the commands and the lifecycle (manager and restart watchdog).
    std::recursive_mutex m_controlMutex;

    Scan m_scan;
    bool m_partialActive = false;
    UINT16 m_partialScanNumber = 0;
    // The first index the next packet of the partial scan must have.
    UINT32 m_partialNextIndex = 0;
    UINT16 m_lastScanNumber = 0;
    ScannerInfoVector m_scannerInfos;
    // RUNNING is reported with the first packet after each (re)connection.
    std::atomic<bool> m_runningReported{false};
    // Set by the data connection's end, before the transport says it is closed.
    std::atomic<bool> m_dataConnectionLost{false};
    std::FILE* m_dumpFile = stdout;
    std::string m_dumpText;
    MountingParameters m_mounting;

    // Last, so that they close (and their threads end) before the rest goes.
    Tcp m_commandConnection;
    Tcp m_dataConnection;
};

} // namespace devices
} // namespace vard::research
