/*
 * Merges RMC and GGA sentences into one set of members and exports that set as a position plus
 * measurements. parseNMEAString checks the frame, splits the fields, picks the parser by sentence
 * type and then calls getNMEAData, which also runs for accepted sentences of other types. Because
 * the members outlive the call, a field that is empty in one sentence keeps its earlier value
 * unless the parser resets it first. Time and date stay as text until buildDateAndTime combines
 * them during the export.
 */
#include "research/devices/NMEAParser.hpp"

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/tokenizer.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";
// One knot is 1852 m in 3600 s, so a field of 10 becomes 5.1444 m/s.
constexpr double kNmeaKnotsToMetresPerSecond = 0.51444;
// Marks a value that is not known. Test for it with std::isnan, since NaN compares unequal even to
// itself.
constexpr double kNmeaNaN = std::numeric_limits<double>::quiet_NaN();

// Accepts both letter cases, so 'b' and 'B' give 11. The -1 for other characters lets
// hasValidFrame tell a bad digit from a zero.
int nmeaHexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The whole text as an integer in [min, max]; false for any other text.
template <class T>
bool nmeaInteger(const std::string& text, T& out)
{
    // Parsing into a wider type lets the range be checked before narrowing: "70000" is refused for
    // a UINT16 instead of wrapping round. On failure out keeps its old value, so callers set their
    // own fallback.
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || value < std::numeric_limits<T>::min() ||
        value > std::numeric_limits<T>::max()) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

// The whole field must be a number, so "12.5x" gives NaN. An unreadable number thus spoils one
// value, not the sentence.
double nmeaNumber(const std::string& field)
{
    try {
        return boost::lexical_cast<double>(field);
    } catch (const boost::bad_lexical_cast&) {
        return kNmeaNaN;
    }
}
} // namespace

NMEAParser::NMEAParser(bool verbose)
    : m_verbose(verbose),
      m_latitude(kNmeaNaN),
      m_longitude(kNmeaNaN),
      m_altitude(kNmeaNaN),
      m_speedOverGround(kNmeaNaN),
      m_course(kNmeaNaN)
{
    // clear() keeps the capacity, so sentences of up to 20 fields do not make the vector grow.
    m_fields.reserve(20);
}

// Without a clock, buildDateAndTime falls back to universalTime(). Nothing guards m_clock, so set
// it before parsing starts or on the parsing thread.
void NMEAParser::setClock(UtcClock clock)
{
    m_clock = std::move(clock);
}

// Example: in "$AB*03" the XOR of 'A' (0x41) and 'B' (0x42) is 0x03, which matches the two digits.
bool NMEAParser::hasValidFrame(const std::string& sentence)
{
    if (sentence.empty() || sentence[0] != '$') {
        return false;
    }
    const std::size_t star = sentence.find('*', 1);
    if (star == std::string::npos) {
        return true;
    }
    // Both digits must exist before they are read: "$AB*0" has its star at index 3 and size 5, so
    // it is refused.
    if (star + 2 >= sentence.size()) {
        return false;
    }
    const int high = nmeaHexDigit(sentence[star + 1]);
    const int low = nmeaHexDigit(sentence[star + 2]);
    if (high < 0 || low < 0) {
        return false;
    }
    unsigned sum = 0;
    for (std::size_t i = 1; i < star; ++i) {
        // Without the cast, a byte above 0x7F could be sign-extended and set high bits that two
        // hex digits cannot match.
        sum ^= static_cast<unsigned char>(sentence[i]);
    }
    return sum == static_cast<unsigned>(high * 16 + low);
}

// Empty fields between commas are kept as empty strings, so an index names the same field in each
// sentence of a type. Index 0 holds the sentence name, such as "$GPRMC".
bool NMEAParser::splitFields(const std::string& sentence)
{
    m_fields.clear();
    try {
        using Tokenizer = boost::tokenizer<boost::escaped_list_separator<char>>;
        Tokenizer tokens(sentence, boost::escaped_list_separator<char>());
        for (const std::string& field : tokens) {
            m_fields.push_back(field);
        }
    } catch (const boost::escaped_list_error&) {
        // The exception can arrive after some fields were stored, so the partial list is thrown
        // away.
        m_fields.clear();
        return false;
    }
    return true;
}

// Updates the state and the position like the full overload, but discards the measurements.
bool NMEAParser::parseNMEAString(const std::string& sentence, PositionWGS84& position)
{
    MeasurementList scratch;
    return parseNMEAString(sentence, position, scratch);
}

bool NMEAParser::parseNMEAString(const std::string& sentence, PositionWGS84& position, MeasurementList& list)
{
    // The type is read from characters 3 to 5, so at least six are needed. Lines this short are
    // not counted as dropped.
    if (sentence.size() <= 5) {
        return false;
    }
    if (!hasValidFrame(sentence)) {
        ++m_dropped;
        if (m_verbose) {
            VARD_TRACE(TLDebug) << "Dropping sentence with a bad start or checksum <<" << sentence << ">>" << std::endl;
        }
        return false;
    }
    // Splitting before any member is touched keeps a rejected sentence from changing the state.
    // The parsers split again, because they are public and can be called on their own.
    if (!splitFields(sentence)) {
        ++m_dropped;
        VARD_TRACE(TLWarning) << "Dropping sentence whose fields cannot be split <<" << sentence << ">>" << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Parsing string <<" << sentence << ">>" << std::endl;
    }
    const std::string type = sentence.substr(3, 3);
    // Copied before parsing, because the parsers overwrite m_timeText and the epoch test needs the
    // old text.
    const std::string previousTime = m_timeText;
    if (type == "RMC") {
        parseRMC(sentence);
        ++m_rmcCount;
    } else if (type == "GGA") {
        parseGGA(sentence);
        ++m_ggaCount;
    }
    getNMEAData(position, list);
    // A changed time text opens an epoch. Example: an RMC with a new time returns true and resets
    // the counts, and the GGA with the same time then makes the sum 1 and returns false. The count
    // covers a time that stands still: the second RMC or GGA since the last reset returns true.
    if (m_timeText != previousTime || m_rmcCount + m_ggaCount >= 2) {
        m_rmcCount = 0;
        m_ggaCount = 0;
        return true;
    }
    return false;
}

void NMEAParser::parseRMC(const std::string& sentence)
{
    if (!splitFields(sentence)) {
        return;
    }
    // Speed, course and time are cleared so that an empty field is not filled from the previous
    // RMC. Position and date keep their last values.
    m_speedOverGround = kNmeaNaN;
    m_course = kNmeaNaN;
    m_timeText.clear();
    bool valid = false;
    for (std::size_t i = 1; i < m_fields.size() && i <= 9; ++i) {
        const std::string& field = m_fields[i];
        if (field.empty()) {
            continue;
        }
        switch (i) {
        case 1: m_timeText = field; break;
        case 2: valid = field == "A"; break;
        case 3: m_latitude = nmeaNumber(field); break;
        // field[0] is valid because empty fields were skipped above.
        case 4: m_latitudeHemisphere = field[0]; break;
        case 5: m_longitude = nmeaNumber(field); break;
        case 6: m_longitudeHemisphere = field[0]; break;
        case 7: m_speedOverGround = nmeaNumber(field) * kNmeaKnotsToMetresPerSecond; break;
        // The sign is turned, so a course of 90 degrees is stored as -90.
        case 8: m_course = -nmeaNumber(field); break;
        case 9: m_dateText = field; break;
        default: break;
        }
    }
    // RMC tells just whether the fix is valid, so it fills in GPS_SPS when no source is known and
    // leaves a more exact one from a GGA in place.
    if (valid) {
        if (m_sourceType == 0) {
            m_sourceType = PositionWGS84::GPS_SPS;
        }
    } else {
        m_sourceType = 0;
    }
}

// Resets nothing beforehand: an empty altitude or time field leaves the last value standing. The
// fix quality is the exception, as it starts at 0 for each sentence.
void NMEAParser::parseGGA(const std::string& sentence)
{
    if (!splitFields(sentence)) {
        return;
    }
    int fixQuality = 0;
    for (std::size_t i = 1; i < m_fields.size() && i <= 9; ++i) {
        const std::string& field = m_fields[i];
        if (field.empty()) {
            continue;
        }
        switch (i) {
        case 1: m_timeText = field; break;
        case 2: m_latitude = nmeaNumber(field); break;
        case 3: m_latitudeHemisphere = field[0]; break;
        case 4: m_longitude = nmeaNumber(field); break;
        case 5: m_longitudeHemisphere = field[0]; break;
        case 6:
            if (!nmeaInteger(field, fixQuality)) {
                VARD_TRACE(TLError) << "GPS fix value is not a number: " << field << std::endl;
                fixQuality = 0;
            }
            break;
        case 7:
            if (!nmeaInteger(field, m_satellites)) {
                // A negative count makes getNMEAData leave the measurement out.
                m_satellites = -1;
            }
            break;
        case 9: m_altitude = nmeaNumber(field); break;
        default: break;
        }
    }
    m_sourceType = positionWGS84SourceTypeFromGPSFix(fixQuality);
}

// Numbers outside 0 to 6, negative ones included, become MANUAL.
PositionWGS84::SourceType NMEAParser::positionWGS84SourceTypeFromGPSFix(int fixQuality)
{
    switch (fixQuality) {
    case 0: return PositionWGS84::NOT_SET;
    case 1: return PositionWGS84::GPS_SPS;
    case 2: return PositionWGS84::GPS_SBAS;
    case 3: return PositionWGS84::GPS_PPS;
    case 4: return PositionWGS84::GPS_RTK_INTEGER;
    case 5: return PositionWGS84::GPS_RTK_FLOAT;
    case 6: return static_cast<PositionWGS84::SourceType>(13);
    default: return PositionWGS84::MANUAL;
    }
}

// Overwrites the position's fields but appends to the list. After a GGA, the speed of the last RMC
// is exported again.
void NMEAParser::getNMEAData(PositionWGS84& position, MeasurementList& list)
{
    if (m_satellites >= 0) {
        list.add(Measurement::NumSatellites, m_satellites);
    }
    position.setLatitudeInNMEA(m_latitude, m_latitudeHemisphere);
    position.setLongitudeInNMEA(m_longitude, m_longitudeHemisphere);
    position.setAltitudeInMeterMSL(m_altitude);
    position.setCourseAngleInDeg(m_course);
    position.setSource(static_cast<PositionWGS84::SourceType>(m_sourceType));
    const boost::posix_time::ptime t = buildDateAndTime(m_timeText, m_dateText);
    const boost::posix_time::time_duration timeOfDay =
        t.is_special() ? boost::posix_time::time_duration(boost::posix_time::not_a_date_time) : t.time_of_day();
    position.setDeviceSpecificTime(DeviceSpecificTime(timeOfDay, t));
    if (!m_timeText.empty()) {
        list.add(Measurement::DateAndTime, vard::research::to_iso_string(t));
    }
    if (!std::isnan(m_speedOverGround)) {
        list.add(Measurement::SpeedOverGround, m_speedOverGround);
    }
}

// Example: "123519.250" with "230324" gives 23 March 2024, 12:35:19.250. A time shorter than six
// characters gives not_a_date_time.
boost::posix_time::ptime NMEAParser::buildDateAndTime(const std::string& timeText, const std::string& dateText) const
{
    using namespace boost::posix_time;
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "buildDateAndTime: Beginning." << std::endl;
    }
    ptime result(not_a_date_time);
    try {
        time_duration timeOfDay(not_a_date_time);
        if (timeText.size() >= 6) {
            UINT16 h = 0;
            UINT16 m = 0;
            UINT16 s = 0;
            UINT16 ms = 0;
            bool ok = nmeaInteger(timeText.substr(0, 2), h) && nmeaInteger(timeText.substr(2, 2), m) &&
                      nmeaInteger(timeText.substr(4, 2), s);
            // Milliseconds are read when three digits can follow the point; with a shorter
            // fraction they stay 0.
            if (timeText.size() >= 10) {
                ok = ok && nmeaInteger(timeText.substr(7, 3), ms);
            }
            if (!ok) {
                throw std::out_of_range("unreadable date or time");
            }
            timeOfDay = hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
        }
        boost::gregorian::date day;
        if (dateText.size() == 6) {
            UINT16 d = 0;
            UINT16 mo = 0;
            UINT16 y = 0;
            if (!nmeaInteger(dateText.substr(0, 2), d) || !nmeaInteger(dateText.substr(2, 2), mo) ||
                !nmeaInteger(dateText.substr(4, 2), y)) {
                throw std::out_of_range("unreadable date or time");
            }
            day = boost::gregorian::date(static_cast<unsigned short>(2000 + y), mo, d);
        } else {
            // GGA carries no date, so until an RMC has supplied one the day comes from the clock.
            day = (m_clock ? m_clock() : universalTime()).date();
        }
        result = ptime(day, timeOfDay);
    } catch (const std::out_of_range&) {
        // Boost's errors for a bad day or month derive from std::out_of_range, so "310224" ends
        // here as well as unreadable digits. The fixed date stands for an unusable one.
        result = ptime(boost::gregorian::date(1999, 1, 1), time_duration(0, 0, 0));
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "buildDateAndTime: Done." << std::endl;
    }
    return result;
}

} // namespace vard::research
