/*
 * Drives a ZEL3 laser scanner: it binds device parameters to configuration fields, exchanges
 * commands and turns received messages into scans, objects and states for the registered handlers.
 * Construction builds the configuration blocks and the parameter table bound to them; init()
 * checks the scanner, and run() and stop() switch measuring and forwarding. Incoming data enters
 * at receive(), which dispatches by type and ends in notifyMessage(). Parameter variables are
 * guarded by the configuration mutex; reception works on copies made by refreshReceptionConfig()
 * under a lock of its own. setValues() checks, filters, sends and reads back.
 */
#include "research/zel/UmboZEL3.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/LinuxPPS.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/messages/Notification.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/ZEL3Scan.hpp"
#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/comm/ResearchTcpIpInterface.hpp"
#include "research/data/ScannerProperties.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigCANparserZEL3.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "research/zel/UmboZelEgoMotion.hpp"
#include "research/zel/ZEL3Messages.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/numeric/ublas/matrix.hpp>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>
#include <vector>

#undef VARD_TRACE_SOURCE
#define VARD_TRACE_SOURCE "UmboZEL3"

namespace vard::research::zel {

namespace {
// The base's parameters whose values this scanner keeps itself or lacks: a
// configuration must not give them, and a value that the scanner or the
// driver sets must not count as given by it.
struct Zel3Misuse
{
    const char* name;
    int text; // 0 stored in the device, 1 not available, 2 AngleYaw, 3 AnglePitch
};
// Two methods walk this table. init() reports the entries a configuration has given, and
// setValues() remembers and restores their given flags around its own writes, so a new row takes
// effect in both. A name the driver has no parameter for is passed over in both places through
// hasParam().
constexpr Zel3Misuse kZel3Misuses[] = {{"OffsetX", 0},       {"OffsetY", 0},        {"OffsetZ", 0},
                                       {"ScanFrequency", 0}, {"ScanStartAngle", 0}, {"ScanEndAngle", 0},
                                       {"PointMinDist", 1},  {"SyncAngle", 0},      {"IsSyncMaster", 0},
                                       {"HAngleOffset", 2},  {"VAngleOffset", 3},   {"IsUpsideDown", 1},
                                       {"INTERNMeasOptions", 1}};

constexpr const char* kModuleVersion = "2.3.1";

using Zel3Angle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
using Zel3Length = ParamFloatT<Param::Length, units::LengthUnitMap>;
using Zel3Frequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
using Zel3Velocity = ParamFloatT<Param::Velocity, units::VelocityUnitMap>;
using Zel3Voltage = ParamFloatT<Param::Voltage, units::VoltageUnitMap>;
using Zel3U8 = ParamInteger<UINT8, Param::IntegerUINT8>;
using Zel3U16 = ParamInteger<UINT16, Param::IntegerUINT16>;
using Zel3U32 = ParamInteger<UINT32, Param::IntegerUINT32>;

// Used as the lower and upper bound of float parameters that shall have no limit of their own,
// both in the table and in the temporary converters that only parse a text.
constexpr float kZel3Inf = std::numeric_limits<float>::infinity();
// Marks a parameter without a counterpart in the device. setAndSendNewParameterValue() reports
// success for it without sending, because its value lives in the driver alone; setParameter()
// called directly refuses it.
constexpr UINT16 kZel3NoIndex = 0x00FF;
// Marks a parameter that the connected scanner lacks; markAbsent() assigns it during init().
// Unlike kZel3NoIndex, a changed value is a failure here: setAndSendNewParameterValue() traces it
// and puts the old value back.
constexpr UINT16 kZel3AbsentIndex = 0x0000;
constexpr UINT16 kZel3SensorInfoIndex = 0x2208;

// One row of the parameter table. `storage` gives the bound variable of a
// new parameter; a taken-over row (kind TakeOver) has none.
enum class Zel3Kind { U8, U16, U32, BaudRate, EndPoint, Frequency, Angle, Length, Velocity, Voltage, Float, TakeOver };

// The values are bits and may be combined: AngularTicksPerRotation carries both kZel3Disabled and
// kZel3Const. refusesChange() later looks at the two resulting states of the parameter, not at
// these flags.
enum Zel3Flags : unsigned { kZel3None = 0, kZel3Disabled = 1, kZel3Const = 2, kZel3NoIdx = 4 };

// The kind and the storage function of a row must agree, since the address travels as void* and is
// cast back by kind: UINT16 for U16, UINT32 for U32, unsigned int for BaudRate, a TCP end point
// for EndPoint and float for the physical quantities. The compiler cannot notice a mismatch, and
// the parameter would then read and write memory of the wrong type.
struct Zel3Row
{
    const char* name;
    Zel3Kind kind;
    UINT16 index;
    unsigned mask;
    const char* group;
    const char* defaultText; // null: the base's default (taken over)
    // The limits are doubles so that one row type serves the integer and float kinds; a double
    // holds every 32-bit integer exactly, so the later cast to the kind's type loses nothing for
    // the integer rows.
    double min;
    double max;
    // A function rather than an address, because the table is static and shared by all scanner
    // objects: the row is built once, and each object asks it for its own variable. The lambdas in
    // the table capture nothing, which is what lets them convert to this plain pointer.
    void* (*storage)(UmboZEL3&);
    const char* description; // null: keep (taken over) or empty (new)
    unsigned flags;
    const char* constructedDescription = nullptr; // replaced after the index
};

// Texts with the hints of a configuration editor.
const char* const kZel3DataOutputChecks =
    "check[ETH-Scandata=0x0001|ETH-Objectdata=0x0004|ETH-Vehicledata=0x0008|ETH-Error/Warning=0x0010|"
    "ETH-CAN-Rawdata=0x0080|CAN-Error/Warning=0x0020|CAN-Objectdata=0x0040]";
// Rows of the table keep the c_str() of these strings, so the strings have static lifetime and are
// const. Building such a text inside a row expression would leave the row with a dangling pointer.
const std::string kZel3DisableOutput = std::string("Set checkmark to disable data output. ") + kZel3DataOutputChecks;
const std::string kZel3EnableOutput = std::string("Set checkmark to enable data output. ") + kZel3DataOutputChecks;
const char* const kZel3MountingText = "Sensor position related to center of rear axle (vehicle reference point). ";
const std::string kZel3OffsetX = std::string(kZel3MountingText) + "X-coordinate, positive to driving direction.";
const std::string kZel3OffsetY = std::string(kZel3MountingText) + "Y-coordinate, positive to the left.";
const std::string kZel3OffsetZ = std::string(kZel3MountingText) + "Z-coordinate, positive upwards.";

// Writes at least four hexadecimal digits and more when needed: 1 gives 0x0001 and 0x12345 gives
// 0x12345. The longest result, ten characters and the terminator, fits the buffer.
std::string zel3Hex(UINT32 value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(value));
    return text;
}

// Converting a double outside the target's range, or a NaN, to an integer is undefined in C++, so
// the value is brought into range before the cast. Cutting off the fraction first keeps 32767.6 at
// 32767; 40000.0 saturates to 32767, -3.9 becomes -3 and NaN becomes 0.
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
    // The parameters have to be defined before a configuration can fill them, so construct() comes
    // first.
    construct();
    fillValuesValidateOrExcept(values);
}

UmboZEL3::UmboZEL3(const std::string& name, DeviceContext& context) : UmboZEL(getDefaultTypeName(), name, context)
{
    construct();
}

// The order matters. The configuration blocks are made before the parameter table, because many
// rows bind a parameter directly to a field of a block. The raw scan store and the reception's
// matrices follow, and forwarding is switched on near the end, when everything a received message
// touches exists.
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
    // A constant parameter is one that refusesChange() turns down, so setValues() drops a changed
    // text for it instead of applying it.
    param("SerializeZelScandata").setConstFlag();

    m_configGeneral = std::make_unique<ConfigGeneralZEL3>(this);
    m_configFlexRes = std::make_unique<ConfigFlexRes>(this);
    m_configAPDOffsets = std::make_unique<ConfigAPDOffsets>(this);
    m_configCustom = std::make_unique<ConfigCustomZEL3>(this);
    m_configDebug = std::make_unique<ConfigDebugZEL3>(this);
    m_configCANparser = std::make_unique<ConfigCANparserZEL3>(this);
    // The CAN parser has to stay last in this array: all six blocks get their newest version, but
    // only the first five are handed to the base below.
    ConfigBase* const blocks[] = {m_configGeneral.get(), m_configFlexRes.get(), m_configAPDOffsets.get(),
                                  m_configCustom.get(), m_configDebug.get(), m_configCANparser.get()};
    for (ConfigBase* block : blocks) {
        block->setNewestVersion();
    }
    // The sixth block, the CAN parser, is left out here because it depends on the firmware; init()
    // adds it once it knows that the version is above 0x12FF.
    for (std::size_t i = 0; i < 5; ++i) {
        addConfigBlock(blocks[i]);
    }
    m_configFlexRes->setConfigAPDOffsets(m_configAPDOffsets.get());

    defineCustomParameters();
    defineFlexResParameter();
    defineAPDOffsetParameters();
    resetScanCounters();
    m_rawScanStore = std::make_unique<ZEL3Scan>();
    // The same number is the point count above which onReceiveZEL3Scan() traces a warning.
    // Reserving it once spares the reception from growing the buffer during ordinary scans.
    getScanBuffer().reserve(5280);
    // The reception's matrices and map from the blocks' defaults.
    refreshReceptionConfig();
    // Received messages are forwarded from construction on (an auto-start
    // scanner measures before any run); only stop ends that (neither a
    // failed init nor a shutdown does), and run resumes it.
    setPublishingByDriver();
    startPublishing();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

UmboZEL3::~UmboZEL3()
{
    {
        // The registered handler is a lambda that holds this object's address, so it must be gone
        // before the object is. The mutex is the one that activateReplayMode() and
        // deactivateReplayMode() hold while they register and unregister.
        std::lock_guard<std::mutex> lock(m_replayMutex);
        if (m_replaySerializer && m_replayModeActive.load()) {
            m_replaySerializer->unregisterMessageHandler(m_replayHandler);
        }
    }
    // The base's destructor closes the connection; the reception must not
    // meet the blocks half gone, so it is closed here first.
    UmboZEL::shutdown();
    // The blocks belong to unique_ptr members of this class, while addConfigBlock() was given raw
    // pointers. The clearing is done in the destructor's body because the members are destroyed
    // after it but before the base class.
    clearConfig();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

// --- the parameter table ----------------------------------------------------------

void UmboZEL3::defineCustomParameters()
{
    using K = Zel3Kind;
    // Defines the scanner's parameters from one table. Rows of kind TakeOver adjust parameters
    // that exist already; the other rows create a parameter bound to the row's storage. Some rows
    // share a variable or an index: AngularResolutionType and its Internal twin use the same field
    // and 0x1104, and differ in access level and in the choices they offer.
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
        // The parameter exists and has its own storage, so just its attributes are changed. A null
        // description or default text means that the present one stays, which is why
        // ScanStartAngle, for instance, gets a new description but keeps its default.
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
        // Yields this object's variable for the row. Rows bound to block fields make the block
        // itself the parameter's store: reading the block from the scanner changes the parameter
        // without a copying step, whereas rows bound to members need updateZEL3InstanceCustom() or
        // onChangeConfig() to follow.
        void* storage = row.storage(*this);
        const auto fmin = static_cast<float>(row.min);
        const auto fmax = static_cast<float>(row.max);
        // The float kinds share one constructor form.
        const auto defineFloat = [&](auto* kind) {
            using Kind = std::remove_pointer_t<decltype(kind)>;
            // The pointer argument of this lambda is a type tag: the callers pass a null pointer
            // cast to the wanted class, just its type is looked at, and it is not dereferenced.
            // The float kinds can share the call because their constructors take the same
            // arguments.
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
        // EnableDataOutput skips this and keeps the index its constructor gave it, since the
        // scanner knows just the inverted form, DisableDataOutput at 0x1012. setValues() derives
        // the one from the other.
        if ((row.flags & kZel3NoIdx) == 0) {
            p.setIdx(row.index);
        }
        if (moved) {
            p.setGroupName(row.group);
            p.setAccessLevel(row.mask);
        }
        // Rows with a constructed description were created with a short text; the full one, with
        // the list of choices, replaces it here.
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
    // Names, storage and index all follow from n. For n = 13 the section is 13 / 8 = 1 and the
    // word 13 % 8 = 5, so param13 is bound to word 5 of the preprocessing group and gets index
    // 0x2000 + 0x100 + 5 = 0x2105.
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

// Defines the seven parameters by which one CAN value is cut out of a message. Names and indexes
// are built from the block number, counted from 1 in the name and from 0 in the index: for block 1
// the first parameter is 2.1.CAN-ID with index 0x6101. The parameters are bound to the parser
// block's own fields, so that block must exist already.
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
    // From here on the index runs one ahead of the number in the name: in block 0, 6.SignBit has
    // index 0x6007 and 7.ConversionFactor has 0x6008. An index can therefore not be derived from a
    // name.
    param(name(6, "SignBit")).setIdx(index(7));
    define(new ParamFloat(name(7, "ConversionFactor"), b.ConversionFactor, "", "0", mask, group));
    param(name(7, "ConversionFactor")).setIdx(index(8));
}

// The indexes are contiguous: 0x4000 for the count, 0x4001 to 0x4008 for the start angles and
// 0x4009 to 0x4010 for the resolutions of sectors 0 to 7. The parameters are bound to float
// members in radians, not to the block's tick words; onChangeConfig() converts the block's words
// into them.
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

// Two of the eight APD offsets are offered as parameters; updateCustomConfigBlock() takes the
// other six from the last values read. The upper limit of 327.67 in the segmentation texts is
// 32767 hundredths, the largest value of a signed 16-bit field.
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

// Returns a copy taken under the lock, so a caller sees a consistent set. Commands fetch their
// timeout when they start, hence a change made with setTimeouts3() takes effect from the next
// command on and does not disturb one that is under way.
UmboZEL3::Timeouts3 UmboZEL3::getTimeouts3() const
{
    std::lock_guard<std::mutex> lock(m_timeout3Mutex);
    return m_timeouts3;
}

// For callers with no interest in the status: exchange() wants a status reply beside the reply
// proper, and this supplies a local one, started from statusScratch(), that is dropped on return.
bool UmboZEL3::exchange3(const Command& command, ZELReply& reply, const time_duration& timeout)
{
    GetStatusReply status = statusScratch();
    return exchange(command, reply, status, timeout);
}

bool UmboZEL3::setParameter(UINT16 index, UINT32 value)
{
    // The two reserved indexes are refused before anything is sent, with OKZ_INVALID_VALUE as the
    // last error, so a caller can tell this from a command the scanner turned down.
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

// Sends the present value of a parameter object. The command does the conversion into the device's
// word and is given this driver for it. Nothing is changed in the parameter; putting an old value
// back after a failure is left to setAndSendNewParameterValue().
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
    // The command has no other way to report a parameter type it cannot convert than to carry the
    // reserved index, so it is asked before the exchange. Without this test a meaningless word
    // could go to the scanner.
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
    // The reply repeats the index it belongs to. A reply for another index would otherwise be
    // stored as this parameter's value. The caller's variable is written only after this test, so
    // it keeps its content on each failure path.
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
    // As in setParameter(), a parameter without a device index fails here without any traffic;
    // markAbsent() relies on this for parameters the scanner lacks.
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
    // The word is converted into the parameter's own type and stored in the variable bound to it.
    // The result of the conversion is returned, so a successful exchange with a word that cannot
    // be converted still counts as a failure.
    return reply.get(p, this);
}

bool UmboZEL3::resetDefaultParameters()
{
    GetStatusReply status = statusScratch();
    ZELReply reply(CmdZelResetDefaultParameters, getLongName(), &status);
    return exchange(ZELCommand(CmdZelResetDefaultParameters, getLongName(), 0), reply, status,
                    getTimeouts3().parameter);
}

// The time goes out in two commands, whole seconds first and the fraction after them, both with
// the timeout read once at the start. If the seconds are refused, the fraction is not sent; if the
// fraction fails, the scanner has already taken the seconds, and the call reports failure.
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

// The replay methods use this with state 2 to enter the replay and with state 3 to leave it; the
// value is handed through from their caller.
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

// The scanner takes a complete mask, not single bits, so the driver keeps the mask it last set and
// merges the change into it. With a mask of 0x3, enabling 0x4 sends 0x7, and disabling 0x1 after
// that sends 0x6. The kept mask is updated only when the scanner has accepted the new one, so the
// two do not drift apart after a failure.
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

// Loads an FPGA image from a file and sends it as one message. Everything that can be checked
// without the scanner, namely that the file opens, has a size and fits a message, and that a
// connection exists, is tested before measuring is stopped, so a wrong path leaves a running
// scanner alone.
bool UmboZEL3::flashFPGA(const std::string& path, bool resetAfterwards)
{
    std::ifstream file(path, std::ios::binary);
    std::error_code sizeError;
    // The overload with an error code does not throw, so a missing file is reported by the same
    // trace and return value as one that cannot be opened.
    const auto fileSize = std::filesystem::file_size(path, sizeError);
    if (!file || sizeError) {
        VARD_TRACE(TLError) << "Could not open FPGA loader file '" << path << "'" << std::endl;
        return false;
    }
    // Two of these twelve bytes are the 0x0D and 0x0A appended further down. The overhead is
    // subtracted from the limit instead of being added to the file size, so a very large size
    // cannot wrap around and pass the test.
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
    // The two closing bytes belong to the image as the scanner gets it: they are appended before
    // the command is built, so the size it sends includes them. A file of 1000 bytes goes out as
    // 1002.
    image.push_back(0x0D);
    image.push_back(0x0A);
    // Measuring ends before the image is sent and is not started again here. After a flash without
    // resetAfterwards, and likewise after a failed one, the caller has to call measure() or run()
    // to get scans.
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

// Sends the vehicle's motion as fixed-point numbers, each with its own scale: 100 for the
// velocity, 1000 for acceleration and steering angle, 10000 for the yaw rate. It uses
// sendMessage() and not exchange(), so success means that the message was handed over, not that
// the scanner confirmed it.
bool UmboZEL3::sendVehicleState(const VehicleStateBasic& state)
{
    const ResearchTcpIpInterface::pointer connection = getConnection();
    if (!connection) {
        return false;
    }
    UmboZelEgoMotion record;
    // Values that do not fit saturate instead of wrapping: 12.5 becomes 1250, while anything above
    // 327.67 is sent as 32767. A wrapped value would show a fast vehicle as one driving backwards.
    // NaN goes out as 0.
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

// The measuring flag is set after the scanner has confirmed, because onReceiveZEL3Scan() takes a
// scan that arrives while the flag is off as the sign of a scanner that starts by itself. The
// counters start anew, so the visibility averages and the test for repeated scan numbers refer to
// this run.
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

// Measuring with explicit arguments belongs to the adjust mode, which this driver does not enter.
// The call fails at once with OKZ_UNAUTHORIZED and sends nothing.
bool UmboZEL3::measure(float, float, float, UINT32)
{
    VARD_TRACE(TLError) << "Unauthorized call of UmboZEL3::measure(float,float,float,UINT32), needs adjust-mode"
                        << std::endl;
    setLastError(OKZ_UNAUTHORIZED);
    return false;
}

// Switching off succeeds in each case and switching on fails in each case; the flag is cleared
// both times, so a refused request cannot leave the mode half active.
bool UmboZEL3::enableAdjustMode(bool enable, UINT32)
{
    m_adjust.store(false);
    if (!enable) {
        return true;
    }
    setLastError(OKZ_UNAUTHORIZED);
    VARD_TRACE(TLError) << getLongName()
                        << ": Not authorized to enter ADJUST mode (eye safety!). Umbo-API was compiled without "
                           "#define ENABLE_ADJUST_MODE)"
                        << std::endl;
    return false;
}

// Tells two failures apart: a negative version means that no message or status has settled the
// generation yet, any other value than 3 that a different generation answered.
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
    // The exchange runs without the configuration mutex and just the assignment is done under it,
    // so a slow scanner does not hold up threads that read parameters. On failure the variable
    // keeps its value; on success the low 16 bits of the answer are stored.
    UINT32 read = 0;
    if (!getParameter(index, read)) {
        VARD_TRACE(TLError) << failureText << std::endl;
        return false;
    }
    const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    value = static_cast<UINT16>(read);
    return true;
}

// Takes a parameter out of use on a scanner that lacks it. The constant and disabled states make
// refusesChange() drop new texts for it, and the absent index makes setParameter() and
// getParameter() fail before any traffic. The variable is set to 0 as well, so code that reads it
// directly, such as the m_upsideDown test in the scan reception, sees the feature as off.
void UmboZEL3::markAbsent(const std::string& name, UINT16& value)
{
    const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    value = 0;
    Param& p = param(name);
    p.setConstFlag();
    p.setEnabled(false);
    p.setIdx(kZel3AbsentIndex);
}

// Runs in a fixed order. The base's init comes first because what follows needs the connection and
// the blocks: beam tilt, scanner type and divergence come from the general block, the misuse test
// needs the given flags, and the firmware version decides about the CAN block, the sensor infos
// and the last parameters. After the firmware test the steps are optional: their failures are
// traced or ignored, and init still returns true.
bool UmboZEL3::init()
{
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    if (!UmboZEL::init()) {
        return false;
    }
    const auto& general = m_configGeneral->fields3();
    // The tilt is kept twice: the atomic copy serves the reception without a lock, and m_beamTilt,
    // written under the configuration mutex below, is the variable behind the BeamTilt parameter.
    m_beamTiltValue.store(decompressRadians(general.BeamTilt));
    {
        const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
        m_beamTilt = m_beamTiltValue.load();
    }
    // A type the block does not state validly is replaced by a fallback, so the steps that depend
    // on it have a type to work with: the vertical beam divergence is looked up from it next, and
    // later it decides whether the eight-layer parameters are read.
    m_scannerType.store(m_configGeneral->hasValidScannerType()
                            ? static_cast<ScannerType>(m_configGeneral->getScannerType())
                            : kFallbackType);
    m_verticalBeamDivergence.store(
        ScannerProperties(static_cast<detail::LaserscannerType>(m_scannerType.load())).getVerticalBeamDivergence());

    // A mounting position or scan range in the driver's configuration would compete with the
    // values stored in the scanner. The test asks whether a value was given and not whether it
    // differs, so even one equal to the scanner's counts. Values the driver wrote itself do not
    // count, which is why its own writes preserve the given flag.
    if (!m_allowMountingPositionOverride) {
        int count = 0;
        for (const Zel3Misuse& m : kZel3Misuses) {
            if (!hasParam(m.name) || !param(m.name).isGiven()) {
                continue;
            }
            // Entries are counted and the loop goes on, so a configuration with several wrong
            // parameters is reported in full by one attempt before init fails.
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

    // A scanner that sent data before it was asked (it measures by itself)
    // told its generation without a status request: ask once now.
    if (!hasFirmwareVersion()) {
        // The answer is judged by the test that follows, which looks for the version itself and
        // not at the result of this call.
        getStatus();
    }
    if (!hasFirmwareVersion()) {
        VARD_TRACE(TLError) << getLongName() << " failed to get the firmware version -- must abort without this "
                            << "information" << std::endl;
        return false;
    }
    // The version is compared as a hexadecimal number whose digits are the version's digits:
    // 0x12FF is the last value below 1.3.00, so the test for greater admits 0x1300 and later.
    const UINT16 firmware = getFirmwareVersionAsInt();
    if (firmware > 0x12FF) {
        VARD_TRACE(TLDebug) << getLongName() << " Firmware version >= 1.3.00: Addding CAN configuration block"
                            << std::endl;
        // init() may run more than once on the same object, for example after a shutdown. The
        // block is added the first time only, but read every time.
        if (!hasConfigBlock(m_configCANparser->getType())) {
            addConfigBlock(m_configCANparser.get());
        }
        readConfigBlock(m_configCANparser.get());
    }
    if (hasFPGAVersion()) {
        const UINT16 fpga = getFPGAVersionAsInt();
        // For these FPGA versions the layers are counted the other way round: the flag makes
        // convertZel3Points() turn layer 0 into 3 and layer 1 into 2 before the layer is used for
        // anything.
        if (fpga == 0x7008 || fpga == 0x8006 || fpga == 0x800E) {
            m_reverseLayerNumbers.store(true);
        }
    } else {
        VARD_TRACE(TLWarning) << getLongName() << " failed to initialize its FPGA. Scan data will NOT be available"
                              << std::endl;
    }
    // The result is not part of init's verdict: a scanner that refuses the time is still
    // initialised.
    if (m_setNtpTimeAutomatically) {
        setNTPTimestamp(universalTime());
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    setDeviceFirmware("DSP: " + getFirmwareVersion() + "; FPGA: " + getFPGAVersion() + "; " +
                      Laserscanner::scannerTypeToString(m_scannerType.load()));
    setDeviceSerialNumber(getSerialNumber());

    // Sensor infos are subscribed only if the scanner does not send them yet. The scanner's
    // current setting is read first; if that fails, the value held so far decides. When the
    // setting is already on, m_sensorInfoSubscribed stays unset, and shutdown() leaves the setting
    // as it was found.
    if (firmware > 0x3024 && m_subscribeSensorInfos) {
        UINT32 value = 0;
        if (getParameter(kZel3SensorInfoIndex, value)) {
            const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
            m_enableSensorInfoOutput = value;
        }
        bool subscribe = false;
        {
            // The decision is copied out under a short lock and the exchange runs after its
            // release, so the configuration mutex is not held while waiting for the scanner.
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

    // Parameter 0x110B is read from firmware 0x3030 on; before that it is marked absent. The other
    // three values are read for the eight-layer tracking type and marked absent for all other
    // types. A value that cannot be read is traced and keeps its former content.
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

// The unsubscription needs the connection, so it comes before the base's shutdown closes it. It
// undoes only a subscription that init() made itself. The flag is cleared even if the scanner
// refuses, so a repeated shutdown does not try again.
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

// Asks the scanner instead of trusting the driver's own measuring flag, since a scanner may run
// without having been started from here. The call therefore costs a status exchange and can wait
// for as long as that takes.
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
    // The record was refreshed by the getStatus() call just made. Either of the two low bits is
    // enough: a status word of 0x0002 counts as running and 0x0004 does not.
    return (getStatusRecord().getScannerStatus() & 0x0003) != 0;
}

// Resumes forwarding after stop() and sends the measure command only to a scanner that is not
// measuring yet. It needs an open connection but does not open one. Both successful ways end in
// DEVICE_RUNNING; a failed start takes the forwarding back and leaves the device status as it was.
bool UmboZEL3::run()
{
    if (!isConnected()) {
        VARD_TRACE(TLWarning) << "Connection is not open, hence device " << getLongName() << " cannot be running."
                              << std::endl;
        return false;
    }
    if (isRunning()) {
        VARD_TRACE(TLNote) << "The sensor " << getLongName() << " is running already. Ignoring command." << std::endl;
        startPublishing();
    } else {
        VARD_TRACE(TLNote) << "Send measure command to the sensor " << getLongName() << std::endl;
        // Forwarding follows the start, and is on already while it is under
        // way: a scan that comes with the reply to the measure command
        // belongs to the run.
        startPublishing();
        const bool started = measure();
        if (!started) {
            stopPublishing();
            VARD_TRACE(TLNote) << "Faild to start measuring. Stop notify messages to serializer." << std::endl;
            return false;
        }
        VARD_TRACE(TLNote) << "Start to notify messages to serializer." << std::endl;
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

// Forwarding ends first and stays off even if the scanner then refuses to go idle. For a scanner
// that starts by itself, ending the forwarding is all that happens: it goes on measuring, the call
// succeeds and the device status is not changed, so run() later finds it running and just resumes
// forwarding.
bool UmboZEL3::stop()
{
    stopPublishing();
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
    // The scanner must be idle before it accepts operating state 2, so both commands are sent
    // first, and nothing is registered if one of them fails. In that case a scanner that was
    // already made idle stays idle. The active flag is set last, so getReplaySerializer() does not
    // see an active replay whose serializer is still missing.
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
    // Messages given to this serializer reach the scanner through onReceiveReplayData(). The
    // filter admits the three types that method can deal with: converted scans, raw ZEL3 scans and
    // CAN messages. The lambda holds this object's address, hence the unregistering in
    // deactivateReplayMode() and in the destructor.
    m_replayHandler = m_replaySerializer->registerMessageHandler(
        [this](const Serializable& message, UINT8) { return onReceiveReplayData(message); },
        DataTypeFilter::single(DataTypeScanPointList).add(DataTypeScanPointsZEL3).add(DataTypeCANMessage),
        "UmboZEL3::onReceiveReplayData()");
    m_replayModeActive.store(true);
    return true;
}

// If the scanner refuses to leave the replay state, the handler and the flag stay, so driver and
// scanner agree and the call can be repeated. A failed measure command, by contrast, is traced and
// the replay ends all the same. The serializer object is kept for the next activation; just its
// handler is removed.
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

// Returns null while no replay is active, so callers have to test the result. The serializer still
// belongs to the driver: it must not be deleted, and the pointer must not be used after the driver
// is gone.
Serializer* UmboZEL3::getReplaySerializer()
{
    if (!m_replayModeActive.load()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_replayMutex);
    return m_replaySerializer.get();
}

// --- reception ----------------------------------------------------------------------------

ptime UmboZEL3::utcNow() const
{
    // The clock is copied under the lock and called after its release, so a clock function may
    // take its time or even call setUtcClock() without a deadlock. Without a clock of its own the
    // driver uses the system's universal time.
    UtcClock clock;
    {
        std::lock_guard<std::mutex> lock(m_clockMutex);
        clock = m_clock;
    }
    return clock ? clock() : universalTime();
}

void UmboZEL3::setUtcClock(UtcClock clock)
{
    {
        std::lock_guard<std::mutex> lock(m_clockMutex);
        // This copy has to come before the filter is rebuilt, because the move below leaves the
        // argument empty.
        m_clock = clock;
    }
    // The filter is built anew with its gain and maximum deviation carried over. The offset it has
    // learned so far is given up on purpose of the new clock: it was measured against the old one
    // and would shift the converted times.
    m_timeOffsetFilter = TimeOffsetFilter(m_timeOffsetFilter.getGain(), m_timeOffsetFilter.getMaximumDeviationMs(),
                                          std::move(clock));
}

void UmboZEL3::lostMessage(std::istream& in, const char* what)
{
    VARD_TRACE(TLWarning) << getLongName() << " has lost " << what << std::endl;
    // clear() with an argument replaces the whole state: end-of-file and bad bits go, and the fail
    // bit is set even if the stream had no error, as for a scan that was read well but has
    // impossible times. The callers return true after this, so the stream's state is what still
    // tells that the message was lost.
    in.clear(std::ios::failbit);
}

bool UmboZEL3::onReceive(const Error& error, const UmboDataHeader* header, isockstream& in)
{
    return receive(error, header, in);
}

// Returns true for a message that was dealt with, also when it was lost on the way, and false for
// one whose body is still to be passed over. An error of the connection has no body: it is
// forwarded as a notification and counts as dealt with.
bool UmboZEL3::receive(const Error& error, const UmboDataHeader* header, std::istream& in)
{
    if (error.code() != OKZ_SUCCESS) {
        Notification notification(error, TLError);
        notifyMessage(notification, getDeviceID());
        return true;
    }
    if (header == nullptr) {
        return false;
    }
    // Whatever this returns false for is passed over by its size by the
    // connection, so data inside an unread body is never taken for a header.
    const UINT16 type = static_cast<UINT16>(header->getDataType());
    // These types are decided before setGeneration(3) is called, so a CAN message is not taken as
    // proof that a ZEL3 scanner is at the other end. Type 0x2213 is passed over without the
    // warning that unknown types cause.
    switch (type) {
    case 0x1000:
    case 0x1002:
        return onReceiveCANMessage(*header, in);
    case 0x2213:
        return false;
    default:
        break;
    }
    const bool known = type == 0x2030 || type == 0x2202 || type == 0x2206 || type == 0x2221 || type == 0x2250 ||
                       type == 0x2805 || type == 0x6400 || type == 0x6410 || type == 0x6420 || type == 0x6430 ||
                       type == 0x7100;
    if (!known) {
        VARD_TRACE(TLWarning) << getLongName() << ": Received unexpected data type #" << type << std::endl;
        return false;
    }
    // Each type in the list above is one of a ZEL3 scanner, so the first such message settles the
    // generation without a status request. verifyZELVersion() and init() can build on this.
    setGeneration(3);
    switch (type) {
    case 0x2030:
        return onReceiveZEL3Notification(*header, in);
    case 0x2202:
    case 0x2206:
    case 0x2221:
        if (!isConfigRead()) {
            // The scanner measures without being told: it starts by itself.
            if (!isMeasuring()) {
                // Scans or objects that come before the configuration was read, and without a
                // measure command, mean that the scanner starts by itself. stop() then leaves it
                // running. The data itself is passed over, because converting it needs the
                // mounting position and other values from the blocks.
                setAutoStart(true);
            }
            return false;
        }
        return type == 0x2221 ? onReceiveZEL3Objects(*header, in) : onReceiveZEL3Scan(*header, in);
    // While the configuration has not been read, the left side is false and the body is passed
    // over unread; otherwise the method's own result counts.
    case 0x2250:
        return isConfigRead() && onReceiveZEL3NoiseMap(*header, in);
    case 0x2805:
        return onReceiveZEL3VehicleState(*header, in);
    case 0x7100:
        onReceiveQ8SensorInfo(*header, in);
        return true;
    default: // the log messages
        // The four log types share one member as a buffer, overwritten by the next such message. A
        // message that cannot be read is not forwarded, and the stream stays in its failed state.
        m_logMsg.read(in, *header);
        if (!in.fail()) {
            notifyMessage(m_logMsg, getDeviceID());
            VARD_TRACE(TLDebug) << "Received notification from Scanner Id#" << static_cast<int>(getDeviceID())
                                << ": " << m_logMsg.getText() << std::endl;
        }
        return true;
    }
}

void UmboZEL3::notifyMessage(Serializable& message, UINT8 deviceId)
{
    getSerializer().notifyMessageHandlers(message, deviceId);
}

namespace {
// What one scan needs of the parameters, copied in one go. Without this, a setValues() call in
// another thread could change the sync angle or the coordinate system in the middle of a scan.
struct Zel3ScanSettings
{
    float pointMinDist;
    float syncAngle;
    float scanFrequency;
    bool vehicleCoords;
    UINT16 skipNumScans;
    bool upsideDown;
};

// Whole microseconds, truncated toward zero.
boost::posix_time::time_duration zel3Micros(double us)
{
    return boost::posix_time::microseconds(static_cast<INT64>(std::trunc(us)));
}
} // namespace

// Turns a raw scan into an API scan and forwards it. The stages are: copy the settings, decide on
// skipping, read the body, derive host times, fill the scanner information, convert the points,
// update the visibility. The variable ok carries the verdict from stage to stage; a scan that
// fails at any of them is counted and reported as lost at the end, and not forwarded.
bool UmboZEL3::onReceiveZEL3Scan(const UmboDataHeader& header, std::istream& in)
{
    if (!isMeasuring()) {
        setAutoStart(true);
    }
    const Zel3ScanSettings settings = takeSnapshot([this] {
        return Zel3ScanSettings{getPointMinDist(), getSyncAngle(), getScanFrequency(), m_scanHasVehicleCoords,
                                m_skipNumScans, m_upsideDown != 0};
    });
    // One scan used, the next N skipped (their bodies are passed over): the
    // first scan of a stream is used.
    if (m_skipCounter.load() > 0) {
        --m_skipCounter;
        return true;
    }
    // With SkipNumScans = 2 the first scan is used and sets the counter to 2, the next two count
    // it down to 1 and 0, and the fourth is used again. A changed setting takes effect with the
    // next used scan.
    m_skipCounter.store(settings.skipNumScans);

    // One buffer serves all scans and is cleared here. Handlers receive a reference to it, so a
    // handler that wants to keep a scan beyond its call has to copy it.
    Scan& scan = getScanBuffer();
    scan.clear();
    m_suppressedPoints.store(0);
    ZEL3Scan& raw = *m_rawScanStore;
    raw.read(in, header);
    bool ok = !in.fail();

    // These values are computed even after a failed read, but they are used only while ok holds.
    // The duration has to be positive because the sync time is found as a share of it.
    const time_duration s = raw.getStartTime().toTimeDurationSinceEpoch();
    const time_duration e = raw.getEndTime().toTimeDurationSinceEpoch();
    const time_duration d = e - s;
    if (ok && (s.is_special() || e.is_special() || d <= time_duration(0, 0, 0))) {
        // The time stamps need a scan that ends after it starts.
        VARD_TRACE(TLWarning) << getLongName() << ": scan #" << raw.getScanNumber()
                              << " does not end after its start (start " << s << ", end " << e << ")"
                              << std::endl;
        ok = false;
    }
    UINT32 layerRefused = 0;
    std::size_t firstRefused = 0;
    UINT8 firstRefusedLayer = 0;
    if (ok) {
        const double as = raw.getStartAngle();
        const double ae = raw.getEndAngle();
        const double ay = settings.syncAngle;
        ptime start;
        ptime end;
        ptime sync;
        LinuxPPS& pps = getLinuxPPS();
        if (pps.isAvailable() && !fuzzyCompare(ae, as)) {
            const double dus = static_cast<double>(d.total_microseconds());
            // The scan turns evenly from the start angle as to the end angle ae, so time is shared
            // out by angle. For as = 1, ae = -1, sync angle 0 and 20000 microseconds, the sync
            // angle was passed 20000 * (-1) / (-2) = 10000 microseconds before the end. A sync
            // angle beyond the end would give a negative delay and is limited to 0.
            const double delay = std::max(0.0, std::trunc(dus * (ae - ay) / (ae - as)));
            sync = pps.getPulseTimestamp(boost::posix_time::microseconds(static_cast<INT64>(delay)));
            // The same proportion counted from the other side: in the example above the start lies
            // 10000 microseconds before the sync time. The end is then the start plus the device's
            // own duration, so the length of the scan comes from the scanner's clock and its
            // position from the pulse.
            start = sync - zel3Micros(dus * (ay - as) / (ae - as));
            end = start + d;
        } else {
            // Without a usable pulse the host time comes from the offset filter, which is fed with
            // the end of the scan, the moment closest to its arrival. A device time of less than
            // one millisecond since the epoch is treated as a clock that is not running: the scan
            // then ends now and starts one duration earlier, and the filter is left alone.
            if (s.total_milliseconds() != 0) {
                m_timeOffsetFilter.update(e, getName());
                start = m_timeOffsetFilter.getEquivalentUTC(s);
                end = m_timeOffsetFilter.getEquivalentUTC(e);
            } else {
                end = utcNow();
                start = end - d;
            }
            double f = as - ae;
            double g = as - ay;
            if (std::fabs(f) < 1e-6) {
                VARD_TRACE(TLError) << "angle_full_scan equal to zero; assuming 1 to avoid division by zero"
                                    << std::endl;
                f = 1.0;
            }
            // The angles normally fall from start to end. An end above the start means that the
            // scan crosses the jump between -pi and pi, and a full turn is added to both
            // differences. For a start of -3, an end of 3 and a sync angle of pi, f becomes about
            // 0.283 and g about 0.142, so the sync time lies in the middle of the scan.
            if (ae > as) {
                f += 2.0 * M_PI;
                g += 2.0 * M_PI;
            }
            sync = start + zel3Micros(static_cast<double>(d.total_microseconds()) * g / f);
        }
        scan.setSyncTimestamp(sync);
        scan.setStartTimestamp(DeviceSpecificTime(s, start));
        scan.setEndTimestamp(DeviceSpecificTime(e, end));

        UINT32 flags = raw.getGenericScanFlags();
        // The vehicle bit follows the driver's setting and not the scanner's data, because it has
        // to describe the coordinates that convertZel3Points() is about to produce.
        flags = settings.vehicleCoords ? (flags | Scan::FlagVehicleCoordinates)
                                       : (flags & ~static_cast<UINT32>(Scan::FlagVehicleCoordinates));
        scan.setFlags(flags);
        scan.setScanNumber(raw.getScanNumber());
        // Reading and resetting in one step attaches a notification code to one scan only; the
        // next scan carries 0 unless a new notification has come in between.
        scan.setNotificationCode(m_lastNotificationCode.exchange(0));
        setScannerStatusWord(raw.getScannerStatus());
        if (header.getDataType() == DataTypeScanPointsExperimental) {
            // For this data type the scan's own tick count is replaced by the default before
            // convertZel3Points() turns the points' ticks into radians.
            raw.setAngleTicksPerRotation(kDefaultTicksPerRotation);
        }

        geom3d::HMatrix toVehicle;
        ScannerInfo info;
        {
            // Matrix and resolution map are copied under one lock, so both stem from the same
            // refreshReceptionConfig() call. The lock is released before the longer work starts.
            std::lock_guard<std::mutex> lock(m_receptionConfigMutex);
            toVehicle = m_scanner2Vehicle;
            info.setResolutionMap(m_resolutionMap);
        }
        // The scan header's values come from outside, and an exception thrown while the
        // information is being filled must not reach the connection. It costs this one scan: ok
        // becomes false and the scan is reported as lost.
        try {
            info.setStartAngle(raw.getStartAngle());
            info.setEndAngle(raw.getEndAngle());
            info.setTimestamps(start, end);
            info.setDeviceTimestamps(raw.getStartTime().toPtime(), raw.getEndTime().toPtime());
            info.setScanFrequency(std::max(0.0f, settings.scanFrequency));
            const float tilt = m_beamTiltValue.load();
            const bool rear = raw.isRearMirrorSide();
            const bool upsideDown = (raw.getGenericScanFlags() & Scan::FlagUpsideDown) != 0;
            // The sign of the tilt depends on the mirror side and on the mounting, and the two
            // cancel each other: rear side upside down and front side upright give the positive
            // tilt, the two mixed cases the negative one.
            info.setBeamTilt(upsideDown == rear ? tilt : -tilt);
            info.setScanFlags(flags);
            info.setSyncAngle(normalizeRadians(settings.syncAngle));
            // Two 16-bit words are packed into one value, the status in the low half and the third
            // header word in the high half: 0x0003 and 0x0012 give 0x00120003. convertScan() takes
            // the low half out again.
            info.setScannerStatus(static_cast<UINT32>(raw.getScannerStatus()) |
                                  (static_cast<UINT32>(raw.getThirdHeaderWord()) << 16));
            info.setScanNumber(raw.getScanNumber());
            info.setDeviceID(getDeviceID());
            info.setScannerType(static_cast<UINT8>(getScannerType()));
            info.setMountingPosition(MountingPosition(raw.getYawAngle(), raw.getPitchAngle(), raw.getRollAngle(),
                                                      raw.getXOffset(), raw.getYOffset(), raw.getZOffset()));
            m_sensorInfo.applyTo(info, raw.getScanNumber());
            ScannerInfoVector infos;
            infos.push_back(info);
            scan.setScannerInfos(infos);
        } catch (const std::exception& error) {
            VARD_TRACE(TLWarning) << getLongName() << ": scan #" << raw.getScanNumber()
                                  << " has no usable scanner information: " << error.what() << std::endl;
            ok = false;
        }

        if (ok) {
            const UINT16 count = raw.getNumberOfPoints();
            // A count above the expected limit is traced and nothing more: all points are still
            // converted, with the buffers enlarged as needed.
            if (count > 5280) {
                VARD_TRACE(TLWarning) << getLongName() << ": Unexpected number of points in this scan (" << count
                                      << ", max. " << 5280 << ")" << std::endl;
            }
            scan.reserve(count);
            std::array<std::size_t, 4> shotAngleCounts{};
            const bool rearSide = raw.isRearMirrorSide();
            Zel3PointContext context;
            context.pointMinDist = settings.pointMinDist;
            context.vehicleCoords = settings.vehicleCoords;
            context.reverseLayers = m_reverseLayerNumbers.load();
            // Read once: the identifier sits behind the configuration lock.
            context.deviceId = getDeviceID();
            context.rearMirrorSide = rearSide;
            context.upsideDown = settings.upsideDown;
            context.tilt = m_beamTiltValue.load();
            context.divergence = m_verticalBeamDivergence.load();
            {
                // The lock is held over the conversion and the handler's calls, so the handler
                // cannot be exchanged between the decision about the polar values and its use.
                // std::mutex is not recursive: a handler must not lock this mutex again from
                // inside its call.
                std::lock_guard<std::mutex> lock(getScanStatMutex());
                const ScanStatisticsHandler& handler = getScanStatisticsHandler();
                // A statistics handler reads the points' angles.
                context.deferPolar = settings.vehicleCoords && !handler;
                // The number of collected shot angles per layer is noted before the handler sees
                // this scan's points. The visibility below uses these counts as the number of
                // shots per scan.
                for (std::size_t layer = 0; layer < shotAngleCounts.size(); ++layer) {
                    shotAngleCounts[layer] = getCollectedShotAngles()[layer].size();
                }
                convertZel3Points(raw, context, toVehicle, scan);
                if (handler) {
                    // Every raw point in order, with the point made of it.
                    std::size_t taken = 0;
                    // The handler is told about suppressed and refused points too, with a null
                    // pointer instead of a point. The counter advances for taken points only and
                    // so follows the scan's own numbering: for plans taken, not taken, taken the
                    // handler gets point 0, null and point 1.
                    for (UINT16 i = 0; i < count; ++i) {
                        const Zel3PointPlan& plan = m_zel3Plans[i];
                        handler(rearSide ? 1 : 0, plan.layer, raw.getPoint(i).getEchoNum(),
                                plan.taken ? &scan.getPoint(static_cast<UINT32>(taken++)) : nullptr);
                    }
                }
                if (context.deferPolar) {
                    // The points were stored with their Cartesian values only; the scan is told so
                    // after the last one is in.
                    scan.deferPolar();
                }
            }
            m_suppressedPoints.store(context.suppressed);
            layerRefused = context.layerRefused;
            firstRefused = context.firstRefused;
            firstRefusedLayer = context.firstRefusedLayer;
            const VisibilityData& current = context.visibility;
            ok = !in.fail();
            if (ok) {
                countScan();
                const UINT32 scans = getScanCounter();
                std::lock_guard<std::mutex> lock(m_visibilityMutex);
                m_visibility = current;
                m_visibilityAccumulated += current;
                for (std::size_t layer = 0; layer < 4; ++layer) {
                    // The visibility of a layer is the average number of first echoes per shot
                    // since the counters were reset. After 10 scans with 500 shot angles each
                    // there were 5000 shots; 4000 first echoes then give 0.8. Without any known
                    // shot angle the division is avoided and the value is 0.
                    const double shots = static_cast<double>(scans) * static_cast<double>(shotAngleCounts[layer]);
                    m_visibilityPerLayer[layer] =
                        shots > 0.0 ? static_cast<float>(m_visibilityAccumulated.echoCount[layer] / shots) : 0.0f;
                }
            }
        }
    }
    if (layerRefused != 0) {
        // One line per scan, naming the first refused point and the number of further ones, keeps
        // a faulty stream from filling the trace with one message per point.
        VARD_TRACE(TLWarning) << getLongName() << ": Raw Scan Point has layer number out of range: Scan point #"
                              << firstRefused << ", layerNum=" << static_cast<int>(firstRefusedLayer)
                              << (layerRefused > 1 ? " (and " + std::to_string(layerRefused - 1) + " more)" : "")
                              << std::endl;
    }
    if (ok) {
        const UINT16 number = raw.getScanNumber();
        const UINT16 last = m_lastScanNumber.exchange(number);
        // A repeated number is reported but does not stop the scan. The number 0 is exempt because
        // it is also what the stored number may be before any scan, and the first counted scan is
        // exempt because the stored number can stem from an earlier run.
        if (number == last && last != 0 && getScanCounter() != 1) {
            VARD_TRACE(TLError) << getLongName() << " sent scan#" << number
                                << " twice! Forwarding it anyway - maybe the second scan should better be discarded?"
                                << std::endl;
        }
        notifyMessage(scan, getDeviceID());
    } else {
        // Whatever made ok false, be it the read, the times or the scanner information, ends here,
        // so this counter covers all scans that were read but not forwarded.
        ++m_scanCounters[1];
        lostMessage(in, "a scan");
    }
    if (m_suppressedPoints.load() != 0) {
        VARD_TRACE(TLNote) << getLongName() << ": " << m_suppressedPoints.load()
                           << " suppressed points with distance < " << settings.pointMinDist << std::endl;
    }
    return true;
}

namespace {
// The cosine and sine a point's coordinates are made of: of the angle
// normalised, as ScanPoint::Direction::of gives them for setPolar, or, for
// the polar vector that is moved to vehicle coordinates, of the angle as it
// is. Written in place: a direction returned and copied costs more than
// the arithmetic around it.
void setZel3Direction(ScanPoint::Direction& direction, float angle, bool vehicleCoords)
{
    // The angle is passed by value although the callers take it from the same direction object:
    // the object is overwritten here, and a reference to its angle would change along with it.
    const float a = vehicleCoords ? angle : normalizeRadians(angle);
    direction.angle = a;
#if defined(__GLIBC__)
    // One call for both, as the compiler makes of cos and sin anyway, that
    // writes them straight into place: read back from temporaries, the two
    // values are loaded as one, which waits for both stores to complete.
    ::sincos(static_cast<double>(a), &direction.sin, &direction.cos);
#else
    direction.cos = std::cos(static_cast<double>(a));
    direction.sin = std::sin(static_cast<double>(a));
#endif
}
} // namespace

void UmboZEL3::convertZel3Points(const ZEL3Scan& raw, Zel3PointContext& context, const geom3d::HMatrix& toVehicle,
                                 Scan& scan)
{
    // Three passes: the plan of every point with the directions it needs,
    // the cosines and sines of those directions, and the points. The loop
    // that makes the points has no library call in it, so it keeps its
    // values in registers.
    const UINT16 count = raw.getNumberOfPoints();
    // The buffers are members that only grow, so after the first large scan no memory is requested
    // any more. One entry per point is enough for the directions too, since a point adds at most
    // one horizontal and one vertical direction. The plans have to outlive this call: the
    // statistics loop in onReceiveZEL3Scan() reads them.
    if (m_zel3Plans.size() < count) {
        m_zel3Plans.resize(count);
        m_zel3Horizontal.resize(count);
        m_zel3Vertical.resize(count);
    }
    // The raw pointers are taken after the resizing, which may move the buffers.
    const ZEL3ScanPoint* const rawPoints = raw.getPoints().data();
    Zel3PointPlan* const plans = m_zel3Plans.data();
    ScanPoint::Direction* const horizontal = m_zel3Horizontal.data();
    ScanPoint::Direction* const vertical = m_zel3Vertical.data();

    // Remembers for a layer the vertical angle used last and where its direction is stored.
    // Neighbouring points of a layer often share the angle; with no beam tilt the four layers need
    // no more than four vertical directions for the whole scan.
    struct LastVertical
    {
        bool known = false;
        UINT32 angleBits = 0;
        UINT16 index = 0;
    };
    std::array<LastVertical, 4> lastVertical{};
    const bool reverseLayers = context.reverseLayers;
    const float pointMinDist = context.pointMinDist;
    bool directionKnown = false;
    INT16 lastTicks = 0;
    float tiltTerm = 0.0f;
    UINT16 horizontalCount = 0;
    UINT16 verticalCount = 0;
    std::size_t taken = 0;
    for (UINT16 i = 0; i < count; ++i) {
        const ZEL3ScanPoint& point = rawPoints[i];
        Zel3PointPlan& plan = plans[i];
        UINT8 layer = point.getLayerNum();
        if (reverseLayers) {
            // Layers 0 to 3 are mirrored, 0 to 3 and 1 to 2. The mask keeps impossible layers
            // impossible: 4 gives -1 and thus 15, and 15 gives -12 and thus 4, so the range test
            // below still catches them.
            layer = static_cast<UINT8>((3 - layer) & 0x0F);
        }
        plan.layer = layer;
        plan.taken = false;
        // The distance is tested before the layer, so a point that is both too close and of an
        // impossible layer counts as suppressed. The plan was marked as not taken above, which is
        // why leaving the loop body here is enough.
        if (point.getRadialDist() < pointMinDist) {
            ++context.suppressed;
            continue;
        }
        // A point of an impossible layer is no measurement: nothing is added.
        if (layer > 3) {
            // The number noted for the trace is the count of points taken so far, the place the
            // point would have had in the finished scan, and not its position in the raw data.
            if (context.layerRefused++ == 0) {
                context.firstRefused = taken;
                context.firstRefusedLayer = layer;
            }
            continue;
        }
        const INT16 ticks = point.getHAngleTicks();
        // Points that follow each other with the same ticks share one horizontal direction, for
        // example the layers and echoes of one shot. The tilt term depends on the horizontal angle
        // alone and is computed along with it, so its sine is needed once per direction and not
        // once per point.
        if (!directionKnown || ticks != lastTicks) {
            directionKnown = true;
            lastTicks = ticks;
            const float h = raw.angleTicks2rad(ticks);
            tiltTerm = tiltTermAt(h, context.tilt);
            horizontal[horizontalCount++].angle = h;
        }
        const float v = vAngleOfLayer(context.rearMirrorSide, context.upsideDown, layer, tiltTerm, context.divergence);
        LastVertical& last = lastVertical[layer];
        // Bit-equal angles only: +0 and -0 give z of different signs.
        const UINT32 vBits = std::bit_cast<UINT32>(v);
        // The comparison is made on the bits of the angle. A new entry is added only when the bits
        // differ from the last ones of this layer; otherwise the point refers to the stored entry
        // by its index.
        if (!last.known || last.angleBits != vBits) {
            last.known = true;
            last.angleBits = vBits;
            last.index = verticalCount;
            vertical[verticalCount++].angle = v;
        }
        // The horizontal direction in force is the one added last, hence the count minus one. That
        // cannot underflow, because the first taken point adds a direction in any case.
        plan.horizontal = static_cast<UINT16>(horizontalCount - 1);
        plan.vertical = last.index;
        plan.taken = true;
        ++taken;
    }

    for (UINT16 k = 0; k < horizontalCount; ++k) {
        setZel3Direction(horizontal[k], horizontal[k].angle, context.vehicleCoords);
    }
    for (UINT16 k = 0; k < verticalCount; ++k) {
        setZel3Direction(vertical[k], vertical[k].angle, context.vehicleCoords);
    }

    // One loop for each kind of coordinates, with what it reads held in
    // locals: the points' stores cannot then be taken to change it.
    const UINT8 deviceId = context.deviceId;
    const bool updatePolar = !context.deferPolar;
    float m[3][4];
    // Just the upper three rows are copied: the last row of a homogeneous transformation yields
    // the constant 1 and is not needed for a point.
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 4; ++column) {
            m[row][column] = toVehicle(row, column);
        }
    }
    VisibilityData visibility;
    const auto appendPoints = [&](auto vehicleCoords) {
        for (UINT16 i = 0; i < count; ++i) {
            // The plan is copied, not referenced, for the same reason: nothing stored into the new
            // point can make the compiler load it again.
            const Zel3PointPlan plan = plans[i];
            if (!plan.taken) {
                continue;
            }
            const ZEL3ScanPoint& source = rawPoints[i];
            const ScanPoint::Direction& hd = horizontal[plan.horizontal];
            const ScanPoint::Direction& vd = vertical[plan.vertical];
            const float distance = source.getRadialDist();
            const float width = source.getPulseWidth();
            const UINT8 echo = source.getEchoNum();
            ScanPoint& point = scan.addNewPoint();
            // The argument's type decides at compile time, so each of the two instantiations holds
            // one kind of arithmetic and no test per point. The two calls below choose between
            // them once per scan.
            if constexpr (decltype(vehicleCoords)::value) {
                // geom3d::makeHVectorPolar and the product with the matrix as
                // boost::numeric::ublas::prod forms it, from a sum of +0 on.
                const double d = distance;
                const float r = static_cast<float>(d * vd.cos);
                // Distance and angles become x, y, z and 1. The vertical part enters z with a
                // minus sign, so a positive vertical angle points downwards. At a distance of 10
                // with both angles 0 the vector is 10, 0, 0, 1 and the result is the mounting
                // offset plus ten times the first matrix column. Moving the casts between double
                // and float would change the last bits of the coordinates.
                const float polar[4] = {static_cast<float>(r * hd.cos), static_cast<float>(r * hd.sin),
                                        static_cast<float>(-d * vd.sin), 1.0f};
                float xyz[3];
                for (std::size_t row = 0; row < 3; ++row) {
                    float sum = 0.0f;
                    for (std::size_t j = 0; j < 4; ++j) {
                        sum += m[row][j] * polar[j];
                    }
                    xyz[row] = sum;
                }
                // The last argument is false when the polar values are deferred; the point then
                // gets its Cartesian coordinates only, and the sines and roots for the way back
                // are saved.
                point.setCartesian(xyz[0], xyz[1], xyz[2], updatePolar);
            } else {
                point.setPolar(distance, hd, vd);
            }
            point.setEchoWidth(width);
            point.setFlags(source.getGenericPointFlags());
            point.setDeviceID(deviceId);
            point.setChannel(plan.layer);
            point.setSubchannel(echo);
            // The time offset stays the new point's 0.
            point.setSegmentId(source.getSegmentId());
            // Counting just the first echo makes the figure one per shot and layer, which the
            // visibility needs. The layer is a valid array index here because planning has sorted
            // out everything above 3.
            if (echo == 0) {
                ++visibility.echoCount[plan.layer];
                visibility.pulseWidthSum[plan.layer] += width;
            }
        }
    };
    if (context.vehicleCoords) {
        appendPoints(std::true_type());
    } else {
        appendPoints(std::false_type());
    }
    context.visibility = visibility;
}

bool UmboZEL3::onReceiveQ8SensorInfo(const UmboDataHeader& header, std::istream& in)
{
    const UINT32 size = header.getSizeOfThisMsg();
    std::array<UINT8, Q8SensorInfo::kMessageSize> body{};
    // At most one message size is read, however long the header claims the body to be, so the
    // fixed buffer cannot overflow. A shorter body is read as far as it goes and refused by the
    // length test below.
    const std::size_t wanted = std::min<std::size_t>(size, body.size());
    in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(wanted));
    if (in.fail()) {
        lostMessage(in, "a sensor information");
        // A version of 0 marks the stored information as not usable. It is set on each path that
        // did not bring a complete message, so that later scans are not given data from before the
        // fault.
        m_sensorInfo.version = 0;
        return true;
    }
    // The version is the first field, low byte first: the bytes 01 00 give 1. A body with fewer
    // than two bytes counts as version 0, which the next test refuses.
    const UINT16 version = wanted >= 2 ? static_cast<UINT16>(body[0] | (body[1] << 8)) : 0;
    if (version != 1 || wanted < Q8SensorInfo::kMessageSize) {
        VARD_TRACE(TLWarning) << "UmboZEL3::onReceiveQ8SensorInfo: The received message has an unknown version of '"
                              << version << "', ignoring it!" << std::endl;
        m_sensorInfo.version = 0;
        return true;
    }
    BodyReader reader(body.data(), body.size());
    m_sensorInfo.readMessage(reader);
    return true;
}

// Converts an object list. The buffer is a shared one like the scan's, cleared for each message,
// and handlers that keep a list have to copy it. The times are converted with the offset filter,
// which is fed by the scans and just asked here.
bool UmboZEL3::onReceiveZEL3Objects(const UmboDataHeader& header, std::istream& in)
{
    ObjectList& list = getObjectListBuffer();
    list.clear();
    // Reset for each list, so onNewObject() reports an impossible classification quality once per
    // list and not once per object.
    m_qualityReported = false;
    ZEL3ObjectList raw;
    raw.read(in, header);
    if (!in.fail()) {
        const time_duration d = raw.getTimestamp().toTimeDurationSinceEpoch();
        list.setTimestamp(m_timeOffsetFilter.getEquivalentUTC(d));
        list.reserve(raw.getObjects().size());
        for (const ZEL3Object& object : raw.getObjects()) {
            Object converted;
            onNewObject(object, d, converted);
            list.push_back(converted);
        }
    }
    list.setDeviceID(getDeviceID());
    // good() is stricter than the test above: it also fails when the end of the stream was
    // touched. A list in such a state is emptied and reported as lost, even though its objects
    // were converted.
    if (in.good()) {
        notifyMessage(list, getDeviceID());
    } else {
        list.clear();
        lostMessage(in, "an object list");
    }
    return true;
}

// Converts one object from the scanner's hundredths to metres and metres per second: 250 becomes
// 2.5. There are two lambdas because positions and velocities are signed while sizes and
// deviations are unsigned; with a single signed one, a size above 32767 would turn negative.
void UmboZEL3::onNewObject(const ZEL3Object& raw, const time_duration& listTime, Object& object)
{
    const auto m = [](INT16 cm) { return static_cast<float>(cm) * 0.01f; };
    const auto mu = [](UINT16 cm) { return static_cast<float>(cm) * 0.01f; };
    // The object's own time is given relative to the list in milliseconds. Device time and host
    // time are stored together, the latter through the offset filter.
    const time_duration t = listTime + boost::posix_time::milliseconds(raw.relativeTimestamp);
    object.setTimestamp(DeviceSpecificTime(t, m_timeOffsetFilter.getEquivalentUTC(t)));
    object.setObjectId(raw.objectId);
    object.setObjectAge(raw.objectAge);
    object.setHiddenStatusAge(raw.predictionAge);
    object.setCenterPoint(Point2D(m(raw.centerPointX), m(raw.centerPointY)));
    object.setCenterPointSigma(Point2D(mu(raw.centerPointSigmaX), mu(raw.centerPointSigmaY)));
    object.setClosestPoint(Point2D(m(raw.closestPointX), m(raw.closestPointY)));
    object.setBoundingBoxCenter(Point2D(m(raw.boundingBoxCenterX), m(raw.boundingBoxCenterY)));
    object.setBoundingBox(Point2D(mu(raw.boundingBoxSizeX), mu(raw.boundingBoxSizeY)));
    object.setObjectBox(Point2D(mu(raw.objectBoxSizeX), mu(raw.objectBoxSizeY)));
    object.setCourseAngle(normalizeRadians(raw.getObjectBoxOrientation()));
    const Point2D absSigma(mu(raw.absVelocitySigmaX), mu(raw.absVelocitySigmaY));
    const Point2D relative(m(raw.relVelocityX), m(raw.relVelocityY));
    // The lowest INT16 is taken as a missing absolute velocity. The relative velocity then stands
    // in for it, and the transmitted deviation is given to both velocities. In the other case the
    // deviation belongs to the absolute velocity, and that of the relative one is marked unknown
    // with NaN.
    if (raw.absVelocityX == -32768) {
        object.setAbsoluteVelocity(relative);
        object.setRelativeVelocitySigma(absSigma);
    } else {
        object.setAbsoluteVelocity(Point2D(m(raw.absVelocityX), m(raw.absVelocityY)));
        object.setRelativeVelocitySigma(Point2D(NaN, NaN));
    }
    object.setAbsoluteVelocitySigma(absSigma);
    object.setRelativeVelocity(relative);
    // The values 0 to 6 are cast straight to the enumeration. Anything above becomes Unknown, so
    // no enumerator is made from a number without a meaning here.
    object.setClassification(raw.classification <= 6 ? static_cast<Object::ObjectClassification>(raw.classification)
                                                     : Object::Unknown);
    object.setClassificationAge(raw.classificationAge);
    // The quality is a percentage, so 85 becomes 0.85. A value above 100 is replaced by 0, and the
    // object itself is kept.
    if (raw.classificationQuality > 100) {
        object.setClassificationQuality(0.0f);
        if (!m_qualityReported) {
            m_qualityReported = true;
            VARD_TRACE(TLError) << getLongName() << ": Received object data not valid: ObjectID=" << raw.objectId
                                << "; ClassificationWuality= " << raw.classificationQuality << std::endl;
        }
    } else {
        object.setClassificationQuality(static_cast<float>(raw.classificationQuality) / 100.0f);
    }
    for (const ZEL3ContourPoint& p : raw.contourPoints) {
        object.addContourPoint(Point2D(m(p.x), m(p.y)));
    }
}

bool UmboZEL3::onReceiveZEL3NoiseMap(const UmboDataHeader& header, std::istream& in)
{
    m_noiseMap.clear();
    ZEL3NoiseMap raw;
    raw.read(in, header);
    if (!in.fail()) {
        m_noiseMap.setScanNumber(raw.scanNumber);
        m_noiseMap.setDeviceID(getDeviceID());
        m_noiseMap.setThresholdDefault(static_cast<float>(raw.thresholdDefault) * 0.001f);
        m_noiseMap.setThresholdNearRange(static_cast<float>(raw.thresholdNearRange) * 0.001f);
        m_noiseMap.setReserved0(raw.reserved);
        m_noiseMap.resize(raw.items.size());
        for (std::size_t i = 0; i < raw.items.size(); ++i) {
            const ZEL3NoiseMapItem& item = raw.items[i];
            // The conversion uses the reception's own tick converter, whose ticks per rotation are
            // set by refreshReceptionConfig(). The other converter is set anew by each
            // int2Radian() and radian2Int() call and belongs to the configuration side.
            m_noiseMap[i].setNoiseFactors(m_receptionTicks.int2Radian(item.horizontalAngle, 0), item.noiseFactorA, item.noiseFactorB,
                                          item.noiseFloorLayerA, item.noiseFloorLayerB);
        }
    }
    if (in.good()) {
        notifyMessage(m_noiseMap, getDeviceID());
    } else {
        lostMessage(in, "a sensor noise map");
    }
    return true;
}

void UmboZEL3::publishLog(const std::string& text, TraceLevel level)
{
    const LogMsg message(text, level);
    notifyMessage(const_cast<LogMsg&>(message), getDeviceID());
}

// Turns a notification into log messages and notes its code for the next scan. Unlike the other
// receiving methods it returns false for a message it cannot read and does not report it as lost.
bool UmboZEL3::onReceiveZEL3Notification(const UmboDataHeader& header, std::istream& in)
{
    ZEL3Notification raw;
    raw.read(in, header);
    if (in.fail()) {
        return false;
    }
    // As %X.%f: the microseconds also at a whole second.
    const INT64 us = utcNow().time_of_day().total_microseconds();
    char time[32];
    // The parts are cut from the microseconds since midnight by division and remainder: 3723000005
    // gives 01:02:03.000005. The host's clock is used, or the one set by setUtcClock(), not a time
    // from the message.
    std::snprintf(time, sizeof(time), "%02lld:%02lld:%02lld.%06lld", static_cast<long long>(us / 3600000000LL),
                  static_cast<long long>(us / 60000000LL % 60), static_cast<long long>(us / 1000000LL % 60),
                  static_cast<long long>(us % 1000000LL));
    char ids[48];
    std::snprintf(ids, sizeof(ids), "\tScannerType=0x%02X FW-Version=0x%04X\t",
                  static_cast<unsigned>(getScannerType()) & 0xFFu,
                  static_cast<unsigned>(getFirmwareVersionAsInt()));
    const std::string head = std::string(time) + "\t" + getName() + ids;
    for (int kind = 0; kind < ZEL3Notification::NumLogTypes; ++kind) {
        const UINT16 code = raw.getCode(static_cast<ZEL3Notification::LogType>(kind));
        m_lastNotificationCode.store(code);
        if (code == 0) {
            publishLog(head + ZEL3Notification::getMessageString(kind, 0), TLError);
            continue;
        }
        // One message per set bit: a code of 0x0005 gives two, for 0x0001 and 0x0004. The loop
        // variable has 32 bits for a reason: after 0x8000 it becomes 0x10000 and ends the loop,
        // while a 16-bit one would wrap to 0 and run forever.
        for (UINT32 bit = 1; bit <= 0x8000u; bit <<= 1) {
            if ((code & bit) != 0) {
                publishLog(head + ZEL3Notification::getMessageString(kind, static_cast<UINT16>(bit)), TLError);
            }
        }
    }
    return true;
}

bool UmboZEL3::onReceiveZEL3VehicleState(const UmboDataHeader& header, std::istream& in)
{
    ZEL3VehicleState raw;
    raw.read(in, header);
    if (in.fail()) {
        lostMessage(in, "a ZEL3 Vehicle State message");
        return true;
    }
    // Two conditions are told apart. An invalid state is not forwarded and most of the stored
    // fields are cleared; a state computed without the steering wheel angle is still valid and
    // forwarded, and is merely reported.
    const bool invalid = (raw.statusFlags & ZEL3VehicleState::kInvalidBits) != 0;
    const bool withoutWheel = (raw.statusFlags & ZEL3VehicleState::kNoSteeringWheelAngle) != 0;
    VehicleStateBasic& state = m_vehicleState;
    if (!invalid) {
        state.setTimestamp(m_timeOffsetFilter.getEquivalentUTC(raw.timestamp.toTimeDurationSinceEpoch()));
        state.setVelocity(static_cast<float>(raw.velocity) * 0.01f);
        state.setSteeringWheelAngle(static_cast<float>(raw.steeringWheelAngle) / 1000.0f);
        state.setSteeringAngle(static_cast<float>(raw.steeringAngle) / 10000.0f);
        state.setCrossAcceleration(static_cast<float>(raw.crossAcceleration) / 1000.0f);
        state.setX(raw.xPosition * 0.01);
        state.setY(raw.yPosition * 0.01);
        state.setCourseAngle(static_cast<float>(raw.courseAngle) * 0.0001f);
        if (raw.timeDifference == 0) {
            VARD_TRACE(TLDebug) << getLongName() << ": vehicle state with a time difference of 0; the yaw rate is kept"
                                << std::endl;
        } else {
            // The difference is in units of 0.0001 rad and the time in milliseconds, which
            // together give the factor 0.1: 50 units in 40 ms are 0.005 rad in 0.04 s, and 50 *
            // 0.1 / 40 = 0.125 rad/s. A time difference of 0 would divide by zero, so the former
            // yaw rate stays in that case.
            state.setYawRate(static_cast<float>(raw.courseAngleDifference) * 0.1f /
                             static_cast<float>(raw.timeDifference));
        }
        notifyMessage(state, getDeviceID());
    } else {
        state.setTimestamp(ptime(boost::posix_time::not_a_date_time));
        state.setVelocity(0.0f);
        state.setSteeringWheelAngle(0.0f);
        state.setSteeringAngle(0.0f);
        state.setCrossAcceleration(0.0f);
        state.setX(0.0);
        state.setY(0.0);
        state.setCourseAngle(0.0f);
    }
    if (m_vehicleMotionExpected.load() && (invalid || withoutWheel)) {
        // Of a series of such states the first is reported and then every fiftieth. The counter
        // returns to 0 with the first proper state, so a new series is reported at once. While no
        // motion data is expected, nothing is reported.
        if (m_vehicleStateReports % 50 == 0) {
            if (invalid) {
                VARD_TRACE(TLDebug) << "Received invalid vehicle state. Code " << zel3Hex(raw.statusFlags)
                                    << std::endl;
            } else {
                VARD_TRACE(TLWarning) << "Vehicle state has been calculated without steering wheel angle. Code "
                                      << zel3Hex(raw.statusFlags) << std::endl;
            }
        }
        ++m_vehicleStateReports;
    } else {
        m_vehicleStateReports = 0;
    }
    return true;
}

// The message's time comes from the scanner's clock. The offset filter turns it into host time, so
// that CAN messages and scans can be compared; the device's own time is kept beside it unchanged.
bool UmboZEL3::onReceiveCANMessage(const UmboDataHeader& header, std::istream& in)
{
    m_canMessage.read(in, header);
    if (!in.fail() && in.good()) {
        const DeviceSpecificTime received = m_canMessage.getRecvTimestamp();
        const time_duration d = NTPTime(received.equivalentUTC()).toTimeDurationSinceEpoch();
        m_canMessage.setDeviceSpecificTime(
            DeviceSpecificTime(received.deviceSpecificTime(), m_timeOffsetFilter.getEquivalentUTC(d)));
        notifyMessage(m_canMessage, getDeviceID());
    } else {
        lostMessage(in, "a CAN Message");
    }
    return true;
}

// --- resolution map, replay ---------------------------------------------------------------

INT16 UmboZEL3::meter2cm(float metres)
{
    return zel::meter2cm(metres);
}

// Derives the list of sectors, each a start angle with its resolution, from the configuration
// blocks. Type 2 uses the scanner's own sectors, the other types fixed tables chosen by the scan
// frequency field. It reads the blocks as they are now; getCurrentResolutionMap() gives the copy
// that the reception works with.
ScannerInfo::ResolutionMap UmboZEL3::getResolutionMap() const
{
    const auto& custom = m_configCustom->fields3();
    const UINT16 type = custom.AngularResolutionType;
    const UINT16 f = custom.ScanFrequency;
    const ConfigFlexRes::SectorTable* starts = nullptr;
    const ConfigFlexRes::SectorTable* resolutions = nullptr;
    ScannerInfo::ResolutionMap map;
    if (type == 2) {
        // The scanner's own sectors; the count is bounded by the table (8).
        const unsigned count = m_configFlexRes->getNumSectors();
        const auto& sectors = m_configFlexRes->fields();
        for (unsigned i = 0; i < count; ++i) {
            map.emplace_back(int2Radian(sectors.StartAngle[i], 0), int2Radian(sectors.Resolution[i], 0));
        }
        return map;
    }
    // The limits are in the units of the frequency field. Type 0 up to 3456 gets the first table.
    // Type 0 with 3457 fails this test and falls through to the second one, like the other types
    // up to 6912. Above that, type 0 and the others share the last table.
    if (type == 0 && f <= 3456) {
        starts = &ConfigFlexRes::startAngleFAFreq1250;
        resolutions = &ConfigFlexRes::resolutionFAFreq1250;
    } else if (f <= 6912) {
        starts = &ConfigFlexRes::startAngleCAFreq1250_2500;
        resolutions = &ConfigFlexRes::resolutionCAFreq1250_2500;
    } else {
        starts = &ConfigFlexRes::startAngleCAFreq5000;
        resolutions = &ConfigFlexRes::resolutionCAFreq5000;
    }
    // The two tables are read in parallel, so entry i of one belongs to entry i of the other. Both
    // are used over their full length, whereas the scanner's own sectors stop at their count.
    for (std::size_t i = 0; i < MaxFlexResSectors; ++i) {
        map.emplace_back(int2Radian((*starts)[i], 0), int2Radian((*resolutions)[i], 0));
    }
    return map;
}

ScannerInfo::ResolutionMap UmboZEL3::getCurrentResolutionMap() const
{
    // Returns a copy, so the caller is not affected when a changed block replaces the map. The
    // getters for the matrices and voltages below work in the same way and with the same lock.
    std::lock_guard<std::mutex> lock(m_receptionConfigMutex);
    return m_resolutionMap;
}

geom3d::HMatrix UmboZEL3::getScanner2VehicleMatrix() const
{
    std::lock_guard<std::mutex> lock(m_receptionConfigMutex);
    return m_scanner2Vehicle;
}

geom3d::HMatrix UmboZEL3::getVehicle2ScannerMatrix() const
{
    std::lock_guard<std::mutex> lock(m_receptionConfigMutex);
    return m_vehicle2Scanner;
}

std::array<float, 8> UmboZEL3::getAPDVoltages() const
{
    std::lock_guard<std::mutex> lock(m_receptionConfigMutex);
    return m_apdVoltages;
}

float UmboZEL3::getVisibility(UINT8 layer) const
{
    std::lock_guard<std::mutex> lock(m_visibilityMutex);
    // A layer beyond the table gives 0 instead of an access outside it. The values are those of
    // the last forwarded scan.
    return layer < m_visibilityPerLayer.size() ? m_visibilityPerLayer[layer] : 0.0f;
}

// The way back from an API scan to a raw one, for the replay. When it returns false, out may
// already hold a number, times and angles of the refused scan, so the caller has to drop it. The
// scan is brought to scanner coordinates first, because raw points consist of angle and distance
// as seen by the scanner.
bool UmboZEL3::convertScan(const Scan& input, ZEL3Scan& out)
{
    bool ok = true;
    const Scan scan = input.transformCopyToScannerCoordinates(&ok);
    out.setScanNumber(scan.getScanNumber());
    out.setThirdHeaderWord(0);
    out.setStartTime(NTPTime(scan.getStartTimestamp().equivalentUTC()));
    out.setEndTime(NTPTime(scan.getEndTimestamp().equivalentUTC()));
    out.setAngleTicksPerRotation(kDefaultTicksPerRotation);
    const ScannerInfoVector& infos = scan.getScannerInfos();
    if (infos.empty()) {
        VARD_TRACE(TLError) << "No scanner information blocks within scan: " << std::endl;
        return false;
    }
    if (!ok) {
        // Its points would go out in vehicle coordinates as if they were the
        // scanner's.
        VARD_TRACE(TLWarning) << getLongName() << ": scan #" << input.getScanNumber()
                              << " cannot be brought back to scanner coordinates (" << infos.size()
                              << " scanner information blocks): not converted" << std::endl;
        return false;
    }
    if (infos.size() > 1) {
        VARD_TRACE(TLWarning) << "Invalid Number of scanner information blocks: " << infos.size() << std::endl;
    }
    // Only the first information block is used. A scan with several blocks, such as one fused from
    // more scanners, is traced above and treated as if the first described all of it.
    const ScannerInfo& info = infos.front();
    out.setStartAngleTicks(radian2Int(info.getStartAngle(), 0));
    out.setEndAngleTicks(radian2Int(info.getEndAngle(), 0));
    const MountingPosition& m = info.getMountingPosition();
    // meter2Int() returns the value as an unsigned word; the cast restores the sign, so an offset
    // of -0.5 m arrives as -50.
    out.setMountingOffsetCm(static_cast<INT16>(meter2Int(m.getX())), static_cast<INT16>(meter2Int(m.getY())),
                            static_cast<INT16>(meter2Int(m.getZ())));
    out.setMountingAngleTicks(radian2Int(m.getYawAngle(), 0), radian2Int(m.getPitchAngle(), 0),
                              radian2Int(m.getRollAngle(), 0));
    out.setRearMirrorSide((info.getScanFlags() & Scan::FlagRearMirrorSide) != 0);
    out.setScannerStatus(static_cast<UINT16>(info.getScannerStatus() & 0xFFFFu));

    std::vector<ZEL3ScanPoint> points;
    points.reserve(scan.getNumPoints());
    // Starting with the largest INT16 means that the first point cannot violate the order. Angles
    // are expected to fall or stay equal from point to point; the first rise is traced and the
    // point is converted all the same.
    INT16 previous = 0x7FFF;
    bool sortingReported = false;
    for (UINT32 i = 0; i < scan.getNumPoints(); ++i) {
        const ScanPoint& p = scan.getPoint(i);
        ZEL3ScanPoint raw;
        raw.setLayerNum(p.getChannel());
        raw.setEchoNum(p.getSubchannel());
        raw.setRadialDistCm(meter2Int(p.getDist()));
        const INT16 angle = radian2Int(p.getHAngle(), 0);
        raw.setHAngleTicks(angle);
        raw.setFlags(p.isThresholdSwitching() ? ZEL3ScanPoint::FlagThresholdSwitching : 0);
        raw.setPulseWidthCm(meter2Int(p.getEchoWidth()));
        if (!sortingReported && angle > previous) {
            sortingReported = true;
            VARD_TRACE(TLWarning) << "Point " << i << ":  "
                                  << " Sorting criterium is violated (current HAngle (" << angle
                                  << ") > HAngle of last Point (" << previous << ") " << std::endl;
        }
        if (p.getSubchannel() > 3) {
            VARD_TRACE(TLError) << i << ": Api-Scanpoint has echo number (" << static_cast<int>(p.getSubchannel())
                                << ") greater than MaxEchoes (" << 3 << ")" << std::endl;
        }
        if (p.getChannel() > 4) {
            VARD_TRACE(TLError) << i << ": Api-Scanpoint has layer number (" << static_cast<int>(p.getChannel())
                                << ") greater than NumLayers (" << 4 << ")" << std::endl;
        }
        previous = angle;
        points.push_back(raw);
    }
    // The limit is tested before out receives any point. The largest accepted number is kMaxPoints
    // - 1; a larger scan is refused as a whole and not cut off.
    if (points.size() >= ZEL3Scan::kMaxPoints) {
        VARD_TRACE(TLWarning) << getLongName() << ": Unexpected number of points in this scan (" << points.size()
                              << ", max. " << ZEL3Scan::kMaxPoints - 1 << ")" << std::endl;
        return false;
    }
    // The caller may pass an object that held another scan, so its points are dropped before the
    // new ones are appended.
    out.setNumberOfPoints(0);
    for (const ZEL3ScanPoint& raw : points) {
        out.addPoint(raw);
    }
    return true;
}

// Sends a replayed message to the scanner. An API scan is converted first, a raw scan or a CAN
// message goes out as it is, and another type is ignored. Each case ends in sendReplayData(), an
// exchange that waits for the scanner's answer, so the source is held back to the scanner's pace.
// Exceptions end here and do not reach the serializer that delivered the message.
bool UmboZEL3::onReceiveReplayData(const Serializable& message)
{
    try {
        const DataType type = message.getDataType();
        if (const auto* scan = dynamic_cast<const Scan*>(&message)) {
            ZEL3Scan raw;
            if (!convertScan(*scan, raw)) {
                VARD_TRACE(TLWarning) << getLongName() << ": replayed scan #" << scan->getScanNumber()
                                      << " could not be converted completely; it is not sent" << std::endl;
                return true;
            }
            if (sendReplayData(raw)) {
                VARD_TRACE(TLNote) << getLongName() << ": Replay data successfully sent (ScanNr: "
                                   << raw.getScanNumber() << " numPoints: " << raw.getNumberOfPoints() << ") "
                                   << std::endl;
            }
        } else if (const auto* raw = dynamic_cast<const ZEL3Scan*>(&message)) {
            if (sendReplayData(*raw)) {
                VARD_TRACE(TLNote) << getLongName() << ": Replay data (ZEL3Raw) successfully sent (ScanNr: "
                                   << raw->getScanNumber() << " numPoints: " << raw->getNumberOfPoints() << ") "
                                   << std::endl;
            }
        } else if (const auto* can = dynamic_cast<const CANMessage*>(&message);
                   can != nullptr && type == DataTypeCANMessage) {
            if (sendReplayData(*can)) {
                VARD_TRACE(TLNote) << getLongName() << ": Replay data successfully sent (CANMessage: "
                                   << hex(can->getCANId(), 0, true) << ") " << std::endl;
            }
        }
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << getLongName() << ": replayed data skipped: " << e.what() << std::endl;
    }
    return true;
}

// --- configuration values ------------------------------------------------------------------

namespace {
// Full precision, so that a value set as text reads back unchanged.
std::string zel3FloatText(float value, const char* unit)
{
    char buffer[48];
    // Nine significant digits are enough to restore any float exactly. 0.1f is written as
    // 0.100000001 and reads back as the same bits, whereas fewer digits could shift a value each
    // time it passes through its text form.
    std::snprintf(buffer, sizeof(buffer), "%.9g %s", static_cast<double>(value), unit);
    return buffer;
}

// Separates a missing key from an empty text: the callers skip the first and examine the second.
std::optional<std::string> zel3Text(const ConfigValues& values, const std::string& name)
{
    const auto found = values.find(name);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

template <class T, Param::ParamType Kind>
std::optional<T> zel3ReadInteger(const std::string& text)
{
    // Parses with the same class the parameters use, so a text is judged here just as when it is
    // set later, including forms such as 0x1F4 for 500. The converter allows the full range of the
    // type; narrower limits are the caller's business, which can then name the value in its
    // message.
    T value = 0;
    ParamInteger<T, Kind> converter(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!converter.set(text)) {
        return std::nullopt;
    }
    return value;
}

template <class Kind>
std::optional<float> zel3ReadFloat(const std::string& text)
{
    // The kind decides which units are understood and in which one the result comes: for Zel3Angle
    // the text may be in degrees and the value returned is in radians. The infinite bounds leave
    // range checks to the caller.
    float value = 0.0f;
    Kind converter(value, -kZel3Inf, kZel3Inf);
    if (!converter.set(text)) {
        return std::nullopt;
    }
    return value;
}

std::string zel3AddressPart(const std::string& text)
{
    // Without a colon find() returns npos, and substr() then takes the whole text, so addresses
    // with and without a port are both accepted.
    return text.substr(0, text.find(':'));
}
} // namespace

// Starts from the base's list and replaces the shown texts of some types by ones with fixed units
// and decimals. setValues() compares new texts with these, so a change of format here also changes
// what counts as a changed value there. The conversion runs under the configuration mutex, so the
// list is consistent in itself.
ConfigInfos UmboZEL3::getInfos() const
{
    const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    ConfigInfos infos = UmboZEL::getInfos();
    for (ParamInfo& info : infos) {
        if (info.m_name == "DisableDataOutput" || !hasParam(info.m_name)) {
            continue;
        }
        const Param& p = param(info.m_name);
        switch (info.m_type) {
        case Param::Length:
            info.m_value = p.get(p.getAs<float>(), "m", 0, 2);
            break;
        case Param::Velocity:
            info.m_value = p.get(p.getAs<float>(), "km/h", 0, 2);
            break;
        case Param::Angle:
            info.m_value = p.get(p.getAs<float>(), "deg", 0, info.m_name == "BeamTilt" ? 1 : 3);
            break;
        case Param::EndPoint: {
            const boost::asio::ip::tcp::endpoint endpoint = p.getAs<boost::asio::ip::tcp::endpoint>();
            if (endpoint.address().is_v4()) {
                // The address is shown without its port. withPort() adds the present port when
                // such a text comes back, so showing and setting again does not lose it.
                info.m_value = endpoint.address().to_string();
            }
            break;
        }
        case Param::IntegerUINT16:
            // The description decides about the format: a parameter is shown in hexadecimal when
            // its text contains this tag, as those of CANBaseID and CAN-ID do. Editing a
            // description can therefore change the displayed value.
            if (info.m_description.find("[hex]") != std::string::npos) {
                info.m_value = zel3Hex(p.getAs<unsigned short>());
            }
            break;
        case Param::IntegerUINT32:
            if (info.m_description.find("[hex]") != std::string::npos) {
                info.m_value = zel3Hex(p.getAs<unsigned int>());
            }
            break;
        default:
            break;
        }
    }
    return infos;
}

ConfigValues UmboZEL3::getValues() const
{
    return getInfos().toConfigValues();
}

// Tests the given values without changing anything; keys that are missing are not judged. All
// tests run even after a failure, so one call traces each wrong value. setValues() calls this
// before it touches a parameter, so a set with one wrong value is refused as a whole.
bool UmboZEL3::checkValues(const ConfigValues& values)
{
    bool ok = true;
    const std::string& name = getLongName();
    if (const auto text = zel3Text(values, "IPAddress")) {
        UINT16 words[4] = {0, 0, 0, 0};
        if (!ConfigCustom::string2IPAddress(zel3AddressPart(*text), false, words) || words[0] == 0) {
            VARD_TRACE(TLError) << name << ": Tried to set invalid IP address: " << *text << std::endl;
            ok = false;
        }
    }
    if (const auto text = zel3Text(values, "SubnetMask")) {
        UINT16 words[4] = {0, 0, 0, 0};
        if (!ConfigCustom::string2IPAddress(zel3AddressPart(*text), true, words)) {
            VARD_TRACE(TLError) << name << ": Tried to set invalid net mask: " << *text << std::endl;
            ok = false;
        }
    }
    if (const auto text = zel3Text(values, "Port")) {
        const auto port = zel3ReadInteger<UINT16, Param::IntegerUINT16>(*text);
        if (!port || *port == 0) {
            VARD_TRACE(TLError) << name << ": Tried to set invalid port number: "
                                << (port ? std::to_string(*port) : *text) << std::endl;
            ok = false;
        }
    }
    if (const auto text = zel3Text(values, "MaxObjectsViaCAN")) {
        const auto count = zel3ReadInteger<UINT16, Param::IntegerUINT16>(*text);
        if (!count || *count > 65) {
            VARD_TRACE(TLError) << name << ": Number of max objects to send via can out of range ( <= 65 ): "
                                << (count ? std::to_string(*count) : *text) << std::endl;
            ok = false;
        }
    }
    if (const auto text = zel3Text(values, "CANBaseID")) {
        const auto id = zel3ReadInteger<UINT32, Param::IntegerUINT32>(*text);
        // The limits here are narrower than those of the parameter itself, because a base ID has
        // to be a standard CAN identifier: 0x7F0 passes, 0x7F1 does not.
        if (!id || *id == 0 || *id > 0x7F0) {
            VARD_TRACE(TLError) << name << ": CAN base ID out of range ( 0x0001 .. 0x07F0 ): "
                                << (id ? std::to_string(*id) : *text) << std::endl;
            ok = false;
        }
    }
    std::optional<INT16> startTicks;
    std::optional<INT16> endTicks;
    const auto checkAngle = [&](const char* key, const char* what, std::optional<INT16>& ticks) {
        const auto text = zel3Text(values, key);
        if (!text) {
            return;
        }
        const auto angle = zel3ReadFloat<Zel3Angle>(*text);
        if (angle) {
            ticks = radian2Int(*angle, 0);
        }
        // The angle is compared in ticks. With 11520 ticks per rotation a degree has 32, so 1920
        // ticks are 60 degrees and 61 degrees, with 1952 ticks, are refused. The ticks may be read
        // here because they are filled whenever the angle could be parsed, and otherwise the first
        // condition already decides.
        if (!angle || *ticks > 1920 || *ticks < -1920) {
            VARD_TRACE(TLError) << name << ": " << what
                                << " out of range (limitation for upside down scanner) (-60(-50) deg .. 50(60) deg): "
                                << (angle ? *angle * 180.0f / static_cast<float>(M_PI) : NaN) << "deg" << std::endl;
            ok = false;
        }
    };
    checkAngle("ScanStartAngle", "Scan start angle", startTicks);
    checkAngle("ScanEndAngle", "Scan end angle", endTicks);
    // The scanner turns from the higher angle to the lower one. The comparison is made only when
    // both angles are in the given set and could be parsed; equal angles are refused too, since
    // the scan would be empty.
    if (startTicks && endTicks && *endTicks >= *startTicks) {
        VARD_TRACE(TLError) << name << ": Scan start angle must be higher than scan end angle." << std::endl;
        ok = false;
    }
    return ok;
}

// An unchanged text is not a change, so a complete set obtained from getValues() can be written
// back although it contains constant parameters. Unknown names are not refused here either; they
// are left to the steps that follow.
bool UmboZEL3::refusesChange(const std::string& name, const std::string& oldText, const std::string& newText) const
{
    if (!hasParam(name) || oldText == newText) {
        return false;
    }
    const Param& p = param(name);
    if (!p.isConst() && p.isEnabled()) {
        return false;
    }
    VARD_TRACE(TLWarning) << getLongName() << ": parameter " << name << " is "
                          << (p.isConst() ? "constant" : "disabled") << " on this scanner; the change from "
                          << oldText << " to " << newText << " is refused" << std::endl;
    return true;
}

// Applies a set of texts to the driver and the scanner. The order is: check all, take the old
// texts, settle the resolution type, drop refused changes, reduce to real differences, fill the
// parameters, send one by one, read the blocks back, and save if asked. A refused or failed
// parameter makes the result false but does not keep the others from being sent.
bool UmboZEL3::setValues(const ConfigValues& values, bool save)
{
    const std::string& name = getLongName();
    if (!isOpen()) {
        VARD_TRACE(TLError) << name << ": Connection to device has been lost. Please reconnect." << std::endl;
        return false;
    }
    if (!checkValues(values)) {
        return false;
    }
    // Taken before anything is changed. These texts decide what counts as a change, and
    // setAndSendNewParameterValue() goes back to them when the scanner refuses a value.
    const ConfigValues old = getValues();
    const auto oldText = [&old](const std::string& key) {
        const auto found = old.find(key);
        return found == old.end() ? std::string() : found->second;
    };
    bool result = true;
    // The frequency decides first whether the resolution type may change:
    // above 12.6 Hz the driver fixes it to 1 itself, at or below it the type
    // is free again, also for a change asked in this same call.
    bool resolutionTypeForced = false;
    if (const auto text = zel3Text(values, "ScanFrequency")) {
        const auto hz = zel3ReadFloat<Zel3Frequency>(*text);
        const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
        Param& type = param("AngularResolutionType");
        if (hz && *hz > 12.6f) {
            type.setEnabled(false);
            type.set("1");
            resolutionTypeForced = true;
        } else {
            type.setEnabled(true);
        }
    }
    ConfigValues next(values.getType(), values.getName());
    // Nothing reaches the scanner unasked: a changed text of a constant or
    // disabled parameter is dropped.
    for (const auto& [key, text] : values) {
        if (resolutionTypeForced && key == "AngularResolutionType") {
            continue;
        }
        if (refusesChange(key, oldText(key), text)) {
            result = false;
            continue;
        }
        next[key] = text;
    }
    if (resolutionTypeForced) {
        // The caller's own text for the type was dropped in the loop, since the frequency decides.
        // Entering the forced value here sends it on the usual way, provided it differs from the
        // old one.
        next["AngularResolutionType"] = "1";
    }
    if (const auto text = zel3Text(next, "EnableDataOutput")) {
        if (const auto enabled = zel3ReadInteger<UINT16, Param::IntegerUINT16>(*text)) {
            // The two output parameters are complements of each other and just the disabling one
            // has a device index: an enabled mask of 0xFFEE is sent as DisableDataOutput 0x0011. A
            // text for DisableDataOutput in the same set is overridden.
            UINT16 disabled = static_cast<UINT16>(~*enabled);
            const Zel3U16 converter(disabled, 0, 0xFFFF);
            next["DisableDataOutput"] = converter.get();
        }
    }
    // Texts equal to the shown ones are taken as they are (an end point
    // shown without its port keeps the port).
    ConfigValues changed(next.getType(), next.getName());
    for (const auto& [key, text] : next) {
        if (text != oldText(key)) {
            changed[key] = text;
        }
    }
    std::vector<std::pair<std::string, bool>> given;
    {
        const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
        // The scanner's own values, and its address: a new address sent to
        // the scanner is not one the configuration gave.
        for (const Zel3Misuse& owned : kZel3Misuses) {
            // Filling and setting parameters marks them as given, and init() refuses a
            // configuration that gives a value the scanner keeps itself. The flags are therefore
            // noted here and put back after sending; without this, a changed scan angle could make
            // the next init() fail.
            if (hasParam(owned.name)) {
                given.emplace_back(owned.name, param(owned.name).isGiven());
            }
        }
        if (hasParam("IPAddress")) {
            given.emplace_back("IPAddress", param("IPAddress").isGiven());
        }
        ConfigValues filled(changed.getType(), changed.getName());
        // An end point text without a port is completed first, so that filling does not replace
        // the port in use.
        for (const auto& [key, text] : changed) {
            filled[key] = withPort(key, text);
        }
        if (!fillValues(filled)) {
            return false;
        }
    }
    for (const auto& [key, text] : changed) {
        // The call stands before the && so that it is made for every parameter; with the operands
        // exchanged, the first failure would keep the rest from being sent.
        result = setAndSendNewParameterValue(key, oldText(key), text) && result;
    }
    {
        const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
        for (const auto& [key, wasGiven] : given) {
            param(key).setGivenFlag(wasGiven);
        }
    }
    ConfigBase* const readBack[] = {m_configGeneral.get(), m_configCustom.get(), m_configAPDOffsets.get(),
                                    m_configDebug.get()};
    // The blocks are read again so that the driver shows what the scanner really took, including
    // values the scanner adapted or that follow from others.
    for (ConfigBase* block : readBack) {
        readConfigBlock(block);
    }
    if (save && !saveConfig()) {
        VARD_TRACE(TLError) << name << ": Could not save configuration permanently in Flash memory" << std::endl;
        result = false;
    }
    if (result) {
        VARD_TRACE(TLNote) << name
                           << (save ? ": Configuration applied and saved successfully."
                                    : ": Configuration applied successfully.")
                           << std::endl;
    }
    return result;
}

// Completes the text of an end point with the port the parameter has now. Texts that contain a
// colon and parameters of other types are returned unchanged. A port of 0, as the subnet mask and
// gateway carry it, is not added.
std::string UmboZEL3::withPort(const std::string& name, const std::string& text) const
{
    if (!hasParam(name) || text.find(':') != std::string::npos) {
        return text;
    }
    const Param& p = param(name);
    if (p.getType() != Param::EndPoint) {
        return text;
    }
    const unsigned short port = p.getAs<boost::asio::ip::tcp::endpoint>().port();
    return port == 0 ? text : text + ":" + std::to_string(port);
}

// Sends one changed value and keeps driver and scanner in step. The parameter has already been
// filled with the new text by setValues(), so whenever the value cannot be sent, for want of a
// device index, by refusal or by a range error, the old text is set again at the end.
bool UmboZEL3::setAndSendNewParameterValue(const std::string& name, const std::string& oldValue,
                                           const std::string& newValue)
{
    Param& p = param(name);
    const UINT16 index = p.getIdx();
    if (index == kZel3NoIndex) {
        return true;
    }
    VARD_TRACE(TLDebug) << getLongName() << ": Value changed from " << oldValue << " to " << newValue
                        << " ==> transmit" << std::endl;
    bool result = false;
    try {
        if (index == kZel3AbsentIndex) {
            VARD_TRACE(TLWarning) << getLongName() << ": parameter " << name
                                  << " has no device parameter on this scanner; nothing sent" << std::endl;
        } else if (p.set(withPort(name, newValue))) {
            result = setParameter(p);
            if (!result) {
                VARD_TRACE(TLError) << getLongName() << ": Failed to set parameter " << name << " = " << newValue
                                    << std::endl;
            }
        }
    } catch (const std::range_error& e) {
        VARD_TRACE(TLError) << "Failed to set parameter " << name << ". Exception occurred: " << e.what()
                            << std::endl;
        result = false;
    }
    if (!result) {
        // Reached with a false result from each failing branch, also when the scanner has no such
        // parameter. The port is added here too, because the old text is the displayed one without
        // it.
        p.set(withPort(name, oldValue));
    }
    return result;
}

// Prepares what the reception needs from the configuration, so a scan does not have to evaluate
// the blocks. Everything is computed into locals first and then stored in one short locked step; a
// scan that copies the values meanwhile gets either the old set or the new one. It has to run
// after each change of the custom, sector or offset block.
void UmboZEL3::refreshReceptionConfig()
{
    const auto& custom = m_configCustom->fields3();
    const float x = cm2Meter(custom.SensorX);
    const float y = cm2Meter(custom.SensorY);
    const float z = cm2Meter(custom.SensorZ);
    const float yaw = int2Radian(custom.SensorYaw, 0);
    const float pitch = int2Radian(custom.SensorPitch, 0);
    const float roll = int2Radian(custom.SensorRoll, 0);
    const geom3d::HMatrix toVehicle = geom3d::scanner2Vehicle(x, y, z, yaw, pitch, roll);
    const geom3d::HMatrix toScanner = geom3d::vehicle2Scanner(x, y, z, yaw, pitch, roll);
    const ScannerInfo::ResolutionMap map = getResolutionMap();
    std::array<float, 8> voltages{};
    for (std::size_t i = 0; i < voltages.size(); ++i) {
        voltages[i] = int2Volt(m_configAPDOffsets->offsets()[i]);
    }
    m_receptionTicks.setTicksPerRotation(custom.AngularTicksPerRotation);
    m_vehicleMotionExpected.store((custom.VehicleMotionDataFlags & 0x0001u) != 0);
    // This is the innermost lock: onChangeConfig() may arrive here with the configuration mutex
    // held, so code under this lock must not take that mutex in turn. Here and in the getters just
    // members are copied under it.
    std::lock_guard<std::mutex> lock(m_receptionConfigMutex);
    m_scanner2Vehicle = toVehicle;
    m_vehicle2Scanner = toScanner;
    m_resolutionMap = map;
    m_apdVoltages = voltages;
}

// Carries a changed block over to the variables that depend on it. For the three types handled,
// the reception's copies are refreshed as well; other blocks need nothing, since their parameters
// are bound straight to the fields.
void UmboZEL3::onChangeConfig(UINT16 blockType)
{
    switch (blockType) {
    case ConfigFlexRes::kType: {
        const auto& sectors = m_configFlexRes->fields();
        const auto angle = [this](INT16 word) {
            // A word of 0xFFFF, which is -1 as INT16, stands for an angle that is not set and is
            // shown as 0 instead of as a tiny negative angle.
            return static_cast<UINT16>(word) == 0xFFFF ? 0.0f : int2Radian(word, 0);
        };
        {
            const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
            m_numberOfSectors = sectors.m_numSectors;
            for (std::size_t i = 0; i < MaxFlexResSectors; ++i) {
                m_sectorStartAngle[i] = angle(sectors.StartAngle[i]);
                m_sectorResolution[i] = angle(sectors.Resolution[i]);
            }
        }
        refreshReceptionConfig();
        break;
    }
    case ConfigAPDOffsets::kType: {
        const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
        // Just these two offsets have parameters; all eight reach the reception's array through
        // refreshReceptionConfig().
        m_apdOffset[0] = int2Volt(m_configAPDOffsets->offsets()[0]);
        m_apdOffset[1] = int2Volt(m_configAPDOffsets->offsets()[1]);
        refreshReceptionConfig();
        break;
    }
    case ConfigCustom::kType:
        refreshReceptionConfig();
        updateZEL3InstanceCustom();
        break;
    default:
        break;
    }
}

// Copies the blocks into the parameter variables that are kept in other units: ticks become
// radians, centimetres metres, and words addresses. updateCustomConfigBlock() is the opposite
// direction, so a field added to one of them normally belongs in the other too.
void UmboZEL3::updateZEL3InstanceCustom()
{
    const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    const auto& network = m_configCustom->fields();
    const auto& custom = m_configCustom->fields3();
    const auto& general = m_configGeneral->fields3();
    const auto address = [](const ConfigCustom::Address& words, boost::system::error_code& ec) {
        return boost::asio::ip::make_address_v4(ConfigCustom::ipAddress2String(words.data()), ec);
    };
    // The connection's end point (IPAddress) is not taken from the block:
    // the driver goes on talking to the address it was given, and a restart
    // never turns to another host because of what a block holds.
    boost::system::error_code ec;
    // The conversion reports failure through the error code and does not throw. A mask or gateway
    // that is not an address leaves the present value as it is. Port 0 marks these end points as
    // plain addresses.
    const auto mask = address(network.SubnetMask, ec);
    if (!ec) {
        m_subnetMask = boost::asio::ip::tcp::endpoint(mask, 0);
    }
    const auto gateway = address(network.StdGateway, ec);
    if (!ec) {
        m_stdGateway = boost::asio::ip::tcp::endpoint(gateway, 0);
    }
    // A rate the parameter cannot hold (0xFFFF: not set) leaves it as it
    // is, so the configuration stays valid for the next init.
    const unsigned int canRate = static_cast<unsigned int>(custom.CANBaudRate) * 1000u;
    // The block holds the rate in thousands: 500 becomes 500000 and is taken, while 0xFFFF becomes
    // 65535000, lies above the limit and is ignored.
    if (canRate >= 125000u && canRate <= 1000000u) {
        m_canBaudRate = canRate;
    }
    // These parameters are in the misuse table, so they are set through a call that keeps the
    // given flag; otherwise the scanner's own values would look like ones from the configuration
    // at the next init(). The text form carries full precision and the unit.
    setValueKeepingGiven("ScanStartAngle", zel3FloatText(int2Radian(custom.StartAngle, 0), "rad"));
    setValueKeepingGiven("ScanEndAngle", zel3FloatText(int2Radian(custom.EndAngle, 0), "rad"));
    scanFrequencyStorage() = int2Hertz(custom.ScanFrequency);
    setValueKeepingGiven("SyncAngle", zel3FloatText(int2Radian(custom.SyncAngle, 0), "rad"));
    setValueKeepingGiven("OffsetX", zel3FloatText(cm2Meter(custom.SensorX), "m"));
    setValueKeepingGiven("OffsetY", zel3FloatText(cm2Meter(custom.SensorY), "m"));
    setValueKeepingGiven("OffsetZ", zel3FloatText(cm2Meter(custom.SensorZ), "m"));
    // Yaw, pitch and roll are written straight into the bound variables, which does not pass
    // through the parameter objects and so leaves their flags alone.
    yawOffsetStorage() = int2Radian(custom.SensorYaw, 0);
    pitchOffsetStorage() = int2Radian(custom.SensorPitch, 0);
    m_angleRoll = int2Radian(custom.SensorRoll, 0);
    m_vehicleFrontToFrontAxle = cm2Meter(custom.VehicleFrontToFrontAxle);
    m_frontAxleToRearAxle = cm2Meter(custom.FrontAxleToRearAxle);
    m_rearAxleToVehicleRear = cm2Meter(custom.RearAxleToVehicleRear);
    m_vehicleWidth = cm2Meter(custom.VehicleWidth);
    // The block stores which outputs are off, the parameter which are on; a field of 0x0011 gives
    // 0xFFEE. setValues() and updateCustomConfigBlock() use the same relation.
    m_enableDataOutput = static_cast<UINT16>(~custom.DataOutputFlags);
    m_minimumDistanceX = cm2Meter(general.SegMinDistanceX);
    m_minimumDistanceY = cm2Meter(general.SegMinDistanceY);
    // The velocity field has the same hundredths as the distances, so the length conversion fits:
    // 500 becomes 5.0 m/s.
    m_minimumVelocity = cm2Meter(general.SegMinVelocity);
}

// Writes the parameter variables back into the blocks, in the scanner's units, so that the blocks
// can be sent as a whole. Fields bound directly to parameters are not mentioned, as they are up to
// date already. Converting an angle to ticks or a length to centimetres drops what lies below that
// step.
void UmboZEL3::updateCustomConfigBlock()
{
    const std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    auto& network = m_configCustom->fields();
    auto& custom = m_configCustom->fields3();
    auto& general = m_configGeneral->fields3();
    // The address is written into the block although updateZEL3InstanceCustom() does not read it
    // back from there: sending the block must not change the address under which the scanner is
    // reached.
    const boost::asio::ip::tcp::endpoint ip = param("IPAddress").getAs<boost::asio::ip::tcp::endpoint>();
    ConfigCustom::string2IPAddress(ip.address().to_string(), false, network.IPAddress.data());
    ConfigCustom::string2IPAddress(m_subnetMask.address().to_string(), true, network.SubnetMask.data());
    ConfigCustom::string2IPAddress(m_stdGateway.address().to_string(), false, network.StdGateway.data());
    custom.CANBaudRate = static_cast<UINT16>(m_canBaudRate / 1000u);
    custom.StartAngle = radian2Int(getScanStartAngle(), 0);
    custom.EndAngle = radian2Int(getScanEndAngle(), 0);
    custom.SyncAngle = radian2Int(getSyncAngle(), 0);
    custom.ScanFrequency = hertz2Int(getScanFrequency());
    custom.SensorX = static_cast<INT16>(meter2Int(getOffsetX()));
    custom.SensorY = static_cast<INT16>(meter2Int(getOffsetY()));
    custom.SensorZ = static_cast<INT16>(meter2Int(getOffsetZ()));
    custom.SensorYaw = radian2Int(getYawOffset(), 0);
    custom.SensorPitch = radian2Int(getPitchOffset(), 0);
    custom.SensorRoll = radian2Int(m_angleRoll, 0);
    custom.VehicleFrontToFrontAxle = meter2Int(m_vehicleFrontToFrontAxle);
    custom.FrontAxleToRearAxle = meter2Int(m_frontAxleToRearAxle);
    custom.RearAxleToVehicleRear = meter2Int(m_rearAxleToVehicleRear);
    custom.VehicleWidth = meter2Int(m_vehicleWidth);
    // All eight offsets are written, but just the first two can be changed by parameters. Starting
    // from the values last read keeps the other six as the scanner has them.
    std::array<float, 8> voltages = getAPDVoltages();
    voltages[0] = m_apdOffset[0];
    voltages[1] = m_apdOffset[1];
    for (std::size_t i = 0; i < voltages.size(); ++i) {
        m_configAPDOffsets->offsets()[i] = volt2Int(voltages[i]);
    }
    custom.DataOutputFlags = static_cast<UINT16>(~m_enableDataOutput);
    general.SegMinDistanceX = meter2Int(m_minimumDistanceX);
    general.SegMinDistanceY = meter2Int(m_minimumDistanceY);
    general.SegMinVelocity = meter2Int(m_minimumVelocity);
}

// --- XML form --------------------------------------------------------------------------------

bool UmboZEL3::configImportXML(ticpp::Element* element)
{
    // A null element is given an empty name and fails the same test as a wrong root, so the base's
    // import is called only with an element of the expected kind.
    const std::string name = element == nullptr ? std::string() : element->Value();
    if (name != "UmboZEL3Config") {
        VARD_TRACE(TLError) << "Unexpected root element in XML configuration file: " << name << std::endl;
        return false;
    }
    return UmboZEL::configImportXML(element);
}

// Imports a file whose root is System and whose first child is UmboZEL3Config. The sections are
// read into the blocks first and the scanner is written to only when all of them succeeded, so a
// damaged file changes nothing in the device.
bool UmboZEL3::configImportXML(const std::string& path)
{
    ticpp::Document document(path);
    try {
        document.LoadFile();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << getLongName() << ": cannot load the XML configuration file '" << path
                            << "': " << e.what() << std::endl;
        return false;
    }
    bool ok = false;
    ticpp::Element* root = document.FirstChildElement(false);
    ticpp::Element* config = root == nullptr ? nullptr : root->FirstChildElement(false);
    if (root == nullptr || root->Value() != "System") {
        VARD_TRACE(TLError) << "XML ERROR: Missing 'System' block" << std::endl;
    } else if (config == nullptr || config->Value() != "UmboZEL3Config") {
        VARD_TRACE(TLError) << "XML ERROR: Missing 'UmboZEL3Config' block" << std::endl;
    } else {
        // The blocks as they were, for the case that a section fails.
        const BlockSnapshot kept = snapshotBlocks();
        // The import changes the blocks section by section and may stop halfway by a false result
        // or an exception. Both end with ok false, and the snapshot taken above puts the blocks
        // back.
        try {
            ok = configImportXML(config);
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << getLongName() << ": the XML configuration could not be imported: " << e.what()
                                << std::endl;
            ok = false;
        }
        if (ok) {
            ok = setConfig();
            if (ok) {
                VARD_TRACE(TLDebug) << "Ok." << std::endl;
            }
        } else {
            VARD_TRACE(TLError) << getLongName()
                                << ": the XML configuration did not import completely; nothing is written to the "
                                   "scanner"
                                << std::endl;
            restoreBlocks(kept);
        }
    }
    // Runs after success, after restoring and after a missing section alike, so the parameter
    // variables and the reception's copies match whatever the blocks hold now. Only a file that
    // could not be loaded returns earlier, before any block was touched.
    onChangeConfig(ConfigCustom::kType);
    return ok;
}

ticpp::Element* UmboZEL3::configExportXML() const
{
    auto element = std::make_unique<ticpp::Element>("UmboZEL3Config");
    UmboZEL::configExportXML(element.get());
    // The caller takes over the element and has to delete it. Until here a unique_ptr held it, so
    // an exception from the base's export does not leak it.
    return element.release();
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

// Makes room for a new start angle, since the scan's start has to lie above its end. The end angle
// is asked from the scanner and changed only if it is not below the new start: with a start of
// 0.5, an end of 0.6 is replaced by endAngle, while an end of -0.8 stays and the call succeeds
// without sending anything.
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
        // The temporary parameter is bound to this variable, so the assignment changes the value
        // that setParameter() sends.
        scannerEnd = endAngle;
        if (!setParameter(angle)) {
            VARD_TRACE(TLError) << getLongName() << ": Failed to set the scan end angle" << std::endl;
            return false;
        }
    }
    return true;
}

// Gives for a single layer and horizontal angle the same vertical angle as the point conversion,
// since both use the two functions below. The conversion calls them directly to compute the tilt
// term once per direction and to avoid the lock per point.
float UmboZEL3::getVAngleOfLayer(bool rearMirrorSide, UINT8 layer, float h) const
{
    return vAngleOfLayer(rearMirrorSide, getLocked(m_upsideDown) != 0, layer, tiltTermAt(h, m_beamTiltValue.load()),
                         m_verticalBeamDivergence.load());
}

// The part of the vertical angle that comes from the beam tilt and changes with the horizontal
// angle h, still without sign. At h = 0 the sine is -0.7071 and the result is -tilt / 2, which
// vAngleOfLayer() doubles to the full tilt; at h = pi / 2 the sine is 0 and the tilt has no
// effect.
float UmboZEL3::tiltTermAt(float h, float tilt)
{
    return std::sin(h * 0.5f - static_cast<float>(M_PI) / 4.0f) * (tilt / 2.0f * std::sqrt(2.0f));
}

// Adds the layer's place in the fan and the signed tilt. Layer 1 is the reference: with a
// divergence of 0.8 degrees and no tilt, layers 0 to 3 lie at 0.8, 0, -0.8 and -1.6 degrees. The
// tilt changes its sign with the mirror side and once more when the scanner is mounted upside
// down.
float UmboZEL3::vAngleOfLayer(bool rearMirrorSide, bool upsideDown, UINT8 layer, float tiltTerm, float divergence)
{
    float s = rearMirrorSide ? 1.0f : -1.0f;
    if (upsideDown) {
        s = -s;
    }
    const int steps = 1 - static_cast<int>(layer);
    return static_cast<float>(steps) * divergence + 2.0f * s * tiltTerm;
}

// --- conversions ------------------------------------------------------------------------------

UINT16 UmboZEL3::getAngularTicksPerRotation() const
{
    return m_configCustom->fields3().AngularTicksPerRotation;
}

// Returns the signed centimetres as a 16-bit pattern: -0.5 m is -50 and comes out as 0xFFCE. For
// fields that can be negative, such as the mounting offsets, the callers cast the result back to
// INT16.
UINT16 UmboZEL3::meter2Int(float metres) const
{
    return static_cast<UINT16>(meter2cm(metres));
}

INT16 UmboZEL3::radian2Int(float angle, INT16 offsetTicks) const
{
    // The ticks per rotation are a field of the custom block and can change when it is read, so
    // the converter is set before each use and not once. With 11520 ticks, pi / 2 gives 2880. The
    // converter is a member that even const methods write to, which is why the reception has a
    // separate one.
    m_ticks.setTicksPerRotation(getAngularTicksPerRotation());
    return m_ticks.radian2Int(angle, offsetTicks);
}

float UmboZEL3::int2Radian(INT16 ticks, INT16 offsetTicks) const
{
    m_ticks.setTicksPerRotation(getAngularTicksPerRotation());
    return m_ticks.int2Radian(ticks, offsetTicks);
}

} // namespace vard::research::zel
