/*
 * Exercises the App3DCamera driver at three levels: its framed telegrams and configuration limits,
 * its parser fed with built byte strings, and its behaviour over real TCP connections to a
 * scripted peer on the local host. The parser tests hand frames to a device that has no connection
 * and compare what reaches a serializer, plus the trace text, with values worked out by hand. The
 * live tests go through callInit, callRun, callStop and callShutdown in that order, while the peer
 * plays the camera on one command port and one blob port. A device keeps its format description
 * and scan counter from one frame to the next, so several tests depend on the order of their
 * frames and on the change counter in each.
 */
#include "research/devices/App3DCamera.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/data/Image.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BlobFrameBuilder.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/DriverFixtures.hpp"
#include "support/Hex.hpp"
#include "support/PollWait.hpp"
#include "support/ScriptedTcpPeer.hpp"
#include "support/TraceCapture.hpp"
#include "support/WireShapes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using vard::research::devices::App3DCamera;
using testsupport::BlobFrameLayout;
using testsupport::blobFrame;
namespace pt = boost::posix_time;

namespace {

// Index of each listener in the scripted peer. makeFor uses the same two indices to fill
// TCPPortTavir and TCPPortBlobServer, so a change here moves both the device and the expectations.
constexpr std::size_t kCamCommandPort = 0;
constexpr std::size_t kCamBlobPort = 1;

// These are built with the driver's own framing function, so comparing traffic with them shows
// which telegram went out, not that its bytes are right. The telegram test below pins the bytes
// against literal hex.
const std::string kCamTelegram1 = App3DCamera::addMavoFraming("sMN GetBlobClientConfig");
const std::string kCamTelegram3 = App3DCamera::addMavoFraming("sMN PLAYSTART");
// The explicit length of 6 is needed because the text holds zero bytes. Without it the string
// would end after "sWI" and lose the last three bytes.
const std::string kCamTelegram4 = App3DCamera::addMavoFraming(std::string("sWI\x00\xD4\x00", 6));

// Builds the string from a byte range, not from a C string, so zero bytes in the hex text are
// kept.
std::string camBytes(const std::string& hex)
{
    const std::vector<std::uint8_t> b = testsupport::fromHex(hex);
    return std::string(b.begin(), b.end());
}

using testsupport::BusCapture;

// Holds what a device needs around it and offers two ways to build one. Tests create their devices
// as locals, so a device is gone before the bus and system state it was given.
struct App3DCameraFixture : ::testing::Test
{
    // The order of these members matters: context is initialized from bus and from the address of
    // systemState, so both have to be declared above it.
    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context{bus, &systemState};
    DeviceFactory factory;

    // Builds a device with ID 9, the number that the tests later look for in the published
    // messages. The default port 1 serves tests that do not connect. A failed creation is only
    // recorded by EXPECT_NE, and the null pointer still goes back to the caller.
    App3DCamera::Ptr make(const std::map<std::string, std::string>& entries = {}, unsigned short commandPort = 1,
                          unsigned short blobPort = 1)
    {
        const testsupport::DriverEntries defaults = {
            {"DeviceID", "9"},
            {"IPAddress", "127.0.0.1"},
            {"TCPPortTavir", std::to_string(commandPort)},
            {"TCPPortBlobServer", std::to_string(blobPort)},
        };
        auto device = testsupport::makeDriver<App3DCamera>(context, "App3DCamera", "cam", defaults, entries);
        EXPECT_NE(device, nullptr);
        return device;
    }
    // Asks the peer for its port numbers at the moment of the call, so the peer has to exist
    // before the device is made.
    App3DCamera::Ptr makeFor(testsupport::ScriptedTcpPeer& peer, const std::map<std::string, std::string>& entries = {})
    {
        return make(entries, peer.port(kCamCommandPort), peer.port(kCamBlobPort));
    }

    // Result of one parser run: the published messages in their order of arrival and the trace
    // text written meanwhile.
    struct Parsed
    {
        std::vector<BusCapture::Record> records;
        std::string trace;
        std::size_t count(DataType type) const
        {
            std::size_t n = 0;
            for (const auto& r : records) {
                n += r.type == type ? 1 : 0;
            }
            return n;
        }
        // Selects by the dynamic type of the message, not by the recorded data type, and returns
        // copies in publishing order. Without a match the result is empty, so callers either check
        // the size first or use at(0), which throws.
        template <class T>
        std::vector<T> messages() const
        {
            std::vector<T> out;
            for (const auto& r : records) {
                if (const auto* m = dynamic_cast<const T*>(r.message.get())) {
                    out.push_back(*m);
                }
            }
            return out;
        }
    };
    // Runs the stream parser to the end of the bytes on the calling thread, so the result is
    // complete on return. The serializer is local and catches just this run, while the device
    // carries its description and scan number over to the next call.
    Parsed parse(App3DCamera& device, const std::string& bytes)
    {
        Serializer out;
        BusCapture recorder(out);
        testsupport::TraceCapture trace;
        std::istringstream stream(bytes);
        device.parseInput(stream, out);
        return {recorder.records(), trace.text()};
    }
    // The blob data alone, in a buffer of exactly its size.
    Parsed parseData(App3DCamera& device, const std::string& data)
    {
        Serializer out;
        BusCapture recorder(out);
        testsupport::TraceCapture trace;
        // The copy ends with the last data byte, so reading further leaves the allocation, where a
        // memory checker can notice it. Reading from the string itself would still find its
        // terminating zero.
        std::vector<UINT8> exact(data.begin(), data.end());
        device.parseBlobWithSegments(exact.data(), static_cast<UINT32>(exact.size()), out);
        return {recorder.records(), trace.text()};
    }
};

using testsupport::BusCapture;

std::vector<DataType> camTypes(const std::vector<BusCapture::Record>& records)
{
    std::vector<DataType> types;
    for (const auto& r : records) {
        types.push_back(r.type);
    }
    return types;
}

// Joins the bytes low byte first: E8 03 becomes 0x03E8 = 1000. An image without a compressed
// buffer gives an empty vector, which then fails the comparison in the caller.
std::vector<UINT16> camDepthPixels(const Image& image)
{
    UINT8* data = nullptr;
    UINT32 size = 0;
    std::vector<UINT16> out;
    if (image.getCompressedBuffer(data, size)) {
        // Testing i + 1 < size skips an odd last byte and also holds for size 0, where size - 1
        // would wrap around in unsigned arithmetic.
        for (UINT32 i = 0; i + 1 < size; i += 2) {
            out.push_back(static_cast<UINT16>(data[i] | (data[i + 1] << 8)));
        }
    }
    return out;
}

} // namespace

// --- telegrams -----------------------------------------------------------------

TEST(App3DCameraTelegrams, FramingAndChecksumsAreThoseTheCameraExpects)
{
    // A frame is four bytes 02, a four-byte length with the high byte first, the payload and one
    // checksum byte. The text here has 23 characters, hence 00 00 00 17.
    EXPECT_EQ(testsupport::toHex(kCamTelegram1),
              "02 02 02 02 00 00 00 17 " + testsupport::toHex(std::string("sMN GetBlobClientConfig")) + " 36");
    EXPECT_EQ(testsupport::toHex(kCamTelegram3),
              "02 02 02 02 00 00 00 0D " + testsupport::toHex(std::string("sMN PLAYSTART")) + " 14");
    // The checksum is the XOR of the payload alone: 73 ^ 57 = 24, ^ 49 = 6D, ^ 00 = 6D, ^ D4 = B9,
    // ^ 00 = B9. The length 06 confirms that the zero bytes were counted.
    EXPECT_EQ(testsupport::toHex(kCamTelegram4), "02 02 02 02 00 00 00 06 73 57 49 00 D4 00 B9");
    // With no bytes to combine, the XOR stays at its start value 0.
    EXPECT_EQ(App3DCamera::calcChecksumXOR8(std::string()), 0);
}

// --- configuration -------------------------------------------------------------

TEST_F(App3DCameraFixture, ThresholdAbove100AndZeroRatesAreRefused)
{
    testsupport::TraceCapture quiet;
    const std::map<std::string, std::string> refused[] = {{{"ConfidenceThreshold", "101"}},
                                                          {{"ConfidenceThreshold", "255"}},
                                                          {{"DownsamplingHorizontalRate", "0"}},
                                                          {{"DownsamplingVerticalRate", "0"}}};
    for (const auto& entries : refused) {
        SCOPED_TRACE(entries.begin()->first + "=" + entries.begin()->second);
        // Every case starts from fresh values with one bad entry beside the address, so no entry
        // of an earlier case can cause the exception.
        ConfigValues values("App3DCamera", "cam");
        values["IPAddress"] = "127.0.0.1";
        for (const auto& [name, value] : entries) {
            values[name] = value;
        }
        EXPECT_THROW(factory.create("App3DCamera", "cam", context, values), std::invalid_argument);
    }
    // The accepted side of the limits: a threshold of exactly 100 passes where 101 is refused, and
    // a rate may be as large as 65535, the top of a 16-bit number.
    EXPECT_NO_THROW(make({{"ConfidenceThreshold", "100"}, {"DownsamplingHorizontalRate", "65535"}}));
    // Creating a device does not connect it: it reports DEVICE_NOT_INITIALIZED until an init
    // succeeds.
    auto device = make();
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(device->getParamValue("TCPPortTavir"), "1");
}

// --- frame parser ----------------------------------------------------------------

TEST_F(App3DCameraFixture, FramesAreFoundCheckedAndPublishedInOrder)
{
    auto device = make();
    const std::string frame = blobFrame(BlobFrameLayout{});
    // The largest frame that is accepted, and below it one byte more. padToSize sets the size of
    // the whole frame, whereas the case names and the trace give the length field, which does not
    // count the bytes around the payload.
    BlobFrameLayout longest;
    longest.padToSize = App3DCamera::kMaxFrameSize;
    BlobFrameLayout tooLong;
    tooLong.padToSize = App3DCamera::kMaxFrameSize + 1;
    BlobFrameLayout typeC;
    typeC.packetType = 'c';
    BlobFrameLayout version2;
    version2.protocolVersion = 2;
    BlobFrameLayout wrongTrail;
    wrongTrail.trailing = 0xAB;
    // The noise leaves out 02, the byte that opens a framed telegram. Its first four bytes come
    // back in the trace as 0x11223344, which shows that the word is read high byte first.
    const std::string noise = camBytes("11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01 03 04 05 06");

    // The field frames is the number of frames that must be published. A null traced demands more
    // than no check: the trace must then hold no Warning and no Error from the parser.
    struct Case
    {
        const char* name;
        std::string bytes;
        std::size_t frames;
        const char* traced;
    };
    // Where a refused frame stands before a good one, the count of 1 proves that the parser finds
    // its way to the next frame. A wrong trailing byte does not stop a frame from being published,
    // and a frame cut by the end of the stream is dropped without a warning.
    const Case cases[] = {
        {"two frames back to back", frame + frame, 2, nullptr},
        {"20 noise bytes first", noise + frame, 1,
         "Note\tUnknown magic word: 0x11223344, now scanning for magic word."},
        {"length 200000", blobFrame(longest), 1, nullptr},
        {"length 200001", blobFrame(tooLong) + frame, 1,
         "Warning\tPackage length appears broken: 200001 bytes - stopping reading here, trying again from the "
         "beginning."},
        {"packet type c", blobFrame(typeC) + frame, 1,
         "Warning\tUnknown packet type: 0x63 - stopping reading here, trying again from the beginning."},
        {"version 2", blobFrame(version2) + frame, 1,
         "Warning\tUnknown protocol version: 0x0002 - stopping reading here, trying again from the beginning."},
        {"wrong trailing byte", blobFrame(wrongTrail), 1, nullptr},
        {"length below 3", testsupport::blobFrameAround("", 1, 0x62, 0, 2) + frame, 1,
         "Package length appears broken: 2 bytes"},
        {"frame cut by the end of the stream", frame + frame.substr(0, frame.size() - 1), 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parse(*device, c.bytes);
        EXPECT_EQ(parsed.count(DataTypeScanPointList), c.frames);
        // A published frame gives a depth, an intensity and a confidence image, so a multiple of
        // three rules out a refused frame that got partly through.
        EXPECT_EQ(parsed.count(DataTypeImage), 3 * c.frames);
        // One list per frame is required, so a refused frame may not leave its BLOB behind either.
        const auto lists = parsed.messages<MeasurementList>();
        ASSERT_EQ(lists.size(), c.frames);
        if (c.traced != nullptr) {
            EXPECT_NE(parsed.trace.find(c.traced), std::string::npos) << parsed.trace;
        } else {
            // Every frame carries the same camera time, so the time filter
            // re-seeds (with a Warning) when more than a second of host time
            // passes between two cases, as on a loaded machine: that line
            // says nothing about the parser.
            std::string parserTrace;
            std::istringstream lines(parsed.trace);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("Offset filter deviation too high") == std::string::npos) {
                    parserTrace += line + '\n';
                }
            }
            EXPECT_EQ(parserTrace.find("Warning"), std::string::npos) << parsed.trace;
            EXPECT_EQ(parserTrace.find("Error"), std::string::npos) << parsed.trace;
        }
    }
    // The BLOB list holds the whole frame with the device's identifier.
    const Parsed one = parse(*device, blobFrame(wrongTrail));
    const auto lists = one.messages<MeasurementList>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].getDeviceID(), 9);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0].getList()[0].getKey(), Measurement::BLOB);
    // The frame used here ends in the odd byte 0xAB, so equality shows that the BLOB keeps the
    // bytes as they arrived, trailing byte included.
    EXPECT_EQ(lists[0].getList()[0].getAs<std::string>(), blobFrame(wrongTrail));
}

TEST_F(App3DCameraFixture, NoMagicWithinTheSearchLimitStartsAgainBehindIt)
{
    auto device = make();
    // Ten bytes beyond the limit force the search to give up and start again while still inside
    // the noise. As all bytes are equal, the traced word is 0x55555555 wherever the search stops.
    const std::string noise(App3DCamera::kMagicSearchLimit + 10, '\x55');
    const Parsed parsed = parse(*device, noise + blobFrame(BlobFrameLayout{}));
    EXPECT_NE(parsed.trace.find("Warning\tUnknown magic word: 0x55555555 - stopping reading here, trying again from "
                                "the beginning."),
              std::string::npos);
    EXPECT_EQ(parsed.count(DataTypeScanPointList), 1u);
}

// Pins the contract of parseFrames: it returns the number of bytes it has used up, and the caller
// has to keep the rest and offer it again together with newer data.
TEST_F(App3DCameraFixture, AFrameIsConsumedOnlyWhenAllOfItIsBuffered)
{
    auto device = make();
    const std::string frame = blobFrame(BlobFrameLayout{});
    const std::string twice = frame + frame;
    Serializer out;
    BusCapture recorder(out);
    testsupport::TraceCapture trace;
    const auto* bytes = reinterpret_cast<const UINT8*>(twice.data());
    // Reads ending inside the head, inside the body and just before the end.
    for (const std::size_t cut : {std::size_t(6), std::size_t(40), frame.size() - 1}) {
        SCOPED_TRACE(cut);
        recorder.clear();
        std::vector<UINT8> part(bytes, bytes + cut);
        // An incomplete frame returns 0 and publishes nothing, so the same bytes can be offered
        // again once more have come in.
        EXPECT_EQ(device->parseFrames(part.data(), part.size(), out), 0u);
        EXPECT_EQ(recorder.size(), 0u);
        // The size of a frame can be known only when its head is complete. From then on the device
        // asks for reads of the whole frame size.
        if (cut >= App3DCamera::kFrameHeadSize) {
            EXPECT_EQ(device->getBlobReadSize(), frame.size());
        }
        // One whole frame followed by the first cut bytes of the next. With cut = 40 the call gets
        // frame.size() + 40 bytes and uses frame.size() of them, leaving 40 for a later call.
        std::vector<UINT8> more(bytes, bytes + frame.size() + cut);
        EXPECT_EQ(device->parseFrames(more.data(), more.size(), out), frame.size());
        EXPECT_EQ(recorder.count(DataTypeScanPointList), 1u);
    }
    // A partial frame must not be taken for noise, or the search for the magic word would throw
    // its beginning away.
    EXPECT_FALSE(trace.contains("Unknown magic word"));
}

TEST_F(App3DCameraFixture, WithoutParsedDataOnlyTheBlobListsGo)
{
    // The two switches act independently: this one removes scans and images but leaves the BLOB
    // lists, and the second device below removes the lists.
    auto device = make({{"OutputParsedData", "false"}});
    const std::string frame = blobFrame(BlobFrameLayout{});
    const Parsed parsed = parse(*device, frame + frame);
    EXPECT_EQ(camTypes(parsed.records), (std::vector<DataType>{DataTypeMeasurementList, DataTypeMeasurementList}));
    for (const auto& list : parsed.messages<MeasurementList>()) {
        EXPECT_EQ(list.getList().at(0).getAs<std::string>().size(), frame.size());
    }
    auto silent = make({{"OutputMeasurementList", "false"}});
    EXPECT_EQ(parse(*silent, frame).count(DataTypeMeasurementList), 0u);
}

// --- blob data -----------------------------------------------------------------

TEST_F(App3DCameraFixture, BadBlobDataIsRejectedWithoutReadingPastItsEnd)
{
    auto device = make();
    // Data without the frame around it: a 28-byte header, then the segments. This is why the cases
    // below keep good.substr(28) and put another header before it.
    const std::string good = testsupport::blobData(BlobFrameLayout{});
    const UINT32 length = static_cast<UINT32>(good.size());
    BlobFrameLayout cut;
    cut.binaryExtra = 0; // the segment ends with the confidence map
    BlobFrameLayout cutMore;
    cutMore.binaryExtra = 0;
    cutMore.binaryCut = -5;
    // All three shortened layouts must end in the same error, including the one cut so far that
    // the fixed part before the maps is affected too.
    BlobFrameLayout noBinary;
    noBinary.binaryExtra = 0;
    noBinary.binaryCut = -1000;

    // Each case names the beginning or the whole of the error line expected for it. Lines that end
    // in \n also pin the end of the message.
    struct Case
    {
        const char* name;
        std::string data;
        const char* traced;
    };
    // The header checks at their edges: 27 bytes is one short of a full header, an offset equal to
    // the data length is refused because no byte would be left for its segment, and 40 before 30
    // breaks the ascending order although both lie inside the data.
    const Case cases[] = {
        {"15 bytes", good.substr(0, 15), "Error\tToo short blob, length=15\n"},
        {"16 bytes", good.substr(0, 16), "Error\tToo short blob, length=16\n"},
        {"27 bytes", good.substr(0, 27), "Error\tToo short blob, length=27\n"},
        {"blob ID 2", testsupport::blobDataWithHeader(2, 3, 28, 1, 29, 30, good.substr(28)),
         "Error\tUnknown blobID=0x0002 or numSegments=0x0003\n"},
        {"two segments", testsupport::blobDataWithHeader(1, 2, 28, 1, 29, 30, good.substr(28)),
         "Error\tUnknown blobID=0x0001 or numSegments=0x0002\n"},
        {"offset = length", testsupport::blobDataWithHeader(1, 3, 28, 1, 29, length, good.substr(28)),
         "Error\tToo large offsets; offset larger than blob length: Offset1=0x0000001C Offset2=0x0000001D"},
        {"offsets not ascending", testsupport::blobDataWithHeader(1, 3, 40, 1, 30, 50, good.substr(28)),
         "Error\tSegment offsets not in ascending order:"},
        {"maps too short", testsupport::blobData(cut), "Error\tBinary 3D data too short for its maps"},
        {"maps much too short", testsupport::blobData(cutMore), "Error\tBinary 3D data too short for its maps"},
        {"no binary head", testsupport::blobData(noBinary), "Error\tBinary 3D data too short for its maps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseData(*device, c.data);
        // Rejection has to come before the first message goes out, so even the images that could
        // still be filled must not appear.
        EXPECT_TRUE(parsed.records.empty());
        EXPECT_NE(parsed.trace.find(c.traced), std::string::npos) << parsed.trace;
    }
    // The same rejections through a recorded BLOB, which starts 11 bytes in.
    Serializer out;
    BusCapture recorder(out);
    testsupport::TraceCapture trace;
    EXPECT_FALSE(device->parseBlob(
        Measurement(Measurement::BLOB, testsupport::blobFrameAround(good.substr(0, 20))), out));
    EXPECT_TRUE(trace.contains("Too short blob, length=20"));
    // Twelve bytes leave a single byte of data behind the 11 that come before it, which is far
    // less than the header needs.
    EXPECT_FALSE(device->parseBlob(Measurement(Measurement::BLOB, std::string(12, '\x02')), out));
    // A BLOB measurement can also hold a number instead of a string. That has to end in false, not
    // in an exception.
    EXPECT_FALSE(device->parseBlob(Measurement(Measurement::BLOB, UINT32(5)), out));
    EXPECT_EQ(recorder.size(), 0u);
    // Good data after all of it still decodes.
    EXPECT_TRUE(device->parseBlob(Measurement(Measurement::BLOB, blobFrame(BlobFrameLayout{})), out));
    EXPECT_EQ(recorder.count(DataTypeImage), 3u);
}

TEST_F(App3DCameraFixture, DescriptionIsReadWithItsAlternativesAndOnlyWhenItsCounterChanges)
{
    auto device = make();
    BlobFrameLayout layout;
    // Other element names for width and height. The spelling has to stay exactly as it is, since
    // the size 5 x 2 checked below can be read only through these names.
    layout.widthTag = "NumberOfColumns";
    layout.heightTag = "NumerOfRows";
    layout.width = 5;
    layout.height = 2;
    layout.fx = 3.5;
    layout.fy = 4.5;
    layout.cx = 2.25;
    layout.cy = 0.75;
    layout.k1 = 0.125;
    layout.p2 = -0.5;
    // Zero gives no depth offset, so the depths pass unchanged.
    layout.focalToRayCross = 0.0;
    layout.intensityType = "uint16";
    layout.changeCounter = 7;
    Parsed parsed = parse(*device, blobFrame(layout));
    // The usual names are tried first and traced as errors, in this order, before the alternatives
    // are taken. The errors do not mean that the description was refused.
    EXPECT_NE(parsed.trace.find("Error\tNo element <Width>\nError\tNo element <Height>\n"), std::string::npos)
        << parsed.trace;
    const App3DCamera::FormatDescriptionDepthMap& d = device->getDescription();
    EXPECT_EQ(d.changeCounter, 7u);
    EXPECT_EQ(d.width, 5);
    EXPECT_EQ(d.height, 2);
    EXPECT_DOUBLE_EQ(d.fx, 3.5);
    EXPECT_DOUBLE_EQ(d.fy, 4.5);
    EXPECT_DOUBLE_EQ(d.cx, 2.25);
    EXPECT_DOUBLE_EQ(d.cy, 0.75);
    EXPECT_DOUBLE_EQ(d.k1, 0.125);
    EXPECT_DOUBLE_EQ(d.p2, -0.5);
    EXPECT_EQ(d.intensityBits, 16);
    EXPECT_EQ(d.confidenceBits, 8);
    const auto images = parsed.messages<Image>();
    ASSERT_EQ(images.size(), 3u);
    // The images come as depth, intensity, confidence. With the intensity declared as uint16 only
    // the second is GRAY16, and the confidence stays at 8 bits.
    EXPECT_EQ(images[1].getFormat(), Image::GRAY16);
    EXPECT_EQ(images[2].getFormat(), Image::GRAY8);
    EXPECT_EQ(images[0].getWidth(), 5);

    // Same counter, other text: not read again.
    BlobFrameLayout same = layout;
    same.widthTag = "Width";
    // A value that would show at once in getDescription if the text were read again although the
    // counter is still 7.
    same.fx = 99.0;
    parsed = parse(*device, blobFrame(same));
    EXPECT_EQ(parsed.trace.find("No element"), std::string::npos);
    EXPECT_DOUBLE_EQ(device->getDescription().fx, 3.5);
    EXPECT_EQ(parsed.count(DataTypeImage), 3u);

    // A new counter with a missing element: the description in force stays
    // whole, the frame gives no images and no scan but its BLOB list, and
    // the next frame reads the description again.
    BlobFrameLayout broken = layout;
    broken.changeCounter = 8;
    // Changed together with the missing element, so that taking over a partly read description
    // would show as fx = 6 in place of 3.5.
    broken.fx = 6.0;
    broken.description = testsupport::blobDescriptionXml(broken);
    // The opening tag has 17 characters and the closing tag 18. Both are renamed, so the XML stays
    // well formed and only the element itself is missing.
    broken.description.replace(broken.description.find("<FocalToRayCross>"), 17, "<FocalToRayCros>");
    broken.description.replace(broken.description.find("</FocalToRayCross>"), 18, "</FocalToRayCros>");
    // Sent twice to show that counter 8 is not remembered after the failure: the second frame must
    // try again and trace the same error, which makes two.
    parsed = parse(*device, blobFrame(broken) + blobFrame(broken));
    EXPECT_EQ(parsed.count(DataTypeImage), 0u);
    EXPECT_EQ(parsed.count(DataTypeMeasurementList), 2u);
    EXPECT_DOUBLE_EQ(device->getDescription().fx, 3.5);
    EXPECT_EQ(device->getDescription().changeCounter, 7u);
    std::size_t missing = 0;
    // Counts the occurrences by searching on from one character behind the last hit. Starting at
    // the hit itself would find it again without end.
    for (std::size_t at = parsed.trace.find("Error\tNo element <FocalToRayCross>"); at != std::string::npos;
         at = parsed.trace.find("Error\tNo element <FocalToRayCross>", at + 1)) {
        ++missing;
    }
    EXPECT_EQ(missing, 2u);

    // XML that does not parse, and a text that does not convert: traced,
    // nothing decoded, the loop goes on.
    BlobFrameLayout syntax = layout;
    syntax.changeCounter = 9;
    // Elements that are never closed, so the XML parser itself fails and reports a row.
    syntax.description = "<VardRecord><DataSets>";
    BlobFrameLayout text = layout;
    text.changeCounter = 10;
    text.description = testsupport::blobDescriptionXml(text);
    // Replaces the 7 characters <FX>3.5 and therefore depends on fx = 3.5 from the layout above.
    // The result is well-formed XML whose text is not a number.
    text.description.replace(text.description.find("<FX>3.5"), 7, "<FX>abc");
    // The third frame has counter 7, that of the description still in force, so it decodes without
    // a new description. The three images counted below are all its own, while each of the three
    // frames adds a BLOB list.
    parsed = parse(*device, blobFrame(syntax) + blobFrame(text) + blobFrame(layout));
    EXPECT_NE(parsed.trace.find("Error\tError on parsing xmlDesc XML document at row "), std::string::npos);
    EXPECT_NE(parsed.trace.find("Error\tError on reading xmlDesc XML document: "), std::string::npos);
    EXPECT_EQ(parsed.count(DataTypeMeasurementList), 3u);
    EXPECT_EQ(parsed.count(DataTypeImage), 3u) << parsed.trace;

    // A zero focal length and a frame before any description.
    auto fresh = make();
    // The focal lengths are divisors in the point computation, so a zero is refused with the
    // description. The device is new and has no older description to fall back on, hence no
    // images.
    BlobFrameLayout zero;
    zero.fy = 0.0;
    parsed = parse(*fresh, blobFrame(zero));
    EXPECT_NE(parsed.trace.find("zero FX, FY"), std::string::npos);
    EXPECT_EQ(parsed.count(DataTypeImage), 0u);
    EXPECT_EQ(parsed.count(DataTypeMeasurementList), 1u);
}

TEST_F(App3DCameraFixture, TimeStampDepthOffsetAndOverlayErrors)
{
    auto device = make();
    BlobFrameLayout layout;
    layout.timestamp = testsupport::packCameraTimestamp(2015, 9, 4, 12, 34, 56, 789);
    layout.depth = {1000, 0, 65535, 4};
    // Neither this version nor the unclosed overlay below may stop the decoding: both are traced,
    // and the three images still have to come.
    layout.binaryVersion = 2;
    layout.overlay = "<overlay>";
    struct Case
    {
        double focalToRayCross;
        std::vector<UINT16> expected;
    };
    // The offset is added modulo 65536. For 2.4 it is +2, so 65535 becomes 1. For -0.0026 it is
    // -2, so 0 becomes 65534 and 4 becomes 2.
    const Case cases[] = {{2.4, {1002, 2, 1, 6}}, {-0.0026, {998, 65534, 65533, 2}}, {0.0, {1000, 0, 65535, 4}}};
    UINT32 counter = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focalToRayCross);
        layout.focalToRayCross = c.focalToRayCross;
        // Without a new counter the device would keep the first description, and the later cases
        // would be measured against the offset of 2.4.
        layout.changeCounter = ++counter;
        const Parsed parsed = parse(*device, blobFrame(layout));
        const auto images = parsed.messages<Image>();
        ASSERT_EQ(images.size(), 3u);
        std::vector<UINT16> pixels = camDepthPixels(images[0]);
        // The map has more pixels than the four set above, and only those four have a known value
        // here.
        pixels.resize(4);
        EXPECT_EQ(pixels, c.expected);
        for (const Image& image : images) {
            EXPECT_EQ(image.getTimestamp().deviceSpecificTime(),
                      boost::posix_time::time_duration(12, 34, 56) + boost::posix_time::milliseconds(789));
            EXPECT_FALSE(image.getTimestamp().getEquivalentUTC().is_not_a_date_time());
        }
        EXPECT_NE(parsed.trace.find("Warning\tOops, unknown version = 0x0002 - trying to continue"),
                  std::string::npos);
        EXPECT_NE(parsed.trace.find("Error\tError on parsing overlay XML document at row "), std::string::npos);
    }
    // An impossible date is traced; the time of day still serves.
    layout.timestamp = testsupport::packCameraTimestamp(2015, 2, 30, 1, 2, 3, 4);
    const Parsed parsed = parse(*device, blobFrame(layout));
    EXPECT_NE(parsed.trace.find("The camera time stamp holds no calendar date (2015-2-30)"), std::string::npos);
    ASSERT_EQ(parsed.count(DataTypeImage), 3u);
    EXPECT_EQ(parsed.messages<Image>()[0].getTimestamp().deviceSpecificTime(),
              boost::posix_time::time_duration(1, 2, 3) + boost::posix_time::milliseconds(4));
}

TEST_F(App3DCameraFixture, DepthMapBecomesScanPointsWithThresholdLimitsAndSteps)
{
    auto device = make({{"OutputTransformedScans", "true"}, {"OutputPointXYZCloud", "true"}});
    BlobFrameLayout layout; // 4 x 3, fx = fy = 2, cx = cy = 1
    //             row 0                   row 1                  row 2
    layout.depth = {1000, 2000, 3000, 4000, 1500, 4998, 4999, 2000, 1000, 1000, 1000, 1000};
    layout.confidence = {255, 178, 179, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    layout.intensity = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    const Parsed parsed = parse(*device, blobFrame(layout));
    // The publishing order of one frame: the cloud, the scan, the three images and last the BLOB
    // list. The checks by index below rest on it.
    EXPECT_EQ(camTypes(parsed.records),
              (std::vector<DataType>{DataTypePointXYZCloud, DataTypeScanPointList, DataTypeImage, DataTypeImage,
                                     DataTypeImage, DataTypeMeasurementList}));
    // The depth image goes out under the device's own ID 9, the intensity image under 42 and the
    // confidence image under 43.
    const std::vector<UINT8> ids = {9, 9, 9, 42, 43, 9};
    for (std::size_t i = 0; i < parsed.records.size(); ++i) {
        EXPECT_EQ(parsed.records[i].deviceId, ids[i]) << i;
    }
    const Scan scan = parsed.messages<Scan>().at(0);
    ASSERT_EQ(scan.size(), 12u);
    EXPECT_EQ(scan.getScanNumber(), 0);
    // Confidence 178 is not above 70 % of 255: dirt at 7 m; 179 is valid.
    EXPECT_TRUE(scan[1].isDirt());
    // A dirt point does not keep its measured depth of 2 m but is put at a fixed 7 m. It stays in
    // the scan, so the indices of the points after it do not shift.
    EXPECT_FLOAT_EQ(scan[1].getX(), 7.0f);
    EXPECT_FALSE(scan[2].isDirt());
    EXPECT_FLOAT_EQ(scan[2].getX(), 3.0f);
    // Depth 4998 is the last valid one; 4999 is dirt.
    EXPECT_TRUE(scan[5].isValid());
    EXPECT_FLOAT_EQ(scan[5].getX(), 4.998f);
    EXPECT_TRUE(scan[6].isDirt());
    EXPECT_FLOAT_EQ(scan[6].getX(), 7.0f);
    // Pixel (cx, cy) = (1, 1) lies on the axis; (0, 0) is up and left.
    EXPECT_FLOAT_EQ(scan[5].getY(), 0.0f);
    EXPECT_FLOAT_EQ(scan[5].getZ(), 0.0f);
    EXPECT_FLOAT_EQ(scan[0].getY(), 0.5f); // (1 - 0) * 1 m / 2
    EXPECT_FLOAT_EQ(scan[0].getZ(), 0.5f);
    EXPECT_FLOAT_EQ(scan[3].getY(), -4.0f); // (1 - 3) * 4 m / 2
    // The echo width of a point carries the intensity of its pixel.
    EXPECT_FLOAT_EQ(scan[0].getEchoWidth(), 10.0f);
    EXPECT_EQ(scan[0].getDeviceID(), 9);
    // The cloud holds all 12 points, the dirt ones included.
    EXPECT_EQ(parsed.messages<PointXYZCloud>().at(0).getPoints().size(), 12u);

    // Distortion: k1 = 1 scales a point at radius a by 1 + a.
    BlobFrameLayout distorted = layout;
    // The counter has to change, or the device would go on with the description without
    // distortion.
    distorted.changeCounter = 2;
    distorted.k1 = 1.0;
    const Scan bent = parse(*device, blobFrame(distorted)).messages<Scan>().at(0);
    EXPECT_EQ(bent.getScanNumber(), 1);
    // Point 0 lies at 0.5 m in both directions, so a = 0.25 + 0.25 = 0.5 and the factor is 1 + 1 *
    // 0.5 = 1.5.
    EXPECT_FLOAT_EQ(bent[0].getY(), 0.5f * 1.5f);
    EXPECT_FLOAT_EQ(bent[0].getZ(), 0.5f * 1.5f);

    // Every second column: 6 points, point k of a row from column 2k.
    auto halved = make({{"OutputTransformedScans", "true"}, {"DownsamplingHorizontalRate", "2"}});
    const Scan half = parse(*halved, blobFrame(layout)).messages<Scan>().at(0);
    ASSERT_EQ(half.size(), 6u);
    // Index 1 is column 2 of row 0, with depth 3000 and intensity 12. Index 2 is already column 0
    // of row 1, with intensity 14, because a reduced row has just two points.
    EXPECT_FLOAT_EQ(half[1].getX(), 3.0f);
    EXPECT_FLOAT_EQ(half[1].getEchoWidth(), 12.0f);
    EXPECT_FLOAT_EQ(half[2].getEchoWidth(), 14.0f);

    // Without transformed scans the scan has no points but its number.
    auto plain = make();
    // Two frames in one stream, to see the scan number go from 0 to 1 even when the scans carry no
    // points.
    const Parsed untransformed = parse(*plain, blobFrame(layout) + blobFrame(layout));
    const auto scans = untransformed.messages<Scan>();
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_TRUE(scans[0].empty());
    EXPECT_EQ(scans[0].getScanNumber(), 0);
    EXPECT_EQ(scans[1].getScanNumber(), 1);
    EXPECT_EQ(untransformed.count(DataTypePointXYZCloud), 0u);
}

TEST_F(App3DCameraFixture, SixteenBitMapsAreReadByTheirHighBytes)
{
    auto device = make({{"OutputTransformedScans", "true"}});
    BlobFrameLayout layout;
    layout.confidenceType = "uint16";
    layout.intensityType = "uint16";
    // The two values differ by one, but their high bytes are 0xB3 = 179 and 0xB2 = 178, which fall
    // on either side of the threshold.
    layout.confidence = {0xB300, 0xB2FF};
    // The high byte of 0x0A99 is 10. Rounding to the nearest would give 11, so the expected 10.0
    // also pins that the low byte is dropped.
    layout.intensity = {0x0A99};
    const Scan scan = parse(*device, blobFrame(layout)).messages<Scan>().at(0);
    EXPECT_FALSE(scan[0].isDirt());
    EXPECT_TRUE(scan[1].isDirt());
    EXPECT_FLOAT_EQ(scan[0].getEchoWidth(), 10.0f);
}

// --- live connection -----------------------------------------------------------

struct App3DCameraLive : App3DCameraFixture
{
    testsupport::ScriptedTcpPeer peer{2};
    // One frame is the size the first read waits for.
    std::string fullFrame(BlobFrameLayout layout = {}, std::size_t size = App3DCamera::kInitialBlobReadSize)
    {
        layout.padToSize = size;
        return blobFrame(layout);
    }
};

TEST_F(App3DCameraLive, StartUpSequenceSendsExactlyItsTelegramsAfterEachFullAnswer)
{
    testsupport::TraceCapture trace;
    auto device = makeFor(peer);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(device->callInit());
    // Both connects end the wait; waiting out the 2 s connect timer would not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Connecting is not yet running: the device has to stay INITIALIZED until the answers below
    // have arrived or a frame comes in.
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_TRUE(trace.contains("Note\tInit() of App3DCamera at 127.0.0.1 successful."));
    ASSERT_TRUE(device->callRun());

    ASSERT_TRUE(peer.waitForReceived(kCamCommandPort, kCamTelegram1.size()));
    EXPECT_EQ(testsupport::toHex(peer.received(kCamCommandPort)), testsupport::toHex(kCamTelegram1));
    // 69 answer bytes, one by one, move nothing on; the 70th does.
    peer.send(kCamCommandPort, std::string(69, 'a'), {1, std::chrono::milliseconds(0)});
    ASSERT_TRUE(peer.waitUntilSent(kCamCommandPort));
    // Nothing may arrive within 50 ms. This waits out its full time on success, so the limit is
    // kept short.
    EXPECT_FALSE(peer.waitForReceived(kCamBlobPort, 1, std::chrono::milliseconds(50)));
    peer.send(kCamCommandPort, "a");
    // The request on the blob connection goes out bare, without the framing that the command
    // telegrams have.
    ASSERT_TRUE(peer.waitForReceived(kCamBlobPort, 6));
    EXPECT_EQ(peer.received(kCamBlobPort), "BlbReq");
    ASSERT_TRUE(peer.waitForReceived(kCamCommandPort, kCamTelegram1.size() + kCamTelegram3.size()));
    // The second answer is 23 bytes and arrives in pieces of 5, so the device has to add up
    // several reads before it sends the next telegram.
    peer.send(kCamCommandPort, std::string(23, 'b'), {5, std::chrono::milliseconds(1)});
    ASSERT_TRUE(
        peer.waitForReceived(kCamCommandPort, kCamTelegram1.size() + kCamTelegram3.size() + kCamTelegram4.size()));
    EXPECT_EQ(testsupport::toHex(peer.received(kCamCommandPort)),
              testsupport::toHex(kCamTelegram1 + kCamTelegram3 + kCamTelegram4));
    // Having sent the last telegram is not enough for running: the device still waits for the 14
    // bytes of its answer.
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    peer.send(kCamCommandPort, std::string(14, 'c'), {1, std::chrono::milliseconds(0)});
    // The system state follows the device status on the reader's thread.
    EXPECT_TRUE(testsupport::waitFor([&] {
        return device->isRunning() && systemState.get(SystemState::LASERSCANNER) == SystemState::RUNNING;
    }));

    // A second run while running sends nothing.
    trace.clear();
    EXPECT_TRUE(device->callRun());
    EXPECT_TRUE(trace.contains("Debug\tDuplicate RUN command: App3DCamera \"cam\" is running already. Ignoring "
                               "command."));
    // Framing adds 9 bytes to each payload, so the three telegrams have 32 + 22 + 15 = 69 bytes.
    // Waiting for the 70th byte therefore waits for anything beyond them.
    EXPECT_FALSE(peer.waitForReceived(kCamCommandPort, 70, std::chrono::milliseconds(50)));
    EXPECT_EQ(peer.received(kCamCommandPort).size(), 69u);
}

TEST_F(App3DCameraLive, BlobsBeforeTheLastAnswerSkipTheRestOfTheSequence)
{
    testsupport::TraceCapture trace;
    // Listens from before init, so that no message of the device can be missed.
    BusCapture recorder(bus);
    auto device = makeFor(peer);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(peer.waitForReceived(kCamCommandPort, kCamTelegram1.size()));
    peer.send(kCamBlobPort, fullFrame());
    // With the default switches one frame gives five messages: a scan, three images and a list.
    ASSERT_TRUE(recorder.waitForCount(5));
    EXPECT_TRUE(device->isRunning());
    EXPECT_TRUE(trace.contains("Debug\tHuh, we are already receiving BLOBs even though the setup did not yet get us "
                               "completely into status running. Setting status notification now."));
    // The late answer to the first telegram arrives when the device is already running. It must
    // not trigger the blob request or the next telegram, which the last two checks confirm.
    peer.send(kCamCommandPort, std::string(70, 'a'));
    EXPECT_TRUE(testsupport::waitFor([&] {
        return trace.contains("Debug\tHuh, the setup seems to be unnecessary - we got into status running "
                              "prematurely. Skipping rest of setup steps now.");
    }));
    EXPECT_EQ(peer.received(kCamBlobPort), "");
    EXPECT_EQ(peer.received(kCamCommandPort), kCamTelegram1);
}

TEST_F(App3DCameraLive, RefusedBlobPortFailsInitAtTheTimeOut)
{
    // Only the blob port refuses. The command connection can still be made, so init has something
    // to close again when it fails.
    peer.refuse(kCamBlobPort);
    testsupport::TraceCapture trace;
    auto device = makeFor(peer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device->callInit());
    const auto took = std::chrono::steady_clock::now() - start;
    // The bound lies 100 ms under the 2 s timer to allow for differences between clocks. An early
    // return would mean that the refusal itself ended the wait.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    // The connect timer ends the wait at 2 s; without it init waits out its
    // 7 s guard for a stopped I/O thread.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(trace.contains("Warning\tResetting BLOB socket"));
    EXPECT_TRUE(trace.contains("Warning\tConnection timed out: Success"));
    EXPECT_TRUE(trace.contains("Warning\tInit() of App3DCamera at 127.0.0.1 was not successful."));
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    // A failed init must not leave the command connection open.
    EXPECT_TRUE(peer.waitForPeerClose(kCamCommandPort));
    // An optional device whose init failed is still run by the manager.
    trace.clear();
    EXPECT_FALSE(device->callRun());
    EXPECT_TRUE(trace.contains("without a successful init()"));
    // The I/O thread that init left running ends at once.
    const auto stopping = std::chrono::steady_clock::now();
    device->callShutdown();
    // A shutdown that waited out its 5 s close wait would pass this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(2500));
    EXPECT_FALSE(trace.contains("did not answer in time"));
}

TEST_F(App3DCameraFixture, RunWithoutInitIsRefused)
{
    testsupport::TraceCapture trace;
    auto device = make();
    EXPECT_FALSE(device->callRun());
    EXPECT_TRUE(trace.contains("Error\trun() of App3DCamera \"cam\" without a successful init() - not started."));
    // Stop reports success even for a device that never ran, and the shutdown after it has to
    // return without a connection or thread to end.
    EXPECT_TRUE(device->callStop());
    device->callShutdown();
}

TEST_F(App3DCameraLive, ReadsEndingInsideFramesLoseNoFrame)
{
    testsupport::TraceCapture trace;
    BusCapture recorder(bus, DataTypeFilter::allTypes());
    auto device = makeFor(peer, {{"OutputTransformedScans", "true"}});
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    // Frames of changing sizes in odd chunks: reads end inside heads and
    // bodies of frames.
    std::string stream;
    // The sizes run from 700 to 200009 bytes. With the 9 bytes around the counted part, 200009
    // matches a length field of 200000, the longest accepted in the parser test.
    const std::size_t sizes[] = {60000, 60000, 130000, 700, 200009, 45000, 104536, 99999};
    for (const std::size_t size : sizes) {
        stream += fullFrame({}, size);
    }
    // Together 700244 bytes go out in pieces of 7777, which makes 91 pieces. Hardly any frame
    // boundary falls on the end of a piece.
    peer.send(kCamBlobPort, stream, {7777, std::chrono::milliseconds(1)});
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(DataTypeMeasurementList) == std::size(sizes); },
                                     std::chrono::seconds(10)));
    // A last small frame waits for the read of its size only.
    const auto lists = recorder.messages<MeasurementList>();
    // Comparing the sizes one by one finds lost, joined and swapped frames, which the count alone
    // would not.
    for (std::size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(lists[i].getList().at(0).getAs<std::string>().size(), sizes[i]) << i;
    }
    const auto scans = recorder.messages<Scan>();
    ASSERT_EQ(scans.size(), std::size(sizes));
    for (std::size_t i = 0; i < scans.size(); ++i) {
        EXPECT_EQ(scans[i].getScanNumber(), i);
    }
    EXPECT_FALSE(trace.contains("Unknown magic word"));
    // The receive buffer may grow to the largest frame plus the room for a read, but it must not
    // keep growing with the stream.
    EXPECT_LE(device->getBlobBufferCapacity(), App3DCamera::kMaxFrameSize + App3DCamera::kBlobReadRoom);
}

TEST_F(App3DCameraLive, AfterStopTheCameraStreamsOnAndItsNextFrameMakesItRunning)
{
    testsupport::TraceCapture trace;
    BusCapture recorder(bus);
    auto device = makeFor(peer);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    const std::string frame = fullFrame();
    peer.send(kCamBlobPort, frame);
    ASSERT_TRUE(recorder.waitForCount(5));
    ASSERT_TRUE(device->isRunning());
    EXPECT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    // After a stop the connection still stands, so the state is TEMPORARY_MISSING_DATA and not
    // NOT_CONNECTED.
    EXPECT_EQ(systemState.get(SystemState::LASERSCANNER), SystemState::TEMPORARY_MISSING_DATA);
    EXPECT_TRUE(peer.received(kCamCommandPort) == kCamTelegram1) << "a stop sends nothing";

    // The camera streams on: both frames are published, and the first read
    // makes the device running again.
    recorder.clear();
    trace.clear();
    peer.send(kCamBlobPort, frame + frame);
    // Two frames of five messages each. The recorder was cleared after the stop, so none of these
    // can come from the first frame.
    ASSERT_TRUE(recorder.waitForCount(10));
    EXPECT_TRUE(testsupport::waitFor([&] { return device->isRunning(); }));
    EXPECT_EQ(systemState.get(SystemState::LASERSCANNER), SystemState::RUNNING);
    EXPECT_TRUE(trace.contains("Debug\tHuh, we are already receiving BLOBs even though the setup did not yet get "
                               "us completely into status running. Setting status notification now."));
    EXPECT_EQ(recorder.count(DataTypeMeasurementList), 2u);

    // A stop, then a run on the same connection: the frames go on once each,
    // and the start-up telegrams went once.
    EXPECT_TRUE(device->callStop());
    ASSERT_TRUE(device->callRun());
    recorder.clear();
    peer.send(kCamBlobPort, frame);
    EXPECT_TRUE(recorder.waitForCount(5));
    // A sixth message would mean that the second run had started another reader or that a frame
    // was published twice.
    EXPECT_FALSE(recorder.waitForCount(6, std::chrono::milliseconds(100)));
    EXPECT_EQ(peer.received(kCamCommandPort), kCamTelegram1);

    // Nothing once shut down.
    device->callShutdown();
    EXPECT_FALSE(device->isPublishing());
}

// Each frame carries its number in its time stamp; what the camera streams
// from each start on is published once over twenty starts (and what it
// streams between a stop and the next start too, but not twice).
TEST_F(App3DCameraLive, TwentyStartsOfAFiftyHertzCameraLoseNothingFromTheStartOn)
{
    auto device = makeFor(peer);
    // Maps the complete bytes of a frame to its number. A published BLOB is looked up by these
    // bytes, so a damaged frame finds no number.
    std::map<std::string, std::uint64_t> numberOf;
    // The sender's callback fills the map while the publishing callback reads it, and the two can
    // run on different threads.
    std::mutex framesMutex;
    const auto frameOf = [&](std::uint64_t n) {
        BlobFrameLayout layout;
        // The number is written as minutes and seconds: n = 125 gives 03:02:05. Frames stay
        // distinct and their times valid as long as n is below 3600.
        layout.timestamp = testsupport::packCameraTimestamp(2020, 1, 2, 3, static_cast<unsigned>(n / 60),
                                               static_cast<unsigned>(n % 60), 0);
        const std::string frame = fullFrame(layout);
        // The entry is made before frameOf returns and so before the frame is sent. In the other
        // order a fast publication could look up a number that is not there yet.
        std::lock_guard<std::mutex> lock(framesMutex);
        numberOf[frame] = n;
        return frame;
    };
    testsupport::NumberedPublications published(
        bus, 9, [&](const Serializable& m) -> std::optional<std::uint64_t> {
            if (const auto* list = dynamic_cast<const MeasurementList*>(&m)) {
                std::lock_guard<std::mutex> lock(framesMutex);
                const auto it = numberOf.find(list->getList().at(0).getAs<std::string>());
                if (it != numberOf.end()) {
                    return it->second;
                }
            }
            // Scans and images carry no BLOB to identify them and are left out of the count.
            return std::nullopt;
        });
    ASSERT_TRUE(device->callInit());
    // Declared last, so it is destroyed first, before the map, the mutex and the lambda that its
    // callback uses.
    testsupport::PeriodicSender camera(std::chrono::milliseconds(20),
                                       [&](std::uint64_t n) { peer.send(kCamBlobPort, frameOf(n)); });
    testsupport::checkStartsLoseNothing(*device, camera, published);
    device->callShutdown();
}

TEST_F(App3DCameraLive, ClosedBlobConnectionEndsReceptionAndInitReconnects)
{
    testsupport::TraceCapture trace;
    BusCapture recorder(bus);
    auto device = makeFor(peer);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    // A close in the middle of a frame.
    const std::string frame = fullFrame();
    // The first 5000 bytes of a longer frame, so the device is still waiting for the rest when the
    // connection closes.
    peer.send(kCamBlobPort, frame.substr(0, 5000));
    peer.closeConnection(kCamBlobPort);
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return device->getDeviceStatus() == DeviceInfo::DEVICE_RECEPTION_ENDED; }));
    EXPECT_TRUE(trace.contains("Error\tError during receiving data on the blob port: "));
    EXPECT_EQ(systemState.get(SystemState::LASERSCANNER), SystemState::NOT_CONNECTED);
    // The partial frame is dropped whole, without even a BLOB list.
    EXPECT_EQ(recorder.size(), 0u);

    device->callShutdown();
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    // A second shutdown in a row has to be harmless and leave the status unchanged.
    device->callShutdown();
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);

    ASSERT_TRUE(device->callInit());
    EXPECT_TRUE(peer.waitForConnections(kCamCommandPort, 2));
    EXPECT_TRUE(peer.waitForConnections(kCamBlobPort, 2));
    ASSERT_TRUE(device->callRun());
    // The peer counts bytes over both connections, so twice the telegram size means that the new
    // connection began the start-up sequence from its first telegram.
    ASSERT_TRUE(peer.waitForReceived(kCamCommandPort, 2 * kCamTelegram1.size()));
    // This frame is recognized only if the 5000 bytes from the old connection are gone. Left in
    // the buffer, they would be joined to its beginning.
    peer.send(kCamBlobPort, frame);
    EXPECT_TRUE(recorder.waitForCount(5));
    EXPECT_TRUE(device->isRunning());
}

TEST_F(App3DCameraLive, SurvivesTheManagersLifecycle)
{
    testsupport::LifecycleOptions options;
    // Hands ownership from the driver's pointer type to the general one: release gives up the
    // device and the new pointer takes it, so it has one owner throughout.
    options.make = [this] { return Device::Ptr(makeFor(peer).release()); };
    const std::string frame = fullFrame();
    options.whileRunning = [&](Device&) {
        // A recorder per call, so the five messages must come from this running phase and not from
        // an earlier one.
        BusCapture recorder(bus);
        peer.send(kCamBlobPort, frame);
        EXPECT_TRUE(recorder.waitForCount(5));
    };
    testsupport::checkLifecycle(options);
}

// --- Frames that crossed the blob connection

namespace {

// A 5 x 4 map with depths on both sides of 4998, confidences on both sides
// of the threshold (178 at 70 %) and an intensity per pixel.
BlobFrameLayout camWireLayout(std::uint32_t changeCounter, std::uint16_t seed)
{
    BlobFrameLayout layout;
    layout.width = 5;
    layout.height = 4;
    layout.fx = 2.5;
    layout.fy = 4.0;
    layout.cx = 2.0;
    layout.cy = 1.5;
    layout.changeCounter = changeCounter;
    // The seed moves minutes and milliseconds together: seed 3 gives 17:33:15.253. This makes the
    // times of the frames distinct, and seeds up to 29 keep the minute valid.
    layout.timestamp = testsupport::packCameraTimestamp(2026, 12, 16, 17, 30 + seed, 15, 250 + seed);
    for (std::uint16_t i = 0; i < 20; ++i) {
        // Pixels 7 and 8 hold the two values around the limit, and the others run from 300 to 4309
        // plus the seed. An offset of +2 turns 4998 into dirt at 5000, and one of -2 makes 4999
        // valid at 4997.
        layout.depth.push_back(static_cast<std::uint16_t>(i == 7 ? 4999 : i == 8 ? 4998 : 300 + 211 * i + seed));
        layout.confidence.push_back(static_cast<std::uint16_t>(i == 3 ? 178 : i == 4 ? 179 : 200 + i));
        // The remainder keeps the value within the 8 bits of the intensity map.
        layout.intensity.push_back(static_cast<std::uint16_t>((i * 13 + seed) % 256));
    }
    layout.padToSize = App3DCamera::kInitialBlobReadSize;
    return layout;
}

// The depth offset that the focal-to-ray-cross value gives.
int camWireDepthOffset(double f)
{
    return f > 0 ? static_cast<int>(f + 0.5) : static_cast<int>(f * 1000 + 0.5);
}

// The point of pixel (r, c) under the description `d` (steps of 1).
void expectCamWirePoint(const ScanPoint& p, const BlobFrameLayout& d, const BlobFrameLayout& frame, int r, int c)
{
    const std::size_t i = static_cast<std::size_t>(r * d.width + c);
    // The remainder of a negative sum would be negative in C++. That does not arise here, since
    // the smallest depth is 300 and the lowest offset -2.
    const int depth = (frame.depth[i] + camWireDepthOffset(d.focalToRayCross)) % 65536;
    const bool dirt = depth > 4998 || frame.confidence[i] <= 178;
    const double s = dirt ? 7.0 : depth * 0.001;
    const double m = (c - static_cast<float>(d.cx)) * s / static_cast<float>(d.fx);
    const double n = (r - static_cast<float>(d.cy)) * s / static_cast<float>(d.fy);
    // The image axes are turned before the distortion: x points up, against the rows, and y along
    // the columns. The result is turned again below, where Y is -yd and Z is xd.
    const double x = -n;
    const double y = m;
    // This is the squared distance from the axis, so k1, k2 and k3 belong to its second, fourth
    // and sixth powers.
    const double a = x * x + y * y;
    const double g = 1 + d.k1 * a + d.k2 * a * a + d.k3 * a * a * a;
    const double xd = x * g + d.p1 * (a + 2 * x * x) + 2 * d.p2 * x * y;
    const double yd = y * g + d.p2 * (a + 2 * y * y) + 2 * d.p1 * x * y;
    EXPECT_EQ(p.isDirt(), dirt);
    EXPECT_NEAR(p.getX(), s, 1e-6);
    EXPECT_NEAR(p.getY(), -yd, 1e-5);
    EXPECT_NEAR(p.getZ(), xd, 1e-5);
    EXPECT_FLOAT_EQ(p.getEchoWidth(), static_cast<float>(frame.intensity[i]));
    EXPECT_EQ(p.getDeviceID(), 9);
}

} // namespace

TEST_F(App3DCameraLive, FramesThatCrossedTheBlobConnectionCarryTheirPointsImagesAndTimes)
{
    BusCapture recorder(bus, DataTypeFilter::allTypes());
    auto device = makeFor(peer, {{"OutputTransformedScans", "true"}, {"OutputPointXYZCloud", "true"},
                                 {"OutputMeasurementList", "true"}});
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    std::vector<BlobFrameLayout> frames;
    frames.push_back(camWireLayout(1, 0));
    // A new description: distortion and a depth offset of +2.
    BlobFrameLayout bent = camWireLayout(2, 1);
    bent.k1 = 0.05;
    bent.k2 = -0.01;
    bent.k3 = 0.001;
    bent.p1 = 0.002;
    bent.p2 = -0.003;
    bent.focalToRayCross = 2.4;
    frames.push_back(bent);
    // The same change counter: the description of the frame before holds.
    BlobFrameLayout unchanged = camWireLayout(2, 2);
    // Both values would move the points clearly if the device took them over, so the match with
    // the earlier description proves that it did not.
    unchanged.fx = 100.0;
    unchanged.focalToRayCross = 0.0;
    frames.push_back(unchanged);
    // Depths lowered by 2.
    BlobFrameLayout lowered = camWireLayout(3, 3);
    lowered.cx = 0.5;
    lowered.focalToRayCross = -0.0026;
    frames.push_back(lowered);
    frames.push_back(camWireLayout(4, 4));
    std::vector<std::string> bytes;
    for (const BlobFrameLayout& f : frames) {
        bytes.push_back(blobFrame(f));
    }
    for (const auto& write : testsupport::wireShapes(bytes)) {
        peer.send(kCamBlobPort, write.bytes, {write.pieceSize, std::chrono::milliseconds(1)});
    }
    // One more than with the default switches, because the point cloud is turned on here.
    const std::size_t perFrame = 6;
    ASSERT_TRUE(recorder.waitForCount(perFrame * frames.size(), std::chrono::seconds(20)));
    const auto records = recorder.records();
    // The wait ends once enough messages are there. This check makes sure that there are no extra
    // ones, so that the slices below line up with their frames.
    ASSERT_EQ(records.size(), perFrame * frames.size());
    std::optional<UINT16> firstNumber;
    const BlobFrameLayout* description = nullptr;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        const BlobFrameLayout& frame = frames[k];
        // Follows the rule of the driver: a description takes effect only when its counter
        // changes. Frame 2 is therefore judged by the description of frame 1. The pointer stays
        // valid because the vector does not change in this loop.
        if (description == nullptr || description->changeCounter != frame.changeCounter) {
            description = &frame;
        }
        const std::vector<BusCapture::Record> group(records.begin() + static_cast<std::ptrdiff_t>(k * perFrame),
                                                     records.begin() + static_cast<std::ptrdiff_t>((k + 1) * perFrame));
        EXPECT_EQ(camTypes(group), (std::vector<DataType>{DataTypePointXYZCloud, DataTypeScanPointList, DataTypeImage,
                                                          DataTypeImage, DataTypeImage, DataTypeMeasurementList}));
        const std::vector<UINT8> ids = {9, 9, 9, 42, 43, 9};
        for (std::size_t i = 0; i < group.size(); ++i) {
            EXPECT_EQ(group[i].deviceId, ids[i]) << i;
        }
        const auto* scan = dynamic_cast<const Scan*>(group[1].message.get());
        ASSERT_NE(scan, nullptr);
        ASSERT_EQ(scan->size(), 20u);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 5; ++c) {
                SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
                expectCamWirePoint((*scan)[static_cast<std::size_t>(r * 5 + c)], *description, frame, r, c);
            }
        }
        if (!firstNumber) {
            firstNumber = scan->getScanNumber();
        }
        // Only the step from frame to frame is checked, not the start value. The cast makes the
        // expectation wrap at 65536, as the 16-bit number does.
        EXPECT_EQ(scan->getScanNumber(), static_cast<UINT16>(*firstNumber + k));
        // Frame k was built with seed k, which is where the added minutes and milliseconds come
        // from.
        const pt::time_duration timeOfDay = pt::hours(17) + pt::minutes(30 + static_cast<long>(k)) + pt::seconds(15) +
                                            pt::milliseconds(250 + static_cast<long>(k));
        EXPECT_EQ(scan->getStartTimestamp().deviceSpecificTime(), timeOfDay);
        // A frame has a single time stamp, so the scan starts and ends at the same time.
        EXPECT_EQ(scan->getEndTimestamp().deviceSpecificTime(), timeOfDay);
        const auto* cloud = dynamic_cast<const PointXYZCloud*>(group[0].message.get());
        ASSERT_NE(cloud, nullptr);
        ASSERT_EQ(cloud->getPoints().size(), 20u);
        // One point, in row 2 and column 1, is enough to tie the cloud to the scan, whose points
        // have all been checked above.
        EXPECT_FLOAT_EQ(cloud->getPoints()[11].getX(), (*scan)[11].getX());
        EXPECT_FLOAT_EQ(cloud->getPoints()[11].getY(), (*scan)[11].getY());
        EXPECT_FLOAT_EQ(cloud->getPoints()[11].getZ(), (*scan)[11].getZ());
        const auto* depth = dynamic_cast<const Image*>(group[2].message.get());
        ASSERT_NE(depth, nullptr);
        std::vector<UINT16> pixels;
        for (const std::uint16_t d : frame.depth) {
            // The depth image contains the offset too, and it keeps the measured depth of pixels
            // that became dirt at 7 m in the scan.
            pixels.push_back(static_cast<UINT16>((d + camWireDepthOffset(description->focalToRayCross)) % 65536));
        }
        EXPECT_EQ(camDepthPixels(*depth), pixels);
        EXPECT_EQ(depth->getTimestamp().deviceSpecificTime(), timeOfDay);
        const auto* list = dynamic_cast<const MeasurementList*>(group[5].message.get());
        ASSERT_NE(list, nullptr);
        // Compared inside EXPECT_TRUE, so a mismatch does not print the bytes of two whole frames.
        EXPECT_TRUE(list->get(Measurement::BLOB).getAs<std::string>() == bytes[k]);
    }
    device->callShutdown();
}
