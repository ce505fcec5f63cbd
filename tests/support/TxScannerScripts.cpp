/*
 * Turns layout structs into the data bytes of MaVo-B variables and events and registers the
 * finished telegrams as answers of a FakeScanner. MavoBData appends values in call order, the
 * layout functions chain it into data blocks, and mavoBByIndex() or mavoBByName() puts the command
 * head in front and leaves the frame to TelegramBuilder. Nothing in the data labels a value, so
 * the order and width of the calls are the format: moving or dropping one shifts the bytes after
 * it.
 */
#include "support/TxScannerScripts.hpp"

#include <bit>

namespace testsupport {

MavoBData& MavoBData::u8(std::uint8_t v)
{
    m_bytes.push_back(v);
    return *this;
}

MavoBData& MavoBData::u16(std::uint16_t v)
{
    m_bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    m_bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

MavoBData& MavoBData::u32(std::uint32_t v)
{
    // Highest byte first: 0x11223344 becomes 11 22 33 44.
    for (int shift = 24; shift >= 0; shift -= 8) {
        m_bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
}

MavoBData& MavoBData::real(float v)
{
    // Sends the bit pattern, not a converted number: 1.0f becomes 3F 80 00 00.
    return u32(std::bit_cast<std::uint32_t>(v));
}

MavoBData& MavoBData::chars(const std::string& text)
{
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
}

MavoBData& MavoBData::string16(const std::string& text)
{
    // The length is cut to 16 bits, so a text must stay below 65536 characters. "TX-W2" becomes 00
    // 05 and its five characters.
    u16(static_cast<std::uint16_t>(text.size()));
    return chars(text);
}

MavoBData& MavoBData::bytes(const Bytes& more)
{
    m_bytes.insert(m_bytes.end(), more.begin(), more.end());
    return *this;
}

Bytes mavoBByIndex(const std::string& code, std::uint16_t index, const Bytes& data)
{
    // The index follows the code directly, without a blank. Code RA, index 27 and one data byte
    // make a payload of 5 bytes and so a frame length of 6.
    return TelegramBuilder(code).u16(index).bytes(data).mavoB();
}

Bytes mavoBByName(const std::string& code, const std::string& name, const Bytes& data)
{
    // The blank after the name is sent even when the data are empty.
    return TelegramBuilder(code).blank().text(name).blank().bytes(data).mavoB();
}

Bytes mavoBIdentity(const std::string& type, const std::string& version)
{
    return mavoBByIndex("RA", 0, MavoBData().string16(type).string16(version));
}

// --- TX-W2

Bytes txw2Fields(const std::vector<Txw2FieldLayout>& fields)
{
    // A record without optional blocks and with empty texts takes 30 bytes: 18 up to the number,
    // three flags of 2, the version and two text lengths.
    MavoBData d;
    d.u16(static_cast<std::uint16_t>(fields.size()));
    for (const Txw2FieldLayout& f : fields) {
        d.real(f.distFactor).real(f.distOffset).u32(f.angleFactor).i32(f.angleOffset).u8(f.type).u8(f.number);
        // The flag is separate from the list, so a block with a point count of 0 can be sent too;
        // while it is false, points in the list are left out.
        d.u16(f.hasSegmented ? 1 : 0);
        if (f.hasSegmented) {
            d.u16(static_cast<std::uint16_t>(f.segmented.size()));
            for (const auto& [angle, start, end] : f.segmented) {
                d.i16(angle).u16(start).u16(end);
            }
        }
        d.u16(f.rectangle ? 1 : 0);
        if (f.rectangle) {
            d.u16(f.rectangle->refIndex).u16(f.rectangle->refDist).i32(f.rectangle->rotation);
            d.u32(f.rectangle->width).u32(f.rectangle->length);
        }
        d.u16(f.radial ? 1 : 0);
        if (f.radial) {
            d.u32(f.radial->first).u32(f.radial->last).u16(f.radial->minDist).u16(f.radial->maxDist);
        }
        d.u16(f.version).string16(f.name).string16(f.comment);
    }
    return d;
}

Bytes txw2EvalCases(const std::vector<Txw2EvalCaseLayout>& cases)
{
    MavoBData d;
    d.u16(static_cast<std::uint16_t>(cases.size()));
    for (const Txw2EvalCaseLayout& c : cases) {
        // The EE bytes stand at positions for which the layout struct has no member. They keep the
        // later values at their offsets, and a reader that is off by a byte picks up EE instead of
        // a plausible 0. With empty texts a record takes 33 bytes.
        d.u16(c.version).u8(c.number).u8(c.strategy).u8(c.negation).u32(c.responseTime).u8(0xEE);
        d.u8(c.output).u8(c.hardwareInputs).u8(0xEE).u8(c.logicalInputs).u8(0xEE).u8(c.distDependent);
        d.u16(c.maxRadialCorridor).u16(c.blankingSize).u8(0xEE).u16(c.minFieldExp).u16(0xEEEE);
        d.u8(c.field).u16(0xEEEE).u8(c.filter).string16(c.name).string16(c.comment);
    }
    return d;
}

namespace {
void putResultHead(MavoBData& d, const EvalResultLayout& r)
{
    // Both scanners' result events use these 24 bytes, so a change here alters the TX-W2 and the
    // TX-Q8 alike.
    d.u16(r.version).u8(r.number).u32(r.sysCount).real(r.distFactor).real(r.distOffset);
    d.u32(r.angleFactor).i32(r.angleOffset).u8(r.result);
}

// The entries of the result's field infringements (without their count).
void putInfringements(MavoBData& d, const EvalResultLayout& r)
{
    for (const auto& infringement : r.infringements) {
        // The state byte comes behind the points: an entry with two points takes 2 + 2 * 4 + 1 =
        // 11 bytes.
        d.u16(static_cast<std::uint16_t>(infringement.points.size()));
        for (const auto& [angle, distance] : infringement.points) {
            d.i16(angle).u16(distance);
        }
        d.u8(infringement.state);
    }
}
} // namespace

Bytes txw2EvalResultEvent(const std::vector<EvalResultLayout>& results, std::uint16_t index)
{
    MavoBData d;
    d.u16(static_cast<std::uint16_t>(results.size()));
    for (const EvalResultLayout& r : results) {
        putResultHead(d, r);
        // Written here and not in putInfringements(), because the TX-Q8 event may send a different
        // count.
        d.u16(static_cast<std::uint16_t>(r.infringements.size()));
        putInfringements(d, r);
        d.string16(r.name).string16(r.comment);
        d.u16(r.timeBlock ? 1 : 0);
        if (r.timeBlock) {
            // Fixed values in 12 bytes. The -1 goes out as FF and is the one byte that the TX-Q8
            // time block does not have.
            d.u16(2026).u8(12).u8(16).u8(10).u8(30).u8(45).i8(-1).u32(123456);
        }
    }
    return mavoBByIndex("SI", index, d);
}

std::vector<std::uint16_t> txValues(std::size_t n, std::uint16_t first, std::uint16_t step)
{
    std::vector<std::uint16_t> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The sum is cut to 16 bits: first 65530 with step 4 gives 65530, 65534, 2. A step of
        // 65535 therefore counts down by one.
        values[i] = static_cast<std::uint16_t>(first + i * step);
    }
    return values;
}

Bytes txw2ScanData(const Txw2ScanLayout& s)
{
    MavoBData d;
    d.u16(s.version).u16(0x0102).u32(0x11223344).u16(0).u16(0x55).u16(s.scanCounter);
    d.u32(1000).u32(2000).u16(0).u16(0).u16(0).u32(s.scanFrequency).u32(s.measurementFrequency);
    d.u16(s.encoders);
    for (std::uint16_t e = 0; e < s.encoders; ++e) {
        // Two encoders give the pairs 1000, 7 and 1001, 7, so their order can be checked.
        d.u32(1000 + e).u16(7);
    }
    d.u16(static_cast<std::uint16_t>(s.channels.size()));
    for (const Txw2ChannelLayout& c : s.channels) {
        std::string name = c.name;
        // The name is sent without a length and must fill four bytes: a shorter one is padded with
        // blanks, a longer one is cut.
        name.resize(4, ' ');
        d.chars(name).real(c.scale).real(c.offset).i32(c.start).i16(c.step);
        // A declared count changes this number but not the values sent, which gives a channel
        // whose count and content disagree.
        d.u16(c.declaredCount.value_or(static_cast<std::uint16_t>(c.values.size())));
        for (std::uint16_t v : c.values) {
            d.u16(v);
        }
    }
    return d;
}

Bytes txw2ScanEvent(const Txw2ScanLayout& scan, std::uint16_t index)
{
    return mavoBByIndex("SI", index, txw2ScanData(scan));
}

// The telegrams are built here from the persona's present content, so fill it before the call. RI
// requests are answered with RA, EI with EA and MI with AI. Event indices 9 and 64 match the
// defaults of txw2EvalResultEvent() and txw2ScanEvent(); keep them in step.
void addTxw2Answers(FakeScanner& fake, const Txw2Persona& persona)
{
    fake.on(RequestMatch::byIndex("RI", 0), {mavoBIdentity(persona.type, persona.version)});
    fake.on(RequestMatch::byIndex("RI", 27), {mavoBByIndex("RA", 27, persona.fields)});
    fake.on(RequestMatch::byIndex("RI", 30), {mavoBByIndex("RA", 30, persona.evalCases)});
    fake.on(RequestMatch::byIndex("EI", 9), {mavoBByIndex("EA", 9, Bytes{0x01})});
    fake.on(RequestMatch::byIndex("EI", 64), {mavoBByIndex("EA", 64, Bytes{0x01})});
    fake.on(RequestMatch::byIndex("MI", 0), {mavoBByIndex("AI", 0, Bytes{0x01})});
    fake.on(RequestMatch::byIndex("MI", 2), {mavoBByIndex("AI", 2, Bytes{0x01})});
}

// --- TX-Q8

Bytes txq8DefaultLogicalIo()
{
    MavoBData d;
    for (int i = 0; i < 12; ++i) {
        // Gives 24 bytes without a count: 00 00, 00 01 and so on up to 00 0B.
        d.i8(0).i8(static_cast<std::int8_t>(i));
    }
    return d;
}

Bytes txq8DefaultOutputFunction()
{
    MavoBData d;
    // These data begin with a count, unlike the logical I/O and output parameter defaults. The
    // records' first bytes run 0, 1, 2, 3 and start over; at 7 bytes a record the whole takes 72.
    d.u16(10);
    for (int i = 0; i < 10; ++i) {
        d.u8(static_cast<std::uint8_t>(i % 4)).u8(0).u8(0).u16(0).u16(0);
    }
    return d;
}

Bytes txq8DefaultOutputParam()
{
    MavoBData d;
    for (int i = 0; i < 10; ++i) {
        d.u16(1).u8(0).u8(0).u32(0).u8(0).u8(0).string16("");
    }
    return d;
}

Bytes txq8Field(const Txq8FieldLayout& f)
{
    MavoBData d;
    d.real(f.distFactor).real(f.distOffset).u32(f.angleFactor).i32(f.angleOffset).u8(f.type).u8(f.number);
    d.u16(f.segmentedCount);
    // The low byte alone decides whether the block follows, while both bytes are sent: 0x0101
    // brings a block, 0x0100 does not. pointCount is sent as given and may differ from the number
    // of points.
    if ((f.segmentedCount & 0xFF) == 1) {
        d.u16(f.pointCount);
        for (const auto& [a, s, e] : f.points) {
            d.u16(a).u16(s).u16(e);
        }
    }
    d.u16(f.rectangleCount);
    if ((f.rectangleCount & 0xFF) == 1) {
        // Differs from the TX-W2 rectangle: a 32-bit angle stands in front instead of a 16-bit
        // index, and the length comes before the width.
        d.i32(f.refAngle).u16(f.refDist).i32(f.rotation).u32(f.length).u32(f.width);
    }
    // The radial and dynamic counts go out as given, with no block behind them.
    d.u16(f.radialCount).u16(f.dynamicCount).u16(f.version).string16(f.name).string16(f.comment);
    d.u8(f.layerFilter).u8(f.layerBitmap);
    return d;
}

Bytes txq8EvalCases(const std::vector<Txq8EvalCaseLayout>& cases)
{
    MavoBData d;
    d.u16(static_cast<std::uint16_t>(cases.size()));
    for (const Txq8EvalCaseLayout& c : cases) {
        // Not interchangeable with the TX-W2 record: this one has a second response time and a
        // sensitivity, no hardware inputs, and a single EE byte. With empty texts it takes 30
        // bytes.
        d.u16(c.version).u8(c.number).u8(c.strategy).u8(c.negation).u32(c.responseTime).u32(c.responseTimeExtended);
        d.u8(c.output).u8(c.logicalInputs).u8(0xEE).u8(c.distDependent).u16(c.maxRadialCorridor).u8(c.sensitivity);
        d.u16(c.blankingSize).u16(c.minFieldExp).u8(c.field).u8(c.filter).string16(c.name).string16(c.comment);
    }
    return d;
}

Bytes txq8EvalResultEvent(const std::vector<EvalResultLayout>& results, std::uint16_t infringementCount,
                          std::uint16_t index)
{
    MavoBData d;
    d.u16(static_cast<std::uint16_t>(results.size()));
    for (const EvalResultLayout& r : results) {
        putResultHead(d, r);
        d.u16(infringementCount != 0 ? infringementCount : static_cast<std::uint16_t>(r.infringements.size()));
        putInfringements(d, r);
        d.string16(r.name).string16(r.comment);
        d.u16(r.timeBlock ? 1 : 0);
        if (r.timeBlock) {
            d.u16(2026).u8(12).u8(16).u8(10).u8(30).u8(45).u32(123456);
        }
    }
    return mavoBByIndex("SI", index, d);
}

Bytes txq8ContaminationEvent(std::uint8_t state)
{
    return mavoBByName("SN", "LCMstate", Bytes{state});
}

void addTxq8Answers(FakeScanner& fake, const Txq8Persona& p)
{
    fake.on(RequestMatch::byIndex("RI", 0), {mavoBIdentity(p.type, p.version)});
    const auto byIndex = [&fake](std::uint16_t index, const Bytes& data) {
        fake.on(RequestMatch::byIndex("RI", index), {mavoBByIndex("RA", index, data)});
    };
    const auto byName = [&fake](const std::string& name, const Bytes& data) {
        fake.on(RequestMatch::byName("RN", name), {mavoBByName("RA", name, data)});
    };
    byIndex(14, p.scanConfig);
    byIndex(45, p.canConfig);
    // Empty stands for the default, so a persona cannot make this variable answer without data;
    // the same holds for "LEXoutparam" and "LFEpop" below.
    byIndex(43, p.logicalIo.empty() ? txq8DefaultLogicalIo() : p.logicalIo);
    byIndex(44, p.extInputs);
    for (std::uint16_t i = 0; i < 16; ++i) {
        // Sixteen field variables, 61 to 76, are answered. With three fields in the persona, 61 to
        // 63 carry data and 64 to 76 have just the index; fields beyond the sixteenth are not
        // sent.
        byIndex(static_cast<std::uint16_t>(61 + i), i < p.fields.size() ? p.fields[i] : Bytes{});
    }
    // Taken from the persona as it stands, not counted from its fields, so a test that adds fields
    // sets this as well.
    byIndex(77, p.fieldCount);
    byIndex(78, p.evalCases);
    byName("LFPfogFilter", p.fogFilter);
    byName("LFPnto1filter", p.nto1Filter);
    byName("LCMstate", p.contamination);
    byName("LEXenable", p.canEnable);
    byName("LEXoutparam", p.outputFunction.empty() ? txq8DefaultOutputFunction() : p.outputFunction);
    byName("LFEpop", p.outputParam.empty() ? txq8DefaultOutputParam() : p.outputParam);
    fake.on(RequestMatch::byIndex("EI", 41), {mavoBByIndex("EA", 41, Bytes{0x01})});
    fake.on(RequestMatch::byName("EN", "LCMstate"), {mavoBByName("EA", "LCMstate", Bytes{0x01})});
    fake.on(RequestMatch::byIndex("MI", 0), {mavoBByIndex("AI", 0, Bytes{0x01})});
}

} // namespace testsupport
