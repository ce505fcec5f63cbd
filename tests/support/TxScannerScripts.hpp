// MaVo-B scripts of the fake scanner for the TX-W2 and the TX-Q8 command
// port: the data of their configuration variables, their event telegrams
// and the answer sets of each scanner, written down field by field from the
// telegram layouts (big-endian, REAL as IEEE single precision), independent
// of the decoders under test.
//
//     FakeScanner fake(MaVoEncoding::B);
//     Txw2Persona persona;
//     persona.fields = txw2Fields({field});
//     addTxw2Answers(fake, persona);
//     fake.send(txw2ScanEvent(scan));
#pragma once

#include "support/FakeScanner.hpp"
#include "support/TelegramBuilder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace testsupport {

// Big-endian data bytes of a MaVo-B answer or event.
class MavoBData
{
public:
    MavoBData& u8(std::uint8_t v);
    MavoBData& u16(std::uint16_t v);
    MavoBData& u32(std::uint32_t v);
    MavoBData& i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
    MavoBData& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
    MavoBData& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    MavoBData& real(float v);
    // The characters as they stand (no length).
    MavoBData& chars(const std::string& text);
    // A UINT16 length and the characters.
    MavoBData& string16(const std::string& text);
    MavoBData& bytes(const Bytes& more);
    const Bytes& data() const { return m_bytes; }
    operator const Bytes&() const { return m_bytes; } // NOLINT: the data are the bytes

private:
    Bytes m_bytes;
};

// Telegrams by index: code (two letters), the UINT16 index, the data.
Bytes mavoBByIndex(const std::string& code, std::uint16_t index, const Bytes& data);
// Telegrams by name: code, a blank, the name, a blank, the data.
Bytes mavoBByName(const std::string& code, const std::string& name, const Bytes& data);
// The identity answer of variable 0 (RA).
Bytes mavoBIdentity(const std::string& type, const std::string& version);

// --- TX-W2

struct Txw2FieldLayout {
    float distFactor = 1.0f;
    float distOffset = 0.0f;
    std::uint32_t angleFactor = 1;
    std::int32_t angleOffset = 0;
    std::uint8_t type = 1;
    std::uint8_t number = 1;
    std::vector<std::tuple<std::int16_t, std::uint16_t, std::uint16_t>> segmented; // angle index, start, end
    bool hasSegmented = false;
    struct Rectangle {
        std::uint16_t refIndex = 0;
        std::uint16_t refDist = 0;
        std::int32_t rotation = 0;
        std::uint32_t width = 0;
        std::uint32_t length = 0;
    };
    std::optional<Rectangle> rectangle;
    struct Radial {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::uint16_t minDist = 0;
        std::uint16_t maxDist = 0;
    };
    std::optional<Radial> radial;
    std::uint16_t version = 1;
    std::string name;
    std::string comment;
};
// The data of variable 27: the field count and the records.
Bytes txw2Fields(const std::vector<Txw2FieldLayout>& fields);

struct Txw2EvalCaseLayout {
    std::uint16_t version = 1;
    std::uint8_t number = 1;
    std::uint8_t strategy = 0;
    std::uint8_t negation = 0;
    std::uint32_t responseTime = 100;
    std::uint8_t output = 1;
    std::uint8_t hardwareInputs = 0;
    std::uint8_t logicalInputs = 0;
    std::uint8_t distDependent = 0;
    std::uint16_t maxRadialCorridor = 0;
    std::uint16_t blankingSize = 0;
    std::uint16_t minFieldExp = 0;
    std::uint8_t field = 1;
    std::uint8_t filter = 0;
    std::string name;
    std::string comment;
};
// The data of variable 30.
Bytes txw2EvalCases(const std::vector<Txw2EvalCaseLayout>& cases);

struct EvalResultLayout {
    std::uint16_t version = 1;
    std::uint8_t number = 1;
    std::uint32_t sysCount = 0;
    float distFactor = 1.0f;
    float distOffset = 0.0f;
    std::uint32_t angleFactor = 1;
    std::int32_t angleOffset = 0;
    std::uint8_t result = 1;
    struct Infringement {
        std::vector<std::pair<std::int16_t, std::uint16_t>> points; // angle index, distance
        std::uint8_t state = 1;
    };
    std::vector<Infringement> infringements;
    std::string name;
    std::string comment;
    bool timeBlock = false;
};
// The SI event 9 of the TX-W2 with these results.
Bytes txw2EvalResultEvent(const std::vector<EvalResultLayout>& results, std::uint16_t index = 9);

struct Txw2ChannelLayout {
    std::string name = "DIST"; // four characters
    float scale = 1.0f;
    float offset = 0.0f;
    std::int32_t start = -450000; // 1/10000 degree (first point at -135 degrees)
    std::int16_t step = 2500;     // 1/10000 degree
    std::vector<std::uint16_t> values;
    std::optional<std::uint16_t> declaredCount; // default: the values' number
};
struct Txw2ScanLayout {
    std::uint16_t version = 1;
    std::uint16_t scanCounter = 7;
    std::uint32_t scanFrequency = 1250;        // 1/100 Hz
    std::uint32_t measurementFrequency = 27000; // Hz
    std::uint16_t encoders = 0;
    std::vector<Txw2ChannelLayout> channels;
};
// The data of a scan event (behind the index) and the whole SI event 64.
Bytes txw2ScanData(const Txw2ScanLayout& scan);
Bytes txw2ScanEvent(const Txw2ScanLayout& scan, std::uint16_t index = 64);
// n values: first, first + step, ... (wrapping at 65536).
std::vector<std::uint16_t> txValues(std::size_t n, std::uint16_t first, std::uint16_t step);

struct Txw2Persona {
    std::string type = "TX-W2";
    std::string version = "V1.20";
    Bytes fields = Bytes{0x00, 0x00};    // data of variable 27
    Bytes evalCases = Bytes{0x00, 0x00}; // data of variable 30
};
// Identity, variables 27 and 30, events 9 and 64 (EI 1/0 answered with EA),
// login (MI 0) and logout (MI 2) granted.
void addTxw2Answers(FakeScanner& fake, const Txw2Persona& persona = {});

// --- TX-Q8 command port

struct Txq8Persona {
    std::string type = "TX-Q8";
    std::string version = "V2.10";
    Bytes scanConfig = MavoBData().u8(1).u16(1).i16(8).i16(1440).i16(-1440); // variable 14
    Bytes fogFilter = Bytes{0x01};
    Bytes nto1Filter = Bytes{0x00};
    Bytes contamination = Bytes{0x01};
    Bytes canConfig = MavoBData().u8(1).u16(0x0123).u8(1).u16(0x0010).u8(0).u16(0x0020); // variable 45
    Bytes canEnable = Bytes{0x01};
    Bytes logicalIo; // variable 43: 12 pairs; default all (0, i)
    Bytes extInputs = MavoBData().i8(0).i8(1).i8(1).i8(2); // variable 44
    Bytes outputFunction;                                    // "LEXoutparam"; default: 10 records
    Bytes outputParam;                                       // "LFEpop"; default: 10 records
    std::vector<Bytes> fields;                               // variables 61.. (others: no answer data)
    Bytes fieldCount = MavoBData().u16(0);                   // variable 77
    Bytes evalCases = MavoBData().u16(0);                    // variable 78
};
Bytes txq8DefaultLogicalIo();
Bytes txq8DefaultOutputFunction();
Bytes txq8DefaultOutputParam();

struct Txq8FieldLayout {
    float distFactor = 1.0f;
    float distOffset = 0.0f;
    std::uint32_t angleFactor = 8;
    std::int32_t angleOffset = -1440;
    std::uint8_t type = 1;
    std::uint8_t number = 1;
    std::uint16_t segmentedCount = 0; // low byte 1: a block follows
    std::uint16_t pointCount = 0;     // as sent; points holds what follows
    std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> points;
    std::uint16_t rectangleCount = 0;
    std::int32_t refAngle = 0;
    std::uint16_t refDist = 0;
    std::int32_t rotation = 0;
    std::uint32_t length = 0;
    std::uint32_t width = 0;
    std::uint16_t radialCount = 0;
    std::uint16_t dynamicCount = 0;
    std::uint16_t version = 1;
    std::string name;
    std::string comment;
    std::uint8_t layerFilter = 0;
    std::uint8_t layerBitmap = 0;
};
Bytes txq8Field(const Txq8FieldLayout& field);

struct Txq8EvalCaseLayout {
    std::uint16_t version = 1;
    std::uint8_t number = 1;
    std::uint8_t strategy = 2;
    std::uint8_t negation = 0;
    std::uint32_t responseTime = 80;
    std::uint32_t responseTimeExtended = 160;
    std::uint8_t output = 1;
    std::uint8_t logicalInputs = 0;
    std::uint8_t distDependent = 0;
    std::uint16_t maxRadialCorridor = 0;
    std::uint8_t sensitivity = 0;
    std::uint16_t blankingSize = 0;
    std::uint16_t minFieldExp = 0;
    std::uint8_t field = 1;
    std::uint8_t filter = 0;
    std::string name;
    std::string comment;
};
Bytes txq8EvalCases(const std::vector<Txq8EvalCaseLayout>& cases);
// The SI event 41. Each result carries its infringements in the TX-W2's
// entry layout, or, with `infringementCount` not 0, that count and no
// entries.
Bytes txq8EvalResultEvent(const std::vector<EvalResultLayout>& results, std::uint16_t infringementCount = 0,
                          std::uint16_t index = 41);
// The SN event "LCMstate" with the state byte.
Bytes txq8ContaminationEvent(std::uint8_t state);

// Identity, every variable of the persona by index and name, events 41 and
// "LCMstate" (EI/EN 1/0 answered with EA).
void addTxq8Answers(FakeScanner& fake, const Txq8Persona& persona = {});

} // namespace testsupport
