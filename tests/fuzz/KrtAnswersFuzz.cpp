// Arbitrary text as the answers a KRT21 or KRT65 scanner gives to the
// driver's requests: the first byte chooses the decoder (field of either
// model, evaluation cases, scan configuration, the four filters, the two
// data output rewrites), the rest is the text behind the variable name. The
// decoders may refuse an answer with std::out_of_range; any other exception,
// a crash, a read past the text or undefined behaviour is a finding.
#include "research/data/EvalCases.hpp"
#include "research/devices/KrtCommon.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

using namespace vard::research;
using namespace vard::research::devices;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traceInstalled = (fuzzsupport::installNullTrace(), true);
    (void)traceInstalled;
    if (size < 1) {
        return 0;
    }
    const unsigned choice = data[0] % 10;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    mavoa::TokenCursor cursor(text);
    try {
        switch (choice) {
        case 0:
        case 1: {
            boost::shared_ptr<FieldParameter> field;
            UINT16 number = 0;
            krt::decodeField(cursor, choice == 0 ? krt::Model::KRT21 : krt::Model::KRT65, -2.3, 0.004, field,
                             number);
            break;
        }
        case 2: {
            EvalCases cases;
            krt::decodeEvalCases(cursor, cases);
            break;
        }
        case 3: {
            UINT8 sectors = 0;
            krt::decodeScanConfig(&cursor, sectors);
            break;
        }
        case 4: {
            UINT8 echo = 0;
            krt::decodeEchoFilter(&cursor, echo);
            break;
        }
        case 5: {
            bool on = false;
            UINT16 threshold = 0;
            krt::decodeParticleFilter(&cursor, on, threshold);
            break;
        }
        case 6: {
            bool on = false;
            UINT16 scans = 0;
            UINT8 method = 0;
            krt::decodeMeanFilter(&cursor, on, scans, method);
            break;
        }
        case 7: {
            bool on = false;
            krt::decodeNto1Filter(&cursor, on);
            break;
        }
        case 8:
            krt::rebuildDataOutputKrt21(text, (data[0] & 0x10) != 0, static_cast<UINT16>(size));
            break;
        default:
            krt::rebuildDataOutputKrt65(text, static_cast<UINT16>(size));
            break;
        }
    } catch (const std::out_of_range&) {
    }
    return 0;
}
