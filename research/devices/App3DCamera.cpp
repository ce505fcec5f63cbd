// The connection half of the 3D camera: parameters, the two connects, the
// start-up sequence, the blob receive loop, states and shutdown. The frame
// parser and the decoding are in App3DCameraBlob.cpp.
#include "research/devices/App3DCamera.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/runtime/Error.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/data/ScannerType.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <tuple>

namespace vard::research::devices {

namespace {
// Drives a camera over two TCP connections, one for commands and answers and one for the blob
// stream. Callers use init(), run(), stop() and shutdown(), while the socket work runs on one I/O
// thread, reached by posted handlers. init() opens both sockets and waits for the result, run()
// then posts the command chain, in which each completed write or read starts the next step, and a
// separate read loop feeds the blob buffer to the frame parser. Handlers started on a connection
// carry its generation number and do nothing once that number has moved on. A new init() is needed
// after shutdown().
constexpr const char* kModuleVersion = "";

using App3DParamUInt8 = ParamInteger<UINT8, Param::IntegerUINT8>;
using App3DParamUInt16 = ParamInteger<UINT16, Param::IntegerUINT16>;

// Covers both connects together, since one timer is started for the pair.
constexpr auto kApp3DConnectTimeout = std::chrono::seconds(2);
// How long shutdown waits for the I/O thread to close the sockets.
constexpr auto kApp3DCloseWait = std::chrono::seconds(5);
constexpr UINT32 kApp3DScanReserve = 5280;
// The answer sizes are exact byte counts taken from one continuous stream. A count that is too
// small leaves bytes that the next answer read would take as its own, and one that is too large
// keeps the chain waiting for bytes that do not come.
constexpr std::size_t kApp3DAnswerMI3a = 70;
constexpr std::size_t kApp3DAnswerMI3c = 23;
constexpr std::size_t kApp3DAnswerWId4 = 14;

// Each telegram is framed once, on first use, and the same string is returned afterwards. This
// 23-character payload becomes 32 bytes on the wire: 8 in front and 1 checksum behind.
const std::string& app3DTelegramMI3a()
{
    static const std::string telegram = App3DCamera::addMavoFraming("sMN GetBlobClientConfig");
    return telegram;
}
const std::string& app3DTelegramMI3c()
{
    static const std::string telegram = App3DCamera::addMavoFraming("sMN PLAYSTART");
    return telegram;
}
const std::string& app3DTelegramWId4()
{
    // The explicit length of 6 is needed because the payload contains zero bytes; built from the
    // literal alone, the string would end after "sWI".
    static const std::string telegram = App3DCamera::addMavoFraming(std::string("sWI\x00\xD4\x00", 6));
    return telegram;
}

// Shuts the socket down in both directions, then closes it; a failure of
// one step is traced and does not stop the other.
void app3DShutdownAndClose(boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code ec;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    // A socket that is open but has not finished connecting reports not_connected here, which is
    // normal when a connect is given up, so it is not traced.
    if (ec && ec != boost::asio::error::not_connected) {
        VARD_TRACE(TLError) << "App3DCamera::onConnectTimeOut: Failed to shut down socket: " << Error(ec).shortDesc()
                            << std::endl;
    }
    // Both calls use the error_code overloads, so nothing is thrown and the close is tried even
    // after a failed shutdown.
    ec.clear();
    socket.close(ec);
    if (ec) {
        VARD_TRACE(TLError) << "App3DCamera::onConnectTimeOut: Failed to close socket of: " << Error(ec).shortDesc()
                            << std::endl;
    }
}
} // namespace

// Defines the parameters, fills them from the configuration and prepares the reusable output
// objects. No thread is started and no connection is opened here; that is left to init().
App3DCamera::App3DCamera(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                         const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::LASERSCANNER, this),
      m_io(std::make_unique<boost::asio::io_context>()),
      m_scan(kApp3DScanReserve),
      m_timeFilter(0.01, 1000)
{
    define<ParamIPAddress>("IPAddress", m_ipAddress, "Network IP address where the camera is located.",
                           "192.168.1.10");
    defineParam("TCPPortTavir", m_tcpPortTavir, "The TCP port number of the Tavir device", "2112");
    defineParam("TCPPortBlobServer", m_tcpPortBlobServer, "The TCP port number of the blob server", "2113");
    defineParam("OutputMeasurementList", m_outputMeasurementList,
                "If true, a MeasurementList with BLOBS should be sent to the output", "true");
    defineParam("OutputTransformedScans", m_outputTransformedScans,
                "If true, send a Scan with the 3D points to the output. If false, send only dummy scans.", "false");
    defineParam("OutputPointXYZCloud", m_outputPointXYZCloud,
                "If true, send PointXYZCloud to the output (requires OutputTransformedScans=true).", "false");
    defineParam("OutputParsedData", m_outputParsedData,
                "If true, really parse the binary data and send images to the output, and maybe even "
                "TransformedScans or PointXYZCloud. If false, do not do any parsing and only send "
                "MeasurementLists to the output, if activated.",
                "true");
    defineParam("DeviceIDIntensity", m_deviceIdIntensity, "The device ID of the intensity image data type.", "42");
    defineParam("DeviceIDConfidence", m_deviceIdConfidence, "The device ID of the confidence image data type",
                "43");
    // A threshold above 100 % would wrap in the conversion; rates of 0
    // would divide by zero.
    define(new App3DParamUInt8("ConfidenceThreshold", m_confidenceThreshold,
                               "Minimum Confidence in % a DepthImagePixel needs to have to be converted into a "
                               "ScanPoint. Without meaning, if OutputTransformedScans is false",
                               "70", Param::Maintainer, "", 0, 100));
    define(new App3DParamUInt16("DownsamplingHorizontalRate", m_downsamplingHorizontalRate,
                                "The rate of downsampling in horizontal direction when converting to Scan point "
                                "cloud (1=no downsampling)",
                                "1", Param::Maintainer, "", 1, 0xFFFF));
    define(new App3DParamUInt16("DownsamplingVerticalRate", m_downsamplingVerticalRate,
                                "The rate of downsampling in vertical direction when converting to Scan point "
                                "cloud (1=no downsampling)",
                                "1", Param::Maintainer, "", 1, 0xFFFF));

    // The parameters have to be defined before this call, and the members bound to them are read
    // only after it, so that the device IDs set below are the configured ones.
    fillValuesValidateOrExcept(values);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }

    const UINT8 deviceId = getDeviceID();
    m_depthImage.setDeviceID(deviceId);
    m_intensityImage.setDeviceID(m_deviceIdIntensity);
    m_confidenceImage.setDeviceID(m_deviceIdConfidence);
    m_scannerInfo.setDeviceID(deviceId);
    m_scannerInfo.setScannerType(research::detail::TypeVard3DCAM);
    m_scan.setScannerInfos(ScannerInfoVector(1, m_scannerInfo));
    // One clock reading serves all three timestamps, so the initial scan has the same start, end
    // and synchronisation time.
    const boost::posix_time::ptime now = universalTime();
    m_scan.setStartTimestamp(now);
    m_scan.setEndTimestamp(now);
    m_scan.setSyncTimestamp(now);

    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();
}

App3DCamera::~App3DCamera()
{
    // Has to come first: handlers on the I/O thread use this object, and shutdown() joins that
    // thread before the members are destroyed.
    shutdown();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

// Builds four 0x02 bytes, the payload length as four bytes with the highest first, the payload,
// and one checksum byte. For "sMN PLAYSTART" the length is 13, sent as 00 00 00 0D, and the
// telegram has 4 + 4 + 13 + 1 = 22 bytes.
std::string App3DCamera::addMavoFraming(const std::string& payload)
{
    std::string telegram(4, '\x02');
    const UINT32 n = static_cast<UINT32>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        telegram.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    telegram += payload;
    // The checksum covers the payload only, not the start bytes or the length.
    telegram.push_back(static_cast<char>(calcChecksumXOR8(payload)));
    return telegram;
}

// XORs all bytes together, starting from 0, so an empty input gives 0. The two bytes 0x73 and 0x4D
// give 0x3E.
UINT8 App3DCamera::calcChecksumXOR8(const UINT8* data, UINT32 length)
{
    UINT8 sum = 0;
    for (UINT32 i = 0; i < length; ++i) {
        sum = static_cast<UINT8>(sum ^ data[i]);
    }
    return sum;
}

UINT8 App3DCamera::calcChecksumXOR8(const std::string& data)
{
    return calcChecksumXOR8(reinterpret_cast<const UINT8*>(data.data()), static_cast<UINT32>(data.size()));
}

// Creates whatever is absent of the I/O context, timer, work guard and thread, so it can be called
// again while they exist and also after releaseConnection() has removed them.
void App3DCamera::ensureIoService()
{
    if (!m_io) {
        m_io = std::make_unique<boost::asio::io_context>();
    }
    if (!m_connectTimer) {
        m_connectTimer = std::make_unique<boost::asio::steady_timer>(*m_io);
    }
    // The guard must exist before the thread starts: with no work queued, run() would return at
    // once and later handlers would not be executed.
    if (!m_work) {
        m_work = std::make_unique<WorkGuard>(boost::asio::make_work_guard(*m_io));
    }
    if (!m_ioThread) {
        if (m_io->stopped()) {
            m_io->restart();
        }
        // The thread holds a plain pointer, which stays valid because releaseConnection() joins
        // the thread before it destroys the context.
        boost::asio::io_context* io = m_io.get();
        m_ioThread = std::make_unique<std::thread>([io] { io->run(); });
    }
}

// Runs the work on the I/O thread and waits for it, or runs it directly when there is no such
// thread. It must not be called from the I/O thread, which would then wait for itself until the
// time limit. After a time-out the caller goes on although the work may still run later.
void App3DCamera::runOnIoThread(const std::function<void()>& work)
{
    if (!m_ioThread) {
        work();
        return;
    }
    // The promise is shared with the handler, so it still exists if the handler runs after this
    // function has stopped waiting.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    boost::asio::post(*m_io, [work, done] {
        work();
        done->set_value();
    });
    if (finished.wait_for(kApp3DCloseWait) != std::future_status::ready) {
        VARD_TRACE(TLError) << "The I/O thread of " << getLongName() << " did not answer in time." << std::endl;
    }
}

// Blocks the caller until both sockets are connected or the attempt has failed, and returns true
// only with both connected. It does not start the camera's stream; run() does that.
bool App3DCamera::init()
{
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    bool baseOk = false;
    try {
        baseOk = Device::init();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "init(): " << e.what() << std::endl;
    }
    if (!baseOk) {
        return false;
    }
    const auto [address, portTavir, portBlob] =
        takeSnapshot([this] { return std::make_tuple(m_ipAddress, m_tcpPortTavir, m_tcpPortBlobServer); });
    const tcp::endpoint tavirEndpoint(address, portTavir);
    const tcp::endpoint blobEndpoint(address, portBlob);

    ensureIoService();
    // Cleared before the new connection starts, so that its read and write errors are reported
    // again.
    m_shuttingDown = false;
    // Everything on the sockets happens on the I/O thread; an earlier
    // connection (init without shutdown) ends first.
    runOnIoThread([this, tavirEndpoint, blobEndpoint] {
        shutdownSockets();
        std::lock_guard<std::mutex> lock(m_connectMutex);
        // Makes the handlers of an earlier attempt stale. If that one was generation 1, this
        // becomes 2, and a late handler carrying 1 returns without touching the new sockets.
        const unsigned generation = ++m_connectGeneration;
        m_socketTavir = std::make_unique<tcp::socket>(*m_io);
        m_socketBlob = std::make_unique<tcp::socket>(*m_io);
        m_tavirConnected = false;
        m_blobConnected = false;
        // The start-up sequence runs once per connection, so a new connection has to allow it
        // again, and the buffer fill starts at 0 so that old bytes are not parsed with the new
        // stream.
        m_sequenceStarted = false;
        m_blobLoopActive = false;
        m_blobFill = 0;
        m_magicShifts = 0;
        m_blobReadSize = kInitialBlobReadSize;
        // Setting a new expiry also cancels a wait left from an earlier attempt, whose handler
        // then ends with operation_aborted.
        m_connectTimer->expires_after(kApp3DConnectTimeout);
        m_connectTimer->async_wait(
            [this, generation](const boost::system::error_code& ec) { onConnectTimeOut(ec, generation); });
        m_socketTavir->async_connect(tavirEndpoint, [this, generation](const boost::system::error_code& ec) {
            onAsyncConnect(ec, generation, true);
        });
        m_socketBlob->async_connect(blobEndpoint, [this, generation](const boost::system::error_code& ec) {
            onAsyncConnect(ec, generation, false);
        });
    });
    bool connected = false;
    {
        // The time-out handler sets both flags at the latest; the bound only
        // guards against an I/O thread that no longer runs.
        std::unique_lock<std::mutex> lock(m_connectMutex);
        // The longest wait is 2 + 5 = 7 seconds. The condition is also tested before waiting, so a
        // connect that finished earlier is not missed.
        m_connectCondition.wait_for(lock, kApp3DConnectTimeout + kApp3DCloseWait,
                                    [this] { return m_tavirConnected && m_blobConnected; });
        // The flags alone do not prove success, because the time-out handler sets both to end the
        // wait. It removes the sockets as well, and that is what tells the two cases apart.
        connected = m_socketTavir && m_socketBlob && m_tavirConnected && m_blobConnected;
    }
    if (connected) {
        TraceBuf(TLNote, __FILE__, getName(), __LINE__)
            << "Init() of App3DCamera at " << address << " successful." << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_CONNECTED);
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        return true;
    }
    TraceBuf(TLWarning, __FILE__, getName(), __LINE__)
        << "Init() of App3DCamera at " << address << " was not successful." << std::endl;
    runOnIoThread([this] {
        shutdownSockets();
        std::lock_guard<std::mutex> lock(m_connectMutex);
        // Connect or timer handlers still queued from the failed attempt then find a different
        // generation and return.
        ++m_connectGeneration;
        m_socketTavir.reset();
        m_socketBlob.reset();
    });
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    return false;
}

// Ends a connect attempt that took too long: closes and removes both sockets, then wakes init().
void App3DCamera::onConnectTimeOut(const boost::system::error_code& ec, unsigned generation)
{
    // This is the usual end of the timer, when onAsyncConnectBoth() cancels it after both connects
    // succeeded.
    if (ec == boost::asio::error::operation_aborted) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_connectMutex);
        // Cancelling does not recall a handler that is already queued, so a timer that expired
        // just as the second connect completed must not close the good connection.
        if (generation != m_connectGeneration || (m_tavirConnected && m_blobConnected)) {
            return;
        }
    }
    VARD_TRACE(TLWarning) << "Connection timed out: " << ec.message() << std::endl;
    shutdownSockets();
    {
        std::lock_guard<std::mutex> lock(m_connectMutex);
        m_socketTavir.reset();
        m_socketBlob.reset();
        // Set although nothing is connected, because init() waits for both flags; with the sockets
        // gone it still reports failure.
        m_tavirConnected = true;
        m_blobConnected = true;
    }
    m_connectCondition.notify_all();
}

// Completes one of the two connects, in whichever order they finish. The second success cancels
// the timer and wakes init().
void App3DCamera::onAsyncConnect(const boost::system::error_code& ec, unsigned generation, bool tavir)
{
    // A reference to the member pointer, so that the reset at the end removes the device's own
    // socket.
    std::unique_ptr<tcp::socket>& socket = tavir ? m_socketTavir : m_socketBlob;
    {
        std::lock_guard<std::mutex> lock(m_connectMutex);
        // The time-out may already have removed the socket.
        if (generation != m_connectGeneration || !socket) {
            return;
        }
        if (!ec) {
            (tavir ? m_tavirConnected : m_blobConnected) = true;
            if (m_tavirConnected && m_blobConnected) {
                onAsyncConnectBoth();
            }
            return;
        }
    }
    VARD_TRACE(TLWarning) << "Resetting " << (tavir ? "TAVIR" : "BLOB") << " socket" << std::endl;
    std::lock_guard<std::mutex> lock(m_connectMutex);
    // The flag stays false, so init() is not woken by this failure; it goes on waiting until the
    // timer expires, about two seconds after the start.
    socket.reset();
}

void App3DCamera::onAsyncConnectBoth()
{
    // Called with the connect mutex held; neither call traces.
    m_connectTimer->cancel();
    m_connectCondition.notify_all();
}

// Closes the sockets but leaves the objects in place, since aborted operations still have to
// complete; the callers remove them in a later step. It takes no lock itself.
void App3DCamera::shutdownSockets()
{
    if (m_socketTavir && m_socketTavir->is_open()) {
        app3DShutdownAndClose(*m_socketTavir);
    }
    if (m_socketBlob && m_socketBlob->is_open()) {
        app3DShutdownAndClose(*m_socketBlob);
    }
}

// Returns true once the start has been posted, or when the device is running already. The running
// state comes later, from the last answer of the sequence or from the first blob data.
bool App3DCamera::run()
{
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(m_connectMutex);
        connected = m_ioThread && m_socketTavir && m_socketBlob;
    }
    if (!connected) {
        TraceBuf(TLError, __FILE__, getName(), __LINE__)
            << "run() of " << getLongName() << " without a successful init() - not started." << std::endl;
        return false;
    }
    if (isRunning()) {
        TraceBuf(TLDebug, __FILE__, getName(), __LINE__)
            << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command." << std::endl;
        return true;
    }
    // Posted rather than called, so that the sockets are used on the I/O thread only.
    boost::asio::post(*m_io, [this] { startSequence(); });
    return true;
}

void App3DCamera::startSequence()
{
    if (!m_socketTavir || !m_socketBlob) {
        return;
    }
    if (m_sequenceStarted) {
        // Run after stop on the same connection: the camera streams on.
        if (m_blobLoopActive && getDeviceStatus() == DeviceInfo::DEVICE_INITIALIZED) {
            setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
            setRunning();
        }
        return;
    }
    // Set before the first write, so that a second run() during start-up does not send the
    // commands twice.
    m_sequenceStarted = true;
    writeCommand(app3DTelegramMI3a(), &App3DCamera::onAsyncWriteMI3a);
    m_blobLoopActive = true;
    // The blob read is pending before the blob request is sent. From here the command chain and
    // the read loop go on independently, and either can make the device running.
    startBlobRead();
}

void App3DCamera::writeCommand(const std::string& telegram,
                               void (App3DCamera::*handler)(const boost::system::error_code&))
{
    // The asynchronous write refers to this buffer until it completes, so the telegram is kept in
    // a member. One buffer is enough because the next command is sent only after the previous one
    // has been written and answered.
    m_commandBuffer = telegram;
    const unsigned generation = m_connectGeneration.load();
    boost::asio::async_write(*m_socketTavir, boost::asio::buffer(m_commandBuffer),
                             [this, handler, generation](const boost::system::error_code& ec, std::size_t) {
                                 // Completions of an earlier connection are dropped here, before
                                 // the step is called.
                                 if (generation == m_connectGeneration.load()) {
                                     (this->*handler)(ec);
                                 }
                             });
}

// Calls the handler once exactly `count` bytes have arrived, or earlier with an error. The buffer
// must not be resized while the read is pending, which holds because the steps follow one another.
void App3DCamera::readAnswer(std::size_t count, void (App3DCamera::*handler)(const boost::system::error_code&))
{
    m_answerBuffer.resize(count);
    const unsigned generation = m_connectGeneration.load();
    boost::asio::async_read(*m_socketTavir, boost::asio::buffer(m_answerBuffer),
                            [this, handler, generation](const boost::system::error_code& ec, std::size_t) {
                                if (generation == m_connectGeneration.load()) {
                                    (this->*handler)(ec);
                                }
                            });
}

// True when the step is not to go on: an error (traced with `failure`) or a
// device that blobs already made running.
bool App3DCamera::sequenceSkipped(const boost::system::error_code& ec, const char* failure)
{
    if (ec) {
        // Closing the sockets during shutdown makes pending operations fail as intended, so those
        // errors are not traced.
        if (!m_shuttingDown) {
            VARD_TRACE(TLError) << failure << ec.message() << "\n" << std::endl;
        }
        return true;
    }
    // Ends the chain for good: commands not yet sent are left out, because data is already
    // arriving.
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        VARD_TRACE(TLDebug) << "Huh, the setup seems to be unnecessary - we got into status running prematurely. "
                               "Skipping rest of setup steps now."
                            << std::endl;
        return true;
    }
    return !m_socketTavir || !m_socketBlob;
}

void App3DCamera::onAsyncWriteMI3a(const boost::system::error_code& ec)
{
    if (!sequenceSkipped(ec, "Error during writing the sMI003a command: ")) {
        readAnswer(kApp3DAnswerMI3a, &App3DCamera::onAsyncReadMI3a);
    }
}

void App3DCamera::onAsyncReadMI3a(const boost::system::error_code& ec)
{
    if (sequenceSkipped(ec, "Error during waiting for sMI003a response: ")) {
        return;
    }
    // Static, so the bytes outlive the asynchronous write. This request goes out on the blob
    // socket, without the framing used for the commands.
    static const std::string blbReq("BlbReq");
    const unsigned generation = m_connectGeneration.load();
    boost::asio::async_write(*m_socketBlob, boost::asio::buffer(blbReq),
                             [this, generation](const boost::system::error_code& e, std::size_t) {
                                 if (generation == m_connectGeneration.load()) {
                                     onAsyncWriteBlbReq(e);
                                 }
                             });
}

void App3DCamera::onAsyncWriteBlbReq(const boost::system::error_code& ec)
{
    if (!sequenceSkipped(ec, "Error during writing the BlbReq command on the blob port: ")) {
        writeCommand(app3DTelegramMI3c(), &App3DCamera::onAsyncWriteMI3c);
    }
}

void App3DCamera::onAsyncWriteMI3c(const boost::system::error_code& ec)
{
    if (!sequenceSkipped(ec, "Error during writing the sMI003c tavir command: ")) {
        readAnswer(kApp3DAnswerMI3c, &App3DCamera::onAsyncReadMI3c);
    }
}

void App3DCamera::onAsyncReadMI3c(const boost::system::error_code& ec)
{
    if (!sequenceSkipped(ec, "Error during receiving the response of the sMI003c command: ")) {
        writeCommand(app3DTelegramWId4(), &App3DCamera::onAsyncWriteWId4);
    }
}

void App3DCamera::onAsyncWriteWId4(const boost::system::error_code& ec)
{
    if (!sequenceSkipped(ec, "Error during writing the sWI00d400 command: ")) {
        readAnswer(kApp3DAnswerWId4, &App3DCamera::onAsyncReadWId4);
    }
}

void App3DCamera::onAsyncReadWId4(const boost::system::error_code& ec)
{
    if (sequenceSkipped(ec, "Error during receiving the response of the sWI00d400 command: ")) {
        return;
    }
    // The regular end of the chain. If blob data came first, sequenceSkipped() has already ended
    // it, and the state was set by the read loop.
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    setRunning();
}

void App3DCamera::startBlobRead()
{
    // The read waits for the rest of the frame the parser has seen the head
    // of (or for one frame's worth), with room for one read beyond it.
    const std::size_t target = m_blobReadSize.load();
    // With 300 bytes buffered and a target of 1000, the read completes after at least 700 more.
    // When the target is already reached, it waits for at least 1 byte, so each read brings new
    // data.
    const std::size_t need = target > m_blobFill ? target - m_blobFill : 1;
    const std::size_t room = std::max<std::size_t>(need, kBlobReadRoom);
    // The buffer only grows here, and may move in memory when it does. That is allowed because no
    // read is pending at this point: the next one starts only after the last has been handled.
    if (m_blobBuffer.size() < m_blobFill + room) {
        m_blobBuffer.resize(m_blobFill + room);
    }
    m_blobBufferCapacity = m_blobBuffer.size();
    const unsigned generation = m_connectGeneration.load();
    boost::asio::async_read(*m_socketBlob, boost::asio::buffer(m_blobBuffer.data() + m_blobFill, room),
                            boost::asio::transfer_at_least(need),
                            [this, generation](const boost::system::error_code& ec, std::size_t n) {
                                if (generation == m_connectGeneration.load()) {
                                    onAsyncReadBlob(ec, n);
                                }
                            });
}

// Handles one completed read: updates the state, lets the parser take the frames, keeps the rest
// and starts the next read. An error ends the loop.
void App3DCamera::onAsyncReadBlob(const boost::system::error_code& ec, std::size_t bytes)
{
    // Counted before the error check, since a failed read can still have delivered some bytes.
    m_blobFill += bytes;
    if (ec) {
        m_blobLoopActive = false;
        if (m_shuttingDown) {
            return;
        }
        VARD_TRACE(TLError) << "Error during receiving data on the blob port: " << ec.message() << "\n" << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_RECEPTION_ENDED);
        setNotConnected();
        return;
    }
    // Also after a stop: the camera streams on, and its frames make the
    // device running again.
    if (getDeviceStatus() == DeviceInfo::DEVICE_INITIALIZED) {
        VARD_TRACE(TLDebug) << "Huh, we are already receiving BLOBs even though the setup did not yet get us "
                               "completely into status running. Setting status notification now."
                            << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
        setRunning();
    }
    const std::size_t consumed = parseFrames(m_blobBuffer.data(), m_blobFill, getSerializer());
    if (consumed > 0) {
        // Moves the unparsed rest to the front, so that the next read continues the frame. With
        // 5000 bytes buffered and 4200 consumed, 800 are moved and the fill becomes 800. Copying
        // forwards is correct for this overlap because the destination lies before the source.
        std::copy(m_blobBuffer.begin() + static_cast<std::ptrdiff_t>(consumed),
                  m_blobBuffer.begin() + static_cast<std::ptrdiff_t>(m_blobFill), m_blobBuffer.begin());
        m_blobFill -= consumed;
    }
    // A read is started only on an open socket; otherwise the loop ends here without an error
    // trace.
    if (!m_socketBlob || !m_socketBlob->is_open()) {
        m_blobLoopActive = false;
        return;
    }
    startBlobRead();
}

// Changes the device state only: the connection, the read loop and the camera's stream go on,
// which is why a later run() needs no new sequence. Returns true also when the device was not
// running.
bool App3DCamera::stop()
{
    if (isRunning()) {
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        setTemporaryMissingData();
    }
    return true;
}

// Takes the connection down in a fixed order: close the sockets, end the thread, then destroy the
// objects. It joins the I/O thread and so must not be called from it. With nothing open it does no
// harm, as each step checks for or accepts absent objects.
void App3DCamera::releaseConnection()
{
    // Pending reads and writes then end with an error on the I/O thread
    // (which the keep-alive work keeps running until then).
    runOnIoThread([this] { shutdownSockets(); });
    m_work.reset();
    if (m_ioThread) {
        m_io->stop();
        // After the join no handler can run, so the sockets and the timer can be destroyed from
        // this thread.
        m_ioThread->join();
        m_ioThread.reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_connectMutex);
        ++m_connectGeneration;
        m_socketTavir.reset();
        m_socketBlob.reset();
    }
    // The timer, like the sockets above, belongs to the context and has to be destroyed before it.
    m_connectTimer.reset();
    m_io.reset();
}

void App3DCamera::shutdown()
{
    stop();
    // Set before the sockets are closed, so that the aborted operations end without error traces
    // or a reception-ended state.
    m_shuttingDown = true;
    releaseConnection();
    m_sequenceStarted = false;
    m_blobLoopActive = false;
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    setNotConnected();
}

} // namespace vard::research::devices
