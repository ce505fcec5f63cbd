// A scripted multi-layer scanner peer on 127.0.0.1 (port 0: a free port),
// one connection at a time. It reads the system's 24-byte message headers and
// the command bodies behind them, answers commands keyed by their first two
// body bytes as sent (the command identifier written big-endian), keeps a
// store of configuration blocks by type, and answers GetStatus from scripted
// status words. Personas: a second-generation scanner (firmware 0x3030), a
// first-generation one (0x0205) and a remote manager (GetStatus answered with
// 30 zero bytes). Every byte received is logged, and every command body.
//
// The TX-Q8 persona speaks the client protocol of the TX-Q8's measurement
// port: commands with version 3 (GetStatus, SetParameter, StartMeasure,
// StopMeasure), a log of every SetParameter (identifier and value), and a
// stream sent right behind the StartMeasure reply. The q8* builders make the
// bodies of its data messages (scans, object lists, registers, sensor
// information) for tests that script their own streams.
//
// Faults on demand, per command (optionally only for one block type or for
// the n-th matching command): silence, an error reply with set status words,
// a reply with another identifier, a reply too short, a late reply, a reply
// written in small pieces or joined with data messages in one write, garbage
// before the header, a header announcing a huge body, a close in the middle of
// the reply. Data messages go out on demand.
//
// One thread, owned by the object, does all socket work; the destructor stops
// and joins it. Public calls may come from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using ZelBytes = std::vector<std::uint8_t>;

enum class ZelFault {
    None,
    Silence,
    ErrorReply,
    WrongId,
    ShortReply,
    LateReply,
    Split,
    JoinedWithData,
    GarbageFirst,
    HugeHeader,
    CloseMidMessage,
    // The normal reply with its body padded to `padTo` bytes.
    OversizedReply,
    // GetParameter: the reply names the index after the one asked for.
    OtherParameterIndex,
};

struct ZelFaultScript {
    ZelFault fault = ZelFault::None;
    // ErrorReply: the 15 status words sent.
    std::array<std::uint16_t, 15> errorWords{};
    // LateReply: the delay; Split: the gap between pieces.
    std::chrono::milliseconds delay{0};
    // Only for the block type given (ReadConfig, SetConfig).
    std::optional<std::uint16_t> blockType;
    // Only the n-th matching command (1-based); none: every one.
    std::optional<int> occurrence;
    // OversizedReply: the body size sent.
    std::size_t padTo = 0;
};

// Bodies of the TX-Q8's data messages, all fields little-endian.
struct Q8ScanPoint {
    std::uint8_t layerEcho = 0; // layer in the low, echo in the high nibble
    std::uint8_t flags = 0;
    std::int16_t ticks = 0;     // 1/32 degree
    std::uint16_t distanceCm = 0;
    std::uint16_t widthCm = 0;
};

struct Q8ScanHeader {
    std::uint16_t scanNumber = 0;
    std::uint16_t status = 0;
    // The word after the status and the ticks per rotation (the TX-Q8
    // sends 0 in both; the second generation its header word and 11520).
    std::uint16_t thirdWord = 0;
    std::uint16_t ticksPerRotation = 0;
    std::uint64_t startNtp = 0;
    std::uint64_t endNtp = 0;
    std::int16_t startTicks = 0;
    std::int16_t endTicks = 0;
    std::int16_t yaw = 0, pitch = 0, roll = 0; // ticks
    std::int16_t x = 0, y = 0, z = 0;          // cm
    std::uint16_t flags = 0;
    // The announced number of points; none: the number of points given.
    std::optional<std::uint16_t> pointCount;
};

struct Q8Object {
    std::uint16_t id = 0, age = 0, predictionAge = 0;
    std::int16_t refX = 0, refY = 0, refSigmaX = 0, refSigmaY = 0, closestX = 0, closestY = 0, boxCenterX = 0,
                 boxCenterY = 0;
    std::uint16_t boxSizeX = 0, boxSizeY = 0, objectBoxSizeX = 0, objectBoxSizeY = 0;
    std::int16_t orientationTicks = 0;
    std::int16_t absVelX = 0, absVelY = 0;
    std::uint16_t absVelSigmaX = 0, absVelSigmaY = 0;
    std::int16_t relVelX = 0, relVelY = 0;
    std::uint16_t classification = 0, classificationAge = 0, certainty = 0;
    std::vector<std::pair<std::int16_t, std::int16_t>> contour;
    // The announced contour count; none: the number of points given.
    std::optional<std::uint16_t> contourCount;
};

ZelBytes q8ScanBody(const Q8ScanHeader& header, const std::vector<Q8ScanPoint>& points);
// `count`: the announced object count; none: the number of objects given.
ZelBytes q8ObjectListBody(const std::vector<Q8Object>& objects, std::optional<std::uint16_t> count = std::nullopt);
ZelBytes q8RegistersBody(std::uint16_t fpgaErrors, std::uint16_t dspErrors, std::uint16_t fpgaWarnings,
                         std::uint16_t dspWarnings);
// Version, scan number, temperature, operating hours, state bits, estimated range.
ZelBytes q8SensorInfoBody(std::uint16_t version, std::uint16_t scanNumber, std::int16_t temperature,
                          std::uint32_t operatingHours, std::uint16_t stateBits, std::uint16_t estimatedRange);

// Bodies of the second generation's own messages (the scans are
// q8ScanBody with the ticks per rotation set).
struct Zel3VehicleStateFields {
    std::uint64_t timestampNtp = 0;
    std::uint16_t statusFlags = 0;
    std::int16_t velocity = 0;           // cm/s
    std::int16_t steeringWheelAngle = 0; // 0.001 rad
    std::int16_t steeringAngle = 0;      // 0.0001 rad
    std::int16_t crossAcceleration = 0;  // 0.001 m/s^2
    std::int32_t x = 0, y = 0;           // cm
    std::int16_t courseAngle = 0;        // 0.0001 rad
    std::uint16_t timeDifference = 0;    // ms
    std::int16_t courseAngleDifference = 0;
};
ZelBytes zel3VehicleStateBody(const Zel3VehicleStateFields& state);

struct Zel3NoiseItem {
    std::int16_t ticks = 0;
    std::uint16_t factorA = 0, factorB = 0;
    std::uint8_t floorA = 0, floorB = 0;
};
// `count`: the announced item count; none: the number of items given.
ZelBytes zel3NoiseMapBody(std::uint16_t scanNumber, std::uint16_t thresholdDefault, std::uint16_t thresholdNearRange,
                          std::uint16_t reserved, const std::vector<Zel3NoiseItem>& items,
                          std::optional<std::uint16_t> count = std::nullopt);

// The scanner's device clock as NTP words: `seconds` since the NTP epoch.
std::uint64_t zelNtp(std::uint32_t seconds, std::uint32_t microseconds = 0);

// One command as received: header fields and body.
struct ZelReceived {
    std::uint16_t dataType = 0;
    std::uint8_t deviceId = 0;
    ZelBytes body;
    // The first two body bytes as a big-endian word (0xFFFF: body too short).
    std::uint16_t code() const
    {
        return body.size() >= 2 ? static_cast<std::uint16_t>((body[0] << 8) | body[1]) : 0xFFFF;
    }
};

class FakeZelScanner
{
public:
    enum class Persona { Generation3, Generation1, RemoteManager, TXQ8 };

    explicit FakeZelScanner(Persona persona = Persona::Generation3);
    ~FakeZelScanner();
    FakeZelScanner(const FakeZelScanner&) = delete;
    FakeZelScanner& operator=(const FakeZelScanner&) = delete;

    std::uint16_t port() const { return m_port; }

    void setPersona(Persona persona);
    void setStatusWord(std::size_t index, std::uint16_t value);
    std::array<std::uint16_t, 15> getStatusWords() const;

    // Faults for a command code (0x0100 GetStatus, 0x0500 ReadConfig ...);
    // several scripts per code are tried in the order given.
    void addFault(std::uint16_t code, const ZelFaultScript& script);
    void clearFaults();

    // The block store: type -> the block's bytes (header included).
    void setBlock(std::uint16_t type, const ZelBytes& bytes);
    std::optional<ZelBytes> getBlock(std::uint16_t type) const;

    // A message of the system's header form with the data type and body.
    void sendMessage(std::uint16_t dataType, const ZelBytes& body);
    // Several messages in one stream, in order; with a piece size, in
    // writes of that many bytes.
    void sendMessages(const std::vector<std::pair<std::uint16_t, ZelBytes>>& messages, std::size_t pieceSize = 0);
    // Raw bytes; with a piece size, in writes of that many bytes with `gap`
    // between them.
    void sendRaw(const ZelBytes& bytes, std::size_t pieceSize = 0,
                 std::chrono::milliseconds gap = std::chrono::milliseconds(0));
    // TX-Q8: bytes sent right behind every StartMeasure reply.
    void setStartStream(const ZelBytes& bytes);
    // Every SetParameter received, as (parameter identifier or device index,
    // value); the second generation keeps the values by index and answers
    // GetParameter from them (0 for an index never set).
    std::vector<std::pair<std::uint16_t, std::uint32_t>> setParameterLog() const;
    void setParameterValue(std::uint16_t index, std::uint32_t value);
    std::optional<std::uint32_t> getParameterValue(std::uint16_t index) const;
    // StartMeasure and StopMeasure (and SetMode) set and clear the status
    // bits 0 and 1 of GetStatus.
    bool isMeasuring() const;
    // Firmware and FPGA words of GetStatus (second-generation personas).
    void setVersions(std::uint16_t firmware, std::uint16_t fpga);
    // An auto-start scanner measures from the connect on and sends one scan
    // message (data type 0x2202) right after accepting.
    void setAutoStart(bool on);
    // Ends the current connection.
    void dropConnection();
    // Every connection from now on is flooded with copies of `pattern`, as
    // fast as the peer reads, between the replies (a peer that sends scans
    // whatever it is told); an empty pattern ends it.
    void floodEachConnection(ZelBytes pattern);
    std::uint64_t floodBytesSent() const;

    std::vector<ZelReceived> received() const;
    std::vector<std::uint16_t> receivedCodes() const;
    ZelBytes receivedBytes() const;
    void clearLog();
    bool hasConnection() const;
    int connectionCount() const;

    // A header of the system's form (big-endian, magic 0xAFFEC0C2).
    static ZelBytes header(std::uint16_t dataType, std::uint32_t bodySize, std::uint8_t deviceId = 1);
    static ZelBytes message(std::uint16_t dataType, const ZelBytes& body, std::uint8_t deviceId = 1);

private:
    struct Outgoing {
        std::chrono::steady_clock::time_point due;
        ZelBytes bytes;
        std::size_t pieceSize = 0;
        std::chrono::milliseconds pieceGap{0};
        bool closeAfter = false;
    };

    void run();
    void wake();
    void onBytes(const std::uint8_t* data, std::size_t size);
    void handleCommand(const ZelReceived& command);
    ZelBytes normalReply(const ZelReceived& command);
    std::optional<ZelFaultScript> takeFault(std::uint16_t code, const ZelBytes& body);
    void queue(Outgoing outgoing);
    void closeClient();
    void writeAll(const ZelBytes& bytes);

    mutable std::mutex m_mutex;
    Persona m_persona;
    std::array<std::uint16_t, 15> m_status{};
    std::map<std::uint16_t, std::vector<ZelFaultScript>> m_faults;
    std::map<std::uint16_t, int> m_seen;
    std::map<std::uint16_t, ZelBytes> m_blocks;
    std::vector<Outgoing> m_outgoing;
    std::vector<ZelReceived> m_received;
    ZelBytes m_receivedBytes;
    ZelBytes m_startStream;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> m_setParameters;
    std::map<std::uint16_t, std::uint32_t> m_parameters;
    ZelBytes m_flood;
    std::uint64_t m_floodBytesSent = 0;
    bool m_autoStart = false;
    bool m_dropRequested = false;
    bool m_measuring = false;
    int m_connections = 0;
    bool m_connected = false;

    // Thread-only state.
    ZelBytes m_input;
    int m_listenFd = -1;
    int m_clientFd = -1;
    int m_wakeFds[2] = {-1, -1};
    std::uint16_t m_port = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace testsupport
