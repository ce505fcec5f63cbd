/*
 * Keeps the settings that laser scanner drivers share (frequency, angles, measurement options,
 * synchronisation, mounting pose) and supplies default behaviour for the commands that act on
 * them. The constructor ties each setting to a named configuration parameter; commands and getters
 * then access the same members under the configuration mutex. run() calls measure() without
 * arguments, which copies the stored values and passes them to the four-argument measure() that a
 * driver can override. Whether the scanner runs is read from bit 0 of the stored options. Firmware
 * versions are converted between text and a number, with 0xFFFF for no version.
 */
#include "research/device/Laserscanner.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/data/Scan.hpp"
#include "research/runtime/UnitMap.hpp"

#include <iomanip>
#include <sstream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.3.3";
} // namespace


namespace {
using ParamFrequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
using ParamAngle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
using ParamLength = ParamFloatT<Param::Length, units::LengthUnitMap>;
using ParamUINT32 = ParamInteger<UINT32, Param::IntegerUINT32>;

// Defines a parameter of kind T (access level Maintainer, no group, the
// kind's whole range) without leaking it when the definition is refused.
template <class T, class V>
void defineOwned(Configurable& object, const std::string& name, V& variable, const std::string& description,
                 const std::string& defaultText)
{
    // define() gets the bare pointer while p still owns the parameter, so an exception deletes it
    // here. Releasing before the call would leak it on refusal; not releasing at all would delete
    // a parameter the object still uses.
    std::unique_ptr<Param> p(new T(name, variable, description, defaultText));
    object.define(p.get());
    p.release();
}

const char* const kAngleNote =
    " The laserscanner mirror rotates clockwise i.e. towards negative angles, which means the start angle is "
    "a larger value than the end angle.";
} // namespace

Laserscanner::Laserscanner(const std::string& typeName, const std::string& objectName, Serializer& serializer)
    : Device(typeName, objectName, serializer), DeviceStateWatchdog(SystemState::LASERSCANNER, this),
      m_scan(std::make_unique<Scan>(5280))
{
    defineOwned<ParamFrequency>(*this, "ScanFrequency", m_scanFrequency, "", "12.5 Hz");
    // The default area spans 180 degrees, from 90 deg down to -90 deg, in the falling order that
    // the note describes. The texts carry their own unit, while the getters give radians.
    defineOwned<ParamAngle>(*this, "ScanStartAngle", m_scanStartAngle,
                            std::string("Start angle of the scan area.") + kAngleNote, "90 deg");
    defineOwned<ParamAngle>(*this, "ScanEndAngle", m_scanEndAngle,
                            std::string("End angle of the scan area.") + kAngleNote, "-90 deg");
    defineOwned<ParamUINT32>(*this, "INTERNMeasOptions", m_measOptions, "Internal", "0");
    defineOwned<ParamAngle>(*this, "SyncAngle", m_syncAngle, "", "0 deg");
    defineOwned<ParamBool>(*this, "IsSyncMaster", m_isSyncMaster,
                           "In a fusion system with two laserscanners, this flag designates the synchronisation "
                           "master.",
                           "false");
    defineOwned<ParamAngle>(*this, "HAngleOffset", m_yawOffset,
                            "Mounting position offset: Horizontal angle offset (yaw angle).", "0 deg");
    defineOwned<ParamAngle>(*this, "VAngleOffset", m_pitchOffset,
                            "Mounting position offset: Vertical angle offset (pitch angle).", "0 deg");
    defineOwned<ParamAngle>(*this, "RAngleOffset", m_rollOffset, "Mounting position offset: Roll angle offset.",
                            "0 deg");
    defineOwned<ParamBool>(*this, "IsUpsideDown", m_isUpsideDown, "", "false");
    defineOwned<ParamLength>(*this, "OffsetX", m_offsetX, "Mounting position offset: Shift in x-direction", "0 cm");
    defineOwned<ParamLength>(*this, "OffsetY", m_offsetY, "Mounting position offset: Shift in y-direction", "0 cm");
    defineOwned<ParamLength>(*this, "OffsetZ", m_offsetZ, "Mounting position offset: Shift in z-direction", "0 cm");
    defineOwned<ParamLength>(*this, "PointMinDist", m_pointMinDist, "", "0 cm");
}

Laserscanner::~Laserscanner() = default;

// A duplicate command counts as success: the caller gets true and the scanner is not addressed
// again. Otherwise the result is that of measure().
bool Laserscanner::run()
{
    if (isRunning()) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    return measure();
}

// Nothing here clears bit 0 of the stored options. A driver's idle() has to do that, or the driver
// has to override isRunning(), for the scanner to count as stopped afterwards.
bool Laserscanner::stop()
{
    if (isRunning()) {
        return idle();
    }
    VARD_TRACE(TLDebug) << "STOP command: " << getLongName() << " is not running. Ignoring command." << std::endl;
    return true;
}

bool Laserscanner::isRunning()
{
    return isLaserOn();
}

bool Laserscanner::rotate(float frequency)
{
    std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    m_scanFrequency = frequency;
    return true;
}

bool Laserscanner::adjust(float frequency, float startAngle, float endAngle, UINT32 options)
{
    // One lock covers all four values, so that measure() without arguments cannot copy a mixture
    // of old and new settings.
    std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    m_scanFrequency = frequency;
    m_scanStartAngle = startAngle;
    m_scanEndAngle = endAngle;
    m_measOptions = options;
    return true;
}

bool Laserscanner::measure(float frequency, float startAngle, float endAngle, UINT32 options)
{
    std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    m_scanFrequency = frequency;
    m_scanStartAngle = startAngle;
    m_scanEndAngle = endAngle;
    // Storing the options is what makes isRunning() answer true afterwards: options 1 and 3 have
    // bit 0 set, options 2 does not.
    m_measOptions = options;
    return true;
}

bool Laserscanner::measure()
{
    float frequency, startAngle, endAngle;
    UINT32 options;
    {
        // Copied first: a driver's measure talks to the scanner, which must
        // not happen under the configuration lock.
        std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
        frequency = m_scanFrequency;
        startAngle = m_scanStartAngle;
        endAngle = m_scanEndAngle;
        options = m_measOptions;
    }
    // A virtual call, so a driver that overrides only the four-argument form is reached from run()
    // as well. The base form takes the lock again and stores the values it is given.
    return measure(frequency, startAngle, endAngle, options);
}

bool Laserscanner::isAutoStart() const
{
    return false;
}

bool Laserscanner::synchronize(float syncAngle, bool isSyncMaster)
{
    std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
    m_syncAngle = syncAngle;
    m_isSyncMaster = isSyncMaster;
    return true;
}

std::string Laserscanner::getScannerTypeAsString() const
{
    return scannerTypeToString(getScannerType());
}

bool Laserscanner::flashFirmware(const std::string& /*fileName*/)
{
    VARD_TRACE(TLError) << getLongName() << ": Updating firmware image currently not supported by this laserscanner"
                        << std::endl;
    return false;
}

bool Laserscanner::activateReplayMode(UINT32 /*mode*/)
{
    VARD_TRACE(TLError) << "Replay mode not supported by this laserscanner" << std::endl;
    return false;
}

// Nothing to undo, because the base's activateReplayMode() refuses every mode.
void Laserscanner::deactivateReplayMode(UINT32 /*mode*/) {}

Serializer* Laserscanner::getReplaySerializer()
{
    VARD_TRACE(TLError) << "Replay mode not supported by this laserscanner ==> no valid serializer" << std::endl;
    return nullptr;
}

// Generates getters that copy one member under the lock. Two getter calls in a row may fall on
// either side of an adjust(); code that needs matching values has to copy them under a single
// lock, as measure() does. The mutex is recursive, so a caller already holding it may use the
// getters.
#define VARD_LASERSCANNER_GETTER(type, name, member)                                                                  \
    type Laserscanner::name() const                                                                                    \
    {                                                                                                                  \
        std::lock_guard<std::recursive_mutex> lock(getConfigMutex());                                                  \
        return member;                                                                                                 \
    }
VARD_LASERSCANNER_GETTER(float, getScanFrequency, m_scanFrequency)
VARD_LASERSCANNER_GETTER(float, getScanStartAngle, m_scanStartAngle)
VARD_LASERSCANNER_GETTER(float, getScanEndAngle, m_scanEndAngle)
VARD_LASERSCANNER_GETTER(UINT32, getMeasurementOptions, m_measOptions)
VARD_LASERSCANNER_GETTER(float, getSyncAngle, m_syncAngle)
VARD_LASERSCANNER_GETTER(bool, getIsSyncMaster, m_isSyncMaster)
VARD_LASERSCANNER_GETTER(float, getYawOffset, m_yawOffset)
VARD_LASERSCANNER_GETTER(float, getPitchOffset, m_pitchOffset)
VARD_LASERSCANNER_GETTER(float, getRollOffset, m_rollOffset)
VARD_LASERSCANNER_GETTER(bool, getIsUpsideDown, m_isUpsideDown)
VARD_LASERSCANNER_GETTER(float, getOffsetX, m_offsetX)
VARD_LASERSCANNER_GETTER(float, getOffsetY, m_offsetY)
VARD_LASERSCANNER_GETTER(float, getOffsetZ, m_offsetZ)
VARD_LASERSCANNER_GETTER(float, getPointMinDist, m_pointMinDist)
#undef VARD_LASERSCANNER_GETTER

bool Laserscanner::isLaserOn() const
{
    return isLaserOn(getMeasurementOptions());
}

void Laserscanner::setScanStatisticsHandler(ScanStatisticsHandler handler)
{
    // Waits for a handler call in progress, since drivers hold this mutex while calling. Once this
    // method returns, the previous handler is no longer called.
    std::lock_guard<std::mutex> lock(m_scanStatMutex);
    m_scanStatisticsHandler = std::move(handler);
}

// Text that parses to 0, such as "0.0.00", counts as missing, just like text that cannot be
// parsed. In that case getStatus() writes the scanner's answer into m_firmwareVersion, so a later
// call finds it there and need not ask again. The status word, error and temperature are dropped.
UINT32 Laserscanner::getFirmwareVersion()
{
    const UINT32 stored = version2Int(m_firmwareVersion);
    if (stored != 0 && stored != 0xFFFF) {
        return stored;
    }
    UINT32 status = 0;
    Error error;
    float temperature = 0.0f;
    if (!getStatus(status, error, temperature, m_firmwareVersion)) {
        return 0xFFFF;
    }
    return version2Int(m_firmwareVersion);
}

std::string Laserscanner::int2Version(UINT32 version)
{
    if (version == 0xFFFF) {
        return "n/a";
    }
    // The width applies only to the next output, so just the last group is padded: 0x1A05 gives 1,
    // A and 05, thus "1.A.05". Bits above the lowest 16 are masked away.
    std::ostringstream os;
    os << std::uppercase << std::hex << ((version >> 12) & 0xFu) << '.' << ((version >> 8) & 0xFu) << '.'
       << std::setw(2) << std::setfill('0') << (version & 0xFFu);
    return os.str();
}

UINT32 Laserscanner::version2Int(const std::string& text)
{
    std::istringstream in(text);
    unsigned long a = 0, b = 0, c = 0;
    char first = 0, second = 0;
    in >> std::hex >> a >> first >> b >> second >> c;
    // Each group must fit its bits: 4, 4 and 8. "1.A.5" is read as 1, 10 and 5 and gives 4096 +
    // 2560 + 5 = 6661, which is 0x1A05. Text after the third number is not looked at, so "1.2.34
    // beta" gives 0x1234.
    if (!in.fail() && a <= 15 && first == '.' && b <= 15 && second == '.' && c < 256) {
        return static_cast<UINT32>(a * 4096 + b * 256 + c);
    }
    return 0xFFFF;
}


} // namespace vard::research
