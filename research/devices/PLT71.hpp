// Driver of the PLT71 navigation scanner: a Device around the command layer
// PLT71TavirLayer, which holds the MaVo-A connection and decodes the
// scanner's pose, landmark, scan and inertial-sensor telegrams onto the bus.
//
// Two modes, chosen by "dumpFile": a text of at most 2 characters (the
// default blank) is live operation: init connects and logs in, run
// subscribes the inertial-sensor data and then the pose or the
// landmark-and-scan data, stop unsubscribes what run subscribed (a stop
// whose unsubscription the scanner does not confirm fails and leaves the
// device running, its events published, until a later stop). A longer
// text names a dump file (recorded telegrams, each between STX and ETX):
// init checks that it can be read, run starts the replay thread, which
// hands one recorded "sAN mNLMDGetData" answer to the layer every 125 ms in
// an endless loop, and stop joins it. Replay never connects.
//
// The driver reports its state: status 1 when constructed, not connected or
// shut down, 3 when initialised, 4 while running; a lost live connection
// reports NOT_CONNECTED to the restart watchdog, which restarts the device
// when "WithAutomaticRestart" is set.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/runtime/VardThread.hpp"
#include "research/devices/MountingParameters.hpp"
#include "research/devices/tavir/PLT71TavirLayer.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vard::research::devices {

class PLT71 : public Device, public DeviceStateWatchdog
{
public:
    static constexpr std::size_t kMessageBufferSize = 25000;
    static constexpr UINT16 kReplayPeriodMs = 125;

    PLT71(const std::string& typeName, const std::string& objectName, DeviceContext& context,
          const ConfigValues& values);

    bool init() override;
    void shutdown() override;
    bool run() override;
    bool stop() override;

    // Whether the replay thread runs.
    bool isReplayRunning() const { return m_replayThread.isRunning(); }
    // Whether "dumpFile" names a file to replay (more than 2 characters).
    bool isReplayMode() const { return m_dumpFile.size() > 2; }
    // Called by the layer when the live connection closes or is lost.
    void disconnectFunction();
    // One cycle of the replay thread.
    void DumpFileReadThread(bool& endThread, UINT16& sleepMs);

    PLT71TavirLayer& getLayer() { return *m_layer; }

private:
    // A replay that ends by itself: the thread ends, the status is 3 and
    // the state reported to the system is no longer RUNNING.
    void endReplay(bool& endThread);

protected:
    // For PLT76_Tessera: its own layer, port default and name in traces; it
    // declares its further parameter and fills the values itself.
    PLT71(const std::string& typeName, const std::string& objectName, DeviceContext& context,
          std::unique_ptr<PLT71TavirLayer> layer, const char* driverName, const char* portDefault);
    ~PLT71() override;

    void fillValues(const ConfigValues& values);
    MountingPosition mountingPosition() const;
    virtual bool initLayer();

    std::unique_ptr<PLT71TavirLayer> m_layer;
    const char* const m_driverName;

    boost::asio::ip::address m_ipAddress;
    UINT16 m_tavirPortNumber = 2112;
    std::string m_dumpFile;
    bool m_readOnlyMode = false;
    MountingParameters m_mounting;
    bool m_poseData = false;
    bool m_dewarpedReflectors = true;
    bool m_scanData = true;
    bool m_rssiData = true;
    bool m_angelData = true;
    UINT8 m_gDataCollectingTime = 0;
    bool m_beVerbose = false;

private:
    enum class ScanSubscription { None, NLMDData, NPOSData };

    void declareParameters(const char* portDefault);
    // Ends a live connection without reporting it as lost.
    void closeLive();
    // Reads up to the next STX, then the message up to the next ETX into the
    // frame buffer. 1: a message; 0: end of file first; -1: a message too
    // long for the buffer (skipped).
    int readRecordedMessage(std::size_t& length);

    // Replay state: touched only by the replay thread (and init while it is stopped).
    VardThread m_replayThread;
    std::ifstream m_dumpStream;
    bool m_dumpOpenTried = false;
    std::vector<UINT8> m_frame; // STX, the message of up to 25000 bytes, ETX

    // What run subscribed in live mode, for stop.
    bool m_inertialSubscribed = false;
    ScanSubscription m_scanSubscription = ScanSubscription::None;
    std::atomic<bool> m_closingOnPurpose{false};
    // The live connection ended without us: nothing is left to unsubscribe.
    std::atomic<bool> m_connectionLost{false};
};

} // namespace vard::research::devices
