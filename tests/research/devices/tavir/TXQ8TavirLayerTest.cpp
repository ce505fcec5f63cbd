// The TX-Q8 command layer against the MaVo-B fake scanner on 127.0.0.1: its
// readers, the output and input texts and state map of the sensor state,
// the field, evaluation-case and result decoders, the contamination event,
// unwanted results ended from the request worker, cut telegrams, and the
// sensor state read on another thread while events stream.
#include "research/devices/tavir/TXQ8TavirLayer.hpp"

#include "research/data/EvalCaseParameter.hpp"
#include "research/data/FieldRectangle.hpp"
#include "research/data/FieldSegmented.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/device/DevicePublisher.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "support/BusCapture.hpp"
#include "support/FakeScanner.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"
#include "support/TxScannerScripts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

using namespace vard::research;
using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::EvalResultLayout;
using testsupport::FakeScanner;
using testsupport::MavoBData;
using testsupport::MaVoEncoding;
using testsupport::RequestMatch;
using testsupport::Txq8FieldLayout;
using testsupport::Txq8Persona;

namespace {

// The value is wider than one byte, so the two uses can be told apart: the sensor state reports
// the whole 0x0107, while published results carry 0x0107 & 0xFF = 0x07.
constexpr UINT32 kTxq8DeviceId = 0x0107; // messages carry the low byte

// Runs one layer against one fake scanner per test. Requests go out over a real local socket and
// are recorded by m_fake, what the layer publishes goes through m_bus into m_recorder, and what it
// keeps is read back through its getters. Events arrive on another thread, so a test that sends
// one waits with waitFor before it checks the effect.
class TXQ8TavirLayerTest : public ::testing::Test
{
protected:
    // The answers are scripted before the layer connects, so a request finds its answer from the
    // first moment on. With fieldData false the layer treats evaluation-case results as unwanted
    // and ends them itself. A failing ASSERT_TRUE leaves only this helper, not the test that
    // called it.
    void connect(const Txq8Persona& persona = {}, bool fieldData = true)
    {
        testsupport::addTxq8Answers(m_fake, persona);
        ASSERT_TRUE(m_layer->init(boost::asio::ip::make_address("127.0.0.1"), m_fake.getPort(), fieldData, false,
                                  [] {}));
        ASSERT_TRUE(m_layer->connect());
    }

    // Runs the eight readers that fill the members behind getSensorStateInfo, getFields and
    // getEvalCases. EXPECT_TRUE lets the later readers run even if one fails, so a single run
    // shows every reader that is broken.
    void readAll()
    {
        EXPECT_TRUE(m_layer->action_readScanConfig());
        EXPECT_TRUE(m_layer->action_readFilterStatus());
        EXPECT_TRUE(m_layer->action_readContaminationStatus());
        EXPECT_TRUE(m_layer->action_readCanConfiguration());
        EXPECT_TRUE(m_layer->action_readOutputFunction());
        EXPECT_TRUE(m_layer->action_readOutputParam());
        EXPECT_TRUE(m_layer->action_readFields());
        EXPECT_TRUE(m_layer->action_readEvalCases());
    }

    // Returns the first entry with the key, or nullptr. The pointer leads into the list held by
    // info, so callers keep info in a local variable for as long as they use it. Callers that
    // dereference the result at once rely on the key being there.
    static const Measurement* find(const SensorStateInfo& info, Measurement::Key key)
    {
        for (const Measurement& m : info.getMeasurementList().getList()) {
            if (m.getKey() == key) {
                return &m;
            }
        }
        return nullptr;
    }

    // An absent key becomes "<missing>", so it shows up as a failed text comparison and not as a
    // null dereference.
    static std::string text(const SensorStateInfo& info, Measurement::Key key)
    {
        const Measurement* m = find(info, key);
        return m != nullptr ? m->getAs<std::string>() : std::string("<missing>");
    }

    // Counts the recorded requests that carry this code, this index and this state as their first
    // data byte. The index is optional, because requests by name have none, and the data may be
    // empty, so both are tested before they are read. For example ("EI", 41, 0) counts the
    // requests that switch event 41 off.
    std::size_t countRequests(const std::string& code, UINT16 index, UINT8 state) const
    {
        std::size_t n = 0;
        for (const auto& r : m_fake.getRequests()) {
            n += r.code == code && r.index && *r.index == index && !r.data.empty() && r.data[0] == state ? 1 : 0;
        }
        return n;
    }

    // Decodes the event handed over in a buffer of exactly its size.
    template <class Decode>
    static void decodeExact(const Bytes& frame, std::size_t n, Decode&& decode)
    {
        // A read past n leaves this heap block, which a memory checker can report; in the full
        // frame the same read would land on valid bytes and go unnoticed. For n = 0 one byte is
        // allocated, but the message is still told a length of 0.
        std::unique_ptr<UINT8[]> copy(new UINT8[n == 0 ? 1 : n]);
        std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n), copy.get());
        TavirEventMessage message(copy.get(), TavirBase::MaVo_B, static_cast<UINT32>(n));
        decode(message);
    }

    // The order of these members matters. The recorder and the layer are built on the bus, so it
    // comes first, and as members are destroyed in reverse, the layer goes first while the bus,
    // the scanner and the recorder still exist.
    Serializer m_bus;
    FakeScanner m_fake{MaVoEncoding::B};
    testsupport::BusCapture m_recorder{m_bus};
    std::unique_ptr<TXQ8TavirLayer> m_layer = std::make_unique<TXQ8TavirLayer>(m_bus, kTxq8DeviceId);
};

// Ten outputs: functions 0..3 and 7, module and port numbers (box -1 is
// unassigned), active-low logic, AND logic and a timed reset.
Txq8Persona outputPersona()
{
    Txq8Persona p;
    MavoBData functions;
    // Only this variable starts with a count; the parameters and the module and port pairs below
    // follow without one.
    functions.u16(10);
    // The codes 0 to 3 come out as DEVICE_READY, APPLICATION, APPLICATION/DEVICE_READY and
    // NO_FUNC. Code 7 has no text, so output 4 shows an empty function.
    const UINT8 func[10] = {0, 1, 2, 3, 7, 1, 1, 1, 1, 1};
    for (int i = 0; i < 10; ++i) {
        // One record takes 1 + 1 + 1 + 2 + 2 = 7 bytes, so the whole answer has 2 + 10 x 7 = 72.
        // The second byte is the logic, and 1 makes output 1 ACTIVE_LOW.
        functions.u8(func[i]).u8(i == 1 ? 1 : 0).u8(0).u16(10).u16(20);
    }
    p.outputFunction = functions;
    MavoBData params;
    for (int i = 0; i < 10; ++i) {
        // The second value chooses AND (output 2) and the third the timed reset (output 0). The
        // 500 ms are sent for all ten outputs, but the text shows them only where the reset is
        // timed; the others print an immediate reset.
        params.u16(1).u8(i == 2 ? 1 : 0).u8(i == 0 ? 1 : 0).u32(500).u8(0).u8(0).string16(i == 0 ? "out0" : "");
    }
    p.outputParam = params;
    MavoBData io;
    for (int i = 0; i < 10; ++i) {
        // Module and port count from 0 here and from 1 in the text: output 0 sends (0, 2) and
        // shows CanModule 1, Port 3. A -1 in one half leaves the other half valid, so output 3
        // still shows Port 6 and output 4 still shows CanModule 1.
        io.i8(static_cast<std::int8_t>(i == 3 ? -1 : 0)).i8(static_cast<std::int8_t>(i == 4 ? -1 : i + 2));
    }
    // The input pairs follow directly behind the ten output pairs. (1, 0) becomes CanModule 2,
    // Port 1, and (0, 5) becomes CanModule 1, Port 6.
    io.i8(1).i8(0).i8(0).i8(5); // inputs
    p.logicalIo = io;
    return p;
}

} // namespace

TEST_F(TXQ8TavirLayerTest, ReadersFillTheSensorStateWithItsTextsAndStates)
{
    Txq8Persona persona = outputPersona();
    // State 2 is the one that must raise CONTAMINATION_ERROR in the state map below.
    persona.contamination = Bytes{0x02};
    connect(persona);
    readAll();
    // This is a snapshot by value. It keeps the first reading, so the texts can be compared with
    // it after the second reading further down.
    const SensorStateInfo info = m_layer->getSensorStateInfo();
    EXPECT_EQ(info.getDeviceID(), kTxq8DeviceId);
    EXPECT_EQ(info.getMeasurementList().getGroupName(), "SensorState");
    EXPECT_EQ(info.getMeasurementList().getListName(), "SensorStates");
    EXPECT_EQ(text(info, Measurement::DeviceName), "TX-Q8");
    EXPECT_EQ(text(info, Measurement::DeviceVersion), "V2.10");
    EXPECT_DOUBLE_EQ(find(info, Measurement::ScanFreq)->getAs<double>(), 25.0);
    EXPECT_NEAR(find(info, Measurement::ScanStartAngle)->getAs<double>(), 0.785398, 1e-6);
    EXPECT_NEAR(find(info, Measurement::ScanStopAngle)->getAs<double>(), -0.785398, 1e-6);
    EXPECT_NEAR(find(info, Measurement::ScanResolution)->getAs<double>(), degToRad(0.25), 1e-9);
    EXPECT_EQ(find(info, Measurement::CanBaudrate)->getAs<UINT32>(), 500u);
    EXPECT_EQ(find(info, Measurement::CanDeviceId)->getAs<UINT16>(), 0x0123);
    EXPECT_EQ(find(info, Measurement::CanModule1Id)->getAs<UINT16>(), 0x0010);
    EXPECT_EQ(find(info, Measurement::CanModule2Id)->getAs<UINT16>(), 0x0020);
    // The text joins three answers for each output: function and logic from the function variable,
    // application logic and reset from the parameter variable, module and port from the pairs.
    // Lines are numbered from 0 and each ends with a newline, the last one too.
    EXPECT_EQ(text(info, Measurement::OutputParam),
              "Outparam 0: Function: DEVICE_READY; CanModule: 1; Port: 3; Logic: ACTIVE_HIGH; Application logic: OR; "
              "Reset: TIME 500[ms]\n"
              "Outparam 1: Function: APPLICATION; CanModule: 1; Port: 4; Logic: ACTIVE_LOW; Application logic: OR; "
              "Reset: IMMEDATELY\n"
              "Outparam 2: Function: APPLICATION/DEVICE_READY; CanModule: 1; Port: 5; Logic: ACTIVE_HIGH; "
              "Application logic: AND; Reset: IMMEDATELY\n"
              "Outparam 3: Function: NO_FUNC; CanModule: UNASSIGNED; Port: 6; Logic: ACTIVE_HIGH; Application "
              "logic: OR; Reset: IMMEDATELY\n"
              "Outparam 4: Function: ; CanModule: 1; Port: UNASSIGNED; Logic: ACTIVE_HIGH; Application logic: OR; "
              "Reset: IMMEDATELY\n"
              "Outparam 5: Function: APPLICATION; CanModule: 1; Port: 8; Logic: ACTIVE_HIGH; Application logic: OR; "
              "Reset: IMMEDATELY\n"
              "Outparam 6: Function: APPLICATION; CanModule: 1; Port: 9; Logic: ACTIVE_HIGH; Application logic: OR; "
              "Reset: IMMEDATELY\n"
              "Outparam 7: Function: APPLICATION; CanModule: 1; Port: 10; Logic: ACTIVE_HIGH; Application logic: OR; "
              "Reset: IMMEDATELY\n"
              "Outparam 8: Function: APPLICATION; CanModule: 1; Port: 11; Logic: ACTIVE_HIGH; Application logic: OR; "
              "Reset: IMMEDATELY\n"
              "Outparam 9: Function: APPLICATION; CanModule: 1; Port: 12; Logic: ACTIVE_HIGH; Application logic: OR; "
              "Reset: IMMEDATELY\n");
    EXPECT_EQ(text(info, Measurement::InputParam), "Inparam 0: CanModule: 2; Port: 1\nInparam 1: CanModule: 1; Port: 6\n");
    const SensorStateInfo::StateMap expected = {
        {"CONTAMINATION_ERROR", true}, {"N_TO_1_FILTER_ENABLED", false}, {"FOG_FILTER_ENABLED", true},
        {"CAN_ENABLED", true},         {"CAN_MODULE_1_ENABLED", true},    {"CAN_MODULE_2_ENABLED", false},
    };
    // The whole map is compared, so a state that is added or renamed fails here as well as one
    // with a wrong value.
    EXPECT_EQ(info.getStateMap(), expected);

    // A second reading appends the pairs; the texts keep using the first ones.
    EXPECT_TRUE(m_layer->action_readCanConfiguration());
    // The appended pairs must not shift the numbering: output 0 still takes pair 0 of the first
    // reading.
    EXPECT_EQ(text(m_layer->getSensorStateInfo(), Measurement::OutputParam), text(info, Measurement::OutputParam));
    m_layer->disconnect();
    EXPECT_TRUE(m_layer->getSensorStateInfo().getMeasurementList().getList().empty())
        << "without a connection the sensor state stays empty";
}

// No reader runs in this test and connect() does not read these values by itself, so the state
// shows what the members were initialised with. Zero is also a valid function code, which is why
// an unread output 0 shows DEVICE_READY.
TEST_F(TXQ8TavirLayerTest, MembersStartDefinedAndUnreadPairsShowUnassigned)
{
    connect();
    const SensorStateInfo info = m_layer->getSensorStateInfo();
    EXPECT_DOUBLE_EQ(find(info, Measurement::ScanFreq)->getAs<double>(), 0.0);
    EXPECT_EQ(find(info, Measurement::CanBaudrate)->getAs<UINT32>(), 0u);
    const std::string outputs = text(info, Measurement::OutputParam);
    // Only the first line is compared, up to its newline.
    EXPECT_EQ(outputs.substr(0, outputs.find('\n')),
              "Outparam 0: Function: DEVICE_READY; CanModule: UNASSIGNED; Port: UNASSIGNED; Logic: ACTIVE_HIGH; "
              "Application logic: OR; Reset: IMMEDATELY");
    EXPECT_EQ(text(info, Measurement::InputParam),
              "Inparam 0: CanModule: UNASSIGNED; Port: UNASSIGNED\nInparam 1: CanModule: UNASSIGNED; Port: UNASSIGNED\n");
    EXPECT_FALSE(info.getStateMap().at("CONTAMINATION_ERROR"));
}

TEST_F(TXQ8TavirLayerTest, ScanConfigurationCodesAndCounts)
{
    connect();
    // Drops the persona's answers, so that index 14 is answered by the sequence below and by
    // nothing else.
    m_fake.clearScript();
    // Each request takes the next answer. The first one gives frequency code 2 for 50 Hz, a
    // resolution of 16 / 32 = 0.5 degrees and limits of 1440 / 32 = 45 and -45 degrees. The second
    // has a count of 0, so the numbers 1, 2 and 3 behind it must not replace these values.
    m_fake.onSequence(RequestMatch::byIndex("RI", 14),
                      {{testsupport::mavoBByIndex("RA", 14, MavoBData().u8(2).u16(1).i16(16).i16(1440).i16(-1440))},
                       {testsupport::mavoBByIndex("RA", 14, MavoBData().u8(3).u16(0).i16(1).i16(2).i16(3))},
                       {testsupport::mavoBByIndex("RA", 14, Bytes{})}});
    ASSERT_TRUE(m_layer->action_readScanConfig());
    ASSERT_TRUE(m_layer->action_readScanConfig()); // code 3 and count 0 change nothing
    ASSERT_TRUE(m_layer->action_readScanConfig()); // an empty answer is not decoded
    const SensorStateInfo info = m_layer->getSensorStateInfo();
    EXPECT_DOUBLE_EQ(find(info, Measurement::ScanFreq)->getAs<double>(), 50.0);
    EXPECT_NEAR(find(info, Measurement::ScanStartAngle)->getAs<double>(), 0.785398, 1e-6);
    EXPECT_NEAR(find(info, Measurement::ScanStopAngle)->getAs<double>(), -0.785398, 1e-6);
    EXPECT_NEAR(find(info, Measurement::ScanResolution)->getAs<double>(), degToRad(0.5), 1e-9);
    EXPECT_NEAR(TXQ8TavirLayer::angleToRad(1440), 0.785398, 1e-6);
    EXPECT_NEAR(TXQ8TavirLayer::angleToUmboRad(-1440), -0.785398, 1e-6);

    // A failed read is false and stops a reader of several steps.
    m_layer->setAnswerTimeout(50);
    m_fake.clearScript();
    m_fake.ignore(RequestMatch::any());
    // Forgets the requests made so far, so the size checked below counts only those of the CAN
    // reader.
    m_fake.clearRecords();
    EXPECT_FALSE(m_layer->action_readCanConfiguration());
    // The first request got no answer, so the reader gave up without sending the next one.
    EXPECT_EQ(m_fake.getRequests().size(), 1u);
}

TEST_F(TXQ8TavirLayerTest, OutputFunctionIsDecodedOnlyWithAllItsBytes)
{
    Txq8Persona persona;
    Bytes short71 = testsupport::txq8DefaultOutputFunction();
    short71[2] = 3; // the first function would become NO_FUNC
    short71.pop_back();
    persona.outputFunction = short71;
    connect(persona);
    testsupport::TraceCapture trace(TLDebug);
    // The reader returns true because an answer came; that the answer could not be decoded shows
    // only in the trace and in the unchanged state.
    EXPECT_TRUE(m_layer->action_readOutputFunction());
    // The size in the trace includes the checksum byte: 71 bytes of data and 1 of checksum make
    // 72. That equals the length of a complete answer without its checksum, so the two are easily
    // confused.
    EXPECT_TRUE(trace.contains("action_readOutputFunction: wrong answer size: 72"));
    EXPECT_TRUE(trace.contains("action_readOutputFunction: malformed answer of the TX-Q8"));
    const std::string outputs = text(m_layer->getSensorStateInfo(), Measurement::OutputParam);
    EXPECT_EQ(outputs.find("NO_FUNC"), std::string::npos) << "nothing of the short answer is kept";

    m_fake.clearScript();
    Bytes full = testsupport::txq8DefaultOutputFunction();
    full[2] = 3;
    m_fake.on(RequestMatch::byName("RN", "LEXoutparam"), {testsupport::mavoBByName("RA", "LEXoutparam", full)});
    // Without this the complaint about the short answer would still be in the capture and fail the
    // check below.
    trace.clear();
    EXPECT_TRUE(m_layer->action_readOutputFunction());
    EXPECT_FALSE(trace.contains("wrong answer size"));
    // A position of 0 means the text begins with this line, so the changed code was taken over for
    // the first output.
    EXPECT_EQ(text(m_layer->getSensorStateInfo(), Measurement::OutputParam).find("Outparam 0: Function: NO_FUNC"), 0u);
}

TEST_F(TXQ8TavirLayerTest, FieldVariablesBecomeSegmentedAndRectangleFields)
{
    Txq8FieldLayout segmented;
    segmented.segmentedCount = 1;
    segmented.pointCount = 2;
    // Each point holds an angle index, a start distance and an end distance in millimetres. The
    // points are not sorted: index 360 comes first here and must come out first.
    segmented.points = {{360, 2500, 0xFFFF}, {0, 1000, 2000}};
    segmented.name = "warn";
    segmented.layerFilter = 1;
    segmented.layerBitmap = 0x0F;
    Txq8FieldLayout rectangle;
    rectangle.number = 2;
    rectangle.rectangleCount = 1;
    rectangle.distFactor = 2.0f;
    rectangle.distOffset = 0.7f;
    rectangle.refAngle = 1440;
    rectangle.refDist = 1000;
    rectangle.rotation = 1440;
    rectangle.length = 3000;
    rectangle.width = 1200;
    // 256 is 0x0100, whose low byte is 0, so the decoder must read no points, and none are sent.
    Txq8FieldLayout count256 = segmented;
    count256.number = 3;
    count256.pointCount = 256;
    count256.points.clear();
    Txq8FieldLayout radialOnly;
    radialOnly.number = 4;
    radialOnly.radialCount = 1;
    Txq8Persona persona;
    persona.fieldCount = MavoBData().u16(1); // does not limit the reads
    // The field variables are filled in this order; the last one holds only a radial description,
    // which the layer refuses with an error.
    persona.fields = {testsupport::txq8Field(segmented), testsupport::txq8Field(rectangle),
                      testsupport::txq8Field(count256), testsupport::txq8Field(radialOnly)};
    connect(persona);
    testsupport::TraceCapture trace(TLError);
    EXPECT_TRUE(m_layer->action_readFields());
    EXPECT_TRUE(trace.contains("TX-Q8 does not support radial fields"));
    // Counts the requests for the indexes 61 to 76, the sixteen field variables. All of them are
    // read although the persona announces a single field.
    std::size_t fieldReads = 0;
    for (const auto& r : m_fake.getRequests()) {
        fieldReads += r.code == "RI" && r.index && *r.index >= 61 && *r.index <= 76 ? 1 : 0;
    }
    EXPECT_EQ(fieldReads, 16u);

    const Fields fields = m_layer->getFields();
    ASSERT_EQ(fields.getFields().size(), 3u) << "the radial-only field is not added";
    // A cast to a reference throws std::bad_cast when the type differs, so this line also checks
    // that the field became a segmented one.
    const auto& seg = dynamic_cast<const FieldSegmented&>(*fields.getFields()[0]->getField());
    ASSERT_EQ(seg.getPoints().size(), 2u);
    // -(-1440 + 360 x 8) = -1440 units of 1/32 degree: -45 degrees.
    EXPECT_NEAR(seg.getPoints()[0].getAngle(), -0.785398, 1e-6);
    EXPECT_NEAR(seg.getPoints()[0].getStartDist(), 2.5, 1e-9);
    // The end distance 0xFFFF stands for no value and becomes NaN, not 65.535 m.
    EXPECT_TRUE(std::isnan(seg.getPoints()[0].getEndDist()));
    EXPECT_NEAR(seg.getPoints()[1].getAngle(), 0.785398, 1e-6);
    EXPECT_EQ(fields.getFields()[0]->getFieldName(), "warn");
    EXPECT_TRUE(fields.getFields()[0]->isLayerFilterEnabled());
    EXPECT_EQ(fields.getFields()[0]->getLayerFilterBitmap(), 0x0F);
    const auto& rect = dynamic_cast<const FieldRectangle&>(*fields.getFields()[1]->getField());
    // The reference angle changes its sign, as the segment angles do, while the rotation keeps its
    // own: both are sent as 1440, or 45 degrees, and come out as -45 and +45.
    EXPECT_NEAR(rect.getRefPointAngle(), -0.785398, 1e-6);
    EXPECT_NEAR(rect.getRotAngle(), 0.785398, 1e-6);
    EXPECT_NEAR(rect.getRefPointDist(), 2.0, 1e-9); // 1000 x 2 + 0.7, cut to 2000, / 1000
    // The factor 2 and the offset apply to the reference distance alone; width and length are only
    // turned from millimetres into metres, 1200 to 1.2 and 3000 to 3.0.
    EXPECT_NEAR(rect.getWidth(), 1.2, 1e-9);
    EXPECT_NEAR(rect.getLength(), 3.0, 1e-9);
    const auto& none = dynamic_cast<const FieldSegmented&>(*fields.getFields()[2]->getField());
    EXPECT_TRUE(none.getPoints().empty()) << "only the low byte of the count counts";

    // Missing and empty answers give a field without description.
    EXPECT_TRUE(m_layer->mavoB_fieldDecoder(nullptr)->empty());
    TavirAnswer empty(nullptr, 0);
    EXPECT_TRUE(m_layer->mavoB_fieldDecoder(&empty)->empty());
}

TEST_F(TXQ8TavirLayerTest, EvalCaseVariableIsDecoded)
{
    testsupport::Txq8EvalCaseLayout c;
    c.number = 4;
    c.strategy = 2;
    c.negation = 1;
    c.maxRadialCorridor = 300;
    c.sensitivity = 2;
    c.blankingSize = 150;
    c.minFieldExp = 80;
    c.field = 9;
    c.name = "case4";
    c.comment = "c";
    Txq8Persona persona;
    // The same case is sent twice and both copies are kept: the decoder does not merge cases by
    // their number.
    persona.evalCases = testsupport::txq8EvalCases({c, c});
    connect(persona);
    ASSERT_TRUE(m_layer->action_readEvalCases());
    const EvalCases cases = m_layer->getEvalCases();
    ASSERT_EQ(cases.getEvalCases().size(), 2u);
    const EvalCaseParameter& e = *cases.getEvalCases()[0];
    EXPECT_EQ(e.getCaseNumber(), 4);
    EXPECT_EQ(e.getStrategy(), EvalCaseParameter::CONTOUR);
    EXPECT_TRUE(e.isResultNegation());
    // The test does not set the two response times; they come from the defaults of the layout.
    EXPECT_EQ(e.getResponseTime(), 80u);
    EXPECT_EQ(e.getResponseTimeExtended(), 160u);
    // The lengths of a case are sent in millimetres and kept in metres: 300 becomes 0.3, 150
    // becomes 0.15 and 80 becomes 0.08.
    EXPECT_NEAR(e.getMaxRadialCorridor(), 0.3, 1e-9);
    EXPECT_EQ(static_cast<int>(e.getSensivity()), 2);
    EXPECT_NEAR(e.getBlankingSize(), 0.15, 1e-9);
    EXPECT_NEAR(e.getMinFieldExp(), 0.08, 1e-9);
    EXPECT_EQ(e.getFieldNumber(), 9);
    EXPECT_EQ(e.getCaseName(), "case4");
    EXPECT_EQ(e.getComment(), "c");
    EXPECT_TRUE(m_layer->mavoB_decodeEvalCaseParam(nullptr).getEvalCases().empty());
}

TEST_F(TXQ8TavirLayerTest, EvalCaseResultsArePublishedOnChange)
{
    connect();
    ASSERT_TRUE(m_layer->action_subscribeEvalCases());
    EXPECT_TRUE(m_layer->isFieldDataSubscribed());
    EvalResultLayout r;
    r.number = 2;
    // This is the code on the wire. The layer maps it to another number before publishing, here 2
    // to 4 and further down 6 to 5, as the table at the end lists.
    r.result = 2;
    r.name = "front";
    r.timeBlock = true;
    const Bytes event = testsupport::txq8EvalResultEvent({r});
    // Four events must lead to two messages: the first is new, the second repeats it, the third
    // holds no results, and the fourth differs in its result.
    m_fake.send(event);
    m_fake.send(event);
    m_fake.send(testsupport::txq8EvalResultEvent({}));
    EvalResultLayout changed = r;
    changed.result = 6;
    m_fake.send(testsupport::txq8EvalResultEvent({changed}));
    ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.messages<EvalCaseResults>().size() >= 2; }, 10s));
    // waitFor ends as soon as two messages are there; this pause gives a surplus third one time to
    // arrive and fail the size check.
    std::this_thread::sleep_for(50ms);
    const auto published = m_recorder.messages<EvalCaseResults>();
    ASSERT_EQ(published.size(), 2u);
    // Results carry one byte of the device ID, so 0x0107 appears as 7.
    EXPECT_EQ(published[0].getDeviceID(), kTxq8DeviceId & 0xFF);
    EXPECT_EQ(published[0][0].eCaseResult, 4);
    EXPECT_EQ(published[0][0].sCaseName, "front");
    EXPECT_EQ(published[0][0].sComment, "not commented");
    EXPECT_EQ(published[0][0].aTimeBlock.udiUsec, 123456u);
    EXPECT_EQ(published[1][0].eCaseResult, 5);
    EXPECT_EQ(m_layer->getLastEvalCaseResults(), published[1]);
    // The list has its full length of twelve entries although no reader has run; unread values are
    // listed with their initial content and not left out.
    EXPECT_EQ(m_layer->getSensorStateInfo().getMeasurementList().size(), 12u);

    // The codes 0, 5, 8 and 200 share the value 6, the result for codes that have no mapping of
    // their own.
    const std::pair<UINT8, UINT8> table[] = {{0, 6}, {1, 0}, {2, 4}, {3, 1}, {4, 3},
                                             {5, 6}, {6, 5}, {7, 2}, {8, 6}, {200, 6}};
    for (const auto& [code, expected] : table) {
        EXPECT_EQ(TXQ8TavirLayer::mapToCaseResultEnum(code), expected) << static_cast<int>(code);
    }
    EXPECT_TRUE(m_layer->action_unSubscribeEvalCases());
    EXPECT_FALSE(m_layer->isFieldDataSubscribed());
}

// The layout of the infringement entries is not known, so nothing behind
// them can be found: the results before the infringed one are published
// whole, the infringed one with its head (number, state, scales), and the
// Warning says what is skipped.
TEST_F(TXQ8TavirLayerTest, AnInfringedResultIsPublishedWithItsHeadAndWhatFollowsIsSkipped)
{
    connect();
    ASSERT_TRUE(m_layer->action_subscribeEvalCases());
    EvalResultLayout clear;
    clear.number = 1;
    clear.result = 1;
    clear.name = "rear";
    clear.timeBlock = true;
    EvalResultLayout infringed;
    infringed.number = 2;
    infringed.result = 2;
    infringed.sysCount = 77;
    infringed.distFactor = 2.0f;
    infringed.name = "front";
    infringed.comment = "c";
    // One infringement entry is enough to end the decoding, because its length cannot be computed.
    // The name and the comment of this result lie behind it and are therefore lost too.
    infringed.infringements.push_back({{{10, 2000}, {12, 2100}}, 1});
    EvalResultLayout behind = clear;
    behind.number = 3;
    testsupport::TraceCapture trace(TLWarning);
    m_fake.send(testsupport::txq8EvalResultEvent({clear, infringed, behind}));
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_recorder.messages<EvalCaseResults>().empty(); }, 10s));
    const EvalCaseResults results = m_recorder.messages<EvalCaseResults>()[0];
    // Results 1 and 2 are left; result 3 was complete in the telegram but cannot be located.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].usiNumber, 1);
    EXPECT_EQ(results[0].eCaseResult, 0);
    EXPECT_EQ(results[0].sCaseName, "rear");
    EXPECT_EQ(results[0].aTimeBlock.udiUsec, 123456u);
    EXPECT_EQ(results[1].usiNumber, 2);
    EXPECT_EQ(results[1].eCaseResult, 4);
    EXPECT_EQ(results[1].udiSysCount, 77u);
    EXPECT_DOUBLE_EQ(results[1].dDistScaleFactor, 2.0);
    EXPECT_TRUE(results[1].aFieldInfringements.empty());
    // "front" and "c" were sent but not reached, so the texts for an absent name and comment stand
    // in their place.
    EXPECT_EQ(results[1].sCaseName, "not named");
    EXPECT_EQ(results[1].sComment, "not commented");
    // The shortened list is also the one kept for comparison, so a repeated telegram is measured
    // against what was really published.
    EXPECT_EQ(m_layer->getLastEvalCaseResults(), results);
    EXPECT_EQ(trace.count("case 2 reports 1 field infringements, whose layout is not known"), 1u) << trace.text();
    EXPECT_TRUE(trace.contains("the 1 results behind it are skipped")) << trace.text();
}

TEST_F(TXQ8TavirLayerTest, UnwantedResultsAreUnsubscribedFromTheWorker)
{
    connect({}, false);
    testsupport::TraceCapture trace(TLWarning);
    m_fake.send(testsupport::txq8EvalResultEvent({EvalResultLayout{}}));
    // A state of 0 at event 41 is the request to stop. It must be sent from the worker: the thread
    // that decodes events also receives the answers, so waiting for an answer there would block
    // it.
    ASSERT_TRUE(testsupport::waitFor([&] { return countRequests("EI", 41, 0) == 1; }, 10s));
    // Lets the posted request finish first, so that its answer cannot mix with the request made at
    // the end of the test.
    EXPECT_TRUE(m_layer->waitForPostedRequests(5s));
    EXPECT_TRUE(trace.contains("received eval case, but we do not want to listen to eval cases!"));
    EXPECT_TRUE(m_recorder.messages<EvalCaseResults>().empty());
    // The reader thread goes on: a later request still gets its answer.
    EXPECT_TRUE(m_layer->action_readContaminationStatus());
}

TEST_F(TXQ8TavirLayerTest, ContaminationEvents)
{
    connect();
    ASSERT_TRUE(m_layer->action_subscribeContaminationStatus());
    m_fake.send(testsupport::txq8ContaminationEvent(2));
    ASSERT_TRUE(testsupport::waitFor([&] { return m_layer->getContaminationState() == 2; }));
    EXPECT_TRUE(m_layer->getSensorStateInfo().getStateMap().at("CONTAMINATION_ERROR"));
    m_fake.send(testsupport::txq8ContaminationEvent(1));
    ASSERT_TRUE(testsupport::waitFor([&] { return m_layer->getContaminationState() == 1; }));
    EXPECT_FALSE(m_layer->getSensorStateInfo().getStateMap().at("CONTAMINATION_ERROR"));

    // Short events only mark the subscription; another name changes nothing.
    ASSERT_TRUE(m_layer->action_unSubscribeContaminationStatus());
    EXPECT_FALSE(m_layer->isContaminationSubscribed());
    const Bytes tiny = testsupport::TelegramBuilder("SN").mavoB(); // payload "sSN": 3 bytes
    decodeExact(tiny, tiny.size(), [&](TavirEventMessage& m) { m_layer->contaminationDecoder(m); });
    // The unsubscription had cleared the flag. An event that still arrives shows that the scanner
    // is sending, so the flag is set again even though the event is too short to hold a state.
    EXPECT_TRUE(m_layer->isContaminationSubscribed());
    // The name shares its first letters with LCMstate and carries the value 2. Had it been
    // accepted, the state would change from 1 to 2.
    const Bytes other = testsupport::mavoBByName("SN", "LCMother", Bytes{2});
    decodeExact(other, other.size(), [&](TavirEventMessage& m) { m_layer->contaminationDecoder(m); });
    // Here the name is right but the value byte is missing; the state must stay at 1 and nothing
    // may be read behind the end.
    const Bytes noValue = testsupport::TelegramBuilder("SN").blank().text("LCMstate").blank().mavoB();
    decodeExact(noValue, noValue.size(), [&](TavirEventMessage& m) { m_layer->contaminationDecoder(m); });
    EXPECT_EQ(m_layer->getContaminationState(), 1);
}

TEST_F(TXQ8TavirLayerTest, LoginSendsTheConfiguredCodeAndLogoutKeepsTheFlagWhenRefused)
{
    connect();
    m_layer->setAccessCode(0x01020304);
    testsupport::TraceCapture trace(TLDebug);
    ASSERT_TRUE(m_layer->action_login());
    EXPECT_TRUE(m_layer->isLoggedIn());
    const auto requests = m_fake.getRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().code, "MI");
    // The first byte differs between login (0x03) and logout (0x01). The four bytes of the code
    // follow with the highest one first, and logout sends zeros in their place.
    EXPECT_EQ(requests.back().data, (Bytes{0x03, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_FALSE(trace.contains("01020304")) << "the access code is never traced";
    EXPECT_EQ(TXQ8TavirLayer::kDefaultAccessCode, 0x1D09E35Bu);

    m_fake.clearScript();
    // An answer of 0x00 means the scanner refused. The layer must then still count as logged in,
    // since the scanner has not ended the login.
    m_fake.on(RequestMatch::byIndex("MI", 0), {testsupport::mavoBByIndex("AI", 0, Bytes{0x00})});
    EXPECT_FALSE(m_layer->action_logout());
    EXPECT_TRUE(m_layer->isLoggedIn());
    EXPECT_EQ(m_fake.getRequests().back().data, (Bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
    m_layer->disconnect();
    // Without a connection a request fails at once with false.
    EXPECT_FALSE(m_layer->action_subscribeEvalCases());
}

// Every prefix of the answers and events, in buffers of exactly that size.
TEST_F(TXQ8TavirLayerTest, CutAnswersAndEventsAreNeverReadPast)
{
    connect();
    Txq8FieldLayout field;
    field.segmentedCount = 1;
    field.pointCount = 2;
    field.points = {{1, 2, 3}, {4, 5, 6}};
    field.rectangleCount = 1;
    field.name = "n";
    const Bytes fieldData = testsupport::txq8Field(field);
    const Bytes caseData = testsupport::txq8EvalCases({testsupport::Txq8EvalCaseLayout{}});
    testsupport::TraceCapture quiet(TLError);
    for (std::size_t n = 1; n < fieldData.size(); ++n) {
        // The decoder takes the last byte as the checksum, so a length of n + 1 leaves n bytes of
        // data. As n stays below the full size, the length never exceeds the vector.
        TavirAnswer answer(fieldData.data(), static_cast<UINT32>(n + 1)); // + the checksum byte
        // A cut variable gives an empty field and not one with the parts read so far.
        EXPECT_TRUE(m_layer->mavoB_fieldDecoder(&answer)->empty()) << n;
    }
    for (std::size_t n = 1; n < caseData.size(); ++n) {
        TavirAnswer answer(caseData.data(), static_cast<UINT32>(n + 1));
        EXPECT_TRUE(m_layer->mavoB_decodeEvalCaseParam(&answer).getEvalCases().empty()) << n;
    }
    EvalResultLayout r;
    r.name = "x";
    r.timeBlock = true;
    const Bytes events[] = {testsupport::txq8EvalResultEvent({r}), testsupport::txq8ContaminationEvent(2)};
    for (const Bytes& full : events) {
        // The complete event is left out, because it would rightly publish results or set the
        // state and spoil the checks at the end.
        for (std::size_t n = 0; n < full.size(); ++n) {
            decodeExact(full, n, [&](TavirEventMessage& m) {
                // Each prefix goes through both decoders, so each of them also meets the other's
                // events.
                m_layer->evalCaseResultDecoder(m);
                m_layer->contaminationDecoder(m);
            });
        }
    }
    // Not even the prefix that lacks only its last byte may count: nothing was published and the
    // state is still the initial 0.
    EXPECT_TRUE(m_recorder.messages<EvalCaseResults>().empty());
    EXPECT_EQ(m_layer->getContaminationState(), 0);
}

TEST_F(TXQ8TavirLayerTest, SensorStateReadOnAnotherThreadWhileEventsStream)
{
    connect(outputPersona());
    readAll();
    ASSERT_TRUE(m_layer->action_subscribeEvalCases());
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const SensorStateInfo info = m_layer->getSensorStateInfo();
            // Each snapshot must be complete, with all six states, however the events fall in
            // between.
            EXPECT_EQ(info.getStateMap().size(), 6u);
            ++reads;
        }
    });
    // The reader is under way before the first event comes.
    const bool readerRuns = testsupport::waitFor([&] { return reads.load() > 0; }, 20s);
    for (int i = 0; i < 50; ++i) {
        EvalResultLayout r;
        // Results are published only when they change, so each event needs its own count; without
        // it the fifty events would not give the fifty messages awaited below.
        r.sysCount = static_cast<std::uint32_t>(i);
        m_fake.send(testsupport::txq8EvalResultEvent({r}));
        m_fake.send(testsupport::txq8ContaminationEvent(static_cast<std::uint8_t>(i % 3)));
    }
    const bool arrived =
        testsupport::waitFor([&] { return m_recorder.messages<EvalCaseResults>().size() >= 50; }, 20s);
    stop = true;
    reader.join();
    EXPECT_TRUE(readerRuns);
    EXPECT_TRUE(arrived);
}

namespace {

// The layer's intake of evaluation-case results, reached with a decoder of
// the test's own.
class ResultIntake : public TXQ8TavirLayer
{
public:
    using TXQ8TavirLayer::TXQ8TavirLayer;
    using MavoBCommandLayer::receiveEvalCaseResults;
};

} // namespace

// Results that arrive while the device's gate closes (its stop begins while
// they are decoded) are either dropped and not kept, or kept and published:
// the same results after the next start never go unpublished because
// results the user never saw were kept as the last ones.
TEST(MavoBResultIntakeTest, ResultsKeptAsTheLastOnesArePublishedAlsoWhenTheGateClosesMeanwhile)
{
    // The order of these objects matters: the gate refers to the bus and the layer to the gate, so
    // each must outlive the ones declared after it.
    Serializer bus;
    testsupport::BusCapture recorder(bus);
    DevicePublisher gate(bus);
    ResultIntake layer(gate, kTxq8DeviceId);
    // The layer is initialised but never connected, since the test feeds the intake directly.
    // Field data is switched on so that the results count as wanted.
    ASSERT_TRUE(layer.init(boost::asio::ip::make_address("127.0.0.1"), 1, true, false, [] {}));
    // Only the envelope of this event matters; the results themselves come from the decoder passed
    // to deliver.
    const Bytes frame = testsupport::txq8EvalResultEvent({EvalResultLayout{}});
    // Adds the same result on every call, so the second delivery equals the first and is published
    // only if the first was not kept.
    const auto results = [](EvalCaseResults& into) {
        EvalCaseResult result;
        result.sCaseName = "front";
        into.add(result);
        return true;
    };
    const auto deliver = [&](const std::function<bool(MavoBReader&, EvalCaseResults&)>& decode) {
        Bytes copy = frame;
        TavirEventMessage message(copy.data(), TavirBase::MaVo_B, static_cast<UINT32>(copy.size()));
        layer.receiveEvalCaseResults(message, 41, static_cast<UINT8>(kTxq8DeviceId & 0xFF), gate, decode);
    };

    gate.startPublishing();
    std::thread stopping;
    deliver([&](MavoBReader&, EvalCaseResults& into) {
        // The stop runs on a thread of its own because this decoder is itself part of a delivery:
        // if the stop had to wait for that delivery to end, calling it here would never return.
        stopping = std::thread([&] { gate.stopPublishing(); });
        // Returns the results only once the gate reports closed, which puts the stop between the
        // start of the decoding and the publishing.
        EXPECT_TRUE(testsupport::waitFor([&] { return !gate.isPublishing(); }, 10s));
        return results(into);
    });
    // The stop must be finished before the gate opens again, otherwise it could close the newly
    // opened gate.
    stopping.join();
    // The next start brings the same results.
    gate.startPublishing();
    deliver([&](MavoBReader&, EvalCaseResults& into) { return results(into); });
    // Both permitted outcomes give one message. If the first delivery was dropped, the second is
    // published; if it was published, the second is a repetition. Results kept but not published
    // would give none.
    EXPECT_EQ(recorder.messages<EvalCaseResults>().size(), 1u);
    EXPECT_EQ(layer.getLastEvalCaseResults().size(), 1u);
}
