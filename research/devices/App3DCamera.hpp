// The driver of a 3D time-of-flight camera (type name "App3DCamera") on two
// TCP connections to one address: the command connection, on which a fixed
// start-up sequence of framed command telegrams is sent, and the blob
// connection, on which the camera streams its measurement frames.
//
// Both connects run under one 2 s time-out on the device's I/O thread, which
// also runs the start-up sequence, the blob receive loop, the frame parser
// and every publication. A frame (magic 0x02020202, length, version 1, type
// 'b', blob data, one trailing byte) is consumed only once all of it has
// arrived; its blob data hold an XML description (read again only when its
// change counter changes), the binary depth, intensity and confidence maps,
// and an overlay XML. Each decoded frame is published as an optional
// PointXYZCloud, a Scan, the three Images and, on request, the whole frame
// as a MeasurementList BLOB.
//
// stop keeps the connections and sends nothing: the camera streams on, and
// its frames are still decoded and published; the next frame that arrives
// makes the device running again. Delete it through Device::destroy (or a
// Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/data/Image.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/runtime/TimeOffsetFilter.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vard::research {

class ConfigValues;
class Measurement;
class MessagePublisher;

namespace devices {

class App3DCamera : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<App3DCamera, Device::Deleter>;
    using tcp = boost::asio::ip::tcp;

    // Frame layout.
    static constexpr UINT32 kMagic = 0x02020202;
    static constexpr UINT32 kFrameHeadSize = 11; // magic, length, version, type
    static constexpr UINT32 kMaxFrameLength = 200000;
    static constexpr UINT32 kMaxFrameSize = kMaxFrameLength + 9;
    // The blob data's own header: ID, segment count, three offset/counter pairs.
    static constexpr UINT32 kBlobHeaderSize = 28;
    static constexpr UINT32 kMagicSearchLimit = 150000;
    static constexpr UINT32 kInitialBlobReadSize = 104536;
    // Room a blob read has beyond the bytes it waits for.
    static constexpr UINT32 kBlobReadRoom = 65536;

    // The last description read from a frame's first segment.
    struct FormatDescriptionDepthMap
    {
        UINT32 changeCounter = 0xFFFFFFFF;
        UINT16 width = 0;
        UINT16 height = 0;
        double fx = 0.0;
        double fy = 0.0;
        double cx = 0.0;
        double cy = 0.0;
        double k1 = 0.0;
        double k2 = 0.0;
        double k3 = 0.0;
        double p1 = 0.0;
        double p2 = 0.0;
        double focalToRayCross = 0.0;
        UINT8 intensityBits = 8;
        UINT8 confidenceBits = 8;
    };

    // Defines the parameters and applies `values` (std::invalid_argument
    // when the block does not fit: a ConfidenceThreshold above 100 or a
    // downsampling rate of 0 among others).
    App3DCamera(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                const ConfigValues& values);

    static std::string getDefaultTypeName() { return "App3DCamera"; }

    // Connects both sockets; true when both stand (at once), false after the
    // 2 s time-out otherwise.
    bool init() override;
    // Starts the start-up sequence and the blob receive loop. False, with an
    // Error trace, when init did not succeed.
    bool run() override;
    // Always true. A running device goes to status 3 (temporarily missing
    // data); the frames that still come are published and make it running.
    bool stop() override;
    void shutdown() override;

    // The parsing loop over `stream` while `condition` holds, publishing
    // into `serializer`; a frame cut by the end of the stream is lost.
    void innerParsingLoop(std::istream& stream, MessagePublisher& serializer, const std::function<bool()>& condition);
    void parseInput(std::istream& stream, MessagePublisher& serializer);
    // Decodes one recorded frame (a BLOB measurement as the parser stores
    // it); false, with an Error trace, for anything else.
    bool parseBlob(const Measurement& measurement, MessagePublisher& serializer);

    // The frame parser on a byte buffer: decodes and publishes (when
    // `publish`) every complete frame from the front, and returns the number
    // of bytes consumed; an incomplete frame stays and getBlobReadSize()
    // then tells how many bytes the whole of it needs.
    std::size_t parseFrames(const UINT8* data, std::size_t size, MessagePublisher& serializer, bool publish = true);
    // Decodes the blob data of one frame (without the frame head and the
    // trailing byte) and publishes the decoded messages; false when the data
    // were rejected.
    bool parseBlobWithSegments(const UINT8* data, UINT32 length, MessagePublisher& serializer);

    // Converts the maps into the scan's points. Confidence and intensity
    // bytes are read every `stride` bytes (2 for 16-bit maps, pointing at
    // the more significant byte).
    void transformDepthmapToScan(Scan& scan, const UINT16* depth, const UINT8* confidence, const UINT8* intensity,
                                 UINT16 horizontalRate, UINT16 verticalRate, UINT32 confidenceStride = 1,
                                 UINT32 intensityStride = 1) const;

    static std::string addMavoFraming(const std::string& payload);
    static UINT8 calcChecksumXOR8(const UINT8* data, UINT32 length);
    static UINT8 calcChecksumXOR8(const std::string& data);

    const FormatDescriptionDepthMap& getDescription() const { return m_description; }
    const Image& getDepthImage() const { return m_depthImage; }
    UINT16 getScanCounter() const { return m_scanCounter; }
    // The frame size the next blob read aims at.
    UINT32 getBlobReadSize() const { return m_blobReadSize.load(); }
    // The bytes the blob receive buffer holds room for (bounded by the
    // largest frame plus one read).
    std::size_t getBlobBufferCapacity() const { return m_blobBufferCapacity.load(); }

protected:
    // Only Device::destroy deletes a device. Shuts the device down.
    ~App3DCamera() override;

    // The camera goes on streaming after a stop: what it sends is published.
    bool keepsPublishingAfterStop() const override { return true; }

private:
    struct DecoderSettings;
    DecoderSettings takeDecoderSettings() const;

    // Connection.
    void ensureIoService();
    // Runs `work` on the I/O thread (here when there is none) and waits.
    void runOnIoThread(const std::function<void()>& work);
    void shutdownSockets();
    void releaseConnection();
    void onConnectTimeOut(const boost::system::error_code& ec, unsigned generation);
    // The TAVIR (`tavir`) or the BLOB socket has connected or failed to;
    // the sequence starts once both are connected.
    void onAsyncConnect(const boost::system::error_code& ec, unsigned generation, bool tavir);
    void onAsyncConnectBoth();
    void startSequence();
    void writeCommand(const std::string& telegram, void (App3DCamera::*handler)(const boost::system::error_code&));
    void readAnswer(std::size_t count, void (App3DCamera::*handler)(const boost::system::error_code&));
    bool sequenceSkipped(const boost::system::error_code& ec, const char* failure);
    void onAsyncWriteMI3a(const boost::system::error_code& ec);
    void onAsyncReadMI3a(const boost::system::error_code& ec);
    void onAsyncWriteBlbReq(const boost::system::error_code& ec);
    void onAsyncWriteMI3c(const boost::system::error_code& ec);
    void onAsyncReadMI3c(const boost::system::error_code& ec);
    void onAsyncWriteWId4(const boost::system::error_code& ec);
    void onAsyncReadWId4(const boost::system::error_code& ec);
    void startBlobRead();
    void onAsyncReadBlob(const boost::system::error_code& ec, std::size_t bytes);

    // Decoding.
    std::size_t parseFramesWith(const UINT8* data, std::size_t size, MessagePublisher& serializer, bool publish,
                                const DecoderSettings& s);
    bool parseBlobWith(const UINT8* data, UINT32 length, MessagePublisher& serializer, const DecoderSettings& s);
    // True when the description of `changeCounter` has been read completely.
    bool parseSegmentXmlDescription(const UINT8* data, UINT32 length, UINT32 changeCounter);
    bool parseSegmentBinary3DData(const UINT8* data, UINT32 length);
    void parseSegmentOverlayXML(const UINT8* data, UINT32 length);
    void publishBlobList(const UINT8* frame, UINT32 size, MessagePublisher& serializer, UINT8 deviceId);

    // Parameters.
    boost::asio::ip::address m_ipAddress;
    UINT16 m_tcpPortTavir = 2112;
    UINT16 m_tcpPortBlobServer = 2113;
    bool m_outputMeasurementList = true;
    bool m_outputTransformedScans = false;
    bool m_outputPointXYZCloud = false;
    bool m_outputParsedData = true;
    UINT8 m_deviceIdIntensity = 42;
    UINT8 m_deviceIdConfidence = 43;
    UINT8 m_confidenceThreshold = 70;
    UINT16 m_downsamplingHorizontalRate = 1;
    UINT16 m_downsamplingVerticalRate = 1;

    // Connection members; the sockets and the timer belong to the I/O
    // service and are released before it.
    std::unique_ptr<boost::asio::io_context> m_io;
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::unique_ptr<WorkGuard> m_work;
    std::unique_ptr<std::thread> m_ioThread;
    std::unique_ptr<tcp::socket> m_socketTavir;
    std::unique_ptr<tcp::socket> m_socketBlob;
    std::unique_ptr<boost::asio::steady_timer> m_connectTimer;
    std::string m_commandBuffer;
    std::vector<UINT8> m_answerBuffer;
    // Blob receive buffer: m_blobFill bytes at its front are waiting.
    std::vector<UINT8> m_blobBuffer;
    std::size_t m_blobFill = 0;
    std::atomic<std::size_t> m_blobBufferCapacity{0};
    std::atomic<UINT32> m_blobReadSize{kInitialBlobReadSize};
    // Magic search state across reads: whether a search runs, and the
    // bytes shifted in so far.
    UINT32 m_magicShifts = 0;
    bool m_magicSearching = false;
    bool m_tavirConnected = false;
    bool m_blobConnected = false;
    // Counts connect attempts; handlers of an older attempt do nothing.
    std::atomic<unsigned> m_connectGeneration{0};
    std::mutex m_connectMutex;
    std::condition_variable m_connectCondition;
    // I/O-thread state of the current connection.
    bool m_sequenceStarted = false;
    bool m_blobLoopActive = false;
    std::atomic<bool> m_shuttingDown{false};

    // Decoder members.
    Image m_depthImage;
    Image m_intensityImage;
    Image m_confidenceImage;
    ScannerInfo m_scannerInfo;
    Scan m_scan;
    UINT16 m_scanCounter = 0;
    PointXYZCloud m_pointCloud;
    TimeOffsetFilter m_timeFilter;
    FormatDescriptionDepthMap m_description;
};

} // namespace devices
} // namespace vard::research
