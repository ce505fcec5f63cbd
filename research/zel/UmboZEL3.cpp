#include "research/zel/UmboZEL3.hpp"

#include "research/MathUtil.hpp"
#include "research/ParamBaudRate.hpp"
#include "research/ParamBool.hpp"
#include "research/ParamEndPoint.hpp"
#include "research/ParamFloat.hpp"
#include "research/ParamInteger.hpp"
#include "research/ResearchTcpIpInterface.hpp"
#include "research/ScannerProperties.hpp"
#include "research/Trace.hpp"
#include "research/UnitMap.hpp"
#include "research/VehicleStateBasic.hpp"
#include "research/zel/ConfigCANparserZEL3.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "research/zel/UmboZelEgoMotion.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <type_traits>
#include <vector>

#undef VARD_TRACE_SOURCE
#define VARD_TRACE_SOURCE "UmboZEL3"

namespace vard::research::zel {

namespace {
constexpr const char* kModuleVersion = "2.3.1";

using Zel3Angle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
using Zel3Length = ParamFloatT<Param::Length, units::LengthUnitMap>;
using Zel3Frequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
using Zel3Velocity = ParamFloatT<Param::Velocity, units::VelocityUnitMap>;
using Zel3Voltage = ParamFloatT<Param::Voltage, units::VoltageUnitMap>;
using Zel3U8 = ParamInteger<UINT8, Param::IntegerUINT8>;
using Zel3U16 = ParamInteger<UINT16, Param::IntegerUINT16>;
using Zel3U32 = ParamInteger<UINT32, Param::IntegerUINT32>;

constexpr float kZel3Inf = std::numeric_limits<float>::infinity();
constexpr UINT16 kZel3NoIndex = 0x00FF;
constexpr UINT16 kZel3AbsentIndex = 0x0000;
constexpr UINT16 kZel3SensorInfoIndex = 0x2208;

// One row of the parameter table. `storage` gives the bound variable of a
// new parameter; a taken-over row (kind TakeOver) has none.
enum class Zel3Kind { U8, U16, U32, BaudRate, EndPoint, Frequency, Angle, Length, Velocity, Voltage, Float, TakeOver };

enum Zel3Flags : unsigned { kZel3None = 0, kZel3Disabled = 1, kZel3Const = 2, kZel3NoIdx = 4 };

struct Zel3Row
{
    const char* name;
    Zel3Kind kind;
    UINT16 index;
    unsigned mask;
    const char* group;
    const char* defaultText; // null: the base's default (taken over)
    double min;
    double max;
    void* (*storage)(UmboZEL3&);
    const char* description; // null: keep (taken over) or empty (new)
    unsigned flags;
    const char* constructedDescription = nullptr; // replaced after the index
};

// Texts with the hints of a configuration editor.
const char* const kZel3DataOutputChecks =
    "check[ETH-Scandata=0x0001|ETH-Objectdata=0x0004|ETH-Vehicledata=0x0008|ETH-Error/Warning=0x0010|"
    "ETH-CAN-Rawdata=0x0080|CAN-Error/Warning=0x0020|CAN-Objectdata=0x0040]";
const std::string kZel3DisableOutput = std::string("Set checkmark to disable data output. ") + kZel3DataOutputChecks;
const std::string kZel3EnableOutput = std::string("Set checkmark to enable data output. ") + kZel3DataOutputChecks;
const char* const kZel3MountingText = "Sensor position related to center of rear axle (vehicle reference point). ";
const std::string kZel3OffsetX = std::string(kZel3MountingText) + "X-coordinate, positive to driving direction.";
const std::string kZel3OffsetY = std::string(kZel3MountingText) + "Y-coordinate, positive to the left.";
const std::string kZel3OffsetZ = std::string(kZel3MountingText) + "Z-coordinate, positive upwards.";

std::string zel3Hex(UINT32 value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(value));
    return text;
}

INT16 zel3ClampInt16(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    const double truncated = std::trunc(value);
    if (truncated > std::numeric_limits<INT16>::max()) {
        return std::numeric_limits<INT16>::max();
    }
    if (truncated < std::numeric_limits<INT16>::min()) {
        return std::numeric_limits<INT16>::min();
    }
    return static_cast<INT16>(truncated);
}
} // namespace

// --- construction ------------------------------------------------------------------

UmboZEL3::UmboZEL3(const std::string& typeName, const std::string& name, DeviceContext& context,
                   const ConfigValues& values)
    : UmboZEL(typeName, name, context)
{
    construct();
    fillValuesValidateOrExcept(values);
}

UmboZEL3::UmboZEL3(const std::string& name, DeviceContext& context) : UmboZEL(getDefaultTypeName(), name, context)
{
    construct();
}

void UmboZEL3::construct()
{
    defineParam<bool>("ScanHasVehicleCoords", m_scanHasVehicleCoords,
                      "Coordinate system of scan data: true = vehicle, false = scanner", "false");
    defineParam<UINT16>("SkipNumScans", m_skipNumScans,
                        "Number of scans which will be skipped between two used scans (useful in low-performance "
                        "systems).",
                        "0");
    defineParam<bool>("AllowMountingPositionOverride", m_allowMountingPositionOverride,
                      "If true, overriding the scanner's internally stored mounting position by the values in the "
                      "configuration file of the UmboAPI is allowed. If false, an error message will be shown if the "
                      "configuration file of the UmboAPI tries to specify any mounting position for this scanner.",
                      "false");
    defineParam<bool>("SetNtpTimeAutomatically", m_setNtpTimeAutomatically,
                      "If true, after a successful connect, the NTP time of the scanner will be set.", "false");
    defineParam<bool>("SubscribeSensorInfos", m_subscribeSensorInfos,
                      "If true, after a successful connect, ScannerInfos will be subscribed if this data will not be "
                      "sent automatically by the sensor. If the sensor sends this data already this parameter has no "
                      "effect.",
                      "false");
    param("SerializeZelScandata").setConstFlag();

    m_configGeneral = std::make_unique<ConfigGeneralZEL3>(this);
    m_configFlexRes = std::make_unique<ConfigFlexRes>(this);
    m_configAPDOffsets = std::make_unique<ConfigAPDOffsets>(this);
    m_configCustom = std::make_unique<ConfigCustomZEL3>(this);
    m_configDebug = std::make_unique<ConfigDebugZEL3>(this);
    m_configCANparser = std::make_unique<ConfigCANparserZEL3>(this);
    ConfigBase* const blocks[] = {m_configGeneral.get(), m_configFlexRes.get(), m_configAPDOffsets.get(),
                                  m_configCustom.get(), m_configDebug.get(), m_configCANparser.get()};
    for (ConfigBase* block : blocks) {
        block->setNewestVersion();
    }
    for (std::size_t i = 0; i < 5; ++i) {
        addConfigBlock(blocks[i]);
    }
    m_configFlexRes->setConfigAPDOffsets(m_configAPDOffsets.get());

    defineCustomParameters();
    defineFlexResParameter();
    defineAPDOffsetParameters();
    resetScanCounters();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

UmboZEL3::~UmboZEL3()
{
    {
        std::lock_guard<std::mutex> lock(m_replayMutex);
        if (m_replaySerializer && m_replayModeActive.load()) {
            m_replaySerializer->unregisterMessageHandler(m_replayHandler);
        }
    }
    // The base's destructor closes the connection; the reception must not
    // meet the blocks half gone, so it is closed here first.
    UmboZEL::shutdown();
    clearConfig();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

// --- the parameter table ----------------------------------------------------------

void UmboZEL3::defineCustomParameters()
{
    using K = Zel3Kind;
    constexpr double u16 = 65535.0;
    // clang-format off
    static const Zel3Row rows[] = {
        {"IPAddress", K::TakeOver, 0x1000, 12, "TCP/IP", "192.168.0.1:12002", 0, 0, nullptr, nullptr, kZel3None},
        {"Port", K::U16, 0x1001, 12, "TCP/IP", "12002", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields().Port; }, "Port number.", kZel3None},
        {"SubnetMask", K::EndPoint, 0x1002, 12, "TCP/IP", "255.255.254.0:0", 0, 0, [](UmboZEL3& d) -> void* { return &d.m_subnetMask; }, "Subnet mask.", kZel3None},
        {"StdGateway", K::EndPoint, 0x1003, 12, "TCP/IP", "192.168.0.254:0", 0, 0, [](UmboZEL3& d) -> void* { return &d.m_stdGateway; }, "Standard gateway.", kZel3None},
        {"MeasurementOptions", K::U16, 0x1004, 13, "Measurement", "0xFFFF", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields().CustomerProcessingSwitch0; }, "Processing switches. This affects measuring and data processing. check[Near range clutter removal active=0x0001]", kZel3None},
        {"LayerRangeReduction", K::U16, 0x1108, 13, "Measurement", "0x0000", 0, 3, [](UmboZEL3& d) -> void* { return &d.m_layerRangeReduction; }, "Reduce the range to about 60% (available only for TXQ8562093.R18). choose[Full Range=0x0000|Lower 4 layer reduced range=0x0001|Upper 4 layer reduced range=0x0002|All 8 layers reduced=0x0003]", kZel3None},
        {"UpsideDown", K::U16, 0x1109, 13, "Measurement", "0x0000", 0, 1, [](UmboZEL3& d) -> void* { return &d.m_upsideDown; }, "Enable upside down mounting of the scanner (available only for TXQ8562093.R18). check[Upside down active=0x0001]", kZel3None},
        {"IgnoreNearRange", K::U16, 0x110A, 13, "Measurement", "0x0000", 0, 1, [](UmboZEL3& d) -> void* { return &d.m_ignoreNearRange; }, "Ignore Scanpoints in near range up to 15m if lower 4 layer have reduced range and upper 4 layer have full range(available only for TXQ8562093.R18). check[Ignore near range in upper 4 Layer=0x0001]", kZel3None},
        {"NoiseControl", K::U16, 0x110B, 13, "Measurement", "0x0000", 0, 1, [](UmboZEL3& d) -> void* { return &d.m_noiseControl; }, "Reduce the sensitivity automatically in case of extraneous light. check[Noise control active=0x0001]", kZel3None},
        {"RS232BaudRate", K::U16, 0x1019, 1, "Interface", "0", 0, 5, [](UmboZEL3& d) -> void* { return &d.m_rs232BaudRate; }, "RS232 Baud rate choose[56700Baud=0|2400Baud=1|4800Baud=2|9600Baud=3|19200Baud=4|38400Baud=5]", kZel3None, "RS232 Baud rate"},
        {"GpsTimeSync", K::U16, 0x3300, 1, "Interface", "0xFFFF", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configGeneral->fields3().ProcessingSwitch2; }, "Enables the time sync via external signal over RS232 (NMEA String) check[GPS Time sync. enabled=0x0004]", kZel3None},
        {"CANBaseID", K::U32, 0x1010, 4, "CAN Interface", "0x1F4", 1, 32767, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().CANBaseID; }, "CAN base id as [hex]-value. Standard ID (0x001 - 0x7F0)", kZel3None},
        {"CANBaudRate", K::BaudRate, 0x1011, 4, "CAN Interface", "500kBaud", 125000, 1000000, [](UmboZEL3& d) -> void* { return &d.m_canBaudRate; }, "CAN Baud rate choose[125kBaud=125kBaud|250kBaud=250kBaud|500kBaud=500kBaud]", kZel3None, "CAN Baud rate"},
        {"DisableDataOutput", K::U16, 0x1012, 0, "Interface", "0x0011", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().DataOutputFlags; }, kZel3DisableOutput.c_str(), kZel3None},
        {"EnableDataOutput", K::U16, kZel3NoIndex, 4, "Interface", "0xFFEE", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_enableDataOutput; }, kZel3EnableOutput.c_str(), kZel3NoIdx},
        {"EnableSensorInfoOutput", K::U32, kZel3SensorInfoIndex, 4, "Interface", "0x0001", 0, 1, [](UmboZEL3& d) -> void* { return &d.m_enableSensorInfoOutput; }, "Set checkmark to enable output of sensor infos with each scan. check[ETH-SensorInfos=0x0001]", kZel3None},
        {"MaxObjectsViaCAN", K::U16, 0x1013, 4, "CAN Interface", "30", 0, 30, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().MaxObjectsViaCAN; }, "Set maximum number of objects to be transmitted via CAN.", kZel3None},
        {"ContourPointDensity", K::U16, 0x1014, 4, "Interface", "2", 0, 2, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().ContourPointDensity; }, "Density of contour points. choose[closest point only=0x0000|low density=0x0001|high density=0x0002]", kZel3None},
        {"ObjectPrioCriterion", K::U16, 0x1015, 4, "Interface", "0", 0, 3, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().ObjectPrioCriterion; }, "Used to reduce transmitted objects via CAN. Decision which objects are discarded is based on this criterion. choose[radial=0x0000|look ahead=0x0001]", kZel3None},
        {"CANObjectDataOptions", K::U16, 0x1016, 4, "CAN Interface", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().CANObjectDataOptions; }, "check[Objects have relative velocities (not absolute velocities)=0x0001|Boxes are bounding boxes (not object boxes)=0x0002]", kZel3None},
        {"MinObjectAge", K::U16, 0x1017, 4, "Interface", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().MinObjectAge; }, "Minimum tracking age (number of scans) of an object to be transmitted.", kZel3None},
        {"MaxPredictionAge", K::U16, 0x1018, 4, "Interface", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().MaxPredictionAge; }, "Maximum prediction age (number of scans) of an object to be transmitted.", kZel3None},
        {"ScanStartAngle", K::TakeOver, 0x1100, 12, "Measurement", nullptr, 0, 0, nullptr, "Start angle of a scan in sensor coordinate system.", kZel3None},
        {"ScanEndAngle", K::TakeOver, 0x1101, 12, "Measurement", nullptr, 0, 0, nullptr, "End angle of a scan in sensor coordinate system.", kZel3None},
        {"ScanFrequency", K::TakeOver, 0x1102, 12, "Measurement", nullptr, 0, 0, nullptr, "Scan frequency. choose[12.5Hz=12.5Hz|25.0Hz=25Hz|50.0Hz=50Hz]", kZel3None},
        {"ScanFrequencyInternal", K::Frequency, 0x1102, 1, "Measurement", "12.5 Hz", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.scanFrequencyStorage(); }, nullptr, kZel3None},
        {"SyncAngle", K::TakeOver, 0x1103, 12, "Measurement", nullptr, 0, 0, nullptr, "Sync angle offset.", kZel3None},
        {"AngularResolutionTypeInternal", K::U16, 0x1104, 1, "Measurement", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().AngularResolutionType; }, "Angular resolution type: focused/automotive/anisotropic, constant/industrial/isotropic, 2 = flexRes/special/development/internal 3 = Const High Res (for internal use, FW 2.0.B0) choose[focused=0x0000|constant=0x0001|Flex. Res.=0x0002|ConstHighRes=0x0003]", kZel3None},
        {"AngularResolutionType", K::U16, 0x1104, 12, "Measurement", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().AngularResolutionType; }, "Angular resolution type: focused/automotive, constant/industrial, flexRes/special choose[focused=0x0000|constant=0x0001|Flex. Res.=0x0002]", kZel3None},
        {"AngularTicksPerRotation", K::U16, 0x1105, 1, "Measurement", "11520", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().AngularTicksPerRotation; }, "Number of equidistant angular steps per rotation.", kZel3Disabled | kZel3Const},
        {"OffsetX", K::TakeOver, 0x1200, 4, "Vehicle", nullptr, 0, 0, nullptr, kZel3OffsetX.c_str(), kZel3None},
        {"OffsetY", K::TakeOver, 0x1201, 4, "Vehicle", nullptr, 0, 0, nullptr, kZel3OffsetY.c_str(), kZel3None},
        {"OffsetZ", K::TakeOver, 0x1202, 4, "Vehicle", nullptr, 0, 0, nullptr, kZel3OffsetZ.c_str(), kZel3None},
        {"AngleYaw", K::Angle, 0x1203, 4, "Vehicle", "0rad", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.yawOffsetStorage(); }, "Yaw angle of sensor mounted at vehicle.", kZel3None},
        {"AnglePitch", K::Angle, 0x1204, 4, "Vehicle", "0rad", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.pitchOffsetStorage(); }, "Pitch angle of sensor mounted at vehicle.", kZel3None},
        {"AngleRoll", K::Angle, 0x1205, 4, "Vehicle", "0rad", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_angleRoll; }, "Roll angle of sensor mounted at vehicle.", kZel3None},
        {"VehicleFrontToFrontAxle", K::Length, 0x1206, 4, "Vehicle", "2m", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_vehicleFrontToFrontAxle; }, "Distance: vehicle front - front axle.", kZel3None},
        {"FrontAxleToRearAxle", K::Length, 0x1207, 4, "Vehicle", "0.3m", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_frontAxleToRearAxle; }, "Distance: vehicle front axle - rear axle.", kZel3None},
        {"RearAxleToVehicleRear", K::Length, 0x1208, 4, "Vehicle", "0.3m", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_rearAxleToVehicleRear; }, "Distance: vehicle rear axle - vehicle rear.", kZel3None},
        {"VehicleWidth", K::Length, 0x1209, 4, "Vehicle", "2m", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_vehicleWidth; }, "Width of the vehicle.", kZel3None},
        {"SteerRatioType", K::U16, 0x120A, 4, "Vehicle", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().SteerRatioType; }, "Steer ratio type. For details please refer to documentation.", kZel3None},
        {"SteerRatioPoly0", K::Float, 0x120C, 4, "Vehicle", "0", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().SteerRatioPoly[0]; }, "Steer ratio polynom component 0. For details please refer to documentation.", kZel3None},
        {"SteerRatioPoly1", K::Float, 0x120D, 4, "Vehicle", "0", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().SteerRatioPoly[1]; }, "Steer ratio polynom component 1. For details please refer to documentation.", kZel3None},
        {"SteerRatioPoly2", K::Float, 0x120E, 4, "Vehicle", "0", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().SteerRatioPoly[2]; }, "Steer ratio polynom component 2. For details please refer to documentation.", kZel3None},
        {"SteerRatioPoly3", K::Float, 0x120F, 4, "Vehicle", "0", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().SteerRatioPoly[3]; }, "Steer ratio polynom component 3. For details please refer to documentation.", kZel3None},
        {"VehicleMotionDataFlags", K::U16, 0x1210, 4, "Vehicle", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configCustom->fields3().VehicleMotionDataFlags; }, "Set checkmark if vehicle motion data is expected by using CAN interface. check[Vehicle motion data expected=0x0001]", kZel3None},
        {"BeamTilt", K::Angle, kZel3AbsentIndex, 4, "Measurement", "0.00deg", -kZel3Inf, kZel3Inf, [](UmboZEL3& d) -> void* { return &d.m_beamTilt; }, "Absolute angle by which the laser beam is pitched up and down alternately in a 8L sensor, relatively to the sensor's x-y-plane, measured at a horizontal view angle of zero degree", kZel3Disabled},
        {"ThresholdNearRange", K::U16, 0x3200, 1, "Switching Threshold", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configGeneral->fields3().SwitchThresholdNearRange; }, nullptr, kZel3None},
        {"ThresholdDefault", K::U16, 0x3201, 1, "Switching Threshold", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configGeneral->fields3().SwitchThresholdDefault; }, nullptr, kZel3None},
        {"SwitchTime", K::U16, 0x3202, 1, "Switching Threshold", "0", 0, u16, [](UmboZEL3& d) -> void* { return &d.m_configGeneral->fields3().SwitchTime; }, nullptr, kZel3None},
    };
    // clang-format on

    for (const Zel3Row& row : rows) {
        if (row.kind == K::TakeOver) {
            Param& p = param(row.name);
            p.setIdx(row.index);
            p.setGroupName(row.group);
            if (row.description != nullptr) {
                p.setDescription(row.description);
            }
            p.setAccessLevel(row.mask);
            if (row.defaultText != nullptr) {
                p.setDefaultValue(row.defaultText);
            }
            continue;
        }
        // ScanFrequencyInternal is made with mask 2 and no group, then moved.
        const bool moved = std::string(row.name) == "ScanFrequencyInternal";
        const int mask = moved ? 2 : static_cast<int>(row.mask);
        const std::string group = moved ? "" : row.group;
        const std::string description =
            row.constructedDescription != nullptr ? row.constructedDescription
                                                  : (row.description != nullptr ? row.description : "");
        void* storage = row.storage(*this);
        const auto fmin = static_cast<float>(row.min);
        const auto fmax = static_cast<float>(row.max);
        // The float kinds share one constructor form.
        const auto defineFloat = [&](auto* kind) {
            using Kind = std::remove_pointer_t<decltype(kind)>;
            define(new Kind(row.name, *static_cast<float*>(storage), description, row.defaultText, mask, group, fmin,
                            fmax));
        };
        switch (row.kind) {
        case K::U8:
            define(new Zel3U8(row.name, *static_cast<UINT8*>(storage), description, row.defaultText, mask, group,
                              static_cast<UINT8>(row.min), static_cast<UINT8>(row.max)));
            break;
        case K::U16:
            define(new Zel3U16(row.name, *static_cast<UINT16*>(storage), description, row.defaultText, mask, group,
                               static_cast<UINT16>(row.min), static_cast<UINT16>(row.max)));
            break;
        case K::U32:
            define(new Zel3U32(row.name, *static_cast<UINT32*>(storage), description, row.defaultText, mask, group,
                               static_cast<UINT32>(row.min), static_cast<UINT32>(row.max)));
            break;
        case K::BaudRate:
            define(new ParamBaudRate(row.name, *static_cast<unsigned int*>(storage), description, row.defaultText,
                                     mask, group, static_cast<UINT32>(row.min), static_cast<UINT32>(row.max)));
            break;
        case K::EndPoint:
            define(new ParamEndPoint(row.name, *static_cast<boost::asio::ip::tcp::endpoint*>(storage), description,
                                     row.defaultText, mask, group));
            break;
        case K::Frequency:
            defineFloat(static_cast<Zel3Frequency*>(nullptr));
            break;
        case K::Angle:
            defineFloat(static_cast<Zel3Angle*>(nullptr));
            break;
        case K::Length:
            defineFloat(static_cast<Zel3Length*>(nullptr));
            break;
        case K::Velocity:
            defineFloat(static_cast<Zel3Velocity*>(nullptr));
            break;
        case K::Voltage:
            defineFloat(static_cast<Zel3Voltage*>(nullptr));
            break;
        case K::Float:
            defineFloat(static_cast<ParamFloat*>(nullptr));
            break;
        case K::TakeOver:
            break;
        }
        Param& p = param(row.name);
        if ((row.flags & kZel3Disabled) != 0 && std::string(row.name) == "BeamTilt") {
            p.setEnabled(false);
        }
        if ((row.flags & kZel3NoIdx) == 0) {
            p.setIdx(row.index);
        }
        if (moved) {
            p.setGroupName(row.group);
            p.setAccessLevel(row.mask);
        }
        if (row.constructedDescription != nullptr) {
            p.setDescription(row.description);
        }
        if ((row.flags & kZel3Disabled) != 0) {
            p.setEnabled(false);
        }
        if ((row.flags & kZel3Const) != 0) {
            p.setConstFlag();
        }
    }

    // The debug words: param00 to param23, eight per section.
    auto& debug = m_configDebug->fields();
    ConfigDebugZEL3::Group* const sections[] = {&debug.FPGA, &debug.PreProc, &debug.Tracking};
    const char* const groups[] = {"Debug FPGA", "Debug Preprocessing", "Debug Tracking"};
    for (int n = 0; n < 24; ++n) {
        char name[16];
        std::snprintf(name, sizeof(name), "param%02d", n);
        const int section = n / 8;
        define(new Zel3U16(name, (*sections[section])[static_cast<std::size_t>(n % 8)], "", "0", 1, groups[section]));
        param(name).setIdx(static_cast<UINT16>(0x2000 + 0x100 * section + n % 8));
    }

    defineCANparameterBlock(0, "Velocity", "CAN Data Parser: Vehicle Velocity");
    defineCANparameterBlock(1, "Yaw Rate", "CAN Data Parser: Vehicle Yaw Rate");
    defineCANparameterBlock(2, "Steering Wheel Angle", "CAN Data Parser: Steering Wheel Angle");
}

void UmboZEL3::defineCANparameterBlock(int block, std::string, std::string group)
{
    ConfigCANparserZEL3::CANparsingBlock& b = m_configCANparser->getParsingBlock(block);
    char prefix[8];
    std::snprintf(prefix, sizeof(prefix), "%X", static_cast<unsigned>(block + 1));
    auto name = [&](int k, const char* word) { return std::string(prefix) + "." + std::to_string(k) + "." + word; };
    auto index = [&](int s) { return static_cast<UINT16>(((0x60 + block) << 8) + s); };
    const int mask = 4;
    // The identifier is the standard one (its low word).
    define(new Zel3U16(name(1, "CAN-ID"), b.CANIdLow, "CAN-ID as [hex]-value", "0x0", mask, group));
    param(name(1, "CAN-ID")).setIdx(index(1));
    define(new Zel3U8(name(2, "BitStart"), b.BitStart, "", "0", mask, group));
    param(name(2, "BitStart")).setIdx(index(2));
    define(new Zel3U8(name(3, "BitLength"), b.BitLength, "", "0", mask, group));
    param(name(3, "BitLength")).setIdx(index(3));
    define(new Zel3U8(name(4, "DataType"), b.DataType, "choose[Integer=0x0000]", "0", mask, group));
    param(name(4, "DataType")).setIdx(index(4));
    define(new Zel3U8(name(5, "ParsingFlags"), b.ParsingFlags,
                      "check[Use Little Endian Order=0x0001|Sign Bit available=0x0002|Use Two's Complement=0x0004",
                      "0", mask, group));
    param(name(5, "ParsingFlags")).setIdx(index(5));
    define(new Zel3U8(name(6, "SignBit"), b.SignBit, "Is only effective if sign bit available", "0", mask, group));
    param(name(6, "SignBit")).setIdx(index(7));
    define(new ParamFloat(name(7, "ConversionFactor"), b.ConversionFactor, "", "0", mask, group));
    param(name(7, "ConversionFactor")).setIdx(index(8));
}

void UmboZEL3::defineFlexResParameter()
{
    define(new Zel3U16("NumberOfSectors", m_numberOfSectors, "", "0", 12, "FlexResolution"));
    param("NumberOfSectors").setIdx(0x4000);
    for (int n = 0; n < 8; ++n) {
        const std::string name = "Sector" + std::to_string(n) + "_StartAngle";
        define(new Zel3Angle(name, m_sectorStartAngle[static_cast<std::size_t>(n)], "", "0 deg", 12,
                             "FlexResolution"));
        param(name).setIdx(static_cast<UINT16>(0x4001 + n));
    }
    for (int n = 0; n < 8; ++n) {
        const std::string name = "Sector" + std::to_string(n) + "_Resolution";
        define(new Zel3Angle(name, m_sectorResolution[static_cast<std::size_t>(n)], "", "0 deg", 12,
                             "FlexResolution"));
        param(name).setIdx(static_cast<UINT16>(0x4009 + n));
    }
}

void UmboZEL3::defineAPDOffsetParameters()
{
    define(new Zel3Voltage("APDOffset0", m_apdOffset[0], "", "0V", 1, "APD Offset"));
    param("APDOffset0").setIdx(0x5000);
    define(new Zel3Voltage("APDOffset1", m_apdOffset[1], "", "0V", 1, "APD Offset"));
    param("APDOffset1").setIdx(0x5001);
    define(new Zel3Length("MinimumDistanceX", m_minimumDistanceX,
                          "Minimum distance in X-direction in [m]. Definition range is ]0.00m,327.67m]", "0.5m", 1,
                          "Segmentation"));
    param("MinimumDistanceX").setIdx(0x3305);
    define(new Zel3Length("MinimumDistanceY", m_minimumDistanceY,
                          "Minimum distance in Y-direction. Definition range is ]0.00m,327.67m]", "0.5m", 1,
                          "Segmentation"));
    param("MinimumDistanceY").setIdx(0x3306);
    define(new Zel3Velocity("MinimumVelocity", m_minimumVelocity,
                            "Minimum velocity for segmentation. Definition range is ]0.00m/s, 327.67m/s] ", "30km/h",
                            1, "Segmentation"));
    param("MinimumVelocity").setIdx(0x3307);
}

// --- exchanges -----------------------------------------------------------------------

void UmboZEL3::setTimeouts3(const Timeouts3& timeouts)
{
    std::lock_guard<std::mutex> lock(m_timeout3Mutex);
    m_timeouts3 = timeouts;
}

UmboZEL3::Timeouts3 UmboZEL3::getTimeouts3() const
{
    std::lock_guard<std::mutex> lock(m_timeout3Mutex);
    return m_timeouts3;
}

bool UmboZEL3::exchange3(const Command& command, ZELReply& reply, const time_duration& timeout)
{
    GetStatusReply status = statusScratch();
    return exchange(command, reply, status, timeout);
}

bool UmboZEL3::setParameter(UINT16 index, UINT32 value)
{
    if (index == kZel3AbsentIndex || index == kZel3NoIndex) {
        VARD_TRACE(TLWarning) << getLongName() << ": device parameter index " << zel3Hex(index)
                              << " is not sent to the scanner" << std::endl;
        setLastError(OKZ_INVALID_VALUE);
        return false;
    }
    GetStatusReply status = statusScratch();
    SetParameterReply reply(getLongName(), &status);
    return exchange(v3::SetParameterCmd(getLongName(), index, value), reply, status, getTimeouts3().parameter);
}

bool UmboZEL3::setParameter(const Param& p)
{
    const UINT16 index = p.getIdx();
    if (index == kZel3AbsentIndex || index == kZel3NoIndex) {
        VARD_TRACE(TLWarning) << getLongName() << ": parameter " << p.getName()
                              << " has no device parameter on this scanner (index " << zel3Hex(index)
                              << "); nothing sent" << std::endl;
        setLastError(OKZ_INVALID_VALUE);
        return false;
    }
    const v3::SetParameterCmd command(getLongName(), p, this);
    if (command.getIndex() == kZel3NoIndex) {
        setLastError(OKZ_INVALID_VALUE);
        return false; // the type has no conversion (traced by the command)
    }
    GetStatusReply status = statusScratch();
    SetParameterReply reply(getLongName(), &status);
    return exchange(command, reply, status, getTimeouts3().parameter);
}

bool UmboZEL3::getParameter(UINT16 index, UINT32& value)
{
    GetStatusReply status = statusScratch();
    v3::GetParameterReply reply(getLongName(), &status);
    if (!exchange(v3::GetParameterCmd(getLongName(), index), reply, status, getTimeouts3().parameter)) {
        return false;
    }
    if (reply.getIndex() != index) {
        VARD_TRACE(TLError) << getLongName() << ": GetParameter for " << zel3Hex(index)
                            << " was answered for " << zel3Hex(reply.getIndex()) << std::endl;
        setLastError(OKZ_COMMAND_FAILED);
        return false;
    }
    value = reply.getValue();
    return true;
}

bool UmboZEL3::getParameter(Param& p)
{
    const UINT16 index = p.getIdx();
    if (index == kZel3AbsentIndex || index == kZel3NoIndex) {
        VARD_TRACE(TLWarning) << getLongName() << ": parameter " << p.getName()
                              << " has no device parameter on this scanner (index " << zel3Hex(index) << ")"
                              << std::endl;
        setLastError(OKZ_INVALID_VALUE);
        return false;
    }
    GetStatusReply status = statusScratch();
    v3::GetParameterReply reply(getLongName(), &status);
    if (!exchange(v3::GetParameterCmd(getLongName(), index), reply, status, getTimeouts3().parameter)) {
        return false;
    }
    if (reply.getIndex() != index) {
        VARD_TRACE(TLError) << getLongName() << ": GetParameter for " << zel3Hex(index)
                            << " was answered for " << zel3Hex(reply.getIndex()) << std::endl;
        setLastError(OKZ_COMMAND_FAILED);
        return false;
    }
    return reply.get(p, this);
}

bool UmboZEL3::resetDefaultParameters()
{
    GetStatusReply status = statusScratch();
    ZELReply reply(CmdZelResetDefaultParameters, getLongName(), &status);
    return exchange(ZELCommand(CmdZelResetDefaultParameters, getLongName(), 0), reply, status,
                    getTimeouts3().parameter);
}

bool UmboZEL3::setNTPTimestamp(NTPTime time)
{
    const time_duration timeout = getTimeouts3().ntp;
    GetStatusReply status = statusScratch();
    SetNTPTimestampSecReply seconds(getLongName(), &status);
    if (!exchange(v3::SetNTPTimestampCmd(CmdZelSetNTPTimestampSec, getLongName(), time.getSeconds()), seconds, status,
                  timeout)) {
        return false;
    }
    SetNTPTimestampFracSecReply fraction(getLongName(), &status);
    return exchange(v3::SetNTPTimestampCmd(CmdZelSetNTPTimestampFracSec, getLongName(), time.getFraction()),
                    fraction, status, timeout);
}

bool UmboZEL3::setNTPTimestamp(const ptime& utc)
{
    return setNTPTimestamp(NTPTime(utc));
}

bool UmboZEL3::setOperatingState(UINT16 state, UINT32 value)
{
    GetStatusReply status = statusScratch();
    SetOperatingStateReply reply(getLongName(), &status);
    return exchange(v3::SetOperatingStateCmd(getLongName(), state, value), reply, status,
                    getTimeouts3().operatingState);
}

bool UmboZEL3::setRS232MsgMask(UINT32 mask)
{
    GetStatusReply status = statusScratch();
    SetRS232MsgMaskReply reply(getLongName(), &status);
    return exchange(v3::SetRS232MsgMaskCmd(getLongName(), mask), reply, status, getTimeouts3().rs232Mask);
}

bool UmboZEL3::enableRS232Messages(UINT32 bits)
{
    const UINT32 mask = m_rs232MsgMask.load() | bits;
    if (!setRS232MsgMask(mask)) {
        return false;
    }
    m_rs232MsgMask.store(mask);
    return true;
}

bool UmboZEL3::disableRS232Messages(UINT32 bits)
{
    const UINT32 mask = m_rs232MsgMask.load() & ~bits;
    if (!setRS232MsgMask(mask)) {
        return false;
    }
    m_rs232MsgMask.store(mask);
    return true;
}

bool UmboZEL3::eraseFlash(UINT16 value)
{
    GetStatusReply status = statusScratch();
    ZELReply reply(CmdZelEraseFlash, getLongName(), &status);
    return exchange(v3::GetEraseFlashCmd(getLongName(), value), reply, status, getTimeouts3().eraseFlash);
}

bool UmboZEL3::flashFPGA(const std::string& path, bool resetAfterwards)
{
    std::ifstream file(path, std::ios::binary);
    std::error_code sizeError;
    const auto fileSize = std::filesystem::file_size(path, sizeError);
    if (!file || sizeError) {
        VARD_TRACE(TLError) << "Could not open FPGA loader file '" << path << "'" << std::endl;
        return false;
    }
    constexpr std::uintmax_t kZel3ImageOverhead = 10u + 2u;
    if (fileSize > UmboDataHeader::MaxBodySize - kZel3ImageOverhead) {
        VARD_TRACE(TLError) << getLongName() << ": FPGA loader file '" << path << "' holds " << fileSize
                            << " bytes, more than one message carries" << std::endl;
        setLastError(OKZ_INVALID_VALUE);
        return false;
    }
    if (!getConnection()) {
        return false;
    }
    std::vector<UINT8> image(static_cast<std::size_t>(fileSize));
    if (!image.empty() &&
        !file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()))) {
        VARD_TRACE(TLError) << "Could not open FPGA loader file '" << path << "'" << std::endl;
        return false;
    }
    image.push_back(0x0D);
    image.push_back(0x0A);
    idle();
    GetStatusReply status = statusScratch();
    FlashFPGAReply reply(getLongName(), &status);
    const v3::FlashFPGACmd command(getLongName(), static_cast<UINT32>(image.size()), image.data());
    if (!exchange(command, reply, status, getTimeouts3().flashFPGA)) {
        VARD_TRACE(TLError) << getLongName() << ": flashing the FPGA image '" << path << "' failed: "
                            << getLastError().shortDesc() << std::endl;
        return false;
    }
    if (resetAfterwards) {
        reset();
    }
    return true;
}

bool UmboZEL3::sendReplayData(const Serializable& message)
{
    GetStatusReply status = statusScratch();
    LoadReplayDataReply reply(getLongName(), &status);
    return exchange(v3::LoadReplayDataCmd(getLongName(), message), reply, status, getTimeouts3().replayData);
}

bool UmboZEL3::sendVehicleState(const VehicleStateBasic& state)
{
    const ResearchTcpIpInterface::pointer connection = getConnection();
    if (!connection) {
        return false;
    }
    UmboZelEgoMotion record;
    record.setVelocity(zel3ClampInt16(static_cast<double>(state.getVelocity()) * 100.0));
    record.setCrossAcceleration(zel3ClampInt16(static_cast<double>(state.getCrossAcceleration()) * 1000.0));
    record.setSteeringWheelAngle(zel3ClampInt16(static_cast<double>(state.getSteerAngle()) * 1000.0));
    record.setYawRate(zel3ClampInt16(static_cast<double>(state.getYawRate()) * 10000.0));
    if (!connection->sendMessage(record)) {
        setLastError(connection->getLastError());
        return false;
    }
    return true;
}

bool UmboZEL3::measure()
{
    GetStatusReply status = statusScratch();
    ZELReply reply(CmdZelStartMeasure, getLongName(), &status);
    if (!exchange(ZELCommand(CmdZelStartMeasure, getLongName(), 0), reply, status, getTimeouts3().measure)) {
        return false;
    }
    setMeasuring(true);
    resetScanCounters();
    return true;
}

bool UmboZEL3::idle()
{
    GetStatusReply status = statusScratch();
    ZELReply reply(CmdZelStopMeasure, getLongName(), &status);
    if (!exchange(ZELCommand(CmdZelStopMeasure, getLongName(), 0), reply, status, getTimeouts3().measure)) {
        return false;
    }
    setMeasuring(false);
    return true;
}

bool UmboZEL3::measure(float, float, float, UINT32)
{
    VARD_TRACE(TLError) << "Unauthorized call of UmboZEL3::measure(float,float,float,UINT32), needs adjust-mode"
                        << std::endl;
    setLastError(OKZ_UNAUTHORIZED);
    return false;
}

void UmboZEL3::enableAdjustMode(bool enable, UINT32)
{
    m_adjust.store(false);
    if (!enable) {
        return;
    }
    setLastError(OKZ_UNAUTHORIZED);
    VARD_TRACE(TLError) << getLongName()
                        << ": Not authorized to enter ADJUST mode (eye safety!). Umbo-API was compiled without "
                           "#define ENABLE_ADJUST_MODE)"
                        << std::endl;
}

bool UmboZEL3::verifyZELVersion()
{
    if (getZELVersion() < 0) {
        VARD_TRACE(TLError) << getLongName() << ": Failed to determine ZEL version (ZEL1/ZEL3)" << std::endl;
        return false;
    }
    if (getZELVersion() != 3) {
        VARD_TRACE(TLError) << getLongName() << ": ZEL1/ZEL3 mismatch: Umbo-API expects ZEL3 but firmware is ZEL1"
                            << std::endl;
        return false;
    }
    return true;
}

// --- life cycle ------------------------------------------------------------------------

bool UmboZEL3::readDeviceValue(UINT16 index, UINT16& value, const char* failureText)
{
    UINT32 read = 0;
    if (!getParameter(index, read)) {
        VARD_TRACE(TLError) << failureText << std::endl;
        return false;
    }
    const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    value = static_cast<UINT16>(read);
    return true;
}

void UmboZEL3::markAbsent(const std::string& name, UINT16& value)
{
    const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    value = 0;
    Param& p = param(name);
    p.setConstFlag();
    p.setEnabled(false);
    p.setIdx(kZel3AbsentIndex);
}

bool UmboZEL3::init()
{
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    if (!UmboZEL::init()) {
        return false;
    }
    const auto& general = m_configGeneral->fields3();
    m_beamTiltValue.store(decompressRadians(general.BeamTilt));
    {
        const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
        m_beamTilt = m_beamTiltValue.load();
    }
    m_scannerType.store(m_configGeneral->hasValidScannerType()
                            ? static_cast<ScannerType>(m_configGeneral->getScannerType())
                            : kFallbackType);
    m_verticalBeamDivergence.store(
        ScannerProperties(static_cast<detail::LaserscannerType>(m_scannerType.load())).getVerticalBeamDivergence());

    if (!m_allowMountingPositionOverride) {
        struct Misuse
        {
            const char* name;
            int text; // 0 stored in the device, 1 not available, 2 AngleYaw, 3 AnglePitch
        };
        static const Misuse misuses[] = {{"OffsetX", 0},      {"OffsetY", 0},       {"OffsetZ", 0},
                                         {"ScanFrequency", 0}, {"ScanStartAngle", 0}, {"ScanEndAngle", 0},
                                         {"PointMinDist", 1}, {"SyncAngle", 0},     {"IsSyncMaster", 0},
                                         {"HAngleOffset", 2}, {"VAngleOffset", 3},  {"IsUpsideDown", 1},
                                         {"INTERNMeasOptions", 1}};
        int count = 0;
        for (const Misuse& m : misuses) {
            if (!hasParam(m.name) || !param(m.name).isGiven()) {
                continue;
            }
            ++count;
            const std::string head =
                std::string("Parameter ") + m.name + " in system configuration must not be used for this laserscanner. ";
            switch (m.text) {
            case 0:
                VARD_TRACE(TLError) << head << "This parameter is stored in the device." << std::endl;
                break;
            case 1:
                VARD_TRACE(TLError) << head << "This parameter is not available for the device." << std::endl;
                break;
            case 2:
                VARD_TRACE(TLError) << head << "This parameter is stored in the device with new name AngleYaw."
                                    << std::endl;
                break;
            default:
                VARD_TRACE(TLError) << head << "This parameter is stored in the device with new name AnglePitch."
                                    << std::endl;
                break;
            }
        }
        if (count != 0) {
            VARD_TRACE(TLError) << getLongName() << " has " << count
                                << " parameter error(s), see above. Please do only use parameters available in the "
                                   "system configuration."
                                << std::endl;
            VARD_TRACE(TLError) << "Please modify ZEL parameters by means of Umbo Rang-Oram (KSZ) or command messages."
                                << std::endl;
            return false;
        }
    }

    if (!hasFirmwareVersion()) {
        VARD_TRACE(TLError) << getLongName() << " failed to get the firmware version -- must abort without this "
                            << "information" << std::endl;
        return false;
    }
    const UINT16 firmware = getFirmwareVersionAsInt();
    if (firmware > 0x12FF) {
        VARD_TRACE(TLDebug) << getLongName() << " Firmware version >= 1.3.00: Addding CAN configuration block"
                            << std::endl;
        if (!hasConfigBlock(m_configCANparser->getType())) {
            addConfigBlock(m_configCANparser.get());
        }
        readConfigBlock(m_configCANparser.get());
    }
    if (hasFPGAVersion()) {
        const UINT16 fpga = getFPGAVersionAsInt();
        if (fpga == 0x7008 || fpga == 0x8006 || fpga == 0x800E) {
            m_reverseLayerNumbers.store(true);
        }
    } else {
        VARD_TRACE(TLWarning) << getLongName() << " failed to initialize its FPGA. Scan data will NOT be available"
                              << std::endl;
    }
    if (m_setNtpTimeAutomatically) {
        setNTPTimestamp(universalTime());
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    setDeviceFirmware("DSP: " + getFirmwareVersion() + "; FPGA: " + getFPGAVersion() + "; " +
                      Laserscanner::scannerTypeToString(m_scannerType.load()));
    setDeviceSerialNumber(getSerialNumber());

    if (firmware > 0x3024 && m_subscribeSensorInfos) {
        UINT32 value = 0;
        if (getParameter(kZel3SensorInfoIndex, value)) {
            const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
            m_enableSensorInfoOutput = value;
        }
        bool subscribe = false;
        {
            const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
            subscribe = m_enableSensorInfoOutput == 0;
        }
        if (subscribe) {
            if (setParameter(kZel3SensorInfoIndex, 1)) {
                const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
                m_enableSensorInfoOutput = 1;
                m_sensorInfoSubscribed.store(true);
            } else {
                VARD_TRACE(TLError) << "Could not subscribe SensorInfos (Parameter 0x2208 could not be set to 1)"
                                    << std::endl;
            }
        }
    }

    if (firmware < 0x3030) {
        markAbsent("NoiseControl", m_noiseControl);
    } else {
        if (getScannerType() == kEightLineTracking) {
            readDeviceValue(0x1108, m_layerRangeReduction,
                            "Could not read LayerRangeReduction value (Parameter 0x1108)");
            readDeviceValue(0x1109, m_upsideDown, "Could not read UpsideDown value (Parameter 0x1109)");
            readDeviceValue(0x110A, m_ignoreNearRange, "Could not read IgnoreNearRange value (Parameter 0x110A)");
        }
        readDeviceValue(0x110B, m_noiseControl, "Could not read NoiseControl value (Parameter 0x110B)");
    }
    if (getScannerType() != kEightLineTracking) {
        markAbsent("LayerRangeReduction", m_layerRangeReduction);
        markAbsent("UpsideDown", m_upsideDown);
        markAbsent("IgnoreNearRange", m_ignoreNearRange);
    }
    return true;
}

void UmboZEL3::shutdown()
{
    if (isConnected() && m_sensorInfoSubscribed.load()) {
        if (setParameter(kZel3SensorInfoIndex, 0)) {
            const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
            m_enableSensorInfoOutput = 0;
        } else {
            VARD_TRACE(TLError) << "Could not unsubscribe SensorInfos (Parameter 0x2208 could not be set to 0)"
                                << std::endl;
        }
        m_sensorInfoSubscribed.store(false);
    }
    UmboZEL::shutdown();
}

bool UmboZEL3::isConnected() const
{
    return getConnection() != nullptr && isOpen();
}

bool UmboZEL3::isRunning()
{
    if (!getConnection()) {
        return false;
    }
    if (!isOpen()) {
        VARD_TRACE(TLWarning) << "Connection is not open, hence device " << getLongName() << " cannot be running."
                              << std::endl;
        return false;
    }
    // A scanner that does not answer is not taken for a running one.
    if (!getStatus()) {
        return false;
    }
    return (getStatusRecord().getScannerStatus() & 0x0003) != 0;
}

bool UmboZEL3::run()
{
    if (!isConnected()) {
        VARD_TRACE(TLWarning) << "Connection is not open, hence device " << getLongName() << " cannot be running."
                              << std::endl;
        return false;
    }
    if (isRunning()) {
        VARD_TRACE(TLNote) << "The sensor " << getLongName() << " is running already. Ignoring command." << std::endl;
        m_notifyMessages.store(true);
    } else {
        VARD_TRACE(TLNote) << "Send measure command to the sensor " << getLongName() << std::endl;
        const bool started = measure();
        m_notifyMessages.store(started);
        if (!started) {
            VARD_TRACE(TLNote) << "Faild to start measuring. Stop notify messages to serializer." << std::endl;
            return false;
        }
        VARD_TRACE(TLNote) << "Start to notify messages to serializer." << std::endl;
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

bool UmboZEL3::stop()
{
    m_notifyMessages.store(false);
    VARD_TRACE(TLNote) << "Stop notifying Messages to serializer." << std::endl;
    if (isAutoStart()) {
        VARD_TRACE(TLNote) << getLongName()
                           << ": This is an auto-start laserscanner. The sensor will NOT be set to idle mode, because "
                              "the sensor may send data (e.g. CAN) to other applications."
                           << std::endl;
        return true;
    }
    if (!idle()) {
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

// --- replay ----------------------------------------------------------------------------

bool UmboZEL3::activateReplayMode(UINT32 value)
{
    if (m_replayModeActive.load()) {
        VARD_TRACE(TLWarning) << getLongName() << ": Replay mode is activated already" << std::endl;
        return false;
    }
    if (!idle() || !setOperatingState(2, value)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_replayMutex);
    if (!m_replaySerializer) {
        m_replaySerializer = std::make_unique<Serializer>();
    }
    m_replayHandler = m_replaySerializer->registerMessageHandler(
        [this](const Serializable& message, UINT8) { return onReceiveReplayData(message); },
        DataTypeFilter::single(DataTypeScanPointList), "UmboZEL3::onReceiveReplayData()");
    m_replayModeActive.store(true);
    return true;
}

void UmboZEL3::deactivateReplayMode(UINT32 value)
{
    if (!m_replayModeActive.load()) {
        VARD_TRACE(TLWarning) << "Function DeactivateReplayMode: Replay mode is deactivated already" << std::endl;
        return;
    }
    if (!setOperatingState(3, value)) {
        VARD_TRACE(TLError) << getLongName()
                            << ": Could not leave replay mode (operating state 3 refused); replay stays active"
                            << std::endl;
        return;
    }
    if (!measure()) {
        VARD_TRACE(TLError) << getLongName() << ": Measure command failed" << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_replayMutex);
        m_replaySerializer->unregisterMessageHandler(m_replayHandler);
    }
    m_replayModeActive.store(false);
}

Serializer* UmboZEL3::getReplaySerializer()
{
    if (!m_replayModeActive.load()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_replayMutex);
    return m_replaySerializer.get();
}

bool UmboZEL3::onReceiveReplayData(const Serializable& message)
{
    try {
        if (!sendReplayData(message)) {
            VARD_TRACE(TLWarning) << getLongName() << ": the scanner did not take a replayed scan: "
                                  << getLastError().shortDesc() << std::endl;
        }
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << getLongName() << ": replayed scan skipped: " << e.what() << std::endl;
    }
    return true;
}

// --- reception ----------------------------------------------------------------------------

bool UmboZEL3::onReceive(const Error&, const UmboDataHeader* header, isockstream& in)
{
    if (header == nullptr) {
        return false;
    }
    // A scan or object list before the configuration was read, while this
    // driver did not start measuring: the scanner starts by itself.
    const UINT16 type = static_cast<UINT16>(header->getDataType());
    if ((type == 0x2202 || type == 0x2206 || type == 0x2221) && !isConfigRead() && !isMeasuring()) {
        setAutoStart(true);
    }
    // Messages this driver does not decode are passed over by their size.
    in.ignore(static_cast<std::streamsize>(header->getSizeOfThisMsg()));
    return true;
}

void UmboZEL3::notifyMessage(Serializable& message, UINT8 deviceId)
{
    if (m_notifyMessages.load()) {
        getSerializer().notifyMessageHandlers(message, deviceId);
    }
}

// --- blocks and angles ---------------------------------------------------------------------

const ConfigBase* UmboZEL3::getConfigGeneral() const
{
    return m_configGeneral.get();
}

ConfigBase* UmboZEL3::getConfigGeneral()
{
    return m_configGeneral.get();
}

std::string UmboZEL3::getSerialNumber() const
{
    return m_configGeneral->getSerialNumber();
}

UINT16 UmboZEL3::getFirmwareSVN() const
{
    return getStatusRecord().getFPGAError();
}

bool UmboZEL3::setScanEndAngle(float startAngle, float endAngle)
{
    float scannerEnd = 0.0f;
    Zel3Angle angle("ScanEndAngle", scannerEnd, "", "0rad", Param::Maintainer, "", -kZel3Inf, kZel3Inf);
    angle.setIdx(0x1101);
    if (!getParameter(angle)) {
        VARD_TRACE(TLError) << getLongName() << ": Failed to query the scan end angle" << std::endl;
        return false;
    }
    if (scannerEnd >= startAngle) {
        scannerEnd = endAngle;
        if (!setParameter(angle)) {
            VARD_TRACE(TLError) << getLongName() << ": Failed to set the scan end angle" << std::endl;
            return false;
        }
    }
    return true;
}

float UmboZEL3::getVAngleOfLayer(bool rearMirrorSide, UINT8 layer, float h) const
{
    const float tilt = m_beamTiltValue.load();
    const float d = std::sin(h * 0.5f - static_cast<float>(M_PI) / 4.0f) * (tilt / 2.0f * std::sqrt(2.0f));
    float s = rearMirrorSide ? 1.0f : -1.0f;
    if (m_upsideDown != 0) {
        s = -s;
    }
    const int steps = 1 - static_cast<int>(layer);
    return static_cast<float>(steps) * m_verticalBeamDivergence.load() + 2.0f * s * d;
}

// --- conversions ------------------------------------------------------------------------------

UINT16 UmboZEL3::getAngularTicksPerRotation() const
{
    return m_configCustom->fields3().AngularTicksPerRotation;
}

UINT16 UmboZEL3::meter2Int(float metres) const
{
    return static_cast<UINT16>(meter2cm(metres));
}

INT16 UmboZEL3::radian2Int(float angle, INT16 offsetTicks) const
{
    m_ticks.setTicksPerRotation(getAngularTicksPerRotation());
    return m_ticks.radian2Int(angle, offsetTicks);
}

float UmboZEL3::int2Radian(INT16 ticks, INT16 offsetTicks) const
{
    m_ticks.setTicksPerRotation(getAngularTicksPerRotation());
    return m_ticks.int2Radian(ticks, offsetTicks);
}

} // namespace vard::research::zel
