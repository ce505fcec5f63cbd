// The driver of the second-generation multi-layer scanner (also created for
// the type names "UmboZEL" and "TX-Q8"): its six configuration blocks, the
// device parameters it shows by name (one data table: kind, device index,
// access mask, group, default, range, flags), set-up, measuring and idling,
// single device parameters by index, the scanner clock, operating states and
// replay mode, the RS-232 message mask, flash erasing and FPGA flashing, the
// vehicle's motion, and the angle and length conversions.
//
// Indexes 0x0000 (a parameter the connected scanner lacks) and 0x00FF (no
// device parameter) are never sent. A scanner that does not answer the status
// request is not running. The replay bus lives as long as the driver; leaving
// replay mode only unregisters its handler.
//
// The driver runs no thread of its own. The reception (the connection's
// thread) reads the flags below, which are atomics; commands from the GUI, a
// dialog's timestamp thread and the restart watchdog are serialised by the
// connection.
#pragma once

#include "research/measurements/CANMessage.hpp"
#include "research/config/ConfigInfos.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/Q8SensorInfo.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/SensorNoiseMap.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Timer.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/geometry/transformation/Geom3D.hpp"
#include "research/zel/ConfigUnits.hpp"
#include "research/zel/UmboZEL.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vard::research {
class Object;
class Param;
class Serializable;
class ZEL3Scan;
class ZEL3ScanPoint;
} // namespace vard::research

namespace ticpp {
class Element;
}

namespace vard::research::zel {

class ConfigAPDOffsets;
class ConfigCANparserZEL3;
class ConfigCustomZEL3;
class ConfigDebugZEL3;
class ConfigFlexRes;
class ConfigGeneralZEL3;
struct ZEL3Object;

class UmboZEL3 : public UmboZEL
{
public:
    // Laserscanner::ScannerType values this driver tells apart.
    static constexpr ScannerType kFallbackType = static_cast<ScannerType>(6);      // TypeUmboZEL3
    static constexpr ScannerType kEightLineTracking = static_cast<ScannerType>(42); // the only one with layer settings

    // The time-outs of the second generation's own commands; tests shorten them.
    struct Timeouts3
    {
        time_duration parameter = boost::posix_time::milliseconds(2000);
        time_duration ntp = boost::posix_time::milliseconds(1000);
        time_duration operatingState = boost::posix_time::milliseconds(1000);
        time_duration rs232Mask = boost::posix_time::milliseconds(1000);
        time_duration measure = boost::posix_time::milliseconds(2000);
        time_duration eraseFlash = boost::posix_time::milliseconds(30000);
        time_duration flashFPGA = boost::posix_time::milliseconds(30000);
        time_duration replayData = boost::posix_time::milliseconds(500);
    };

    UmboZEL3(const std::string& typeName, const std::string& name, DeviceContext& context,
             const ConfigValues& values);
    UmboZEL3(const std::string& name, DeviceContext& context);
    ~UmboZEL3() override;

    static const char* getDefaultTypeName() { return "UmboZEL3"; }
    ScannerType getScannerType() const override { return m_scannerType.load(); }

    // --- life cycle ---------------------------------------------------------------
    bool init() override;
    void shutdown() override;
    bool run() override;
    bool stop() override;
    bool isRunning() override;
    bool isConnected() const;

    // --- measuring -----------------------------------------------------------------
    bool measure() override;
    bool idle() override;
    // The adjust mode is not available: measure always fails with
    // OKZ_UNAUTHORIZED; enableAdjustMode succeeds only for leaving it.
    bool measure(float hz, float start, float end, UINT32 options) override;
    bool enableAdjustMode(bool enable, UINT32 options) override;
    bool verifyZELVersion() override;

    // --- device parameters ---------------------------------------------------------
    bool setParameter(UINT16 index, UINT32 value);
    // Refuses (Warning, false, nothing sent) a parameter with index 0x0000 or 0x00FF.
    bool setParameter(const Param& param);
    // `value` is written only on success; a reply for another index fails.
    bool getParameter(UINT16 index, UINT32& value);
    bool getParameter(Param& param);
    bool resetDefaultParameters();

    // --- clock, states, masks, flashing ---------------------------------------------
    // Seconds first; when they fail the fraction is not sent.
    bool setNTPTimestamp(NTPTime time);
    bool setNTPTimestamp(const ptime& utc);
    bool setOperatingState(UINT16 state, UINT32 value);
    bool setRS232MsgMask(UINT32 mask);
    bool enableRS232Messages(UINT32 bits);
    bool disableRS232Messages(UINT32 bits);
    UINT32 getRS232MsgMask() const { return m_rs232MsgMask.load(); }
    bool eraseFlash(UINT16 value);
    // The whole file plus CR LF in one command; a reset follows only a flash
    // the scanner acknowledged.
    bool flashFPGA(const std::string& path, bool resetAfterwards) override;
    bool sendReplayData(const Serializable& message);
    // One ego-motion record; the scaled values are clamped to INT16.
    bool sendVehicleState(const VehicleStateBasic& state);

    // --- replay ----------------------------------------------------------------------
    bool activateReplayMode(UINT32 value);
    void deactivateReplayMode(UINT32 value);
    bool isReplayModeActive() const { return m_replayModeActive.load(); }
    // The replay bus while replay is active, else null. Once handed out it
    // stays valid as long as the driver.
    Serializer* getReplaySerializer();

    // --- angles ----------------------------------------------------------------------
    bool setScanEndAngle(float startAngle, float endAngle) override;
    float getVAngleOfLayer(bool rearMirrorSide, UINT8 layer, float horizontalAngle) const;
    bool getReverseLayerNumbers() const { return m_reverseLayerNumbers.load(); }
    float getBeamTilt() const { return m_beamTiltValue.load(); }
    float getVerticalBeamDivergence() const { return m_verticalBeamDivergence.load(); }

    // --- reception --------------------------------------------------------------------
    bool onReceive(const Error& error, const UmboDataHeader* header, isockstream& in) override;
    // What onReceive does, on any stream positioned at the body.
    bool receive(const Error& error, const UmboDataHeader* header, std::istream& in);
    void notifyMessage(Serializable& message, UINT8 deviceId);
    bool isNotifyingMessages() const { return isPublishing(); }

    // --- blocks -------------------------------------------------------------------------
    const ConfigBase* getConfigGeneral() const override;
    ConfigBase* getConfigGeneral() override;
    ConfigGeneralZEL3& getConfigGeneralZEL3() { return *m_configGeneral; }
    ConfigFlexRes& getConfigFlexRes() { return *m_configFlexRes; }
    ConfigAPDOffsets& getConfigAPDOffsets() { return *m_configAPDOffsets; }
    ConfigCustomZEL3& getConfigCustom() { return *m_configCustom; }
    ConfigDebugZEL3& getConfigDebug() { return *m_configDebug; }
    ConfigCANparserZEL3& getConfigCANparser() { return *m_configCANparser; }
    // The general block's serial number text.
    std::string getSerialNumber() const override;
    // The firmware revision: the status word the FPGA error word shares.
    UINT16 getFirmwareSVN() const;

    // --- conversions -------------------------------------------------------------------
    UINT16 getAngularTicksPerRotation() const;
    UINT16 meter2Int(float metres) const override;
    float int2Meter(INT16 centimetres) const override { return cm2Meter(centimetres); }
    float int2Meter(UINT16 centimetres) const { return cm2Meter(centimetres); }
    INT16 radian2Int(float angle, INT16 offsetTicks) const override;
    float int2Radian(INT16 ticks, INT16 offsetTicks) const override;

    // Metres into whole centimetres; std::range_error outside
    // [-327.68 m, +327.67 m].
    static INT16 meter2cm(float metres);

    void setTimeouts3(const Timeouts3& timeouts);
    Timeouts3 getTimeouts3() const;

    // --- configuration values (shown, checked, changed on the scanner) -------------
    // Lengths in m with 2 decimals, velocities in km/h, angles in deg (3
    // decimals, BeamTilt 1), end points as the bare IPv4 address, "[hex]"
    // integers as 0x and at least 4 digits.
    ConfigInfos getInfos() const override;
    ConfigValues getValues() const override;
    // Every check runs; each failed one is one Error line.
    bool checkValues(const ConfigValues& values);
    // Sends each parameter whose text changed (one SetParameter each), reads
    // the general, custom, APD-offset and debug blocks back and saves on
    // request. A changed text of a constant or disabled parameter is refused
    // with a Warning (the result is false); unchanged texts cost nothing.
    bool setValues(const ConfigValues& values, bool save) override;
    bool setAndSendNewParameterValue(const std::string& name, const std::string& oldValue,
                                     const std::string& newValue);
    // The block's fields into the values that mirror them; for the custom
    // block also the transformation matrices and the resolution map (under
    // the lock the scan reception takes).
    void onChangeConfig(UINT16 blockType) override;
    void updateZEL3InstanceCustom();
    // The mirrored values back into the custom, APD-offset and general
    // blocks; std::range_error for a length beyond the centimetre range.
    void updateCustomConfigBlock();

    // --- XML form ---------------------------------------------------------------------
    // An element "UmboZEL3Config"; false (traced) for another element or a
    // block that does not import.
    bool configImportXML(ticpp::Element* element) override;
    // A file whose root "System" holds "UmboZEL3Config": the blocks are
    // written to the scanner only when every block imported; a block that
    // fails (a range error, a wrapper exception) is traced, nothing is
    // written, and every block returns to its bytes and its state before the
    // import (one that was not writable stays so). onChangeConfig(0x40) runs
    // at the end whenever the file loaded.
    bool configImportXML(const std::string& path);
    // A new element "UmboZEL3Config" with all blocks; the caller owns it.
    ticpp::Element* configExportXML() const;
    using UmboZEL::configExportXML;

    // --- reception (the connection's thread) -----------------------------------------
    bool onReceiveZEL3Scan(const UmboDataHeader& header, std::istream& in);
    bool onReceiveQ8SensorInfo(const UmboDataHeader& header, std::istream& in);
    bool onReceiveZEL3Objects(const UmboDataHeader& header, std::istream& in);
    bool onReceiveZEL3NoiseMap(const UmboDataHeader& header, std::istream& in);
    bool onReceiveZEL3Notification(const UmboDataHeader& header, std::istream& in);
    bool onReceiveZEL3VehicleState(const UmboDataHeader& header, std::istream& in);
    bool onReceiveCANMessage(const UmboDataHeader& header, std::istream& in);
    void onNewObject(const ZEL3Object& raw, const time_duration& listTime, Object& object);
    // A system scan in the scanner's own form; false (traced) when it cannot
    // be converted completely (no scanner information, a length beyond the
    // centimetre range): such a scan is not sent.
    bool convertScan(const Scan& in, ZEL3Scan& out);
    // The map of the current custom and resolution-sector blocks: at most 8
    // (start angle, resolution) pairs in radians.
    ScannerInfo::ResolutionMap getResolutionMap() const;
    // What the reception uses now (replaced by onChangeConfig).
    ScannerInfo::ResolutionMap getCurrentResolutionMap() const;
    geom3d::HMatrix getScanner2VehicleMatrix() const;
    geom3d::HMatrix getVehicle2ScannerMatrix() const;
    std::array<float, 8> getAPDVoltages() const;
    // First-echo share of the layer's expected shot angles, 0 to 1.
    float getVisibility(UINT8 layer) const;
    UINT32 getLostScanCounter() const { return m_scanCounters[1].load(); }
    // The host clock of the time stamps (empty: universalTime()).
    void setUtcClock(UtcClock clock);

    // The sensor-information subscription this driver made (cleared when
    // shutdown undid it).
    bool isSensorInfoSubscribedByUs() const { return m_sensorInfoSubscribed.load(); }

private:
    void construct();
    void defineCustomParameters();
    void defineCANparameterBlock(int block, std::string signalName, std::string group);
    void defineFlexResParameter();
    void defineAPDOffsetParameters();
    void markAbsent(const std::string& name, UINT16& value);
    bool readDeviceValue(UINT16 index, UINT16& value, const char* failureText);
    bool exchange3(const Command& command, ZELReply& reply, const time_duration& timeout);
    bool onReceiveReplayData(const Serializable& message);
    // What the points of one scan share: the values read once per scan and
    // what the conversion counts. The layers and echoes of one direction
    // follow each other: its horizontal angle, the tilt term of the layers'
    // vertical angles and the angle's cosine and sine are computed once for
    // them. A layer's vertical angle changes with the direction only under a
    // beam tilt.
    struct Zel3PointContext
    {
        float pointMinDist = 0.0f;
        bool vehicleCoords = false;
        // In vehicle coordinates: the points' polar views are left to the
        // scan's first reader.
        bool deferPolar = false;
        bool reverseLayers = false;
        UINT8 deviceId = 0;
        bool rearMirrorSide = false;
        bool upsideDown = false;
        float tilt = 0.0f;
        float divergence = 0.0f;
        // Counted by the conversion: points too near, points of a layer
        // above 3 (the first one's place among the taken points and its
        // layer), and the visibility of the first echoes.
        UINT32 suppressed = 0;
        UINT32 layerRefused = 0;
        std::size_t firstRefused = 0;
        UINT8 firstRefusedLayer = 0;
        VisibilityData visibility;
    };
    // One raw point of the scan as the conversion sees it: its layer (after
    // a reversal), whether it is taken, and the places of its horizontal and
    // vertical direction in the direction lists.
    struct Zel3PointPlan
    {
        UINT16 horizontal = 0;
        UINT16 vertical = 0;
        UINT8 layer = 0;
        bool taken = false;
    };
    // The raw scan's points appended to `scan`, in order: m_zel3Plans gets
    // one entry for each raw point.
    void convertZel3Points(const ZEL3Scan& raw, Zel3PointContext& context, const geom3d::HMatrix& toVehicle,
                           Scan& scan);
    // The two parts of getVAngleOfLayer: the term of the beam tilt at a
    // horizontal angle, and the layer's angle from it.
    static float tiltTermAt(float h, float tilt);
    static float vAngleOfLayer(bool rearMirrorSide, bool upsideDown, UINT8 layer, float tiltTerm, float divergence);
    // The matrices, APD voltages and resolution map from the blocks.
    void refreshReceptionConfig();
    // An end point's text without a port gets the parameter's port.
    std::string withPort(const std::string& name, const std::string& text) const;
    ptime utcNow() const;
    void lostMessage(std::istream& in, const char* what);
    void publishLog(const std::string& text, TraceLevel level);
    bool refusesChange(const std::string& name, const std::string& oldText, const std::string& newText) const;

    std::unique_ptr<ConfigGeneralZEL3> m_configGeneral;
    std::unique_ptr<ConfigFlexRes> m_configFlexRes;
    std::unique_ptr<ConfigAPDOffsets> m_configAPDOffsets;
    std::unique_ptr<ConfigCustomZEL3> m_configCustom;
    std::unique_ptr<ConfigDebugZEL3> m_configDebug;
    std::unique_ptr<ConfigCANparserZEL3> m_configCANparser;

    std::atomic<ScannerType> m_scannerType{static_cast<ScannerType>(0)};
    std::atomic<float> m_verticalBeamDivergence{0.0f};
    std::atomic<float> m_beamTiltValue{0.0f};
    std::atomic<bool> m_reverseLayerNumbers{false};
    std::atomic<UINT32> m_rs232MsgMask{0x0207};
    std::atomic<bool> m_replayModeActive{false};
    std::atomic<bool> m_sensorInfoSubscribed{false};

    // The replay bus, made on the first activation and kept until the driver
    // goes; the handler is registered only while replay is active.
    std::mutex m_replayMutex;
    std::unique_ptr<Serializer> m_replaySerializer;
    Serializer::HandlerId m_replayHandler{};

    mutable std::mutex m_timeout3Mutex;
    Timeouts3 m_timeouts3;

    mutable AngleTicks m_ticks;

    // What the reception reads of the configuration: replaced as a whole by
    // onChangeConfig, read by the scan reception, both under this lock (no
    // trace or publication while it is held).
    mutable std::mutex m_receptionConfigMutex;
    geom3d::HMatrix m_scanner2Vehicle;
    geom3d::HMatrix m_vehicle2Scanner;
    ScannerInfo::ResolutionMap m_resolutionMap;
    std::array<float, 8> m_apdVoltages{};
    std::atomic<bool> m_vehicleMotionExpected{false};
    AngleTicks m_receptionTicks;

    // Reception state: only the connection's thread touches it (the
    // counters shared with callers are atomics).
    std::unique_ptr<ZEL3Scan> m_rawScanStore;
    // The point conversion's lists, kept for their capacity: one plan for
    // each raw point, the distinct directions the points refer to.
    std::vector<Zel3PointPlan> m_zel3Plans;
    std::vector<ScanPoint::Direction> m_zel3Horizontal;
    std::vector<ScanPoint::Direction> m_zel3Vertical;
    Q8SensorInfo m_sensorInfo;
    LogMsg m_logMsg;
    SensorNoiseMap m_noiseMap;
    VehicleStateBasic m_vehicleState;
    CANMessage m_canMessage;
    std::atomic<UINT16> m_lastNotificationCode{0};
    std::atomic<UINT16> m_skipCounter{0};
    std::atomic<UINT16> m_lastScanNumber{0};
    std::atomic<UINT32> m_suppressedPoints{0};
    bool m_qualityReported = false;
    UINT16 m_vehicleStateReports = 0;
    mutable std::mutex m_clockMutex;
    UtcClock m_clock;

    // Values bound to parameters (the driver's own storage).
    bool m_scanHasVehicleCoords = false;
    UINT16 m_skipNumScans = 0;
    bool m_allowMountingPositionOverride = false;
    bool m_setNtpTimeAutomatically = false;
    bool m_subscribeSensorInfos = false;
    boost::asio::ip::tcp::endpoint m_subnetMask;
    boost::asio::ip::tcp::endpoint m_stdGateway;
    UINT16 m_layerRangeReduction = 0;
    UINT16 m_upsideDown = 0;
    UINT16 m_ignoreNearRange = 0;
    UINT16 m_noiseControl = 0;
    UINT16 m_rs232BaudRate = 0;
    unsigned int m_canBaudRate = 0;
    UINT16 m_enableDataOutput = 0;
    UINT32 m_enableSensorInfoOutput = 0;
    float m_angleRoll = 0.0f;
    float m_vehicleFrontToFrontAxle = 0.0f;
    float m_frontAxleToRearAxle = 0.0f;
    float m_rearAxleToVehicleRear = 0.0f;
    float m_vehicleWidth = 0.0f;
    float m_beamTilt = 0.0f;
    UINT16 m_numberOfSectors = 0;
    std::array<float, 8> m_sectorStartAngle{};
    std::array<float, 8> m_sectorResolution{};
    std::array<float, 2> m_apdOffset{};
    float m_minimumDistanceX = 0.0f;
    float m_minimumDistanceY = 0.0f;
    float m_minimumVelocity = 0.0f;
};

} // namespace vard::research::zel
