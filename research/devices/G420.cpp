/*
 * Reads scanner telegrams from a serial port or an input stream and publishes them as scans, as
 * raw bytes or as both. init() opens the port and run() starts the reception thread, which works
 * in parsingLoop(); parseInput() feeds the same loop from a stream, without that thread. A
 * telegram is four zero bytes, an 8-byte header, a body and a 2-byte CRC. A bad header or CRC
 * drops the telegram and the loop looks for the next one, while missing data elsewhere ends the
 * loop. The loop works on a snapshot of the settings; only the reception thread writes a measured
 * frequency back.
 */
#include "research/devices/G420.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerType.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/TimeOffsetFilter.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/TraceDump.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/devices/G420_Message.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "";

using G420ParamFrequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
using G420ParamAngle = ParamFloatT<Param::Angle, units::AngleUnitMap>;
using G420ParamUInt16 = ParamInteger<UINT16, Param::IntegerUINT16>;
constexpr float kG420MaxDeviationMs = 65535.0f;

// The deviation in whole milliseconds. The parameter's range keeps it within
// 16 bits; a value that came in some other way is clamped (NaN gives 0), never
// cast from beyond the range.
UINT16 g420DeviationMs(float ms)
{
    if (!(ms > 0.0f)) {
        return 0;
    }
    return ms >= kG420MaxDeviationMs ? static_cast<UINT16>(0xFFFF) : static_cast<UINT16>(ms);
}

constexpr std::size_t kG420RK512Size = 4;
// Offset of the body in the buffer: bytes 0 to 3 are the zero bytes, 4 to 11 the header.
constexpr std::size_t kG420HeadEnd = kG420RK512Size + G420_Header::getSerializedSize(); // 12
// Limits on further reads. An empty read is followed by a pause of at least 1 ms, so 5000 tries on
// a silent line last 5 s or more before the loop gives up, and the 1000 for the body last 1 s or
// more.
constexpr UINT32 kG420HeaderTries = 5000;
constexpr UINT32 kG420BodyTries = 1000;
// Lengths above this, CRC included, count as implausible and are cut to the smaller value below.
// The bound also keeps the CRC length within 16 bits: at most 20000 + 12 - 6 = 20006 bytes.
constexpr UINT32 kG420MaxBodyRead = 20000;
constexpr UINT32 kG420ClampedBodyRead = 2000;
constexpr UINT32 kG420InitialBuffer = 1024;
constexpr UINT32 kG420ScanReserve = 5280;
constexpr float kG420FrequencyTolerance = 3.0f;
// The two G4200 settings: scan frequency with its angular resolution.
constexpr float kG4200FastFrequency = 33.333332f;
constexpr float kG4200SlowFrequency = 16.666666f;

// The 256 entries of the CRC-16 with polynomial 0x1021, most significant
// bit first.
constexpr std::array<UINT16, 256> makeG420CrcTable()
{
    // Entry i is what the byte i leaves after eight shifts through the polynomial. Entry 1 starts
    // as 0x0100 and reaches 0x8000 after seven shifts; the eighth pushes the top bit out and gives
    // 0x1021.
    std::array<UINT16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        UINT16 crc = static_cast<UINT16>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<UINT16>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[i] = crc;
    }
    return table;
}
constexpr std::array<UINT16, 256> kG420CrcTable = makeG420CrcTable();

std::string g420Hex4(UINT16 value)
{
    std::ostringstream os;
    os << "0x" << std::hex << std::uppercase << std::setw(4) << std::setfill('0') << value;
    return os.str();
}

// Each byte as a blank and two upper-case hex digits.
bool g420AllZero(const UINT8* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}

void g420Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

// Where the parsing loop takes its bytes from.
class G420::ByteSource
{
public:
    virtual ~ByteSource() = default;
    // At most `n` bytes into `p`; the number delivered.
    virtual UINT32 read(UINT8* p, UINT32 n) = 0;
    virtual bool shouldContinue() const = 0;
    // The predicate turned false because the owner asked the loop to end:
    // the loop then ends without failure traces.
    virtual bool isStopRequested() const = 0;

    // After a read that delivered nothing: false at once when the predicate
    // does not hold, otherwise a pause of 1 ms and the predicate again.
    bool waitAfterEmptyRead()
    {
        // Tested on both sides of the pause: a stop already requested costs no wait, and one made
        // meanwhile is seen before the next read.
        if (!shouldContinue()) {
            return false;
        }
        g420Pause();
        return shouldContinue();
    }

    // Reads `n` bytes with up to `maxTries` further reads; the number read.
    UINT32 readFully(UINT8* p, UINT32 n, UINT32 maxTries, UINT32& tries)
    {
        // The first read is not counted. With n = 4 and reads of 2, 0 and 2 bytes the result is 4
        // with tries = 2, and only the empty read is followed by a pause. Fewer than n bytes come
        // back when the tries run out or the source must not continue.
        tries = 0;
        if (n == 0) {
            return 0;
        }
        UINT32 got = read(p, n);
        bool empty = got == 0;
        while (got < n && tries < maxTries) {
            if (empty && !waitAfterEmptyRead()) {
                break;
            }
            ++tries;
            const UINT32 r = read(p + got, n - got);
            got += r;
            empty = r == 0;
        }
        return got;
    }
};

// Lets the reception thread read the device's port. It holds only a reference, so the device must
// outlive it: stop() joins the thread before init() or shutdown() closes the port and before the
// device is destroyed.
class G420::SerialSource : public G420::ByteSource
{
public:
    explicit SerialSource(const G420& device) : m_device(device) {}

    UINT32 read(UINT8* p, UINT32 n) override
    {
        Serial& serial = const_cast<Serial&>(m_device.m_serial);
        if (!serial.isOpen()) {
            TraceBuf(TLError, std::string(__FILE__), m_device.getName(), __LINE__)
                << "Oops, Serial port isn't open anymore" << std::endl;
        }
        return serial.read(p, n);
    }
    bool shouldContinue() const override { return m_device.shouldContinue(); }
    // The exact opposite of shouldContinue(): a loop that ends while the device still wants data,
    // such as after too many silent tries, is therefore traced as an error.
    bool isStopRequested() const override { return !m_device.shouldContinue(); }

private:
    const G420& m_device;
};

class G420::StreamSource : public G420::ByteSource
{
public:
    explicit StreamSource(std::istream& stream) : m_stream(stream) {}

    // All or nothing: a short read sets the stream's end and fail bits, so good() is false from
    // then on and the loop ends. The few bytes left over are reported as 0.
    UINT32 read(UINT8* p, UINT32 n) override
    {
        if (!m_stream.good()) {
            return 0;
        }
        m_stream.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
        return m_stream.gcount() == static_cast<std::streamsize>(n) ? n : 0;
    }
    bool shouldContinue() const override { return m_stream.good(); }
    bool isStopRequested() const override { return false; }

private:
    std::istream& m_stream;
};

// What one run of the parsing loop reads of the configuration, taken once.
struct G420::LoopSettings
{
    // A setting changed during a run takes effect in the next loop. takeLoopSettings() fills these
    // fields by position, so the order there must match this one; two neighbouring floats swapped
    // would still compile.
    std::string objectName;
    std::string longName;
    std::string variantName;
    UINT16 address;
    bool outputScan;
    bool outputMeasurementList;
    double filterGain;
    UINT16 filterMaxDeviationMs;
    float scanFrequency;
    float angleResolution;
    float startAngle;
    UINT8 deviceId;
    ScannerInfo scannerInfo;
};

// The order of the steps matters. The variant must be known and the values filled before
// applyVariantRules(), which may replace angles, frequency and resolution; normalising the angles
// and filling the scanner info come last because they use the final values. An unknown type name
// throws, and so does a G4200 for which neither frequency nor resolution is given, so no such
// device comes into being.
G420::G420(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::LASERSCANNER, this)
{
    define<ParamString>("SerialPort", m_serialPortName, "Definition of COM port, e.g. /dev/ttyS0", "none");
    define<ParamBaudRate>("BaudRate", m_baudRate, "Baud rate of serial port (e.g. 1200, 2400, ... Baud",
                          "500000 Baud");
    define<G420ParamUInt16>("CoordinationFlagDeviceAddress", m_coordinationFlagDeviceAddress,
                            "Coordination Flag Device Address", "0xFF07");
    define<ParamBool>("OutputScan", m_outputScan, "If true, research::Scan objects are send to the output.", "true");
    define<ParamBool>("OutputMeasurementList", m_outputMeasurementList,
                      "If true, the incoming raw bytes are sent to the output as MeasurementList with type BLOB",
                      "false");
    defineParam("TimeOffsetFilterSensitivity", m_timeOffsetFilterSensitivity,
                "TimeOffsetFilter: Sensitivity coefficient", "0.005");
    // The filter takes whole milliseconds in 16 bits: a configuration beyond
    // them is refused.
    auto maxDeviation = std::make_unique<ParamFloat>("TimeOffsetFilterMaxDeviation", m_timeOffsetFilterMaxDeviation,
                                                     "TimeOffsetFilter: max. Deviation in Milliseconds", "3000",
                                                     Param::Maintainer, "", 0.0f, kG420MaxDeviationMs);
    define(maxDeviation.get());
    // Released only after define() has returned, so that an exception inside it still leaves the
    // parameter to its unique_ptr.
    maxDeviation.release();
    define<G420ParamFrequency>("ScanFrequency", m_scanFrequency,
                               "Insert the current scanner parameter setting here: Scan frequency", "25 Hz");
    define<G420ParamAngle>("ScanAngleResolution", m_scanAngleResolution, "Scan angle resolution (0.25 - 1 deg.).",
                           "0.5 deg");
    define<G420ParamAngle>("ScanStartAngle", m_scanStartAngle, "Start angle of the scan.", "-135 deg");
    define<G420ParamAngle>("ScanEndAngle", m_scanEndAngle, "Stop angle of the scan.", "135 deg");
    defineVehicleMountingParameters(*this, m_mounting);

    if (typeName == "G420") {
        m_variant = VariantG420;
    } else if (typeName == "G4200") {
        m_variant = VariantG4200;
    } else {
        exception::traceErrorAndThrow<exception::ParameterException>(
            __FILE__, __LINE__, "Unknown device type string in class G420:" + typeName);
    }

    fillValuesValidateOrExcept(values);
    TraceBuf(TLNote, std::string(__FILE__), getName(), __LINE__)
        << "Requesting CoordinationFlagDeviceAddress: " << g420Hex4(m_coordinationFlagDeviceAddress) << std::endl;
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();

    applyVariantRules();
    m_scanStartAngle = normalizeRadians(m_scanStartAngle);
    m_scanEndAngle = normalizeRadians(m_scanEndAngle);

    // The part of the scanner info that is the same for each scan. The loop works on a copy and
    // adds times, frequency and scan number.
    m_scannerInfo.setScannerType(m_variant == VariantG420 ? research::detail::TypeVardG420 : research::detail::TypeVardG4200);
    m_scannerInfo.setMountingPosition(m_mounting.toMountingPosition());
    m_scannerInfo.setDeviceID(getDeviceID());
    m_scannerInfo.setEndAngle(m_scanEndAngle);
    m_scannerInfo.setStartAngle(m_scanStartAngle);
    m_scannerInfo.setSyncAngle(0.0f);
    m_scannerInfo.setResolutionMap(ScannerInfo::ResolutionMap{{m_scanStartAngle, m_scanAngleResolution}});
}

// Leaves a G420 untouched. For a G4200 it sets start and end angles that were not given to -95 and
// 95 deg and derives the missing one of frequency and resolution from the other: 0.5 deg goes with
// 33.3 Hz, 0.25 deg with 16.7 Hz. If both are given, both are kept. It asks isGiven(), so the
// configuration must have been read before.
void G420::applyVariantRules()
{
    if (m_variant != VariantG4200) {
        return;
    }
    if (!param("ScanStartAngle").isGiven()) {
        m_scanStartAngle = degToRad(-95.0f);
    }
    if (!param("ScanEndAngle").isGiven()) {
        m_scanEndAngle = degToRad(95.0f);
    }
    const bool resolutionGiven = param("ScanAngleResolution").isGiven();
    const bool frequencyGiven = param("ScanFrequency").isGiven();
    const float halfDegree = degToRad(0.5f);
    const float quarterDegree = degToRad(0.25f);
    if (!resolutionGiven && !frequencyGiven) {
        exception::traceErrorAndThrow<exception::ParameterException>(
            __FILE__, __LINE__,
            "For G4200, either the ScanAngleResolution (0.5 or 0.25) or the ScanFrequency must be set to the "
            "configured value, because this cannot be guessed by the device driver!");
    }
    if (resolutionGiven && !frequencyGiven) {
        // Compared with a tolerance, because a value that came through text and a unit conversion
        // may miss the exact float.
        if (fuzzyCompare(m_scanAngleResolution, halfDegree)) {
            m_scanFrequency = kG4200FastFrequency;
        } else if (fuzzyCompare(m_scanAngleResolution, quarterDegree)) {
            m_scanFrequency = kG4200SlowFrequency;
        } else {
            exception::traceErrorAndThrow<exception::ParameterException>(
                __FILE__, __LINE__, "Unknown ScanAngleResolution: " + toS(radToDeg(m_scanAngleResolution)) + " deg");
        }
    } else if (frequencyGiven && !resolutionGiven) {
        if (fuzzyCompare(m_scanFrequency, kG4200FastFrequency)) {
            m_scanAngleResolution = halfDegree;
        } else if (fuzzyCompare(m_scanFrequency, kG4200SlowFrequency)) {
            m_scanAngleResolution = quarterDegree;
        } else {
            exception::traceErrorAndThrow<exception::ParameterException>(
                __FILE__, __LINE__, "Unknown ScanFrequency: " + toS(m_scanFrequency) + " Hz");
        }
    }
}

G420::~G420()
{
    // Joins the reception thread before the members it uses are destroyed; a std::thread destroyed
    // while still joinable would end the program.
    shutdown();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

bool G420::hasValidConfiguration() const
{
    if (!Device::hasValidConfiguration()) {
        return false;
    }
    const float f = getLocked(m_scanFrequency);
    // Written as a negated range test so that NaN fails as well. parsingLoop() divides by this
    // value and relies on it being above 0.
    if (!(f > 0.0f && f <= kMaxScanFrequency)) {
        TraceBuf(TLError, std::string(__FILE__), getName(), __LINE__)
            << "ScanFrequency of " << getLongName() << " must be above 0 Hz and at most " << kMaxScanFrequency
            << " Hz, got " << f << " Hz" << std::endl;
        return false;
    }
    return true;
}

// Works byte by byte from the start value 0xFFFF: the upper byte of the running value, combined
// with the data byte, selects the table entry. A single byte 0xFF selects entry 0 and gives
// 0xFF00; a length of 0 gives 0xFFFF.
UINT16 G420::calcChecksumCRC16(const UINT8* data, UINT16 length)
{
    UINT16 crc = 0xFFFF;
    for (UINT16 i = 0; i < length; ++i) {
        crc = static_cast<UINT16>((crc << 8) ^ kG420CrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

bool G420::init()
{
    // A second init opens the port anew.
    stop();
    // The reception thread has been joined by now, so it no longer reads the port as it closes. A
    // failure from here on leaves the status at DEVICE_NOT_INITIALIZED.
    m_serial.close();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    TraceBuf(TLDebug, std::string(__FILE__), getName(), __LINE__)
        << "Starting init() of " << getVariantName() << " sensor." << std::endl;
    if (!Device::init()) {
        return false;
    }
    const auto [port, baud] = takeSnapshot([this] { return std::make_pair(m_serialPortName, m_baudRate); });
    if (m_serial.open(port, baud, false) && m_serial.isOpen()) {
        TraceBuf(TLNote, std::string(__FILE__), getName(), __LINE__)
            << "Init() of " << getVariantName() << " at " << port << " successful." << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        return true;
    }
    TraceBuf(TLError, std::string(__FILE__), getName(), __LINE__)
        << "Failed to open connection at " << port << " with baud rate " << baud << ", aborting init()."
        << std::endl;
    return false;
}

bool G420::run()
{
    if (!m_serial.isOpen()) {
        TraceBuf(TLWarning, __FILE__, "", __LINE__)
            << "Serial port " << getLocked(m_serialPortName) << " for " << getLongName()
            << " is not open; cannot run() device." << std::endl;
        return false;
    }
    // The reception thread sets this status and replaces it when its loop ends, so a device whose
    // loop ended by itself gets past this test and is started again.
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        TraceBuf(TLDebug, std::string(__FILE__), getName(), __LINE__)
            << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command." << std::endl;
        return true;
    }
    if (m_thread) {
        // A loop that ended by itself.
        m_thread->join();
        m_thread.reset();
    }
    // Held from before the thread starts until the wait. The new thread needs the same mutex to
    // set m_continue, so its notification cannot fall between the test of the flag and the wait.
    std::unique_lock<std::mutex> lock(m_threadMutex);
    // A loop that ended by itself leaves the flag true; without this reset the wait below would be
    // over before the new thread runs.
    m_continue.store(false);
    m_thread = std::make_unique<std::thread>([this] { receptionThread(); });
    while (!m_continue.load()) {
        m_threadStarted.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

bool G420::stop()
{
    if (!m_thread) {
        return true;
    }
    // Read before join(), as the thread replaces the status with DEVICE_RECEPTION_ENDED when it
    // ends. A loop that had already ended by itself keeps that status after stop().
    const bool wasRunning = getDeviceStatus() == DeviceInfo::DEVICE_RUNNING;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_continue.store(false);
    }
    m_thread->join();
    m_thread.reset();
    if (wasRunning) {
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    return true;
}

void G420::shutdown()
{
    stop();
    m_serial.close();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();
}

void G420::receptionThread()
{
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        // This is what run() waits for. The status is set under the same lock, so run() returns
        // with DEVICE_RUNNING already in place.
        m_continue.store(true);
        setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    }
    m_threadStarted.notify_all();
    setRunning();
    SerialSource source(*this);
    // The frequency check goes on from the last scan of the previous run,
    // and what it measures becomes the parameter.
    parsingLoop(source, getSerializer(), m_lastScanEnd, [this](float measured) {
        // The reception thread writes a value that other threads may read, for instance in
        // hasValidConfiguration(), so it holds the configuration mutex.
        std::lock_guard<std::recursive_mutex> lock(getConfigMutex());
        m_scanFrequency = measured;
    });
    setDeviceStatus(DeviceInfo::DEVICE_RECEPTION_ENDED);
    setNotConnected();
    TraceBuf(TLDebug, std::string(__FILE__), getName(), __LINE__)
        << "Reception thread terminating for " << getLongName() << std::endl;
}

void G420::parseInput(std::istream& stream, MessagePublisher& serializer) const
{
    StreamSource source(stream);
    // Starts as not_a_date_time, so the first scan of the stream is compared with nothing. With
    // the empty callback below, a measured frequency stays in the loop's own copy and the device
    // keeps its parameter.
    boost::posix_time::ptime lastScanEnd;
    parsingLoop(source, serializer, lastScanEnd, {});
}

G420::LoopSettings G420::takeLoopSettings() const
{
    return takeSnapshot([this] {
        return LoopSettings{getName(),
                            getLongName(),
                            getVariantName(),
                            m_coordinationFlagDeviceAddress,
                            m_outputScan,
                            m_outputMeasurementList,
                            static_cast<double>(m_timeOffsetFilterSensitivity),
                            g420DeviationMs(m_timeOffsetFilterMaxDeviation),
                            m_scanFrequency,
                            m_scanAngleResolution,
                            m_scanStartAngle,
                            getDeviceID(),
                            m_scannerInfo};
    });
}

// Handles one telegram in each pass of the outer loop: continue gives the telegram up and reads on
// at the next bytes, return ends the loop for good. previousEnd belongs to the caller and carries
// the end of the last published scan from one pass, or one run, to the next. adoptFrequency may be
// empty.
void G420::parsingLoop(ByteSource& source, MessagePublisher& serializer, boost::posix_time::ptime& previousEnd,
                       const std::function<void(float)>& adoptFrequency) const
{
    using boost::posix_time::milliseconds;
    using boost::posix_time::ptime;
    using boost::posix_time::time_duration;

    LoopSettings s = takeLoopSettings();
    const std::string file(__FILE__);
    const std::string& version = s.objectName;
    const std::string filterName = s.variantName + " message";
    // The device clock follows the frequency at the start of the loop
    // (validated above 0 and at most 1000 Hz, so the interval is at least
    // 1 ms; the longest one the milliseconds hold for the tiniest).
    const double interval = std::round(1000.0 / static_cast<double>(s.scanFrequency));
    // 25 Hz gives 40 ms, 33.333332 Hz gives 30 ms and 16.666666 Hz gives 60 ms. The value stays
    // fixed for the whole loop, even when a measured frequency is adopted, so the device times
    // keep one scale.
    const UINT32 intervalMs = interval >= static_cast<double>(std::numeric_limits<UINT32>::max())
                                  ? std::numeric_limits<UINT32>::max()
                                  : std::max<UINT32>(1, static_cast<UINT32>(interval));
    TimeOffsetFilter filter(s.filterGain, s.filterMaxDeviationMs);

    std::string buffer(kG420InitialBuffer, static_cast<char>(0xFF));
    G420_Message message;
    MeasurementList list;
    Scan scan(kG420ScanReserve);
    ScannerInfoVector infos;

    while (source.shouldContinue()) {
        UINT8* buf = reinterpret_cast<UINT8*>(buffer.data());
        // 1. The RK512 start.
        UINT32 tries = 0;
        UINT32 got = source.readFully(buf, kG420RK512Size, kG420HeaderTries, tries);
        if (got < kG420RK512Size) {
            if (!source.isStopRequested()) {
                TraceBuf(TLError, file, version, __LINE__)
                    << "Could not read expected 4 bytes for RK512 header, only " << got << " bytes (tries=" << tries
                    << "). The connection is probably broken. Terminating receive loop." << std::endl;
            }
            return;
        }
        // 2. Search for four zero bytes.
        if (!g420AllZero(buf)) {
            TraceBuf(TLWarning, file, version, __LINE__)
                << "No rk512 header: " << hexDump(buf, kG420RK512Size, 0, false) << ". Will now search for header..."
                << std::endl;
            UINT32 searchTries = 0;
            UINT32 bytes = 0;
            bool shift = true;
            bool found = false;
            while (searchTries < kG420HeaderTries) {
                // The four bytes are a sliding window: the oldest falls out and one new byte
                // enters at the end. With 05 00 00 00 in the buffer and 00 as the next byte, a
                // single read completes the zeros.
                if (shift) {
                    std::memmove(buf, buf + 1, kG420RK512Size - 1);
                }
                // Counts delivered bytes as well as empty reads, so a steady flow of other data
                // also ends the search after 5000 tries.
                ++searchTries;
                if (source.read(buf + kG420RK512Size - 1, 1) == 1) {
                    ++bytes;
                    shift = true;
                    if (g420AllZero(buf)) {
                        found = true;
                        break;
                    }
                } else {
                    // The window was already shifted and its last place is still waiting for a
                    // byte; shifting again would lose one.
                    shift = false;
                    if (!source.waitAfterEmptyRead()) {
                        break;
                    }
                }
            }
            if (!found) {
                if (!source.isStopRequested()) {
                    TraceBuf(TLError, file, version, __LINE__)
                        << "Unable to read rk512 header after " << searchTries << " tries with " << bytes
                        << " bytes. We terminate the receive loop here." << std::endl;
                }
                return;
            }
            TraceBuf(TLNote, file, version, __LINE__) << "Ok, found new rk512 header after skipping " << bytes
                                                      << " bytes in " << searchTries << " tries." << std::endl;
        }
        // 3. The header.
        got = source.readFully(buf + kG420RK512Size, G420_Header::getSerializedSize(), kG420HeaderTries, tries);
        if (got < G420_Header::getSerializedSize()) {
            if (source.isStopRequested()) {
                return;
            }
            TraceBuf(TLError, file, version, __LINE__)
                << "Unable to read " << G420_Header::getSerializedSize() << " bytes for " << s.variantName
                << " telegram header (instead " << got << " in " << tries
                << " tries). Skipping to new rk512 synchronization again." << std::endl;
            g420Pause();
            continue;
        }
        // 4. Its check.
        G420_Header header;
        header.read(buf + kG420RK512Size);
        // The address must equal the configured one; telegrams with another one give neither scans
        // nor raw output.
        if (header.dataBlockNumber != 0 || header.coordinationFlagDeviceAddress != s.address) {
            TraceBuf(TLError, file, version, __LINE__)
                << "Invalid " << s.variantName << " message header. "
                << " dataBlockNumber=" << g420Hex4(header.dataBlockNumber)
                << " (expected 0x0000), sizeTelegramWithHeaderInWords="
                << g420Hex4(header.sizeTelegramWithHeaderInWords)
                << " coordinationFlagDeviceAddress=" << g420Hex4(header.coordinationFlagDeviceAddress)
                << " (expected by config: " << g420Hex4(s.address)
                << "). Skipping to new rk512 synchronization again." << std::endl;
            // The size in a rejected header is not used to skip ahead. The next pass reads on
            // directly behind the header and finds its place by the search for zero bytes.
            g420Pause();
            continue;
        }
        // 5. Body and CRC length.
        const int bodyBytes = header.getNumBodyBytes();
        const bool knownVersion = header.hasKnownVersion();
        // The 2 added bytes are the CRC. A body size below -2 turns into a huge unsigned number
        // and so meets the same limit as one that is too large: -4 + 2 becomes 4294967294.
        UINT32 length = static_cast<UINT32>(bodyBytes + 2);
        if (length > kG420MaxBodyRead) {
            TraceBuf(TLError, file, version, __LINE__)
                << "Read non-plausible telegram size," << " sizeTelegramWithHeaderInWords="
                << g420Hex4(header.sizeTelegramWithHeaderInWords)
                << " (forcing down to 2000 to prevent data runaway.)" << std::endl;
            length = kG420ClampedBodyRead;
        }
        const UINT32 total = static_cast<UINT32>(kG420HeadEnd) + length;
        if (buffer.size() < total) {
            // resize() keeps the bytes read so far but may move them, so buf is taken again.
            buffer.resize(total, static_cast<char>(0xFF));
            buf = reinterpret_cast<UINT8*>(buffer.data());
        }
        // 6. The body.
        got = source.readFully(buf + kG420HeadEnd, length, kG420BodyTries, tries);
        // Running out of data inside a body ends the loop, unlike a short header, which only
        // starts a new search.
        if (got < length) {
            if (!source.isStopRequested()) {
                TraceBuf(TLError, file, version, __LINE__)
                    << "Could not read expected " << length << " bytes for body of telegram, only " << got
                    << " bytes (tries=" << tries << "). The connection is probably broken. Terminating receive loop."
                    << std::endl;
            }
            return;
        }
        // 7. The raw telegram, before its check.
        if (s.outputMeasurementList) {
            // Listeners get damaged telegrams too, from the first zero byte to the CRC. The length
            // is total, not the buffer's size, as the buffer may still hold the tail of an
            // earlier, longer telegram.
            list.setDeviceID(s.deviceId);
            list.add(Measurement(Measurement::BLOB, std::string(buffer.data(), total)));
            serializer.notifyMessageHandlers(list, s.deviceId);
            list.clear();
        }
        // 8. The CRC over header and body.
        const UINT16 computed =
            calcChecksumCRC16(buf + kG420RK512Size, static_cast<UINT16>(total - kG420RK512Size - 2));
        // The CRC covers neither the four zero bytes nor itself: in a telegram of 112 bytes it
        // runs over 112 - 4 - 2 = 106 bytes, starting at the header. The received value stands
        // little-endian in the last two bytes.
        const UINT16 received = research::detail::memreadcLE<UINT16>(buf + total - 2);
        if (computed != received) {
            TraceBuf(TLError, file, version, __LINE__)
                << "Wrong CRC16 checksum; expected=" << g420Hex4(computed) << " actual=" << g420Hex4(received)
                << " sizeTelegramWithHeaderInWords=" << g420Hex4(header.sizeTelegramWithHeaderInWords)
                << " (skipping this message)" << std::endl;
            continue;
        }
        // 9. The scan. The body length is signed: it may be below the head.
        const int bodyRead = static_cast<int>(length) - 2;
        // An unknown version or a body shorter than the message head ends here, after the raw
        // output, and leaves previousEnd as it was.
        if (!s.outputScan || !knownVersion || bodyRead < static_cast<int>(G420_Message::kHeadSize)) {
            continue;
        }
        message.read(buf + kG420HeadEnd, bodyRead);

        // The device time is counted, not read from a clock field: with an interval of 40 ms, scan
        // counter 100 gives an end of 4000 ms and a start of 3960 ms.
        const UINT32 endMs = message.scanCounter * intervalMs; // wraps as the device clock does
        const time_duration endTime = milliseconds(endMs);
        const time_duration startTime = endTime - milliseconds(intervalMs);
        // The filter learns the new end time first; start and end are then converted with the same
        // filter state.
        filter.update(endTime, filterName);
        const ptime utcStart = filter.getEquivalentUTC(startTime);
        const ptime utcEnd = filter.getEquivalentUTC(endTime);
        scan.clear();
        scan.setStartTimestamp(DeviceSpecificTime(startTime, utcStart));
        scan.setEndTimestamp(DeviceSpecificTime(endTime, utcEnd));
        scan.setSyncTimestamp(utcEnd);

        // Against the last published scan (of an earlier run too): a
        // frequency more than 3 Hz off becomes the parameter.
        if (!previousEnd.is_not_a_date_time()) {
            const long long us = (utcEnd - previousEnd).total_microseconds();
            // A gap of 0 would divide by zero and a negative one gives no frequency, so both skip
            // the comparison.
            if (us > 0) {
                // With ScanFrequency at 25 Hz, scans 30000 us apart measure 33.3 Hz, which is more
                // than 3 Hz off and is adopted; 38000 us measure 26.3 Hz and change nothing.
                const float measured = 1000000.0f / static_cast<float>(us);
                if (std::fabs(measured - s.scanFrequency) > kG420FrequencyTolerance) {
                    // Above the parameter's range (scans less than 1 ms
                    // apart) it would refuse the next init: kept then.
                    const bool usable = measured <= kMaxScanFrequency;
                    TraceBuf(TLWarning, file, "", __LINE__)
                        << "The actual scan interval in device " << s.longName
                        << " is different than what we expected from the parameters. Parameter ScanFrequency = "
                        << s.scanFrequency << " Hz, but the measured frequency = " << measured << " Hz."
                        << (usable ? " Changing the parameter to the actually measured frequency."
                                   : " The parameter is kept, as it takes at most 1000 Hz.")
                        << std::endl;
                    if (usable) {
                        // The loop's copy changes as well, so the following scans carry the new
                        // value and are compared with it; otherwise the warning would come again
                        // with each scan at that rate.
                        s.scanFrequency = measured;
                        if (adoptFrequency) {
                            adoptFrequency(measured);
                        }
                    }
                }
            }
        }
        previousEnd = utcEnd;
        s.scannerInfo.setTimestamps(utcStart, utcEnd);
        s.scannerInfo.setDeviceTimestamps(utcStart, utcEnd);
        s.scannerInfo.setScanFrequency(s.scanFrequency);
        s.scannerInfo.setScanNumber(message.scanNumber);
        // The vector and the scan are reused from pass to pass: assign() here and clear() above
        // remove what the previous telegram left.
        infos.assign(1, s.scannerInfo);
        scan.setScannerInfos(infos);
        message.toScan(scan, s.deviceId, s.startAngle, s.angleResolution);
        serializer.notifyMessageHandlers(scan, s.deviceId);
    }
}

} // namespace vard::research::devices
