/*
 * Drives a KQD7000 device against loopback servers that play the scanner: one answers its HTTP
 * commands, the other is the TCP data connection whose port the handle reply names. Init sets the
 * parameters, takes a handle and connects; run asks for output; packets are then framed, joined
 * into scans and published on the bus, where the tests record them. Some tests hand bytes straight
 * to the read callback, others send them over the connection. A packet is decoded once the start
 * pattern of the next one arrives, so the streams end with a packet that stays in the buffer.
 */
#include "research/devices/KQD7000.hpp"
#include "research/runtime/TracePrintList.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/Scan.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/DriverFixtures.hpp"
#include "support/KqdPacketBuilder.hpp"
#include "support/LoopbackHttpServer.hpp"
#include "support/NetNamespace.hpp"
#include "support/PollWait.hpp"
#include "support/StartChecks.hpp"
#include "support/TcpPacketServer.hpp"
#include "support/TraceCapture.hpp"
#include "support/WireShapes.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vard::research;
using devices::KQD7000;
using testsupport::KqdPacketBuilder;
using testsupport::LoopbackHttpServer;
namespace pt = boost::posix_time;

namespace {

// The request line without its line ends. The fake server's requests() returns the whole text,
// where an empty line follows directly because no header is sent.
const std::string kSetParameter = "GET /cmd/set_parameter?samples_per_scan=1440&scan_frequency=25 HTTP/1.0";
const std::string kRequestHandle = "GET /cmd/request_handle_tcp?packet_type=C&watchdog=off HTTP/1.0";

std::string handleReply(unsigned short port, const std::string& handle = "ab12")
{
    // The port is written as a bare number and the handle in quotes, so the device has to extract
    // both forms from one reply.
    return "{\"err\": 0, \"port\": " + std::to_string(port) + ", \"handle\": \"" + handle + "\", \"mode\": \"C\"}";
}

// The servers and the bus are members while the tests hold their devices in local variables. A
// device is thus destroyed first, and the stop request it may send on destruction still finds a
// server. The context refers to bus and systemState, which are therefore declared before it.
struct KQD7000Fixture : ::testing::Test
{
    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context{bus, &systemState};
    LoopbackHttpServer http;
    testsupport::TcpPacketServer data;

    KQD7000Fixture()
    {
        http.on("/cmd/set_parameter", LoopbackHttpServer::ok("{\"err\": 0}"));
        // data is already built when the constructor body runs, so its port is known and can be
        // put into the reply.
        http.on("/cmd/request_handle_tcp", LoopbackHttpServer::ok(handleReply(data.port())));
        http.on("/cmd/start_scanoutput", LoopbackHttpServer::ok("{\"err\": 0}"));
        http.on("/cmd/stop_scanoutput", LoopbackHttpServer::ok("{\"err\": 0}"));
        http.on("/cmd/release_handle", LoopbackHttpServer::ok("{\"err\": 0}"));
    }

    // An httpPort of 0 selects the port of the loopback server. The entries come back in the
    // published scans: device ID 9, a yaw angle of PI / 2 and an X offset of 1.5 m. TCPPort is not
    // set, so it keeps its default of 2111, apart from the port in the reply.
    KQD7000::Ptr make(UINT16 httpPort = 0)
    {
        const testsupport::DriverEntries entries = {
            {"DeviceID", "9"},
            {"IPAddress", "127.0.0.1"},
            {"YawAngle", "90 deg"},
            {"OffsetX", "1.5 m"},
        };
        auto device = testsupport::makeDriver<KQD7000>(context, "KQD7000", "kqd", entries);
        // The result can be null, so the settings are skipped then and the caller has to check.
        if (device) {
            device->setHttpPortForTesting(httpPort != 0 ? httpPort : http.port());
            device->setDumpOutput(nullptr);
            // The limit that the reply tests rely on: an answer after 150 ms is in time, one after
            // 1500 ms is too late.
            device->setReplyWindow(pt::milliseconds(500));
        }
        return device;
    }

    // A device started as the manager starts it, whose data connection
    // stays silent: the tests of the packet decoding hand their bytes to the
    // connection's read callback (feed).
    KQD7000::Ptr started()
    {
        auto device = make();
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(device->callInit());
        EXPECT_TRUE(device->callRun());
        EXPECT_TRUE(data.waitForConnections(1));
        return device;
    }

    // The callback runs on the calling thread, so the tests can look at the recorder and the fill
    // level as soon as feed() returns, without waiting.
    static void feed(KQD7000& device, const std::vector<UINT8>& bytes)
    {
        std::vector<UINT8> copy = bytes;
        UINT32 length = static_cast<UINT32>(copy.size());
        device.readCallbackFunction(copy.data(), length);
    }
    static void feed(KQD7000& device, const KqdPacketBuilder& packet) { feed(device, packet.bytes()); }

    std::size_t requestsTo(const std::string& path) const
    {
        std::size_t n = 0;
        for (const std::string& line : http.requestLines()) {
            // Counts request lines that contain the text anywhere, so a path may be given without
            // its leading part, but a text shared by two commands would count both.
            n += line.find(path) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

// A full scan of 1440 samples in three packets of 480, distance 1000 + index mm.
std::vector<KqdPacketBuilder> threePacketScan(UINT16 scanNumber)
{
    // Angles are in 1/10000 degree and the step is 2500, or 0.25 degrees. The packets thus begin
    // at -1800000, -600000 and 600000, that is at -180, -60 and 60 degrees. A sample's echo of
    // 1024 out of 4096 is published as 0.25.
    std::vector<KqdPacketBuilder> packets;
    for (UINT16 first : {0, 480, 960}) {
        std::vector<UINT32> samples;
        for (UINT32 i = 0; i < 480; ++i) {
            samples.push_back(KqdPacketBuilder::sample(1000 + first + i, 1024));
        }
        packets.emplace_back(scanNumber, 1440, first, samples);
        packets.back().firstAngle(-1800000 + 2500 * first);
    }
    return packets;
}

} // namespace

TEST(KQD7000Values, ExtractValueFindsWholeKeysAndTrimsTheirValues)
{
    struct Case
    {
        std::string text;
        std::string key;
        std::string value;
    };
    // A key counts only as a whole word that is followed by a colon, so the bare text port gives
    // an empty value. Values come back as text without a range check: 70000 is returned here and
    // is turned down later, when the reply is parsed for a port.
    const Case cases[] = {
        {"{\"port\": 2112, \"handle\": \"ab12\", \"x\": 1}", "port", "2112"},
        {"{\"port\": 2112, \"handle\": \"ab12\", \"x\": 1}", "handle", "ab12"},
        // The last key: its value ends at the closing brace.
        {"{\"port\": 2112, \"handle\": \"zz.9\"}", "handle", "zz.9"},
        {"{\"handle\":\"zz.9\"}\r\n", "handle", "zz.9"},
        // A key inside another word is no key.
        {"{\"transport\": \"tcp\", \"port\": 2112}", "port", "2112"},
        {"{\"sport\": 7}", "port", ""},
        {"{\"err\": 0}", "port", ""},
        {"port", "port", ""},
        {"{\"port\" : 70000}", "port", "70000"},
        {"port:   'x y'  ,", "port", "x y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(devices::extractValue(c.text, c.key), c.value) << c.text;
    }
}

TEST_F(KQD7000Fixture, RepliesGiveThePortAndOnlyWellFormedHandles)
{
    auto device = make();
    ASSERT_TRUE(device);
    struct Case
    {
        std::string reply;
        UINT16 port;
        std::string handle;
    };
    // The rows share one device and build on each other. The first sets 2112 and ab12, the rows
    // after it must leave both untouched, and the last shows that a good reply still gets through.
    // 65535 is the highest port that fits in 16 bits.
    const Case cases[] = {
        {"{\"port\": 2112, \"handle\": \"ab12\"}", 2112, "ab12"},
        {"{\"err\": 0}", 2112, "ab12"},                        // no port, no handle: both stay
        {"{\"port\": 70000, \"handle\": \"a&b\"}", 2112, "ab12"}, // out of range and unsafe: both rejected
        {"{\"port\": 0, \"handle\": \"x\\r\\nHost\"}", 2112, "ab12"},
        {"{\"port\": 2x, \"handle\": \"" + std::string(65, 'a') + "\"}", 2112, "ab12"},
        {"{\"port\": 65535, \"handle\": \"A-z_0.9\"}", 65535, "A-z_0.9"},
    };
    for (const Case& c : cases) {
        device->parseHttpReply(c.reply);
        EXPECT_EQ(device->getReplyDataPort(), c.port) << c.reply;
        EXPECT_EQ(device->getHandle(), c.handle) << c.reply;
    }
    // The reply's port stays apart from the configured one.
    EXPECT_EQ(device->getValues().at("TCPPort"), "2111");
    // Letters, the dot, the hyphen, the underscore and the tilde pass unchanged. Other characters
    // become a percent sign and two hex digits: a space is 20, an ampersand 26 and a slash 2F.
    EXPECT_EQ(KQD7000::percentEncode("a b&c/d.e-f_g~"), "a%20b%26c%2Fd.e-f_g~");
}

TEST_F(KQD7000Fixture, CommandsAreTheFiveRequestsAndStopThenRunKeepsOneHandle)
{
    auto device = make();
    ASSERT_TRUE(device->callInit());
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(http.requests(),
              (std::vector<std::string>{kSetParameter + "\r\n\r\n", kRequestHandle + "\r\n\r\n"}));
    EXPECT_TRUE(data.waitForConnections(1));
    EXPECT_EQ(device->getHandle(), "ab12");
    EXPECT_EQ(device->getReplyDataPort(), data.port());

    ASSERT_TRUE(device->callRun());
    EXPECT_TRUE(device->isRunning());
    EXPECT_TRUE(device->callRun()) << "a second run changes nothing";
    ASSERT_TRUE(device->callStop());
    EXPECT_TRUE(device->isConnected());
    ASSERT_TRUE(device->callRun());
    device->callShutdown();
    EXPECT_FALSE(device->isConnected());
    // Six lines for five different commands, as the start appears twice. The second run in a row
    // sends nothing, the run after the stop uses the old handle again, and the shutdown releases
    // the handle without sending a stop first.
    EXPECT_EQ(http.requestLines(), (std::vector<std::string>{
                                       kSetParameter,
                                       kRequestHandle,
                                       "GET /cmd/start_scanoutput?handle=ab12 HTTP/1.0",
                                       "GET /cmd/stop_scanoutput?handle=ab12 HTTP/1.0",
                                       "GET /cmd/start_scanoutput?handle=ab12 HTTP/1.0",
                                       "GET /cmd/release_handle?handle=ab12 HTTP/1.0",
                                   }));
    EXPECT_EQ(data.connections(), 1u);
    // The server notices the closed connection in its own time, so the count is waited for and not
    // read once.
    EXPECT_TRUE(testsupport::waitFor([&] { return data.closedByPeer() == 1; }));

    // A second init releases the handle it still holds before it takes a new one.
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callInit());
    // Three handles were taken: by the first init and by the two just above. Two were released: by
    // the shutdown and by the last init, which still held one.
    EXPECT_EQ(requestsTo("request_handle_tcp"), 3u);
    EXPECT_EQ(requestsTo("release_handle"), 2u);
}

TEST_F(KQD7000Fixture, FailedRepliesFailTheCommand)
{
    struct Case
    {
        const char* name;
        LoopbackHttpServer::Reply reply;
        bool initOk;
    };
    // Measured against the reply window of 500 ms set in make(): 150 ms lies inside it and 1500 ms
    // outside.
    LoopbackHttpServer::Reply slow = LoopbackHttpServer::ok(handleReply(data.port()));
    slow.delay = std::chrono::milliseconds(150);
    LoopbackHttpServer::Reply tooSlow = slow;
    tooSlow.delay = std::chrono::milliseconds(1500);
    LoopbackHttpServer::Reply split = LoopbackHttpServer::ok(handleReply(data.port()));
    // The reply arrives in pieces of 7 bytes, so the device must go on reading until it is
    // complete and cannot parse the first piece alone.
    split.chunk = 7;
    split.gap = std::chrono::milliseconds(5);
    // The 404 reply has a good handle in its body and the garbage has both keys but no HTTP status
    // line. Both must fail, so the status counts before the content does.
    const Case cases[] = {
        {"slow", slow, true},
        {"split into pieces", split, true},
        {"404", LoopbackHttpServer::status(404, "Not Found", handleReply(data.port())), false},
        {"no reply", LoopbackHttpServer::none(), false},
        {"too slow", tooSlow, false},
        {"garbage", LoopbackHttpServer::raw("\x01\x02port: 5 handle: \"q\""), false},
        {"no handle", LoopbackHttpServer::ok("{\"port\": 2112}"), false},
        {"bad handle", LoopbackHttpServer::ok(handleReply(data.port(), "a?b")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply holds for one request, after which the fixture's normal answer applies again.
        // Each case also gets a device of its own, so no handle is carried over.
        http.once("/cmd/request_handle_tcp", c.reply);
        auto device = make();
        EXPECT_EQ(device->callInit(), c.initOk);
        EXPECT_EQ(device->isConnected(), c.initOk);
    }
    // A start the scanner refuses fails run.
    http.once("/cmd/start_scanoutput", LoopbackHttpServer::status(500, "Internal Server Error"));
    auto device = make();
    ASSERT_TRUE(device->callInit());
    EXPECT_FALSE(device->callRun());
    EXPECT_FALSE(device->isRunning());
    // The refusal was given once, so this second run is accepted. A failed run must leave the
    // device able to start again.
    EXPECT_TRUE(device->callRun());
}

TEST_F(KQD7000Fixture, NoScannerFailsInitWithTheConnectWarning)
{
    // Opening a server and closing it again yields a port number on which nothing answers, without
    // fixing a number that might be in use on the host.
    std::unique_ptr<testsupport::TcpPacketServer> closed = std::make_unique<testsupport::TcpPacketServer>();
    const UINT16 port = closed->port();
    closed.reset(); // nothing listens there now
    auto device = make(port);
    testsupport::TraceCapture trace;
    EXPECT_FALSE(device->callInit());
    EXPECT_TRUE(trace.contains("Warning\tFailed to connect to KQD7000 \"kqd\", aborting."));
    // Run tries to initialise a device that is not connected, so it fails for the same reason as
    // init.
    EXPECT_FALSE(device->callRun());
}

TEST_F(KQD7000Fixture, PacketsAreFramedAtTheStartPattern)
{
    auto device = started();
    testsupport::BusCapture recorder(bus);
    const auto scan = threePacketScan(1);
    // A connection that begins inside a packet: the bytes before the first
    // start pattern form a frame of their own, which is dropped.
    std::vector<UINT8> block = {0x01, 0x02, 0x03, 0xFF, 0xFF};
    const auto p0 = scan[0].bytes();
    block.insert(block.end(), p0.begin(), p0.end());
    feed(*device, block);
    // The five stray bytes are gone and the whole packet remains: a 60-byte header and 480 samples
    // of 4 bytes, 1980 bytes in all.
    EXPECT_EQ(device->getReceiveFillLevel(), p0.size()) << "a packet waits for the next start pattern";
    // Two packets in one block: the first is decoded, the second waits.
    std::vector<UINT8> two = scan[1].bytes();
    const auto p2 = scan[2].bytes();
    two.insert(two.end(), p2.begin(), p2.end());
    feed(*device, two);
    EXPECT_EQ(device->getReceiveFillLevel(), p2.size());
    // All three packets of scan 1 have arrived, but the last one has not been decoded, because
    // nothing has shown yet where it ends.
    EXPECT_EQ(recorder.size(), 0u);
    // The next scan's first packet, split over two blocks, completes scan 1.
    const auto next = threePacketScan(2)[0].bytes();
    feed(*device, std::vector<UINT8>(next.begin(), next.begin() + 3));
    EXPECT_EQ(recorder.size(), 0u) << "three bytes of the pattern are no start yet";
    feed(*device, std::vector<UINT8>(next.begin() + 3, next.end()));
    // The completed pattern closes the third packet, which brings the scan to 1440 points. The new
    // packet in turn stays in the buffer.
    ASSERT_EQ(recorder.size(), 1u);
    EXPECT_EQ(recorder.messages<Scan>()[0].getNumPoints(), 1440u);
    EXPECT_EQ(device->getReceiveFillLevel(), next.size());
}

TEST_F(KQD7000Fixture, AThreePacketScanIsPublishedValueByValue)
{
    auto device = started();
    testsupport::BusCapture recorder(bus);
    const UINT32 ntpSeconds = 3900000000U;
    for (const KqdPacketBuilder& packet : threePacketScan(1)) {
        // The fraction counts in units of 1 / 2^32 second, so 0x80000000 is half a second, the 500
        // ms expected below. The packet is copied first because the builder's setters change the
        // object they are called on.
        feed(*device, KqdPacketBuilder(packet).timestamp(ntpSeconds, 0x80000000U).statusFlag(0x55));
    }
    // Closes the third packet of scan 1. Without it the scan would stay incomplete.
    feed(*device, threePacketScan(2)[0]);
    ASSERT_EQ(recorder.size(), 1u);
    EXPECT_EQ(recorder.records()[0].deviceId, 9);
    const Scan scan = recorder.messages<Scan>()[0];
    ASSERT_EQ(scan.getNumPoints(), 1440u);
    // 25 scans a second with 1440 points each leave about 27.78 microseconds per point. Offsets
    // are cut to whole microseconds: point 1 lies at 27, and the last one, 1439, at 39972, which
    // is also the time from the start to the end of the scan.
    const double timePerPoint = 1.0 / 25.0 / 1440.0;
    for (UINT32 i = 0; i < 1440; ++i) {
        const ScanPoint& p = scan.getPoint(i);
        SCOPED_TRACE(i);
        // Point 0 lies at -180 degrees and point 720 at 0. The angle is computed over the whole
        // scan, so a jump between two packets would show here.
        const float angle = static_cast<float>(-180.0 + i * 0.25);
        EXPECT_FLOAT_EQ(p.getDist(), static_cast<float>((1000 + i) / 1000.0));
        EXPECT_NEAR(p.getHAngle(), normalizeRadians(degToRad(angle)), 1e-5);
        EXPECT_FLOAT_EQ(p.getEchoWidth(), 0.25F);
        EXPECT_EQ(p.getDeviceID(), 9);
        EXPECT_EQ(p.getTimeOffset(), pt::microseconds(static_cast<INT64>(i * timePerPoint * 1e6)));
        if (::testing::Test::HasFailure()) {
            break; // one failing point tells enough
        }
    }
    // The packet's seconds count from 1 January 1900, not from 1970.
    const pt::ptime t = pt::ptime(boost::gregorian::date(1900, 1, 1)) + pt::seconds(ntpSeconds) +
                        pt::milliseconds(500);
    EXPECT_EQ(scan.getStartTimestamp().getEquivalentUTC(), t);
    EXPECT_EQ(scan.getStartTimestamp().deviceSpecificTime(), t.time_of_day());
    EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), t + pt::microseconds(39972));
    EXPECT_EQ(scan.getSyncTimestamp(), t);
    EXPECT_EQ(scan.getScanNumber(), 1);
    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos()[0];
    EXPECT_FLOAT_EQ(info.getStartAngle(), -PI);
    // The end angle is that of the last point, one step of 0.25 degrees before the full circle
    // closes.
    EXPECT_FLOAT_EQ(info.getEndAngle(), static_cast<float>(degToRad(180.0 - 0.25)));
    EXPECT_FLOAT_EQ(info.getScanFrequency(), 25.0F);
    EXPECT_EQ(info.getScannerType(), 255);
    EXPECT_EQ(info.getScannerStatus(), 0x55u);
    EXPECT_EQ(info.getDeviceID(), 9);
    EXPECT_EQ(info.getStartTimestamp(), t);
    EXPECT_EQ(info.getEndTimestamp(), t + pt::microseconds(39972));
    // The mounting position comes from the configuration in make() and not from the packets.
    EXPECT_FLOAT_EQ(info.getMountingPosition().getYawAngle(), static_cast<float>(PI / 2));
    EXPECT_FLOAT_EQ(info.getMountingPosition().getX(), 1.5F);
    ASSERT_EQ(info.getResolutionMap().size(), 1u);
    EXPECT_FLOAT_EQ(info.getResolutionMap()[0].second, static_cast<float>(degToRad(0.25)));
}

// The raw time stamp Note is printed when the trace prints Notes of this
// file: by the global level, or by the file's place on the print list while
// the global level is lower.
TEST_F(KQD7000Fixture, TheRawTimestampNoteFollowsALevelGivenForTheFileAlone)
{
    auto device = started();
    const UINT32 ntpSeconds = 3900000000U;
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "file on the print list" : "global level Warning alone");
        // Holds the file on the print list for this pass of the loop at most, so the capture after
        // the loop depends on the global level alone.
        std::optional<ScopedTracePrintedFile> printed;
        if (listed) {
            printed.emplace("KQD7000.cpp");
        }
        testsupport::TraceCapture trace(TLWarning);
        feed(*device, KqdPacketBuilder(threePacketScan(1)[0]).timestamp(ntpSeconds, 0x80000000U));
        EXPECT_EQ(trace.contains("Raw timestamp: "), listed) << trace.text();
    }
    testsupport::TraceCapture trace(TLNote);
    feed(*device, KqdPacketBuilder(threePacketScan(2)[0]).timestamp(ntpSeconds, 0x80000000U));
    EXPECT_TRUE(trace.contains("Raw timestamp: ")) << trace.text();
}

TEST_F(KQD7000Fixture, SampleWordsAndMalformedPacketsFollowTheirRules)
{
    auto device = started();
    testsupport::BusCapture recorder(bus);
    std::FILE* dump = std::tmpfile();
    ASSERT_NE(dump, nullptr);
    device->setDumpOutput(dump);
    testsupport::TraceCapture trace;
    // The low 20 bits are the distance in mm, the upper 12 the echo. 0x21 is 33 mm and gives a
    // point, 0x20 is 32 mm and gives none, and neither does 0xFFFFF. The last word is 100 mm with
    // an echo of 2048 / 4096 = 0.5, so two points remain of four.
    const std::vector<UINT32> samples = {0x21, 0x20, 0xFFFFF, KqdPacketBuilder::sample(100, 2048)};
    const KqdPacketBuilder terminator(9, 4, 0, samples);
    // In order: a type other than C, a point count that does not match the frame's length, a
    // frequency of zero, a scan of zero points, and points 2 to 6 of a scan that has 4. The time
    // per point divides by frequency and points, so neither may be zero.
    const std::vector<KqdPacketBuilder> rejected = {
        KqdPacketBuilder(1, 4, 0, samples).packetType(0x41),
        KqdPacketBuilder(1, 4, 0, samples).numPointsPacket(5),
        KqdPacketBuilder(1, 4, 0, samples).scanFrequency(0),
        KqdPacketBuilder(1, 0, 0, samples),
        KqdPacketBuilder(1, 4, 2, samples), // points beyond the scan
    };
    // Each frame is judged when the next one arrives. The last of this list is therefore checked
    // when the short frame below comes in.
    for (const KqdPacketBuilder& packet : rejected) {
        feed(*device, packet);
    }
    // A frame shorter than the header.
    std::vector<UINT8> stub = KqdPacketBuilder(1, 4, 0, samples).bytes();
    stub.resize(20);
    feed(*device, stub);
    // Padding of two bytes, then the sample table.
    feed(*device, KqdPacketBuilder(1, 4, 0, samples).headerSize(62));
    // The first terminator closes the padded packet and so publishes scan 1. The second closes the
    // first terminator, a complete scan 9, which makes two scans. The jump from 1 to 9 causes the
    // warning checked below.
    feed(*device, terminator);
    feed(*device, terminator);
    ASSERT_EQ(recorder.size(), 2u);
    const Scan scan = recorder.messages<Scan>()[0];
    // The two padding bytes were skipped properly: read from the wrong offset, the samples would
    // give other distances.
    ASSERT_EQ(scan.getNumPoints(), 2u);
    EXPECT_FLOAT_EQ(scan.getPoint(0).getDist(), 0.033F);
    EXPECT_FLOAT_EQ(scan.getPoint(0).getEchoWidth(), 0.0F);
    EXPECT_FLOAT_EQ(scan.getPoint(1).getDist(), 0.1F);
    EXPECT_FLOAT_EQ(scan.getPoint(1).getEchoWidth(), 0.5F);

    EXPECT_TRUE(trace.contains("Error\tWe can handle only packet type C for now! Received packet type: A. Dropping "
                               "packet..."));
    EXPECT_TRUE(trace.contains("Error\tByte length do not match! ByteLength points in packet: 20, ByteLength left to "
                               "parse: 16, FrameLength: 76, paddingLength: 0, dumping packet header: "));
    EXPECT_TRUE(trace.contains("gives no point times, dropped."));
    EXPECT_TRUE(trace.contains("holds points 2 to 6 of a scan of 4 points, dropped."));
    EXPECT_TRUE(trace.contains("Warning\tPacket of 20 bytes is shorter than its 60-byte header, dropped."));
    EXPECT_TRUE(trace.contains("Warning\tDid we miss something? 1, current Scan number 9"));

    // The file position stands at the end of what the device wrote, so it has to go back to the
    // start before reading.
    std::rewind(dump);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, dump)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(dump);
    // Tests that the dump begins with the raw bytes of the type A packet: 5C A2 is the magic word
    // 0xA25C, 41 the type, 4C the size 76 and 3C the header size 60, with the low byte first. A
    // position of 0 from rfind means that the text starts with them.
    EXPECT_EQ(text.rfind("5C A2 41 00 4C 00 00 00 3C 00 01 00 ", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("magicByte: 0xA25C\npacket_type: 65 - A\npacket_size: 76\nheader_size: 60\n"),
              std::string::npos);
    EXPECT_NE(text.find("scan_frequency: 250000 <=> 250 Hz \n"), std::string::npos);
    EXPECT_NE(text.find("first_angle: -1800000 <=> -180 deg\nangular_increment: 2500 <=> 0.25 deg\n"),
              std::string::npos);
}

TEST_F(KQD7000Fixture, AScanWhoseCompletingPacketIsLostIsNotMergedIntoTheNext)
{
    auto device = started();
    testsupport::BusCapture recorder(bus);
    testsupport::TraceCapture trace;
    const auto first = threePacketScan(1);
    const auto second = threePacketScan(2);
    feed(*device, first[0]);
    feed(*device, first[1]);
    // first[2] is lost.
    for (const auto& packet : second) {
        feed(*device, packet);
    }
    // Closes the last packet of scan 2, which is published as the only scan so far.
    feed(*device, threePacketScan(3)[0]);
    ASSERT_EQ(recorder.size(), 1u);
    const Scan scan = recorder.messages<Scan>()[0];
    EXPECT_EQ(scan.getScanNumber(), 2);
    // The 960 points left from scan 1 must not be counted in: 1440 points that start at 1.0 m are
    // scan 2 alone.
    EXPECT_EQ(scan.getNumPoints(), 1440u);
    EXPECT_FLOAT_EQ(scan.getPoint(0).getDist(), 1.0F);
    EXPECT_TRUE(trace.contains("Warning\tDropping the incomplete scan 1 of 960 points"));

    // Repeated, missing or late-begun packets never make a scan.
    feed(*device, threePacketScan(4)[0]);
    // Packets are checked for their position and not just counted. After points 0 to 959 the next
    // packet must begin at 960, so the first repeat from 480 already ends scan 4, and neither the
    // other repeats nor the real third packet can bring it back.
    for (int i = 0; i < 10; ++i) {
        feed(*device, threePacketScan(4)[1]);
    }
    feed(*device, threePacketScan(4)[2]);
    // Scan 5 lacks its first packet, so the packet from point 480 has nothing to continue and is
    // dropped.
    feed(*device, threePacketScan(5)[1]);
    feed(*device, threePacketScan(5)[2]);
    // Closes the last packet of scan 5, so that it is decoded before the count is checked.
    feed(*device, threePacketScan(6)[0]);
    EXPECT_EQ(recorder.size(), 1u);
    EXPECT_TRUE(trace.contains("Warning\tDropping the incomplete scan 4 of 960 points: a packet of it is missing."));
    EXPECT_TRUE(trace.contains("Warning\tPacket of scan 5 from point 480 begins no scan, dropped."));
}

TEST_F(KQD7000Fixture, RunningFollowsTheFirstPacketAfterEachConnection)
{
    auto device = make();
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callRun()) << "run initialises a device that is not connected";
    EXPECT_EQ(requestsTo("request_handle_tcp"), 1u);
    ASSERT_TRUE(data.waitForConnections(1));
    std::string stream;
    for (const auto& packet : threePacketScan(1)) {
        stream += packet.text();
    }
    stream += threePacketScan(2)[0].text();
    // Pieces of 1000 bytes cut through the 1980-byte packets, so the framing has to work across
    // several reads.
    ASSERT_TRUE(data.send(stream, 1000, std::chrono::milliseconds(1)));
    ASSERT_TRUE(recorder.waitForCount(1));
    // RUNNING is reported just after the packet's scan is published.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return systemState.get(SystemState::LASERSCANNER) == SystemState::RUNNING; }));

    // The scanner drops the connection: NOT_CONNECTED, and RUNNING again with
    // the first packet on the new connection that run opens.
    data.closeConnection();
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return systemState.get(SystemState::LASERSCANNER) == SystemState::NOT_CONNECTED; }));
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(data.waitForConnections(2));
    EXPECT_EQ(requestsTo("release_handle"), 1u) << "the old handle is released before a new one is taken";
    // Two packets, because the first is decoded once the second begins. One decoded packet is
    // enough to report RUNNING; no complete scan is needed.
    ASSERT_TRUE(data.send(threePacketScan(7)[0].text() + threePacketScan(7)[1].text()));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return systemState.get(SystemState::LASERSCANNER) == SystemState::RUNNING; }));

    // The restart sequence: shutdown, init, run receives again; the scan
    // begun on the old connection is not continued.
    device->callShutdown();
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(data.waitForConnections(3));
    std::string again;
    // Scan 7 is sent again under the number of the part received before the restart. If that part
    // or the bytes held in the buffer had survived, this scan would not come out whole.
    for (const auto& packet : threePacketScan(7)) {
        again += packet.text();
    }
    ASSERT_TRUE(data.send(again + threePacketScan(8)[0].text()));
    ASSERT_TRUE(recorder.waitForCount(2));
    // Index 1 is the second scan published in the whole test, so the unfinished scan 7 of the old
    // connection never appeared.
    EXPECT_EQ(recorder.messages<Scan>()[1].getScanNumber(), 7);
    EXPECT_EQ(recorder.messages<Scan>()[1].getNumPoints(), 1440u);
    device->callShutdown();
}

TEST_F(KQD7000Fixture, DestroyingARunningDeviceStopsItWithoutReleasing)
{
    auto device = make();
    ASSERT_TRUE(device->callRun());
    // The destructor stops the output and leaves the handle alone, while callShutdown() does the
    // reverse: it releases the handle and sends no stop.
    device.reset();
    EXPECT_EQ(requestsTo("stop_scanoutput"), 1u);
    EXPECT_EQ(requestsTo("release_handle"), 0u);
}

TEST_F(KQD7000Fixture, SurvivesTheManagersLifecycle)
{
    // release() gives up the first owner, so the Device::Ptr is the only one left to destroy the
    // device.
    testsupport::checkLifecycle(
        {.make = [this] { return Device::Ptr(make().release()); }, .whileRunning = {}, .bound = std::chrono::seconds(10)});
}

TEST_F(KQD7000Fixture, SpeaksOnPort80AndOpensThePortTheReplyNamesInsideANetworkNamespace)
{
    std::string why;
    const auto ns = testsupport::NetNamespace::create("kqd7000", why);
    if (!ns || !ns->ip("link set lo up")) {
        // Creating a network namespace depends on what the host allows, so the test is skipped and
        // not failed where that is refused.
        GTEST_SKIP() << "no test network namespace: " << (ns ? "its loopback cannot be set up" : why);
    }
    // A port other than 0 is used as it is, so this device connects to the real HTTP port and not
    // to the fixture's server.
    auto device = make(KQD7000::kHttpPort);
    std::unique_ptr<LoopbackHttpServer> scanner;
    std::unique_ptr<testsupport::TcpPacketServer> stream;
    bool initOk = false;
    // A socket belongs to the network namespace of the thread that creates it. The two servers and
    // the device's connections must therefore be opened in here, while checks on the existing
    // sockets can run outside.
    ASSERT_TRUE(ns->runIn([&] {
        scanner = std::make_unique<LoopbackHttpServer>(80);
        // The configured port is still the default of 2111. The device can reach this server only
        // by taking 2112 from the reply.
        stream = std::make_unique<testsupport::TcpPacketServer>(2112);
        scanner->on("/cmd/set_parameter", LoopbackHttpServer::ok("{}"));
        scanner->on("/cmd/request_handle_tcp", LoopbackHttpServer::ok(handleReply(2112, "h7")));
        scanner->on("/cmd/release_handle", LoopbackHttpServer::ok("{}"));
        initOk = device->callInit();
    }));
    EXPECT_TRUE(initOk);
    EXPECT_TRUE(stream->waitForConnections(1));
    EXPECT_EQ(device->getHandle(), "h7");
    // The release request opens a new connection, so the shutdown must run inside the namespace
    // too.
    ASSERT_TRUE(ns->runIn([&] { device->callShutdown(); }));
    EXPECT_EQ(scanner->requestLines().back(), "GET /cmd/release_handle?handle=h7 HTTP/1.0");
    // The device goes before the servers it is connected to.
    device.reset();
    scanner.reset();
    stream.reset();
}

// --- Scans that crossed the data connection

namespace {

// The raw values of one packet, kept so that the test can work out the expected scan from the same
// numbers that were sent. Angles are in 1/10000 degree, the frequency in 1/10000 Hz, and fraction
// counts 1 / 2^32 second.
struct KqdWirePacket
{
    UINT16 scanNumber;
    UINT16 pointsInScan;
    UINT16 firstIndex;
    INT32 firstAngle;
    INT32 increment;
    UINT32 frequency;
    UINT32 ntpSeconds;
    UINT32 fraction;
    UINT32 status;
    UINT16 headerSize;
    std::vector<UINT32> samples;

    KqdPacketBuilder builder() const
    {
        return KqdPacketBuilder(scanNumber, pointsInScan, firstIndex, samples)
            .firstAngle(firstAngle)
            .angularIncrement(increment)
            .scanFrequency(frequency)
            .timestamp(ntpSeconds, fraction)
            .statusFlag(status)
            .headerSize(headerSize);
    }
};

// Scans of one, two and three packets with changing geometry, frequency,
// padding and samples that give no point (0xFFFFF, 32 mm and less).
std::vector<std::vector<KqdWirePacket>> kqdWireScans()
{
    // Builds n sample words with distances 7 mm apart. The seed shifts where the samples without a
    // point fall: with seed 1, i = 36 becomes 0xFFFFF and i = 40 becomes 32, and neither gives a
    // point. The echo is taken modulo 4096 to stay within its 12 bits.
    auto samples = [](std::size_t n, UINT32 first, UINT32 seed) {
        std::vector<UINT32> words;
        for (UINT32 i = 0; i < n; ++i) {
            UINT32 distance = first + 7 * i;
            if ((i + seed) % 37 == 0) {
                distance = 0xFFFFF;
            } else if ((i + seed) % 41 == 0) {
                distance = 32 + (i % 2); // 32 gives no point, 33 does
            }
            words.push_back(KqdPacketBuilder::sample(distance, (i * 97 + seed) % 4096));
        }
        return words;
    };
    std::vector<std::vector<KqdWirePacket>> scans;
    // 720 points in steps of 0.5 degrees. The second packet begins at point 360, and -180 + 360 *
    // 0.5 gives its first angle of 0.
    scans.push_back({{11, 720, 0, -1800000, 5000, 250000, 3900000000U, 0x40000000U, 0x11, 60, samples(360, 500, 1)},
                     {11, 720, 360, 0, 5000, 250000, 3900000000U, 0x40000000U, 0x11, 60, samples(360, 9000, 2)}});
    std::vector<KqdWirePacket> three;
    for (UINT16 first : {0, 480, 960}) {
        // The middle packet has a 63-byte header, so its samples follow three padding bytes and
        // start at an odd offset. The two packets around it have none, so the header size must be
        // taken from each packet.
        three.push_back({12, 1440, first, -1800000 + 2500 * first, 2500, 150000, 3900000001U, 0x80000000U, 0x0,
                         first == 480 ? UINT16(63) : UINT16(60), samples(480, 100000 + first, first)});
    }
    scans.push_back(three);
    // A part of the circle in one packet: 100 points from -45 degrees in steps of 0.9, at 50 Hz.
    scans.push_back({{13, 100, 0, -450000, 9000, 500000, 3900000002U, 0x12345678U, 0xABCD, 62, samples(100, 33, 4)}});
    return scans;
}

} // namespace

TEST_F(KQD7000Fixture, ScansThatCrossedTheDataConnectionCarryThePacketsValues)
{
    auto device = make();
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(data.waitForConnections(1));
    const auto scans = kqdWireScans();
    std::vector<std::string> packets;
    for (const auto& scan : scans) {
        for (const KqdWirePacket& packet : scan) {
            packets.push_back(packet.builder().text());
        }
    }
    // The next scan's first packet completes the framing of the last one.
    packets.push_back(threePacketScan(14)[0].text());
    // The same packets are written in several pieces and sizes, and the published scans must not
    // depend on how they were cut.
    for (const auto& write : testsupport::wireShapes(packets)) {
        ASSERT_TRUE(data.send(write.bytes, write.pieceSize, std::chrono::milliseconds(1)));
    }
    ASSERT_TRUE(recorder.waitForCount(scans.size()));
    const auto published = recorder.messages<Scan>();
    ASSERT_EQ(published.size(), scans.size());
    for (std::size_t k = 0; k < scans.size(); ++k) {
        SCOPED_TRACE(k);
        const Scan& scan = published[k];
        const KqdWirePacket& last = scans[k].back();
        // The frequency is in 1/10000 Hz. For scan 12 this is 1 / 15 / 1440 s, about 46.3
        // microseconds.
        const double timePerPoint = 1.0 / (last.frequency / 10000.0) / last.pointsInScan;
        // Counts the points that should have been published. It runs behind the sample index as
        // soon as one sample gives no point.
        std::size_t at = 0;
        for (const KqdWirePacket& packet : scans[k]) {
            for (std::size_t i = 0; i < packet.samples.size(); ++i) {
                const UINT32 distance = packet.samples[i] & 0xFFFFF;
                // A skipped sample still keeps its place: angle and time below are computed from
                // the sample's index in the packet, not from the point's index in the scan.
                // Closing the gap would turn all later points.
                if (distance == 0xFFFFF || distance <= 32) {
                    continue;
                }
                SCOPED_TRACE(packet.firstIndex + i);
                // Stops before getPoint() is called with an index past the end, in case too few
                // points were published.
                ASSERT_LT(at, scan.getNumPoints());
                const ScanPoint& p = scan.getPoint(static_cast<UINT32>(at++));
                const float degrees = static_cast<float>(packet.firstAngle / 10000.0 +
                                                         static_cast<double>(i) * packet.increment / 10000.0);
                EXPECT_FLOAT_EQ(p.getDist(), static_cast<float>(distance / 1000.0));
                EXPECT_NEAR(p.getHAngle(), normalizeRadians(degToRad(degrees)), 1e-5);
                EXPECT_FLOAT_EQ(p.getEchoWidth(), static_cast<float>((packet.samples[i] >> 20) / 4096.0));
                EXPECT_EQ(p.getDeviceID(), 9);
                EXPECT_EQ(p.getTimeOffset(),
                          pt::microseconds(static_cast<INT64>((packet.firstIndex + i) * timePerPoint * 1e6)));
                if (HasFailure()) {
                    return; // one wrong point tells enough
                }
            }
        }
        EXPECT_EQ(scan.getNumPoints(), at);
        EXPECT_EQ(scan.getScanNumber(), last.scanNumber);
        // The fraction is rounded to the nearest microsecond: 0x40000000 gives 250000 and
        // 0x12345678 gives 71111.
        const pt::ptime t = pt::ptime(boost::gregorian::date(1900, 1, 1)) + pt::seconds(last.ntpSeconds) +
                            pt::microseconds(static_cast<INT64>(std::llround(last.fraction * 1e6 / 4294967296.0)));
        // From the first point to the last there are pointsInScan - 1 steps. Scan 12 lasts 1439 of
        // them, cut to 66620 microseconds.
        const pt::time_duration duration =
            pt::microseconds(static_cast<INT64>((last.pointsInScan - 1) * timePerPoint * 1e6));
        EXPECT_EQ(scan.getSyncTimestamp(), t);
        EXPECT_EQ(scan.getStartTimestamp().getEquivalentUTC(), t);
        EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), t + duration);
        ASSERT_EQ(scan.getScannerInfos().size(), 1u);
        const ScannerInfo& info = scan.getScannerInfos()[0];
        EXPECT_FLOAT_EQ(info.getStartAngle(), -PI);
        // The scanner info describes a full circle less one step, whatever the packets cover. Scan
        // 13 runs from -45 to 44.1 degrees and is still expected with -180 and 179.1.
        EXPECT_FLOAT_EQ(info.getEndAngle(), static_cast<float>(degToRad(180.0 - last.increment / 10000.0)));
        EXPECT_FLOAT_EQ(info.getScanFrequency(), static_cast<float>(last.frequency / 10000.0));
        EXPECT_EQ(info.getScannerStatus(), last.status);
        EXPECT_EQ(info.getScanNumber(), last.scanNumber);
        ASSERT_EQ(info.getResolutionMap().size(), 1u);
        EXPECT_FLOAT_EQ(info.getResolutionMap()[0].second, static_cast<float>(degToRad(last.increment / 10000.0)));
        EXPECT_FLOAT_EQ(info.getMountingPosition().getYawAngle(), static_cast<float>(PI / 2));
        EXPECT_FLOAT_EQ(info.getMountingPosition().getX(), 1.5F);
    }
    device->callShutdown();
}

// --- The start: what the scanner sends from its start request on ---------

namespace {

// A scan of one packet of four points; its number is the scan number.
std::string kqdNumberedScan(std::uint64_t n)
{
    // The scan number has 16 bits, so n wraps to 0 after 65535. One packet of 76 bytes is a
    // complete scan, which is published once the next one begins.
    return KqdPacketBuilder(static_cast<UINT16>(n), 4, 0, std::vector<UINT32>(4, KqdPacketBuilder::sample(1000, 512)))
        .text();
}

// The scanner on the data connection, one numbered scan every 20 ms
// whether or not its output was started.
std::unique_ptr<testsupport::PeriodicSender> kqdScannerAtFiftyHertz(testsupport::TcpPacketServer& data)
{
    // The sender keeps a reference to the server, so it must be destroyed first. In the tests it
    // is a local variable and the server a member of the fixture.
    return std::make_unique<testsupport::PeriodicSender>(
        std::chrono::milliseconds(20), [&data](std::uint64_t n) { data.send(kqdNumberedScan(n)); });
}

} // namespace

TEST_F(KQD7000Fixture, ScansSentBeforeTheReplyToTheStartRequestArePublishedOnce)
{
    // The scanner streams as soon as it takes the start request, and answers
    // it a while later: run() is still waiting for the reply.
    LoopbackHttpServer::Reply late = LoopbackHttpServer::ok("{\"err\": 0}");
    // The delay leaves time to send a scan and see it published while run() is still waiting for
    // its answer.
    late.delay = std::chrono::milliseconds(1500);
    http.on("/cmd/start_scanoutput", late);
    auto device = make();
    // Far longer than the delay, as the 500 ms from make() would end the wait early and fail the
    // run.
    device->setReplyWindow(pt::seconds(20));
    testsupport::NumberedPublications published(bus, 9, testsupport::scanNumberOf);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(data.waitForConnections(1));
    std::atomic<bool> runReturned{false};
    // Run blocks until the reply arrives, so it needs a thread of its own. The future is declared
    // after the objects the lambda refers to, and its destructor waits for the thread, so an early
    // return from a failed assertion leaves no thread with dangling references.
    auto run = std::async(std::launch::async, [&] {
        const bool ok = device->callRun();
        runReturned = true;
        return ok;
    });
    // Two requests come from init, so the third is the start request. From then on the scanner may
    // send.
    ASSERT_TRUE(http.waitForRequests(3));
    // Scan 1 is complete once the start pattern of scan 2 follows.
    ASSERT_TRUE(data.send(kqdNumberedScan(1) + kqdNumberedScan(2)));
    ASSERT_TRUE(published.waitForNumbersAbove(0, 1));
    EXPECT_FALSE(runReturned.load()) << "the reply came before the scan: the case was not the one tested";
    ASSERT_TRUE(run.get());
    // Scan 2 was still held in the buffer when run returned. Scan 3 closes it, and scan 2 must
    // then come out once, neither lost nor repeated by the end of the start.
    ASSERT_TRUE(data.send(kqdNumberedScan(3)));
    ASSERT_TRUE(published.waitForNumbersAbove(1, 1));
    EXPECT_EQ(published.count(1), 1);
    EXPECT_EQ(published.count(2), 1);
    device->callShutdown();
}

TEST_F(KQD7000Fixture, TwentyStartsOfAFiftyHertzScannerLoseNothingFromTheStartOn)
{
    auto device = make();
    testsupport::NumberedPublications published(bus, 9, testsupport::scanNumberOf);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(data.waitForConnections(1));
    // What comes between a stop and the next start is not published.
    const auto scanner = kqdScannerAtFiftyHertz(data);
    // The sender never pauses, so scans arrive before, during and after the starts. Their numbers
    // show whether one is lost after a start.
    testsupport::checkStartsLoseNothing(*device, *scanner, published);
    device->callShutdown();
}

TEST_F(KQD7000Fixture, AFailedStopIsFollowedByARunThatPublishes)
{
    auto device = make();
    testsupport::NumberedPublications published(bus, 9, testsupport::scanNumberOf);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(data.waitForConnections(1));
    ASSERT_TRUE(device->callRun());
    http.once("/cmd/stop_scanoutput", LoopbackHttpServer::status(500, "Internal Server Error"));
    // The refused stop reports failure, but the device must not be left in a state in which the
    // next run publishes nothing.
    EXPECT_FALSE(device->callStop());
    const auto scanner = kqdScannerAtFiftyHertz(data);
    testsupport::checkStartsLoseNothing(*device, *scanner, published, {.starts = 1});
    device->callShutdown();
}

TEST_F(KQD7000Fixture, NothingIsPublishedAfterAFailedRunOrAShutdown)
{
    auto device = make();
    testsupport::NumberedPublications published(bus, 9, testsupport::scanNumberOf);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(data.waitForConnections(1));
    http.once("/cmd/start_scanoutput", LoopbackHttpServer::status(500, "Internal Server Error"));
    // The data connection was opened by init and outlives the refused start, so packets can still
    // come in.
    EXPECT_FALSE(device->callRun());
    // The scanner streams all the same; a last scan then shows that the
    // rest went through the decoder.
    std::string stream;
    for (std::uint64_t n = 1; n <= 20; ++n) {
        stream += kqdNumberedScan(n);
    }
    ASSERT_TRUE(data.send(stream));
    // Scan 20 alone in the buffer means that the 19 before it were framed and taken out. Without
    // this wait a total of zero could simply mean that nothing had been read yet.
    EXPECT_TRUE(testsupport::waitFor([&] { return device->getReceiveFillLevel() == kqdNumberedScan(20).size(); }));
    EXPECT_EQ(published.total(), 0u);

    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(data.send(kqdNumberedScan(21) + kqdNumberedScan(22)));
    // Scan 20 was still in the buffer when this run began, so it does not count as proof. Scan 21
    // was sent after the start and is closed by scan 22.
    ASSERT_TRUE(published.waitForNumbersAbove(20, 1));
    device->callShutdown();
    const std::size_t before = published.total();
    // The result is ignored, since the device has closed the connection and the send may fail.
    data.send(kqdNumberedScan(23) + kqdNumberedScan(24));
    // Numbers above 21 include scan 22, which the shutdown found in the buffer, as well as the two
    // sent after it. None of them may appear.
    EXPECT_FALSE(published.waitForNumbersAbove(21, 1, std::chrono::milliseconds(200)));
    EXPECT_EQ(published.total(), before);
}
