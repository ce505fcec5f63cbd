// Turns NMEA 0183 sentences, one line at a time, into a WGS84 position and a
// few keyed measurements. RMC and GGA sentences of any talker are read; the
// parser keeps what it has read between calls and tells its caller when a
// sentence opens a new epoch, so that one position is published per epoch.
//
// A sentence that carries "*hh" must match the XOR of its characters between
// "$" and "*"; a mismatch, a line that does not start with "$" and a line the
// field splitter rejects are dropped and counted. A sentence without a
// checksum is accepted. No thread, no lock: one thread at a time uses it.
#pragma once

#include "research/geometry/PositionWGS84.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace vard::research {

class MeasurementList;

class NMEAParser
{
public:
    explicit NMEAParser(bool verbose);

    // Parses one sentence, exports the state into `position`, appends to
    // `list` (never clears it) and returns true when the sentence opens a new
    // epoch. Dropped sentences change nothing and return false.
    bool parseNMEAString(const std::string& sentence, PositionWGS84& position, MeasurementList& list);
    bool parseNMEAString(const std::string& sentence, PositionWGS84& position);

    void parseRMC(const std::string& sentence);
    void parseGGA(const std::string& sentence);
    void getNMEAData(PositionWGS84& position, MeasurementList& list);
    boost::posix_time::ptime buildDateAndTime(const std::string& timeText, const std::string& dateText) const;
    static PositionWGS84::SourceType positionWGS84SourceTypeFromGPSFix(int fixQuality);

    // Whether `sentence` starts with "$" and, when it carries "*hh", whether
    // that matches the XOR of the characters between "$" and "*". A carriage
    // return or other trailing characters after the two digits are allowed.
    static bool hasValidFrame(const std::string& sentence);

    // The host clock that supplies the date while no RMC date is known.
    void setClock(UtcClock clock);

    // May be read on any thread while another one parses.
    UINT64 getNumDroppedSentences() const { return m_dropped.load(); }

private:
    bool splitFields(const std::string& sentence);

    bool m_verbose;
    int m_rmcCount = 0;
    int m_ggaCount = 0;
    std::string m_dateText;
    std::string m_timeText;
    char m_latitudeHemisphere = 'N';
    char m_longitudeHemisphere = 'E';
    double m_latitude;
    double m_longitude;
    int m_sourceType = 0;
    double m_altitude;
    double m_speedOverGround;
    double m_course;
    INT16 m_satellites = 0;
    std::atomic<UINT64> m_dropped{0};
    UtcClock m_clock;
    std::vector<std::string> m_fields; // reused for every sentence
};

} // namespace vard::research
