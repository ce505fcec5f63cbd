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

#include "research/ConfigValues.hpp"
#include "research/NTPTime.hpp"
#include "research/Serializer.hpp"
#include "research/zel/ConfigUnits.hpp"
#include "research/zel/UmboZEL.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace vard::research {
class Param;
class Serializable;
class VehicleStateBasic;
} // namespace vard::research

namespace vard::research::zel {

class ConfigAPDOffsets;
class ConfigCANparserZEL3;
class ConfigCustomZEL3;
class ConfigDebugZEL3;
class ConfigFlexRes;
class ConfigGeneralZEL3;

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
    // The adjust mode is not available: always false with OKZ_UNAUTHORIZED.
    bool measure(float hz, float start, float end, UINT32 options) override;
    void enableAdjustMode(bool enable, UINT32 options) override;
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
    void notifyMessage(Serializable& message, UINT8 deviceId);
    bool isNotifyingMessages() const { return m_notifyMessages.load(); }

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

    void setTimeouts3(const Timeouts3& timeouts);
    Timeouts3 getTimeouts3() const;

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
    std::atomic<bool> m_notifyMessages{true};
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
