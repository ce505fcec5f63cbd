// The driver base of the multi-layer scanners, as far as all generations
// share it: the connection to the scanner, its status record, the measurement
// modes, the transfer, saving and backup of the configuration blocks,
// firmware flashing, the probe that tells which scanner generation answers at
// an address, and the unit conversions of the scanner's integer values. The
// concrete driver supplies the scanner type, the message reception, the angle
// and length conversions and the configuration blocks.
//
// Configuration is written back to the scanner only after it was validated:
// a block counts as validated when it was read from the scanner with a
// matching checksum (or initialised because the scanner had none), or
// restored from a backup or imported without error. While any block of the
// list is not validated, setConfig sends nothing.
//
// Commands run on the caller's thread; the connection serves one exchange at
// a time. The connection pointer, the status record and the block states are
// guarded, so a dialog, the manager and a restart may call in from different
// threads; the reception thread only counts scans and sets flags (atomics).
#pragma once

#include "research/device/DeviceContext.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/device/Laserscanner.hpp"
#include "research/comm/ResearchTcpIpInterface.hpp"
#include "research/comm/SockStream.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/TimeOffsetFilter.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "research/zel/UmboZELCommands.hpp"
#include "research/zel/ZelFlashTarget.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ticpp {
class Element;
}

namespace vard::research::zel {

class ConfigBase;

class UmboZEL : public Laserscanner, public ZelUnitConverter, public ZelFlashTarget
{
public:
    // The time-outs of the scanner commands and the limits of the waits; the
    // defaults are the scanner's own. Tests shorten them.
    struct Timeouts
    {
        time_duration getStatus = boost::posix_time::milliseconds(500);
        time_duration pauseAfterFailedStatus = boost::posix_time::milliseconds(250);
        time_duration setMode = boost::posix_time::milliseconds(250);
        time_duration setConfig = boost::posix_time::milliseconds(3000);
        time_duration saveConfig = boost::posix_time::milliseconds(5000);
        time_duration readConfig = boost::posix_time::milliseconds(1000);
        time_duration flashFirmware = boost::posix_time::milliseconds(20000);
        // getShotAngles: the longest wait for scans, and the polling step.
        std::chrono::milliseconds shotAngleLimit{30000};
        std::chrono::milliseconds shotAnglePoll{1000};
    };

    // The probe's reply time-out and its pause after a failure.
    struct ProbeTimeouts
    {
        time_duration reply = boost::posix_time::milliseconds(1000);
        time_duration pauseAfterFailure = boost::posix_time::milliseconds(250);
    };

    // The number of first-echo points and the sum of their echo pulse widths,
    // per layer.
    struct VisibilityData
    {
        VisibilityData() { clear(); }
        void clear();
        VisibilityData& operator+=(const VisibilityData& other);

        std::array<UINT32, 4> echoCount;
        std::array<float, 4> pulseWidthSum;
    };

    // Horizontal shot angles of one layer in 1/32 degree, largest first.
    using ShotAngleSet = std::set<INT16, std::greater<INT16>>;
    using ShotAngles = std::array<ShotAngleSet, 4>;

    // The largest body a scanner connection takes (a ReadConfig reply of the
    // largest block and any scan fit well below it).
    static constexpr UINT32 kMaxReceivedBody = 1024u * 1024u;

    UmboZEL(const std::string& typeName, const std::string& objectName, DeviceContext& context);
    ~UmboZEL() override;

    // --- life cycle ---------------------------------------------------------------
    bool init() override;
    void shutdown() override;
    bool isRunning() override;
    bool idle() override;
    bool rotate(float hz) override;
    // Always refused: the adjust mode is not available (eye safety).
    bool adjust(float hz, float start, float end, UINT32 options) override;
    bool measure(float hz, float start, float end, UINT32 options) override;
    bool measure() override { return Laserscanner::measure(); }
    bool isAutoStart() const override { return m_autoStart.load(); }
    // Stores the angle as SyncAngle; the master flag is ignored.
    bool synchronize(float angle, bool master) override;
    bool isSynchronized() const override { return false; }
    bool getStatus(UINT32& status, Error& error, float& celsius, std::string& version) override;

    // --- backups (slots of the concrete drivers) ---------------------------------
    // False when any block fails to import or refuses an entry of the
    // document (configxml::RefusalCount); the blocks that failed stay not
    // validated and keep no fresh checksum.
    virtual bool configImportXML(ticpp::Element* element);
    virtual void configExportXML(ticpp::Element* element) const;
    // Per block a UINT16 little-endian size and exactly that many bytes. A
    // block of another type, a short or surplus block or a checksum that does
    // not match fails the import; nothing is sent to the scanner.
    virtual bool configImportBinary(std::istream& in);
    virtual bool configExportBinary(std::ostream& out);

    virtual bool enableAdjustMode(bool enable, UINT32 options) = 0;
    virtual bool verifyZELVersion() = 0;
    // The error of the status record; OKZ_SUCCESS in both generations.
    virtual Error convertFirmwareError() const;
    // The connection's handler of every message that is no awaited reply.
    virtual bool onReceive(const Error& error, const UmboDataHeader* header, isockstream& in) = 0;
    virtual void onChangeConfig(UINT16 blockType);
    virtual const ConfigBase* getConfigGeneral() const = 0;
    virtual ConfigBase* getConfigGeneral() = 0;
    virtual bool setScanEndAngle(float start, float end);

    // --- commands --------------------------------------------------------------------
    bool reset();
    bool getStatus();
    int getZELVersion();
    bool setMode(UINT16 modeWord, float hz, float start, float end);
    bool setConfigBlock(ConfigBase* block);
    bool saveConfig();
    bool readConfigBlock(ConfigBase* block);
    bool flashFirmware(const std::string& path, bool reset) override;
    // The base has no FPGA image command; the concrete driver supplies it.
    bool flashFPGA(const std::string& path, bool reset) override;

    // -1 unknown, 1 or 3; 0 gives -1, above 0x10FF gives 3, else 1.
    static int getZELVersion(UINT16 firmwareVersion);
    // The generation that answers at the address: GetStatus only; a remote
    // manager (all 15 words 0 in a successful reply) is told to disconnect
    // with its command 0. Anything else that fails just closes.
    static int getZELVersion(const std::string& address, UINT16 port);
    static int getZELVersion(const std::string& address, UINT16 port, const ProbeTimeouts& timeouts);
    // The firmware word at the end point, 0xFFFF when none came back.
    static UINT16 getZELFirmwareVersion(const boost::asio::ip::tcp::endpoint& endpoint);
    static UINT16 getZELFirmwareVersion(const boost::asio::ip::tcp::endpoint& endpoint,
                                        const ProbeTimeouts& timeouts);
    // The probes' message handler: scanner data messages tell the generation.
    static bool onReceiveZELVersion(const Error& error, const UmboDataHeader* header, isockstream& in,
                                    std::atomic<int>& generation);

    // --- blocks ------------------------------------------------------------------------
    // Every block in list order, whatever the earlier ones gave.
    bool readConfig();
    // The blocks in list order until the first failure; nothing at all while
    // any block is not validated.
    bool setConfig();
    bool hasConfigBlock(UINT16 type) const;
    void clearConfig();
    bool isConfigRead() const { return m_configRead.load(); }
    // Whether the block may be written back to the scanner.
    bool isConfigValidated(const ConfigBase* block) const;
    const std::vector<ConfigBase*>& getConfigBlocks() const { return m_blocks; }

    // --- status and versions -------------------------------------------------------
    bool isOpen() const override;
    std::string getFirmwareVersion() const override;
    std::string getFPGAVersion() const override;
    UINT16 getFirmwareVersionAsInt() const;
    UINT16 getFPGAVersionAsInt() const;
    bool hasFirmwareVersion() const;
    bool hasFPGAVersion() const;
    // The concrete driver gives its general block's text; the base the
    // status record's.
    virtual std::string getSerialNumber() const;
    GetStatusReply getStatusRecord() const;
    UINT32 getScanCounter() const { return m_scanCounters[0].load(); }
    void resetScanCounters();
    bool isMeasuring() const { return m_measuring.load(); }

    // --- other ---------------------------------------------------------------------------
    UINT16 verifyMeasOptions(UINT32 options, UINT16 mode) const;
    // The four shot-angle sets, or null when no scans came in time.
    const ShotAngles* getShotAngles(UINT16 modeWord, float hz, float start, float end);
    void setDisconnectedEvent(EventMonitor* monitor, UINT32 eventMask);
    static Error convertFirmwareError(const GetStatusReply& status, const std::string& name);

    void setTimeouts(const Timeouts& timeouts);
    Timeouts getTimeouts() const;

    // --- conversions ----------------------------------------------------------------------
    static UINT16 hertz2Int(float hz);
    static float int2Hertz(UINT16 v);
    static UINT16 celsius2Int(float t);
    static float int2Celsius(float v);
    static INT16 volt2Int(float volt);
    static float int2Volt(INT16 v);

protected:
    // Adds a block (owned by the concrete driver) at the end of the list.
    void addConfigBlock(ConfigBase* block);
    void removeConfigBlock(UINT16 type);
    // For the reception: counts a scan in the first counter.
    void countScan() { ++m_scanCounters[0]; }
    void setAutoStart(bool on) { m_autoStart.store(on); }
    // For drivers whose own commands start and stop measuring.
    void setMeasuring(bool on) { m_measuring.store(on); }
    void setGeneration(int generation) { m_generation.store(generation); }
    // The connection, or null; a copy that stays valid through a shutdown.
    ResearchTcpIpInterface::pointer getConnection() const;
    // One exchange: false without a connection (nothing traced, last error
    // unchanged); a failed exchange copies the connection's error into the
    // device's last error. The status record takes the status words of an
    // error reply, and with `takeStatus` a successful reply's words.
    bool exchange(const Command& command, ZELReply& reply, GetStatusReply& status, const time_duration& timeout,
                  bool takeStatus = false);
    // A status record to hand to a reply: a copy of the driver's.
    GetStatusReply statusScratch() const;
    // The scanner status word of the status record (from a scan).
    void setScannerStatusWord(UINT16 status);

    std::atomic<bool> m_adjust{false};
    std::array<std::atomic<UINT32>, 4> m_scanCounters{};
    TimeOffsetFilter m_timeOffsetFilter;
    // The visibility statistics of the current scan, their totals since the
    // last counter reset and the per-layer shares; under m_visibilityMutex
    // (the reception fills them, a reset may come from any thread).
    mutable std::mutex m_visibilityMutex;
    VisibilityData m_visibility;
    VisibilityData m_visibilityAccumulated;
    std::array<float, 4> m_visibilityPerLayer{};
    // The shot angles the last getShotAngles collected (empty before); the
    // reception reads them holding getScanStatMutex().
    const ShotAngles& getCollectedShotAngles() const { return m_shotAngles; }
    // A value that the driver or the scanner sets, not the configuration: the
    // parameter counts as given afterwards only when it did before, so that
    // the next init does not take it for a configured one.
    bool setValueKeepingGiven(const std::string& name, const std::string& text);

    struct BlockState
    {
        bool validated = false;
        bool checksumError = false;
    };
    // Every block's bytes and validation state, and their return: what a
    // failed import changed is undone, and a block that was never read, failed
    // to read or came with a bad checksum stays unwritable.
    struct BlockSnapshot
    {
        std::vector<std::string> bytes;
        std::vector<BlockState> states;
    };
    BlockSnapshot snapshotBlocks() const;
    void restoreBlocks(const BlockSnapshot& snapshot);

private:
    void clearShotAngles();
    void setFrequencyParam(float hz);
    void setValidated(const ConfigBase* block, bool validated, bool checksumError = false);
    void onGetShotAngles(UINT8 mirrorSide, UINT8 layer, UINT8 echo, const ScanPoint* point);
    static int probe(const boost::asio::ip::tcp::endpoint& endpoint, const ProbeTimeouts& timeouts,
                     UINT16* firmware);

    mutable std::mutex m_connectionMutex;
    ResearchTcpIpInterface::pointer m_connection;
    EventMonitor* m_disconnectMonitor = nullptr;
    UINT32 m_disconnectMask = 0;
    boost::asio::ip::tcp::endpoint m_endpoint;

    // The block list and the blocks' states; recursive: block operations
    // trace and call each other while holding it.
    mutable std::recursive_mutex m_blockMutex;
    std::vector<ConfigBase*> m_blocks;
    std::vector<BlockState> m_blockStates;

    float m_minFrequency = 10.0f;
    float m_maxFrequency = 55.0f;
    std::atomic<int> m_generation{-1};
    std::atomic<bool> m_configRead{false};
    std::atomic<bool> m_measuring{false};
    std::atomic<bool> m_autoStart{false};
    bool m_rawMode = false;
    bool m_serializeZelScandata = false;

    mutable std::mutex m_statusMutex;
    GetStatusReply m_status;

    mutable std::mutex m_timeoutMutex;
    Timeouts m_timeouts;

    ShotAngles m_shotAngles;
};

} // namespace vard::research::zel
