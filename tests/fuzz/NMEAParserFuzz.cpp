// Arbitrary bytes as the lines an NMEA receiver sends: split at line feeds,
// each line goes through one parser (whose state carries over from line to
// line), with the date taken from a fixed clock. A crash, an exception or a
// sentence accepted although its checksum does not match is a finding.
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/devices/NMEAParser.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vard::research;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    NMEAParser parser(size > 0 && (data[0] & 1) != 0);
    parser.setClock([] { return ptime(boost::gregorian::date(2030, 1, 1)); });
    PositionWGS84 position;
    MeasurementList list;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(from, end - from);
        const UINT64 dropped = parser.getNumDroppedSentences();
        parser.parseNMEAString(line, position, list);
        if (line.size() > 5 && !NMEAParser::hasValidFrame(line) && parser.getNumDroppedSentences() == dropped) {
            std::abort();
        }
        if (list.size() > 3000) {
            list.clear();
        }
        from = end + 1;
    }
    return 0;
}
