#include "research/data/Scan.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/ScannerType.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Trace.hpp"
#include "research/geometry/transformation/Geom3D.hpp"
#include "research/geometry/transformation/Transformation.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.6.1";

// The form every writer of the process writes; atomic, since writers on
// several threads consult it.
std::atomic<UINT32> g_SCAN_SERIALIZATION_VERSION{Scan::kDefaultVersion};

// The last regular scan duration read by any reader, in microseconds.
std::atomic<INT64> g_previousRegularScanDurationUs{0};

constexpr UINT16 kTypeV1 = 0x2200;
constexpr UINT16 kTypeV2 = 0x2203;
constexpr UINT16 kTypeV3 = 0x2204;
constexpr UINT16 kTypeV4 = 0x2205;
constexpr UINT16 kTypeV5 = 0x2207;
constexpr UINT16 kTypeV6 = 0x2208;
constexpr UINT16 kTypeV7 = 0x2209;
constexpr std::array<UINT16, 8> kTypeOfVersion = {0, kTypeV1, kTypeV2, kTypeV3, kTypeV4, kTypeV5, kTypeV6, kTypeV7};

constexpr std::size_t kHeaderSizeV1 = 4 + 44;
constexpr std::size_t kHeaderSizeV2 = 48;
constexpr std::size_t kHeaderSizeV3 = 24; // also version 4
constexpr std::size_t kHeaderSizeV5 = 32;
constexpr std::size_t kHeaderSizeV6 = 34; // also version 7
constexpr std::size_t kRecordSizePrefix = 4;

constexpr INT64 kMaxRegularDurationUs = 20'000'000; // longer durations read as irregular
constexpr INT64 kMaxWritableDurationUs = 40'000'000;
constexpr UINT32 kMax16BitPoints = 0xFFFF;

// The serialization version of a body form; 0 for identifiers that are none.
UINT32 versionOfType(UINT32 type)
{
    for (UINT32 v = 1; v < kTypeOfVersion.size(); ++v) {
        if (kTypeOfVersion[v] == type) {
            return v;
        }
    }
    return 0;
}

std::size_t pointSizeOfVersion(UINT32 version)
{
    return ScanPoint::getSerializedSize(version == 1 ? 1u : version == 2 ? 2u : 3u);
}

std::size_t headerSizeOfVersion(UINT32 version)
{
    switch (version) {
    case 1: return kHeaderSizeV1;
    case 2: return kHeaderSizeV2;
    case 3:
    case 4: return kHeaderSizeV3;
    case 5: return kHeaderSizeV5;
    default: return kHeaderSizeV6;
    }
}

bool sameOrBothNaN(float a, float b)
{
    return a == b || (isNaN(a) && isNaN(b));
}

std::string typeText(UINT16 type)
{
    return hex(type, 4, true);
}

// A record with the old fields of a scan, taken as they are: through the
// record's own reader (which stores what it reads unchecked) rather than its
// setters, whose range checks are for callers, not for values from a file.
ScannerInfo recordFromOldFields(float startAngle, float endAngle, UINT32 status, UINT8 deviceId, UINT8 type)
{
    constexpr std::size_t kSize = 40; // the 0x2204 layout: the old fields and a zero mounting position
    UINT8 bytes[kSize] = {};
    UINT8* p = bytes;
    memwrite<UINT8>(p, deviceId);
    memwrite<UINT8>(p, type);
    memwrite<UINT16>(p, 0);
    memwrite<UINT32>(p, status);
    memwrite<float>(p, startAngle);
    memwrite<float>(p, endAngle);
    ScannerInfo info;
    BodyReader in(bytes, kSize);
    info.read(in, ScannerInfo::kVersion2204);
    return info;
}

} // namespace

// --- attributes -------------------------------------------------------------------

Scan::Attributes::Attributes() : m_startScanAngle(NaN), m_endScanAngle(NaN) {}

void Scan::Attributes::clear()
{
    // Keeps the record list's memory for the next scan read into this one.
    ScannerInfoVector infos;
    infos.swap(m_scannerInfos);
    infos.clear();
    *this = Attributes();
    m_scannerInfos.swap(infos);
}

void Scan::Attributes::setStartTimestamp(const DeviceSpecificTime& t)
{
    m_startTimestamp = t;
    calculateMidTimestamp();
}

void Scan::Attributes::setStartTimestamp(const ptime& t)
{
    setStartTimestamp(DeviceSpecificTime(time_duration(boost::posix_time::not_a_date_time), t));
}

void Scan::Attributes::setEndTimestamp(const DeviceSpecificTime& t)
{
    m_endTimestamp = t;
    calculateMidTimestamp();
}

void Scan::Attributes::setEndTimestamp(const ptime& t)
{
    setEndTimestamp(DeviceSpecificTime(time_duration(boost::posix_time::not_a_date_time), t));
}

void Scan::Attributes::calculateMidTimestamp()
{
    const ptime& start = m_startTimestamp.getEquivalentUTC();
    const ptime& end = m_endTimestamp.getEquivalentUTC();
    if (start.is_special() || end.is_special()) {
        m_midTimestamp = ptime(boost::posix_time::not_a_date_time);
        return;
    }
    // Integer division truncates towards zero, also for an end before the start.
    const INT64 halfUs = (end - start).total_microseconds() / 2;
    m_midTimestamp = start + boost::posix_time::microseconds(halfUs);
}

bool Scan::Attributes::operator==(const Attributes& other) const
{
    if (m_scanNumber != other.m_scanNumber || m_flags != other.m_flags ||
        !(m_startTimestamp == other.m_startTimestamp) || !(m_endTimestamp == other.m_endTimestamp) ||
        m_midTimestamp != other.m_midTimestamp || m_syncTimestamp != other.m_syncTimestamp ||
        m_scannerInfos != other.m_scannerInfos) {
        return false;
    }
    if (!m_scannerInfos.empty()) {
        return true;
    }
    return sameOrBothNaN(m_startScanAngle, other.m_startScanAngle) &&
           sameOrBothNaN(m_endScanAngle, other.m_endScanAngle) && m_scannerStatus == other.m_scannerStatus &&
           m_deviceId == other.m_deviceId && m_scannerType == other.m_scannerType;
}

// --- construction -------------------------------------------------------------------

Scan::Scan(UINT32 numPointsToReserve)
{
    m_points.reserve(numPointsToReserve);
}

Scan::Scan(const Scan& other)
    : SerializableMembuf(other),
      m_attr(other.m_attr),
      m_notificationCode(other.m_notificationCode),
      m_contains8Layers(other.m_contains8Layers.load(std::memory_order_acquire))
{
    m_points.reserve(other.m_points.capacity());
    copyPointsFrom(other);
}

Scan& Scan::operator=(const Scan& other)
{
    if (this != &other) {
        m_attr = other.m_attr;
        if (m_points.capacity() < other.m_points.capacity()) {
            m_points.reserve(other.m_points.capacity());
        }
        copyPointsFrom(other);
        m_notificationCode = other.m_notificationCode;
        m_contains8Layers.store(other.m_contains8Layers.load(std::memory_order_acquire), std::memory_order_release);
    }
    return *this;
}

Scan::Scan(Scan&& other) noexcept
    : SerializableMembuf(other),
      m_attr(std::move(other.m_attr)),
      m_points(std::move(other.m_points)),
      m_notificationCode(other.m_notificationCode),
      m_contains8Layers(other.m_contains8Layers.load(std::memory_order_acquire)),
      m_polarState(other.m_polarState.load(std::memory_order_relaxed))
{
    other.m_polarState.store(PolarReady, std::memory_order_relaxed);
}

Scan& Scan::operator=(Scan&& other) noexcept
{
    if (this != &other) {
        m_attr = std::move(other.m_attr);
        m_points = std::move(other.m_points);
        m_notificationCode = other.m_notificationCode;
        m_contains8Layers.store(other.m_contains8Layers.load(std::memory_order_acquire), std::memory_order_release);
        m_polarState.store(other.m_polarState.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.m_polarState.store(PolarReady, std::memory_order_relaxed);
    }
    return *this;
}

void Scan::clear()
{
    clearAllButPoints();
    m_points.clear();
}

void Scan::clearAllButPoints()
{
    m_attr.clear();
    m_polarState.store(PolarReady, std::memory_order_relaxed);
    m_notificationCode = 0;
    markContains8LayersStale();
}

// --- the polar views ------------------------------------------------------------------

namespace {
// Beside the states of the header: pending, with the points known to be in
// sort() order. Any access that may change the points computes the views
// first and so ends it.
constexpr UINT8 kPolarPendingInOrder = 3;
} // namespace

void Scan::fillPolar() const
{
    for (;;) {
        UINT8 state = m_polarState.load(std::memory_order_acquire);
        if (state == PolarReady) {
            return;
        }
        if ((state == PolarPending || state == kPolarPendingInOrder) &&
            m_polarState.compare_exchange_weak(state, PolarBusy, std::memory_order_acquire)) {
            // Const readers on other threads wait for this pass; the points
            // are written by no one else meanwhile.
            for (ScanPoint& point : const_cast<PointList&>(m_points)) {
                point.updatePolarDeferVAngle();
            }
            m_polarState.store(PolarReady, std::memory_order_release);
            return;
        }
        std::this_thread::yield(); // another thread fills in or copies the points
    }
}

UINT8 Scan::holdPointsForCopy() const
{
    for (;;) {
        UINT8 state = m_polarState.load(std::memory_order_acquire);
        if (state == PolarReady) {
            return PolarReady;
        }
        if ((state == PolarPending || state == kPolarPendingInOrder) &&
            m_polarState.compare_exchange_weak(state, PolarBusy, std::memory_order_acquire)) {
            return state;
        }
        std::this_thread::yield();
    }
}

void Scan::releasePoints(UINT8 held) const
{
    if (held == PolarPending || held == kPolarPendingInOrder) {
        m_polarState.store(held, std::memory_order_release);
    }
}

void Scan::copyPointsFrom(const Scan& other)
{
    // A copy of a scan whose polar views are still to be computed leaves
    // them to the copy's own first reader.
    const UINT8 held = other.holdPointsForCopy();
    m_points = other.m_points;
    other.releasePoints(held);
    m_polarState.store(held, std::memory_order_release);
}

void Scan::setAttributes(const Attributes& attributes)
{
    m_attr = attributes;
    markContains8LayersStale();
}

// --- scanner information -------------------------------------------------------------

ScannerInfoVector& Scan::getScannerInfos()
{
    markContains8LayersStale();
    return m_attr.getScannerInfos();
}

void Scan::setScannerInfos(const ScannerInfoVector& infos)
{
    std::array<UINT8, 256> seen{};
    for (const ScannerInfo& info : infos) {
        const UINT8 id = info.getDeviceID();
        const UINT8 count = seen[id];
        if (count >= 2 || (count == 1 && !info.getScannerProperties().is8L())) {
            std::ostringstream text;
            text << "Scan::setScannerInfos called with a list (size=" << infos.size() << ") that contains "
                 << (count == 1 ? "two" : "three") << " ScannerInfos with device ID " << static_cast<unsigned>(id)
                 << ", type "
                 << detail::scannerTypeToString(static_cast<detail::LaserscannerType>(info.getScannerType()))
                 << ". This is not allowed - ";
            if (count == 1) {
                text << "for each scanner at most one ScannerInfo may be stored in the ScannerInfoVector (except "
                        "for 8-Layer-Scanners, where two are allowed).";
            } else {
                text << "for 8L Scanners at most two ScannerInfos may be stored in the ScannerInfoVector.";
            }
            throw std::logic_error(text.str());
        }
        seen[id] = static_cast<UINT8>(count + 1);
    }
    m_attr.getScannerInfos() = infos;
    markContains8LayersStale();
    if (!infos.empty()) {
        validateOldV2Fields();
    }
}

bool Scan::contains8Layers() const
{
    const UINT8 state = m_contains8Layers.load(std::memory_order_acquire);
    if (state != Contains8LayersUnknown) {
        return state == Contains8LayersYes;
    }
    return findContains8Layers();
}

void Scan::updateContains8Layers() const
{
    findContains8Layers();
}

bool Scan::findContains8Layers() const
{
    bool answer = false;
    const ScannerInfoVector& infos = m_attr.getScannerInfos();
    if (infos.size() >= 2) {
        std::array<bool, 256> seen{};
        for (const ScannerInfo& info : infos) {
            if (!info.getScannerProperties().is8L()) {
                continue;
            }
            if (seen[info.getDeviceID()]) {
                answer = true;
                break;
            }
            seen[info.getDeviceID()] = true;
        }
    }
    // Threads that find the answer at once find the same one: the records
    // do not change while the scan is shared.
    m_contains8Layers.store(answer ? Contains8LayersYes : Contains8LayersNo, std::memory_order_release);
    return answer;
}

bool Scan::contains8LScannerInfo() const
{
    for (const ScannerInfo& info : m_attr.getScannerInfos()) {
        if (info.getScannerProperties().is8L()) {
            return true;
        }
    }
    return false;
}

void Scan::validateOldV2Fields()
{
    ScannerInfoVector& infos = m_attr.getScannerInfos();
    if (infos.empty()) {
        VARD_TRACE(TLWarning) << "Received Scan in Scan::read which did not have any ScannerInfo set! Adding an "
                                 "empty ScannerInfo object."
                              << std::endl;
        infos.emplace_back();
        markContains8LayersStale();
    }
    if (infos.size() == 1) {
        const ScannerInfo& info = infos.front();
        m_attr.setStartScanAngle(info.getStartAngle());
        m_attr.setEndScanAngle(info.getEndAngle());
        m_attr.setScannerStatus(info.getScannerStatus());
        m_attr.setDeviceID(info.getDeviceID());
        m_attr.setScannerType(info.getScannerType());
    } else {
        m_attr.setStartScanAngle(NaN);
        m_attr.setEndScanAngle(NaN);
        m_attr.setScannerStatus(0);
        m_attr.setDeviceID(0);
        m_attr.setScannerType(0);
    }
}

void Scan::upgradeScannerInfosToV3()
{
    ScannerInfoVector& infos = m_attr.getScannerInfos();
    if (!infos.empty()) {
        return;
    }
    UINT8 deviceId = m_attr.getDeviceID();
    if (!m_points.empty() && m_points.front().getDeviceID() != deviceId) {
        const UINT8 pointsId = m_points.front().getDeviceID();
        bool allSame = true;
        for (const ScanPoint& p : m_points) {
            if (p.getDeviceID() != pointsId) {
                allSame = false;
                break;
            }
        }
        if (allSame) {
            deviceId = pointsId;
        }
    }
    infos.push_back(recordFromOldFields(m_attr.getStartScanAngle(), m_attr.getEndScanAngle(),
                                        m_attr.getScannerStatus(), deviceId, m_attr.getScannerType()));
    markContains8LayersStale();
}

// --- versions -----------------------------------------------------------------------

void Scan::setVersion(UINT32 version)
{
    if (version == 0 || version >= kTypeOfVersion.size()) {
        VARD_TRACE(TLError) << "Trying to set invalid serialization version " << version << std::endl;
        return;
    }
    const UINT32 old = g_SCAN_SERIALIZATION_VERSION.exchange(version);
    if (old != version) {
        VARD_TRACE(TLNote) << "Changing internal Scan serialization version from " << old << " to " << version
                           << std::endl;
    }
}

UINT32 Scan::getVersion()
{
    return g_SCAN_SERIALIZATION_VERSION.load();
}

DataType Scan::versionToDataType(UINT32 version)
{
    if (version == 0 || version >= kTypeOfVersion.size()) {
        return DataTypeUndefined;
    }
    return static_cast<DataType>(kTypeOfVersion[version]);
}

bool Scan::isCompatibleDataType(DataType type)
{
    return versionOfType(type) != 0;
}

DataTypeFilter Scan::getDataTypeFilter()
{
    DataTypeFilter filter;
    for (UINT32 v = 1; v < kTypeOfVersion.size(); ++v) {
        filter.add(static_cast<DataType>(kTypeOfVersion[v]));
    }
    return filter;
}

DataType Scan::getDataType() const
{
    return versionToDataType(getVersion());
}

time_duration Scan::getPreviousRegularScanDuration()
{
    return boost::posix_time::microseconds(g_previousRegularScanDurationUs.load());
}

void Scan::resetPreviousRegularScanDuration()
{
    g_previousRegularScanDurationUs.store(0);
}

// --- sizes ---------------------------------------------------------------------------

UINT64 Scan::serializedSize(UINT32 version) const
{
    const UINT64 n = m_points.size();
    UINT64 size = headerSizeOfVersion(version) + n * pointSizeOfVersion(version);
    if (version >= 3) {
        const UINT16 type = kTypeOfVersion[version];
        for (const ScannerInfo& info : m_attr.getScannerInfos()) {
            size += info.getSerializedSize(type) + (version == 7 ? kRecordSizePrefix : 0);
        }
    }
    return size;
}

UINT32 Scan::getSerializedSize() const
{
    const UINT64 size = serializedSize(getVersion());
    return size > std::numeric_limits<UINT32>::max() ? std::numeric_limits<UINT32>::max()
                                                      : static_cast<UINT32>(size);
}

std::size_t Scan::getTotalObjectSize() const
{
    return sizeof(Scan) + m_points.size() * sizeof(ScanPoint) + getScannerInfos().size() * sizeof(ScannerInfo);
}

// Points of the current form, read and written in blocks of 16 bytes: a
// 28-byte record becomes the three 16-byte blocks of a point (over the bytes
// of a point that holds nothing the form carries), and back, by reordering
// bytes in a register (pshufb, SSSE3: chosen at run time, beyond the
// baseline the library is built for); only the time offset is computed. The
// maps below follow the point's member layout; before first use they are
// held to ScanPoint::readCurrentForm and writeCurrentForm on probe points,
// and any difference leaves the point-by-point forms in charge.
namespace scan_point_blocks {

#if defined(__x86_64__) || defined(__i386__)

// Record bytes: 0 x, 4 y, 8 z, 12 echo width, 16 device ID, 17 channel,
// 18 subchannel, 19 quality, 20 time offset, 24 flags, 26 segment ID.
// Point bytes: 0 x, 4 y, 8 z, 12 distance, 16 horizontal and 20 vertical
// angle, 24 echo width, 28 flags, 30 device ID, 31 channel, 32 subchannel,
// 33 time offset ms, 34 time offset us, 36 segment ID, 38 colour, 41 colour
// set, 42 polar view valid, 43 quality, 44 image column, 46 image row.
// Block 0 comes from record bytes 0-15, blocks 1 and 2 from bytes 12-27;
// 0x80 takes the byte of the empty point.
alignas(16) constexpr UINT8 kBlock0[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 0x80, 0x80, 0x80, 0x80};
alignas(16) constexpr UINT8 kBlock1[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 3, 2, 1, 0, 13, 12, 4, 5};
alignas(16) constexpr UINT8 kBlock2[16] = {6, 0x80, 0x80, 0x80, 15, 14, 0x80, 0x80,
                                           0x80, 0x80, 0x80, 7, 0x80, 0x80, 0x80, 0x80};
constexpr std::size_t kRecordSize = 28;
constexpr std::size_t kPointSize = 48;

// The point that the form's zero record gives: every field the form does
// not carry as a new point has it, the polar view stale.
const UINT8* emptyPoint()
{
    alignas(16) static UINT8 bytes[kPointSize];
    static const bool once = [] {
        const UINT8 zeros[kRecordSize] = {};
        ScanPoint point;
        point.readCurrentForm(zeros);
        std::memcpy(bytes, &point, kPointSize);
        return true;
    }();
    (void)once;
    return bytes;
}

__attribute__((target("ssse3"))) void readBlocks(ScanPoint* points, const UINT8* in, std::size_t count)
{
    const __m128i map0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kBlock0));
    const __m128i map1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kBlock1));
    const __m128i map2 = _mm_load_si128(reinterpret_cast<const __m128i*>(kBlock2));
    const UINT8* empty = emptyPoint();
    const __m128i empty0 = _mm_load_si128(reinterpret_cast<const __m128i*>(empty));
    const __m128i empty1 = _mm_load_si128(reinterpret_cast<const __m128i*>(empty + 16));
    const __m128i empty2 = _mm_load_si128(reinterpret_cast<const __m128i*>(empty + 32));
    auto* out = reinterpret_cast<UINT8*>(points);
    for (std::size_t i = 0; i < count; ++i, in += kRecordSize, out += kPointSize) {
        const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
        // The same clamp and split as ScanPoint::setTimeOffset.
        const UINT32 us = std::min<UINT32>(detail::memreadc<UINT32>(in + 20), 255999);
        const UINT32 ms = us / 1000;
        const UINT32 subchannelAndTime = UINT32(in[18]) | (ms << 8) | ((us - ms * 1000) << 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(front, map0), empty0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                         _mm_or_si128(_mm_shuffle_epi8(back, map1), empty1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_shuffle_epi8(back, map2), empty2));
        std::memcpy(out + 32, &subchannelAndTime, 4);
    }
}

bool matchesThePointReader()
{
    if constexpr (sizeof(ScanPoint) != kPointSize || !std::is_trivially_copyable_v<ScanPoint> ||
                  std::endian::native != std::endian::little) {
        return false;
    } else {
        // Records with every byte set, and time offsets at and past the
        // longest one the point holds.
        constexpr UINT32 kTimes[] = {0, 1, 999, 1000, 123456, 255999, 256000, 0xFFFFFFFFu};
        UINT8 records[std::size(kTimes)][kRecordSize];
        UINT32 seed = 0x9E3779B9u;
        for (std::size_t r = 0; r < std::size(kTimes); ++r) {
            for (UINT8& b : records[r]) {
                seed = seed * 1664525u + 1013904223u;
                b = static_cast<UINT8>(seed >> 24);
            }
            detail::memwritec<UINT32>(records[r] + 20, kTimes[r]);
        }
        ScanPoint viaBlocks[std::size(kTimes)];
        readBlocks(viaBlocks, records[0], std::size(kTimes));
        for (std::size_t r = 0; r < std::size(kTimes); ++r) {
            ScanPoint expected;
            expected.readCurrentForm(records[r]);
            if (std::memcmp(&expected, &viaBlocks[r], kPointSize) != 0) {
                return false;
            }
        }
        return true;
    }
}

bool hasShuffle()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return supported;
}

bool available()
{
    static const bool ok = hasShuffle() && matchesThePointReader();
    return ok;
}

void read(ScanPoint* points, const UINT8* in, std::size_t count)
{
    readBlocks(points, in, count);
}

// Writing: record bytes 0-15 from point blocks 0 and 1, record bytes 12-27
// from point blocks 1 and 2; the time offset in microseconds is computed.
alignas(16) constexpr UINT8 kFront0[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 0x80, 0x80, 0x80, 0x80};
alignas(16) constexpr UINT8 kFront1[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                           0x80, 0x80, 0x80, 0x80, 11,   10,   9,    8};
alignas(16) constexpr UINT8 kBack1[16] = {11, 10, 9, 8, 14, 15, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 13, 12, 0x80, 0x80};
alignas(16) constexpr UINT8 kBack2[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 11, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 5, 4};

__attribute__((target("ssse3"))) UINT8* writeBlocks(UINT8* out, const ScanPoint* points, std::size_t count)
{
    const __m128i front0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFront0));
    const __m128i front1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFront1));
    const __m128i back1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kBack1));
    const __m128i back2 = _mm_load_si128(reinterpret_cast<const __m128i*>(kBack2));
    const auto* in = reinterpret_cast<const UINT8*>(points);
    for (std::size_t i = 0; i < count; ++i, in += kPointSize, out += kRecordSize) {
        // Every byte of the point is loaded before the first store.
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        UINT16 microseconds;
        std::memcpy(&microseconds, in + 34, 2);
        const UINT32 time = UINT32(in[33]) * 1000u + microseconds;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_shuffle_epi8(b0, front0), _mm_shuffle_epi8(b1, front1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12),
                         _mm_or_si128(_mm_shuffle_epi8(b1, back1), _mm_shuffle_epi8(b2, back2)));
        detail::memwritec<UINT32>(out + 20, time);
    }
    return out;
}

bool writesAsThePointWriter()
{
    if constexpr (sizeof(ScanPoint) != kPointSize || !std::is_trivially_copyable_v<ScanPoint> ||
                  std::endian::native != std::endian::little) {
        return false;
    } else {
        // Points with every field set, NaNs among them, and time offsets up
        // to the longest one a point holds.
        constexpr UINT32 kTimes[] = {0, 1, 999, 1000, 123456, 255999};
        ScanPoint points[std::size(kTimes)];
        UINT32 seed = 0x7F4A7C15u;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed;
        };
        for (std::size_t r = 0; r < std::size(kTimes); ++r) {
            ScanPoint& p = points[r];
            p.setCartesian(std::bit_cast<float>(next()), std::bit_cast<float>(next()),
                           std::bit_cast<float>(next()), false);
            p.setEchoWidth(std::bit_cast<float>(next()));
            p.setFlags(static_cast<UINT16>(next()));
            p.setDeviceID(static_cast<UINT8>(next()));
            p.setChannel(static_cast<UINT8>(next()));
            p.setSubchannel(static_cast<UINT8>(next()));
            p.setMeasurementQuality(static_cast<UINT8>(next()));
            p.setSegmentId(static_cast<UINT16>(next()));
            p.setTimeOffset(boost::posix_time::microseconds(kTimes[r]));
            p.setColor(RGBColor(static_cast<UINT8>(next()), 1, 2));
            p.setImagePosition(static_cast<INT16>(next()), static_cast<INT16>(next()));
        }
        UINT8 viaBlocks[std::size(kTimes)][kRecordSize];
        writeBlocks(viaBlocks[0], points, std::size(kTimes));
        for (std::size_t r = 0; r < std::size(kTimes); ++r) {
            UINT8 expected[kRecordSize];
            points[r].writeCurrentForm(expected);
            if (std::memcmp(expected, viaBlocks[r], kRecordSize) != 0) {
                return false;
            }
        }
        return true;
    }
}

bool writeAvailable()
{
    static const bool ok = hasShuffle() && writesAsThePointWriter();
    return ok;
}

UINT8* write(UINT8* out, const ScanPoint* points, std::size_t count)
{
    return writeBlocks(out, points, count);
}

#else

bool available()
{
    return false;
}

void read(ScanPoint*, const UINT8*, std::size_t) {}

bool writeAvailable()
{
    return false;
}

UINT8* write(UINT8* out, const ScanPoint*, std::size_t)
{
    return out;
}

#endif

} // namespace scan_point_blocks

// --- writing -------------------------------------------------------------------------

std::string Scan::getWriteRefusal() const
{
    // Called for every scan written: texts are made only for a refusal.
    const UINT32 version = getVersion();
    const std::string form = typeText(kTypeOfVersion[version]);
    const std::string scan = "Scan #" + std::to_string(getScanNumber());
    if (version <= 5 && m_points.size() > kMax16BitPoints) {
        return scan + " holds " + std::to_string(m_points.size()) + " points, but the form " + form +
               " holds at most " + std::to_string(kMax16BitPoints) + ".";
    }
    if (version >= 3) {
        const ptime& start = getStartTimestamp().getEquivalentUTC();
        const ptime& end = getEndTimestamp().getEquivalentUTC();
        if (getScannerInfos().size() > 255) {
            return scan + " holds " + std::to_string(getScannerInfos().size()) +
                   " scanner infos; at most 255 can be written.";
        }
        if (start.is_special() || end.is_special()) {
            return scan + " cannot be written as " + form + ": its start and end host times must both be set.";
        }
        const INT64 us = (end - start).total_microseconds();
        if (us <= 0 || us >= kMaxWritableDurationUs) {
            return scan + " cannot be written as " + form + ": its duration of " + std::to_string(us) +
                   " us must be above 0 and below 40 s.";
        }
    }
    const UINT64 size = serializedSize(version);
    if (size > UmboDataHeader::MaxBodySize) {
        return scan + " needs " + std::to_string(size) + " bytes, more than a message body may hold (" +
               std::to_string(UmboDataHeader::MaxBodySize) + ").";
    }
    return std::string();
}

std::ostream& Scan::write(std::ostream& os) const
{
    if (os.fail()) {
        return os;
    }
    const std::string why = getWriteRefusal();
    if (!why.empty()) {
        VARD_TRACE(TLError) << why << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    return SerializableMembuf::write(os);
}

void Scan::writeBody(UINT8*& p) const
{
    const std::string why = getWriteRefusal();
    if (!why.empty()) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(__FILE__, __LINE__, why);
    }
    const UINT32 version = getVersion();
    if (version <= 2) {
        writeOldForm(p, version);
    } else {
        writeCurrentForms(p, version);
    }
}

void Scan::writeOldForm(UINT8*& p, UINT32 version) const
{
    if (version == 1) {
        memwrite<UINT32>(p, 1); // format word
    }
    m_attr.getStartTimestamp().write(p);
    m_attr.getEndTimestamp().write(p);
    if (version == 1) {
        memwrite<INT16>(p, compressRadians(m_attr.getStartScanAngle()));
        memwrite<INT16>(p, compressRadians(m_attr.getEndScanAngle()));
    } else {
        memwrite<float>(p, m_attr.getStartScanAngle());
        memwrite<float>(p, m_attr.getEndScanAngle());
    }
    memwrite<UINT32>(p, m_attr.getScannerStatus());
    memwrite<UINT32>(p, m_attr.getFlags());
    memwrite<UINT32>(p, m_attr.getScanNumber32());
    memwrite<UINT16>(p, static_cast<UINT16>(m_points.size()));
    memwrite<UINT8>(p, m_attr.getDeviceID());
    memwrite<UINT8>(p, m_attr.getScannerType());
    for (const ScanPoint& point : m_points) {
        point.write(p, version);
    }
}

void Scan::writeCurrentForms(UINT8*& p, UINT32 version) const
{
    const UINT16 type = kTypeOfVersion[version];
    const ptime& start = getStartTimestamp().getEquivalentUTC();
    const ptime& end = getEndTimestamp().getEquivalentUTC();
    NTPTime::writeNTP64(p, start);
    memwrite<UINT32>(p, static_cast<UINT32>((end - start).total_microseconds()));
    if (version >= 5) {
        NTPTime::writeNTP64(p, getSyncTimestamp());
    }
    memwrite<UINT32>(p, getFlags());
    memwrite<UINT16>(p, getScanNumber());
    if (version >= 6) {
        memwrite<UINT32>(p, static_cast<UINT32>(m_points.size()));
    } else {
        memwrite<UINT16>(p, static_cast<UINT16>(m_points.size()));
    }
    memwrite<UINT8>(p, static_cast<UINT8>(getScannerInfos().size()));
    memwrite<UINT8>(p, 0);
    memwrite<UINT16>(p, 0);
    for (const ScannerInfo& info : getScannerInfos()) {
        if (version == 7) {
            memwrite<UINT32>(p, static_cast<UINT32>(info.getSerializedSize(type)));
        }
        info.write(p, type);
    }
    // The points through the shared current-form writer, without the call
    // and version switch per point of ScanPoint::write.
    if (scan_point_blocks::writeAvailable()) {
        // The blocks take in the bytes of the polar views too, which a first
        // reader on another thread must not fill in meanwhile.
        const UINT8 held = holdPointsForCopy();
        p = scan_point_blocks::write(p, m_points.data(), m_points.size());
        releasePoints(held);
        return;
    }
    UINT8* out = p;
    for (const ScanPoint& point : m_points) {
        out = point.writeCurrentForm(out);
    }
    p = out;
}

// --- reading -------------------------------------------------------------------------

std::istream& Scan::read(std::istream& is, const UmboDataHeader& header)
{
    // A body that is read clears the scan itself (readBody); every path that
    // does not get there clears it below.
    if (!isCompatibleDataType(static_cast<DataType>(header.getDataType()))) {
        clear();
        VARD_TRACE(TLError) << "Invalid scan data type #" << typeText(header.getDataType()) << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    const bool wasAtEnd = is.eof();
    SerializableMembuf::read(is, header);
    if (is.fail()) {
        if (is.eof() && !wasAtEnd) {
            VARD_TRACE(TLError) << "The stream ended inside the scan body of " << header.getSizeOfThisMsg()
                                << " bytes announced by its header (" << typeText(header.getDataType()) << ")."
                                << std::endl;
        }
        // Half a scan must not be taken for a whole one.
        clear();
    }
    return is;
}

void Scan::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const UINT16 type = header.getDataType();
    if (!isCompatibleDataType(static_cast<DataType>(type))) {
        clear();
        VARD_TRACE(TLError) << "Invalid scan data type #" << typeText(type) << std::endl;
        throw exception::FormatException("Invalid scan data type #" + typeText(type));
    }
    // The points stay until the reader of the points replaces them, so that
    // their memory can be filled again as it is; any failure clears them below.
    clearAllButPoints();
    try {
        if (type == kTypeV1 || type == kTypeV2) {
            readOldForm(in, type);
        } else {
            readCurrentForms(in, type);
        }
        if (!in.atEnd()) {
            throw exception::FormatException("the scan body holds " + std::to_string(in.remaining()) +
                                             " bytes after its last point");
        }
    } catch (...) {
        clear();
        throw;
    }
    markContains8LayersStale();
}

void Scan::readPoints(BodyReader& in, UINT32 count, UINT32 pointVersion)
{
    const std::size_t pointSize = ScanPoint::getSerializedSize(pointVersion);
    in.requireCount(count, pointSize, "scan points");
    const UINT8* p = in.take(count * pointSize);
    if (pointVersion == ScanPoint::kVersionCurrent && scan_point_blocks::available()) {
        // Every byte of every point is written, so the points a reused scan
        // still holds need not be constructed again; the points of a new
        // one are decoded in small batches and appended, not first
        // constructed and then overwritten.
        if (m_points.size() >= count) {
            m_points.resize(count);
            scan_point_blocks::read(m_points.data(), p, count);
        } else {
            m_points.clear();
            m_points.reserve(count);
            constexpr std::size_t kBatch = 64;
            ScanPoint batch[kBatch];
            for (std::size_t done = 0; done < count;) {
                const std::size_t n = std::min<std::size_t>(kBatch, count - done);
                scan_point_blocks::read(batch, p + done * pointSize, n);
                m_points.insert(m_points.end(), batch, batch + n);
                done += n;
            }
        }
    } else {
        m_points.clear();
        m_points.resize(count);
        if (pointVersion == ScanPoint::kVersionCurrent) {
            const UINT8* in28 = p;
            for (ScanPoint& point : m_points) {
                point.readCurrentForm(in28);
                in28 += pointSize;
            }
        } else {
            for (ScanPoint& point : m_points) {
                point.readWithoutPolar(p, pointVersion);
            }
        }
    }
    if (count != 0) {
        m_polarState.store(PolarPending, std::memory_order_relaxed);
    }
}

void Scan::readOldForm(BodyReader& in, UINT16 type)
{
    const bool v1 = type == kTypeV1;
    if (v1) {
        in.skip(4); // format word
    }
    DeviceSpecificTime start;
    DeviceSpecificTime end;
    start.read(in);
    end.read(in);
    m_attr.setStartTimestamp(start);
    m_attr.setEndTimestamp(end);
    if (v1) {
        m_attr.setStartScanAngle(decompressRadians(in.read<INT16>()));
        m_attr.setEndScanAngle(decompressRadians(in.read<INT16>()));
    } else {
        m_attr.setStartScanAngle(in.read<float>());
        m_attr.setEndScanAngle(in.read<float>());
    }
    m_attr.setScannerStatus(in.read<UINT32>());
    m_attr.setFlags(in.read<UINT32>());
    m_attr.setScanNumber32(in.read<UINT32>());
    const UINT16 numPoints = in.read<UINT16>();
    m_attr.setDeviceID(in.read<UINT8>());
    m_attr.setScannerType(in.read<UINT8>());
    readPoints(in, numPoints, v1 ? ScanPoint::kVersionCompressed : ScanPoint::kVersionFloat);
    upgradeScannerInfosToV3();
}

void Scan::readCurrentForms(BodyReader& in, UINT16 type)
{
    const ptime startHost = NTPTime::readNTP64(in);
    const UINT32 durationField = in.read<UINT32>();
    if (type >= kTypeV5) {
        m_attr.setSyncTimestamp(NTPTime::readNTP64(in));
    }
    m_attr.setFlags(in.read<UINT32>());
    m_attr.setScanNumber(in.read<UINT16>());
    const UINT32 numPoints = type >= kTypeV6 ? in.read<UINT32>() : in.read<UINT16>();
    const UINT8 numInfos = in.read<UINT8>();
    in.skip(3); // reserved

    INT64 durationUs = durationField;
    const bool regular = durationUs <= kMaxRegularDurationUs;
    if (!regular) {
        const INT64 previousUs = g_previousRegularScanDurationUs.load();
        VARD_TRACE(TLWarning) << "Irregular scan end time offset (i.e. scan duration) while reading scan #"
                              << m_attr.getScanNumber() << ": " << durationUs / 1000
                              << " ms. Ignoring this value and instead using the previous value: "
                              << previousUs / 1000 << " ms." << std::endl;
        durationUs = previousUs;
    }
    const time_duration unset(boost::posix_time::not_a_date_time);
    m_attr.setStartTimestamp(DeviceSpecificTime(unset, startHost));
    m_attr.setEndTimestamp(DeviceSpecificTime(unset, startHost + boost::posix_time::microseconds(durationUs)));

    ScannerInfoVector& infos = m_attr.getScannerInfos();
    if (type == kTypeV7) {
        in.requireCount(numInfos, kRecordSizePrefix + ScannerInfo::getFixedSerializedSize(type),
                        "scanner info records");
        infos.resize(numInfos);
        for (std::size_t i = 0; i < infos.size(); ++i) {
            const UINT32 recordSize = in.read<UINT32>();
            if (recordSize > in.remaining()) {
                throw exception::TruncatedDataException(
                    "scanner info record #" + std::to_string(i) + " states " + std::to_string(recordSize) +
                    " bytes, but only " + std::to_string(in.remaining()) + " bytes are left");
            }
            BodyReader record = in.sub(recordSize);
            infos[i].read(record, type);
            if (!record.atEnd()) {
                throw exception::FormatException("scanner info record #" + std::to_string(i) + " states " +
                                                 std::to_string(recordSize) + " bytes, but holds " +
                                                 std::to_string(record.consumed()));
            }
        }
    } else {
        const std::size_t recordSize = ScannerInfo::getFixedSerializedSize(type);
        in.requireCount(numInfos, recordSize, "scanner info records");
        BodyReader block = in.sub(numInfos * recordSize);
        infos.resize(numInfos);
        for (ScannerInfo& info : infos) {
            info.read(block, type);
        }
    }

    readPoints(in, numPoints, ScanPoint::kVersionCurrent);
    validateOldV2Fields();
    if (regular) {
        // Only a scan that decoded whole may stand in for later irregular ones.
        g_previousRegularScanDurationUs.store(durationUs);
    }
}

// --- text and comparison ---------------------------------------------------------------

std::string Scan::getInfo() const
{
    std::ostringstream os;
    os << Serializable::getInfo() << "DeviceID: " << static_cast<unsigned>(getDeviceID()) << " "
       << "StartTimestamp: " << vard::research::to_iso_extended_string(getStartTimestamp().getEquivalentUTC()) << " "
       << "EndTimestamp: " << vard::research::to_iso_extended_string(getEndTimestamp().getEquivalentUTC()) << " "
       << "MidTimestamp: " << vard::research::to_iso_extended_string(getMidTimestamp()) << " "
       << "SyncTimestamp: " << vard::research::to_iso_extended_string(getSyncTimestamp()) << " "
       << "ScanNumber: " << m_attr.getScanNumber32() << " "
       << "StartScanAngle: " << getStartScanAngle() << " "
       << "EndScanAngle: " << getEndScanAngle() << " "
       << "SyncScanAngle: " << "-" << " "
       << "IsFusionized: " << (isFusionScan() ? 1 : 0) << " "
       << "NumberOfScanPoints: " << getNumPoints() << " ";
    return os.str();
}

bool Scan::operator==(const Scan& other) const
{
    return m_attr == other.m_attr && m_points == other.m_points;
}

// --- records of points -------------------------------------------------------------------

const ScannerInfo* Scan::getScannerInfoByScanPoint(const ScanPoint& point) const
{
    const bool upper = point.getChannel() >= 4;
    const bool eight = contains8Layers();
    for (const ScannerInfo& info : getScannerInfos()) {
        if (info.getDeviceID() != point.getDeviceID()) {
            continue;
        }
        if (!eight || !info.getScannerProperties().is8L()) {
            return &info;
        }
        const float tilt = info.getBeamTilt();
        if (upper == (tilt < 0.0f) || tilt == 0.0f) {
            return &info;
        }
    }
    return nullptr;
}

const ScannerInfo* Scan::getScannerInfoByDeviceId(UINT8 deviceId) const
{
    if (contains8Layers()) {
        throw std::runtime_error("Scan::getScannerInfoByDeviceId is deprecated and does not give the correct "
                                 "result in this 8-Layer Scan. Replace it by Scan::getScannerInfoByScanPoint!");
    }
    for (const ScannerInfo& info : getScannerInfos()) {
        if (info.getDeviceID() == deviceId) {
            return &info;
        }
    }
    return nullptr;
}

// --- coordinate frames ---------------------------------------------------------------------

namespace {

// Whether points whose polar views are yet to be computed would be in the
// order ByDecreasingAngle sorts them in, decided without computing their
// angles where the coordinates settle it: two points on the same side of
// the x axis by the sign of their cross product, with a margin far above
// the rounding of atan2, a point at or above the axis before one below it
// at once. Points near the negative x axis (where the angle wraps), at the
// origin or not finite, and pairs too close to call, are compared by their
// angles as the polar view gives them. Fed point by point, so that the
// conversion can check the order in the pass that moves the points.
class DecreasingAngleCheck
{
public:
    explicit DecreasingAngleCheck(const ScanPoint* points) : m_points(points) {}

    // Point i joins; false when it breaks the order (the points before it
    // were checked already).
    bool add(std::size_t i)
    {
        const float fx = m_points[i].getX();
        const float fy = m_points[i].getY();
        const bool bRegular = regular(fx, fy);
        const double bx = fx;
        const double by = fy;
        bool inOrder = true;
        if (i != 0) {
            const bool aUpper = m_ay >= 0.0;
            const bool bUpper = by >= 0.0;
            // Exact products of floats; the difference keeps its sign.
            const double cross = m_ax * by - m_ay * bx;
            const double scale = (std::fabs(m_ax) + std::fabs(m_ay)) * (std::fabs(bx) + std::fabs(by));
            const bool settled =
                m_aRegular & bRegular & ((aUpper & !bUpper) | ((aUpper == bUpper) & (cross < -1e-9 * scale)));
            if (!settled) [[unlikely]] {
                inOrder = notAfter(i);
            }
        }
        m_ax = bx;
        m_ay = by;
        m_aRegular = bRegular;
        return inOrder;
    }

private:
    static bool regular(float x, float y)
    {
        return std::isfinite(x) & std::isfinite(y) & ((x > 0.0f) | (std::fabs(y) > -x * 1e-5f));
    }
    float angleAt(std::size_t i) const
    {
        if (i != 0 && m_previousAt == i) {
            return m_previousAngle;
        }
        return ScanPoint::horizontalAngleOf(m_points[i].getX(), m_points[i].getY());
    }
    bool notAfter(std::size_t i)
    {
        const float ha = angleAt(i - 1);
        const float hb = angleAt(i);
        m_previousAngle = hb;
        m_previousAt = i;
        // b may follow a unless ByDecreasingAngle puts b first.
        return isNaN(hb) || (!isNaN(ha) && !(hb > ha));
    }

    const ScanPoint* m_points;
    double m_ax = 0.0;
    double m_ay = 0.0;
    bool m_aRegular = false;
    // The angle of the point before, when the last pair needed it.
    float m_previousAngle = 0.0f;
    std::size_t m_previousAt = 0;
};

bool inDecreasingAngleExactly(const ScanPoint* points, std::size_t count)
{
    DecreasingAngleCheck check(points);
    for (std::size_t i = 0; i < count; ++i) {
        if (!check.add(i)) {
            return false;
        }
    }
    return true;
}

// Whether every neighbouring pair is settled by its coordinates in
// DecreasingAngleCheck's terms, asked in single precision and without
// branches, four pairs at a time where SSE2 is there, so that a scan in
// order costs a few operations a point. The float cross product is off by
// at most 2^-23 of the scale; a margin of 1e-6 of it (and a scale far above
// the subnormal range, where that bound no longer holds) leaves a pair
// taken here settled in double precision too. Pairs it does not take need
// not be out of order.
bool allPairsSettled(const ScanPoint* points, std::size_t count)
{
    const auto regular = [](float x, float y) {
        return std::isfinite(x) & std::isfinite(y) & ((x > 0.0f) | (std::fabs(y) > -x * 1e-5f));
    };
    const auto settled = [&regular](float ax, float ay, float bx, float by) {
        const bool aUpper = ay >= 0.0f;
        const bool bUpper = by >= 0.0f;
        const float cross = ax * by - ay * bx;
        const float scale = (std::fabs(ax) + std::fabs(ay)) * (std::fabs(bx) + std::fabs(by));
        return regular(ax, ay) & regular(bx, by) &
               ((aUpper & !bUpper) | ((aUpper == bUpper) & (cross < -1e-6f * scale) & (scale > 1e-30f)));
    };
    std::size_t i = 1;
    bool all = true;
#if defined(__SSE2__)
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 zero = _mm_setzero_ps();
    const __m128 side = _mm_set1_ps(1e-5f);
    const __m128 margin = _mm_set1_ps(-1e-6f);
    const __m128 tiny = _mm_set1_ps(1e-30f);
    const auto regular4 = [&](__m128 x, __m128 y) {
        const __m128 ay = _mm_and_ps(y, absMask);
        const __m128 finite = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(x, absMask), infinity), _mm_cmplt_ps(ay, infinity));
        const __m128 clear = _mm_or_ps(_mm_cmpgt_ps(x, zero), _mm_cmpgt_ps(ay, _mm_mul_ps(_mm_xor_ps(x, signMask), side)));
        return _mm_and_ps(finite, clear);
    };
    __m128 ok = _mm_cmpeq_ps(zero, zero);
    for (; i + 4 <= count; i += 4) {
        // Pairs (i-1, i) to (i+2, i+3).
        const ScanPoint* a = points + i - 1;
        const __m128 ax = _mm_setr_ps(a[0].getX(), a[1].getX(), a[2].getX(), a[3].getX());
        const __m128 ay = _mm_setr_ps(a[0].getY(), a[1].getY(), a[2].getY(), a[3].getY());
        const __m128 bx = _mm_setr_ps(a[1].getX(), a[2].getX(), a[3].getX(), a[4].getX());
        const __m128 by = _mm_setr_ps(a[1].getY(), a[2].getY(), a[3].getY(), a[4].getY());
        const __m128 aUpper = _mm_cmpge_ps(ay, zero);
        const __m128 bUpper = _mm_cmpge_ps(by, zero);
        const __m128 cross = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
        const __m128 scale = _mm_mul_ps(_mm_add_ps(_mm_and_ps(ax, absMask), _mm_and_ps(ay, absMask)),
                                        _mm_add_ps(_mm_and_ps(bx, absMask), _mm_and_ps(by, absMask)));
        const __m128 crossing = _mm_andnot_ps(bUpper, aUpper);
        const __m128 sameSide = _mm_andnot_ps(_mm_xor_ps(aUpper, bUpper), _mm_cmpeq_ps(zero, zero));
        const __m128 turning =
            _mm_and_ps(sameSide, _mm_and_ps(_mm_cmplt_ps(cross, _mm_mul_ps(margin, scale)), _mm_cmpgt_ps(scale, tiny)));
        ok = _mm_and_ps(ok, _mm_and_ps(_mm_and_ps(regular4(ax, ay), regular4(bx, by)), _mm_or_ps(crossing, turning)));
    }
    all = _mm_movemask_ps(ok) == 0xF;
#endif
    for (; i < count; ++i) {
        all &= settled(points[i - 1].getX(), points[i - 1].getY(), points[i].getX(), points[i].getY());
    }
    return all;
}

// Whether the product with a device's matrix gives every point back as it
// is: each point of a device whose matrix is the exact identity, finite and
// without a negative zero (which the added zeros make positive). A point's
// own mark of a stale polar view is not needed where the scan computes all
// views anew.
bool leavesEveryPointAsItIs(const ScanPoint* points, std::size_t count, const std::array<bool, 256>& identityOfDevice)
{
    const auto plain = [](float v) { return std::isfinite(v) & !((v == 0.0f) & std::signbit(v)); };
    std::size_t i = 0;
    bool all = true;
#if defined(__SSE2__)
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 zero = _mm_setzero_ps();
    const __m128i negativeZero = _mm_set1_epi32(INT32_MIN);
    const auto plain4 = [&](__m128 v) {
        return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(v), negativeZero)),
                             _mm_cmplt_ps(_mm_and_ps(v, absMask), infinity));
    };
    __m128 ok = _mm_cmpeq_ps(zero, zero);
    bool devices = true;
    for (; i + 4 <= count; i += 4) {
        const ScanPoint* p = points + i;
        const __m128 x = _mm_setr_ps(p[0].getX(), p[1].getX(), p[2].getX(), p[3].getX());
        const __m128 y = _mm_setr_ps(p[0].getY(), p[1].getY(), p[2].getY(), p[3].getY());
        const __m128 z = _mm_setr_ps(p[0].getZ(), p[1].getZ(), p[2].getZ(), p[3].getZ());
        ok = _mm_and_ps(ok, _mm_and_ps(plain4(x), _mm_and_ps(plain4(y), plain4(z))));
        devices &= identityOfDevice[p[0].getDeviceID()] & identityOfDevice[p[1].getDeviceID()] &
                   identityOfDevice[p[2].getDeviceID()] & identityOfDevice[p[3].getDeviceID()];
    }
    all = devices & (_mm_movemask_ps(ok) == 0xF);
#endif
    for (; i < count; ++i) {
        const ScanPoint& p = points[i];
        all &= identityOfDevice[p.getDeviceID()] & plain(p.getX()) & plain(p.getY()) & plain(p.getZ());
    }
    return all;
}

bool inDecreasingAngle(const ScanPoint* points, std::size_t count)
{
    return count < 2 || allPairsSettled(points, count) || inDecreasingAngleExactly(points, count);
}

// Whether a 4x4 product with m gives every finite point back exactly as
// adding +0 to each coordinate does: a unit diagonal, zeros elsewhere and a
// translation of positive zeros (the last term added).
bool isExactIdentity(const geom3d::HMatrix& m)
{
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (m(r, c) != (r == c ? 1.0f : 0.0f)) {
                return false;
            }
        }
        if (m(r, 3) != 0.0f || std::signbit(m(r, 3))) {
            return false;
        }
    }
    return true;
}

} // namespace


void Scan::setVehicleCoordinatesFlags(bool on)
{
    setFlag(FlagVehicleCoordinates, on);
    for (ScannerInfo& info : m_attr.getScannerInfos()) {
        const UINT32 flags = info.getScanFlags();
        info.setScanFlags(on ? (flags | FlagVehicleCoordinates) : (flags & ~UINT32(FlagVehicleCoordinates)));
    }
}

bool Scan::transformToVehicleCoordinatesUnsorted(bool updatePolar)
{
    if (isVehicleCoordinates()) {
        return true;
    }
    const unsigned scanNumber = getScanNumber();
    const ScannerInfoVector& infos = getScannerInfos();
    if (infos.empty()) {
        VARD_TRACE(TLWarning) << "convertToVehicleCoordinates: Scan (#" << scanNumber
                              << ") has empty ScannerInfos - no conversion possible." << std::endl;
        return false;
    }

    // One matrix per device ID, built before any point is touched.
    constexpr INT16 kNone = -1;
    std::array<INT16, 256> slotOfDevice;
    slotOfDevice.fill(kNone);
    std::vector<geom3d::HMatrix> matrices;
    matrices.reserve(infos.size());
    for (const ScannerInfo& info : infos) {
        INT16& slot = slotOfDevice[info.getDeviceID()];
        if (slot == kNone) {
            slot = static_cast<INT16>(matrices.size());
            matrices.push_back(geom3d::scanner2Vehicle(info.getMountingPosition()));
        }
    }

    std::array<bool, 256> identityOfDevice{};
    for (const ScannerInfo& info : infos) {
        const INT16 slot = slotOfDevice[info.getDeviceID()];
        identityOfDevice[info.getDeviceID()] = isExactIdentity(matrices[static_cast<std::size_t>(slot)]);
    }
    // A scan of scanners mounted at the origin, whose polar views are
    // computed anew anyway, keeps its points as they are: asked first, in
    // one pass that also finds every device known.
    const bool unchanged = updatePolar && leavesEveryPointAsItIs(m_points.data(), m_points.size(), identityOfDevice);

    // Checked without a branch a point; the point to name is looked for
    // when there is one.
    bool allKnown = true;
    if (!unchanged) {
        for (const ScanPoint& point : m_points) {
            allKnown &= slotOfDevice[point.getDeviceID()] != kNone;
        }
    }
    for (const ScanPoint& point : m_points) {
        if (allKnown) {
            break;
        }
        if (slotOfDevice[point.getDeviceID()] == kNone) {
            std::ostringstream ids;
            for (const ScannerInfo& info : infos) {
                ids << static_cast<unsigned>(info.getDeviceID()) << ", ";
            }
            VARD_TRACE(TLError) << "convertToVehicleCoordinates: Transformation of Scan (#" << scanNumber
                                << ") failed. " << " There is no scanner info for device id "
                                << static_cast<unsigned>(point.getDeviceID())
                                << " which is used in at least one point. "
                                << "ScannerInfo vector contains info about the following device IDs: " << ids.str()
                                << std::endl;
            return false;
        }
    }

    // Every point gets new coordinates; the polar views asked for are
    // computed in one pass when they are first needed.
    if (!unchanged) {
        for (ScanPoint& point : m_points) {
            const float px = point.getX();
            const float py = point.getY();
            const float pz = point.getZ();
            if (identityOfDevice[point.getDeviceID()] & std::isfinite(px) & std::isfinite(py) & std::isfinite(pz)) {
                // What the product with the identity gives: each coordinate
                // itself, a negative zero made positive by the added zeros.
                // Views computed anew later need no mark on the point.
                if (!updatePolar | (px == 0.0f) | (py == 0.0f) | (pz == 0.0f)) [[unlikely]] {
                    point.setCartesian(px + 0.0f, py + 0.0f, pz + 0.0f, false);
                }
                continue;
            }
            const geom3d::HMatrix& m = matrices[static_cast<std::size_t>(slotOfDevice[point.getDeviceID()])];
            const geom3d::HVector v = geom3d::makeHVectorRect(px, py, pz);
            const float x = m(0, 0) * v(0) + m(0, 1) * v(1) + m(0, 2) * v(2) + m(0, 3) * v(3);
            const float y = m(1, 0) * v(0) + m(1, 1) * v(1) + m(1, 2) * v(2) + m(1, 3) * v(3);
            const float z = m(2, 0) * v(0) + m(2, 1) * v(1) + m(2, 2) * v(2) + m(2, 3) * v(3);
            point.setCartesian(x, y, z, false);
        }
    }
    // A scan in the order sort() wants (as scanners deliver them) needs
    // neither sorting nor angles.
    const bool inOrder = updatePolar && inDecreasingAngle(m_points.data(), m_points.size());
    const UINT8 state = !updatePolar || m_points.empty() ? UINT8(PolarReady)
                        : inOrder                         ? kPolarPendingInOrder
                                                          : UINT8(PolarPending);
    m_polarState.store(state, std::memory_order_relaxed);
    setVehicleCoordinatesFlags(true);
    return true;
}

bool Scan::transformToVehicleCoordinates()
{
    const bool ok = transformToVehicleCoordinatesUnsorted(true);
    sort();
    return ok;
}

Scan Scan::transformCopyToVehicleCoordinates(bool* ok) const
{
    Scan copy(*this);
    const bool result = copy.transformToVehicleCoordinates();
    if (ok != nullptr) {
        *ok = result;
    }
    return copy;
}

bool Scan::transformToScannerCoordinatesUnsorted()
{
    const unsigned scanNumber = getScanNumber();
    if (!isVehicleCoordinates()) {
        VARD_TRACE(TLNote) << "ConvertToScannerCoordinates: Scan (#" << scanNumber
                           << ") is already in scanner coordinate system. Skipping." << std::endl;
        return true;
    }
    const ScannerInfoVector& infos = getScannerInfos();
    if (infos.empty()) {
        VARD_TRACE(TLError) << "ConvertToScannerCoordinates: Scan (#" << scanNumber
                            << ") has empty ScannerInfos - no conversion possible." << std::endl;
        return false;
    }
    if (infos.size() > 1) {
        VARD_TRACE(TLError) << "ConvertToScannerCoordinates: Scan (#" << scanNumber
                            << ") has more than one ScannerInfo (fused scan?) - no conversion possible."
                            << std::endl;
        return false;
    }
    // Recomputes every polar view.
    transformation::TransformationFloat::vehicleToScanner(infos.front().getMountingPosition())
        .transformInPlace(m_points);
    m_polarState.store(PolarReady, std::memory_order_relaxed);
    setVehicleCoordinatesFlags(false);
    return true;
}

bool Scan::transformToScannerCoordinates()
{
    const bool ok = transformToScannerCoordinatesUnsorted();
    sort();
    return ok;
}

Scan Scan::transformCopyToScannerCoordinates(bool* ok) const
{
    Scan copy(*this);
    const bool result = copy.transformToScannerCoordinates();
    if (ok != nullptr) {
        *ok = result;
    }
    return copy;
}

// --- ordering and offsets ------------------------------------------------------------------

namespace {

// Decreasing angle; NaN angles after all others. The angles are known to be
// readable (checked before sorting).
struct ByDecreasingAngle
{
    bool operator()(const ScanPoint& a, const ScanPoint& b) const
    {
        const float ha = a.getHAngle();
        const float hb = b.getHAngle();
        if (isNaN(ha)) {
            return false;
        }
        return isNaN(hb) || ha > hb;
    }
};

struct ByIncreasingAngle
{
    bool operator()(const ScanPoint& a, const ScanPoint& b) const
    {
        const float ha = a.getHAngle();
        const float hb = b.getHAngle();
        if (isNaN(ha)) {
            return false;
        }
        return isNaN(hb) || ha < hb;
    }
};

// Throws the stale-view error of the first point that has one, so that a
// sort never stops half-way with points lost in its buffer.
void requireReadableAngles(const Scan::PointList& points)
{
    for (const ScanPoint& p : points) {
        if (!p.isPolarValid()) {
            (void)p.getHAngle();
        }
    }
}

} // namespace

void Scan::sort()
{
    // A scan whose polar views are still to be computed is checked on its
    // coordinates: one in order (as scanners deliver them) stays as it is
    // and computes nothing.
    const UINT8 state = m_polarState.load(std::memory_order_acquire);
    if (state == kPolarPendingInOrder) {
        return;
    }
    if (state == PolarPending && inDecreasingAngle(m_points.data(), m_points.size())) {
        m_polarState.store(kPolarPendingInOrder, std::memory_order_release);
        return;
    }
    preparePolar();
    requireReadableAngles(m_points);
    // Scans mostly come in order already (and come back to the frame that
    // way once converted); a stable sort would leave such a list as it is.
    if (!std::is_sorted(m_points.begin(), m_points.end(), ByDecreasingAngle())) {
        std::stable_sort(m_points.begin(), m_points.end(), ByDecreasingAngle());
    }
}

void Scan::sortAscending()
{
    preparePolar();
    requireReadableAngles(m_points);
    if (!std::is_sorted(m_points.begin(), m_points.end(), ByIncreasingAngle())) {
        std::stable_sort(m_points.begin(), m_points.end(), ByIncreasingAngle());
    }
}

void Scan::addCartesianOffset(float dx, float dy, float dz)
{
    // Recomputes every polar view.
    for (ScanPoint& p : m_points) {
        p.addCartesianOffset(dx, dy, dz);
    }
    m_polarState.store(PolarReady, std::memory_order_relaxed);
}

void Scan::addPolarOffset(float dDistance, float dHAngle, float dVAngle)
{
    preparePolar();
    for (ScanPoint& p : m_points) {
        p.addPolarOffset(dDistance, dHAngle, dVAngle);
    }
}

// --- fusion --------------------------------------------------------------------------------

namespace {

// Bits in which fused scans may differ: ground labelled, upside down, fused,
// rear mirror side.
constexpr UINT32 kFusionFlagMask = 0xFFFFF8FE;
constexpr std::size_t kMaxScannerInfos = 255;

} // namespace

void Scan::addScan(const Scan& other)
{
    if (this == &other) {
        const Scan copy(other);
        addScan(copy);
        return;
    }
    if (m_points.empty()) {
        // The assignment keeps at least this scan's capacity.
        *this = other;
        return;
    }
    if (!isVehicleCoordinates() || !other.isVehicleCoordinates()) {
        throw std::logic_error(
            "Scan::addScan called with a scan that is not in vehicle coordinates. This is not allowed!");
    }
    // Checked before anything changes: a scan holding the other's points
    // without their records could not be transformed or coloured any more.
    const std::size_t ownInfos = getScannerInfos().size();
    const std::size_t otherInfos = other.getScannerInfos().size();
    if (ownInfos + otherInfos > kMaxScannerInfos) {
        std::ostringstream text;
        text << "Length of ScannerInfoVector exceeded in scan fusion: "
             << "The two scans have a size of their ScannerInfoVector of " << ownInfos << " and " << otherInfos
             << ", respectively, which exceeds the maximum allowed length which is " << kMaxScannerInfos;
        exception::traceErrorAndThrow<std::length_error>(__FILE__, __LINE__, text.str());
    }
    // Allocates before the first change, too.
    m_points.reserve(m_points.size() + other.m_points.size());
    m_attr.getScannerInfos().reserve(ownInfos + otherInfos);

    // Time span.
    const ptime& otherStart = other.getStartTimestamp().getEquivalentUTC();
    const ptime& otherEnd = other.getEndTimestamp().getEquivalentUTC();
    if (getStartTimestamp().getEquivalentUTC() > otherStart) {
        m_attr.setStartTimestamp(other.getStartTimestamp());
    }
    if (getEndTimestamp().getEquivalentUTC() < otherEnd) {
        m_attr.setEndTimestamp(other.getEndTimestamp());
    }
    m_attr.calculateMidTimestamp();

    // Angular span; comparisons with NaN are false.
    float s = normalizeRadians(m_attr.getStartScanAngle());
    float e = normalizeRadians(m_attr.getEndScanAngle());
    const float s2 = normalizeRadians(other.getStartScanAngle());
    const float e2 = normalizeRadians(other.getEndScanAngle());
    if ((s2 > e2 && s > e) || (e2 > s2 && e > s)) {
        s = std::max(s, s2);
        e = std::min(e, e2);
    } else if (e2 > s && e > s2) {
        e = e2;
    } else if (s >= e2 && s2 >= e) {
        s = PI;
        e = -PI;
    } else if (s2 >= e) {
        e = e2;
    } else if (s >= e2) {
        s = s2;
    }
    m_attr.setStartScanAngle(s);
    m_attr.setEndScanAngle(e);

    m_attr.setScannerStatus(0);

    if ((getFlags() & kFusionFlagMask) != (other.getFlags() & kFusionFlagMask)) {
        VARD_TRACE(TLWarning) << "The input scans for fusion have different flags, but this is not allowed.  "
                              << "First (this) scan: 0x" << std::hex << getFlags() << std::dec
                              << " (deviceId=" << static_cast<unsigned>(getDeviceID()) << "),"
                              << "second (other): 0x" << std::hex << other.getFlags() << std::dec
                              << " (deviceId=" << static_cast<unsigned>(other.getDeviceID()) << ") "
                              << "even though we already ignore the flags " << std::hex << kFusionFlagMask
                              << std::dec << " - ignoring the mismatching flags for now." << std::endl;
    }
    setFlags((getFlags() | FlagFusion) & ~UINT32(FlagRearMirrorSide));

    if (getScannerType() != other.getScannerType()) {
        m_attr.setScannerType(0);
    }

    // Both lists complete, so that the joined one is of one kind.
    preparePolar();
    const PointList& otherPoints = other.points();
    m_points.insert(m_points.end(), otherPoints.begin(), otherPoints.end());
    ScannerInfoVector& infos = m_attr.getScannerInfos();
    infos.insert(infos.end(), other.getScannerInfos().begin(), other.getScannerInfos().end());
    markContains8LayersStale();
}

} // namespace vard::research
