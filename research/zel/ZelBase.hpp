// A small, self-contained client of the multi-layer scanner's binary protocol
// over TCP, as the TX-Q8 driver uses it for the scanner's measurement port.
// It frames both directions itself (the 24-byte data header in front of every
// message), sends four commands of its own (GetStatus, SetParameter,
// StartMeasure, StopMeasure), asks for the scanner status once a minute on a
// thread of its own, and decodes the scanner's data messages (scans, object
// lists, error and warning registers, sensor information) into the system's
// Scan, ObjectList and LogMsg, published on the bus handed to it.
//
// Threads: the caller's thread (init, run, stop, disconnect, the getters),
// the connection's read thread (framing, decoding, publishing, the
// scan-received callback) and the status thread. Commands are serialised by
// one command mutex held from the send until the matching reply or the
// time-out; a waiter waits on the reply slot (a condition variable), never on
// the input. The input buffer belongs to the read thread (and to init while
// the connection is closed); data messages are decoded and published there
// without any lock held, so bus handlers and the scan-received callback may
// call the getters, but must not issue commands of the same object (a command
// waits for a reply that only the blocked read thread could deliver).
#pragma once

#include "research/geometry/MountingPosition.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/data/Q8SensorInfo.hpp"
#include "research/data/Scan.hpp"
#include "research/comm/Tcp.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/TimeOffsetFilter.hpp"
#include "research/runtime/Types.hpp"
#include "research/runtime/VardThread.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace vard::research {

class MessagePublisher;

enum class Q8CommandId : UINT16 {
    GetStatus = 0x0001,
    SetParameter = 0x0010,
    StartMeasure = 0x0020,
    StopMeasure = 0x0021,
};

enum class Q8ParameterId : UINT16 {
    ScanStartAngle = 0x1100,
    ScanEndAngle = 0x1101,
    ScanFrequency = 0x1102,
    MountingX = 0x1200,
    MountingY = 0x1201,
    MountingZ = 0x1202,
    MountingYaw = 0x1203,
    MountingPitch = 0x1204,
    MountingRoll = 0x1205,
    MinDistY = 0x2101,
    MinDistX = 0x2104,
};

// "2.3.12" from 0x2312; "n/a" for 0xFFFF.
std::string int2Version(UINT32 version);
// Raw temperature sensor value from degrees Celsius, and back.
UINT16 celsius2Int(float celsius);
double int2Celsius(float raw);

class ZelBase
{
public:
    static constexpr UINT32 kInputBufferSize = 65536;
    static constexpr UINT32 kReplyBufferSize = 8192;
    static constexpr UINT32 kHeaderSize = 24;
    static constexpr UINT32 kMagic = 0xAFFEC0C2u;
    // Largest body a message may announce: one message must fit the input buffer.
    static constexpr UINT32 kMaxBodySize = kInputBufferSize - kHeaderSize;
    static constexpr UINT32 kReplyPolls = 2000; // one per millisecond
    static constexpr UINT16 kStatusPeriodMs = 60000;
    static constexpr UINT32 kScanPointsToReserve = 5280;
    static constexpr UINT32 kScanHeaderSize = 44;
    static constexpr UINT32 kScanPointSize = 10;
    static constexpr UINT32 kObjectListHeaderSize = 10;
    static constexpr UINT32 kObjectSize = 58;
    static constexpr UINT32 kContourPointSize = 4;
    static constexpr UINT32 kGetStatusBodySize = 32;
    static constexpr UINT8 kScannerTypeTXQ8 = 32;

    ZelBase(MessagePublisher& serializer, UINT8 deviceId, const std::string& name, const boost::asio::ip::address& address,
            UINT16 port, bool readOnly, float scanFrequency, float scanStartAngle, float scanEndAngle, float mountingX,
            float mountingY, float mountingZ, float mountingYaw, float mountingPitch, float mountingRoll,
            float minDistX, float minDistY);
    ZelBase(const ZelBase&) = delete;
    ZelBase& operator=(const ZelBase&) = delete;
    // Stops a running measurement, stops and joins the status thread and
    // closes the connection.
    virtual ~ZelBase();

    // Connects and reads the status once; starts the status thread (also when
    // the status could not be read). `disconnectCallback` runs on the
    // connection's thread when the connection ends.
    virtual bool init(std::function<void()> disconnectCallback);
    // Connects when needed, writes the configured parameters (unless
    // read-only) and starts measuring with the data asked for.
    virtual bool run(bool weWantScanData, bool weWantObjectData);
    virtual bool isRunning();
    // Whether the connection is open now (false once it closed or was lost).
    bool isConnected();
    // False in read-only mode and when the scanner did not acknowledge
    // StopMeasure; true when not running.
    virtual bool stop();
    // Stops measuring when needed and closes the connection; always true.
    virtual bool disconnect();

    // Called on the read thread once per scan message, before it is decoded.
    void setOnScanReceiveCallbackFunction(std::function<void()> callback);

    // --- status (any thread, under the status lock) --------------------------
    double getTemperature() const;
    std::string getSerialNumber() const;
    std::string getFirmwareVersion() const;
    std::string getFPGAVersion() const;
    // Status word n (1 to 15) of the last GetStatus reply.
    UINT16 getStatusWord(std::size_t n) const;
    // FPGA errors, DSP errors, FPGA warnings, DSP warnings of the last error message.
    std::array<UINT16, 4> getErrorRegisters() const;

    static std::string version2string(UINT16 version, const UINT16* date);
    static bool isValidVersion(UINT16 version);

    // --- commands (serialised; each waits at most 2 s for its reply) ---------
    bool cmd_getStatus();
    bool cmd_startMeasure(bool weWantScanData, bool weWantObjectData);
    bool cmd_stopMeasure();
    bool cmd_setParameter(Q8ParameterId id, UINT32 value);
    bool cmd_setScanFrequency(float hz);
    bool cmd_setScanAngles(float startAngle, float endAngle);
    bool cmd_setMountingPos(const MountingPosition& position);
    bool cmd_setMinDist(float x, float y);

    // --- framing (read thread; tests and the fuzzer feed chunks directly) ----
    // The connection's read callback; the length is not changed.
    void readCallbackFunction(UINT8* data, UINT32& length);
    // Consumes the complete message at the front of the input buffer and
    // returns its data type; 0 when no complete message is there.
    UINT16 decodeAnswerInInputBuffer();
    void removeDataFromInputBuffer(UINT32 count);
    UINT32 getInputBufferFill() const { return m_inputFill; }

    // --- decoders (read thread; the message lies at the front of the input buffer)
    void decodeScan();
    void decodeObjects();
    void decodeErrorMessage();
    void decodeQ8SensorInfoMessage();
    static float convertTicktsToAngle(INT16 ticks);
    static Point2D readPoint2D(const UINT8* p);
    static Point2D readSize2D(const UINT8* p);

    // --- byte and text helpers --------------------------------------------
    static UINT32 buildDataHeader(UINT8* buffer, UINT32 bodySize, UINT8 deviceId, UINT16 dataType);
    UINT32 writeValueToBufferLE(UINT8* buffer, UINT32 value, UINT8 numBytes) const;
    UINT32 writeValueToBufferBE(UINT8* buffer, UINT32 value, UINT8 numBytes) const;
    UINT32 readUValueLE(const UINT8* buffer, UINT8 numBytes) const;
    UINT32 readUValueBE(const UINT8* buffer, UINT8 numBytes) const;
    INT32 readValueLE(const UINT8* buffer, UINT8 numBytes) const;
    static UINT64 readUINT64ValueLE(const UINT8* buffer);
    // Adds 1 to an odd value (32767, which has no even successor, becomes 32766).
    static void makeIntValueEven(INT16& value);
    static char nibbleToHex(UINT8 nibble);
    static std::string byteToHex(UINT8 value);
    static std::string UINT16ToHex(UINT16 value);
    static std::string UINT32ToHex(UINT32 value);

    // Diagnostics: the header and the body of the message at the front of the
    // input buffer as hexadecimal bytes, and dropping that message.
    void dumpHeader();
    void dumpMessage();
    void removeAnswerFromInputBuffer();

    // Which data messages the decoders take, as cmd_startMeasure sets it;
    // for streams fed to readCallbackFunction without a scanner (replays,
    // tests, the fuzzer, benchmarks).
    void setDataWanted(bool scans, bool objects)
    {
        m_scansWanted = scans;
        m_objectsWanted = objects;
    }

    // Test seam: the pause of the status thread (60000 ms unless changed);
    // takes effect from the next poll on.
    void setStatusPollPeriodMs(UINT16 ms) { m_statusPeriodMs = ms; }
    // Test seam: how long each command waits for its reply (kReplyPolls ms
    // unless changed).
    void setReplyWaitMs(UINT32 ms) { m_replyWaitMs = ms; }
    // Test seam: the longest wait for a reply (kReplyPolls ms unless changed)
    // and how long after that the reply of a command that timed out is still
    // expected and discarded (1000 ms): a reply arriving within that time
    // answers its own command and no later one. For the commands sent from
    // now on.
    void setReplyTimes(std::chrono::milliseconds wait, std::chrono::milliseconds grace)
    {
        m_replyWaitMs = static_cast<UINT32>(wait.count());
        m_owedReplyGraceMs = static_cast<UINT32>(grace.count());
    }

protected:
    bool sendQ8Command(Q8CommandId id, UINT16 parameterId, UINT32 value);
    // Waits for the reply to `id`, at most `limit` milliseconds.
    bool receiveQ8Reply(Q8CommandId id, UINT32 limit);

private:
    struct OwedReply {
        UINT16 id;
        std::chrono::steady_clock::time_point expires;
    };
    enum class ReplyOutcome { Matched, TimedOut, Failed };

    // One exchange under the command mutex: send, wait, match.
    ReplyOutcome exchange(Q8CommandId id, UINT16 parameterId, UINT32 value, bool& sent);
    bool isConnectedOrTrace(const char* callName);
    bool isValidByteCount(UINT8 numBytes, bool reading) const;
    UINT32 writeValue(UINT8* buffer, UINT32 value, UINT8 numBytes, bool bigEndian) const;
    UINT32 readValue(const UINT8* buffer, UINT8 numBytes, bool bigEndian) const;
    // One exchange with the traces of its outcome.
    bool acknowledgedCommand(Q8CommandId id, UINT16 parameterId, UINT32 value, const char* commandName);
    void moveDataFromInputToCmdBuffer(UINT32 size);
    UINT16 decodeAnswerInCmdReplyBuffer(); // reply mutex held
    bool decodeGetStatus();                // reply mutex held
    void updateThreadFunction(bool& end, UINT16& sleepMs);
    bool setParameterOrTrace(Q8ParameterId id, UINT32 value, const char* failureText);
    void publishDecodeLoss(const char* what, const std::string& reason);

    MessagePublisher& m_serializer;
    const UINT8 m_deviceId;
    const std::string m_name;
    const boost::asio::ip::address m_address;
    const UINT16 m_port;
    const bool m_readOnly;
    const float m_scanFrequency;
    const float m_scanStartAngle;
    const float m_scanEndAngle;
    const float m_mountingX, m_mountingY, m_mountingZ;
    const float m_mountingYaw, m_mountingPitch, m_mountingRoll;
    const float m_minDistX, m_minDistY;

    Tcp m_tcp;
    // Serialises every use of the connection by the owner's and the status
    // thread: opening, closing and each command exchange.
    std::mutex m_commandMutex;
    std::function<void()> m_disconnectCallback; // caller's thread only
    std::function<void()> m_scanReceivedCallback;
    VardThread m_statusThread;
    std::atomic<UINT16> m_statusPeriodMs{kStatusPeriodMs};
    std::atomic<UINT32> m_replyWaitMs{kReplyPolls};
    std::atomic<UINT32> m_owedReplyGraceMs{1000};

    // Read thread only (init clears it while the connection is closed).
    // The held bytes are m_inputFill bytes from m_inputStart on; what is
    // consumed is not moved away at once, so many small messages in one
    // chunk cost one move, not one each.
    std::array<UINT8, kInputBufferSize> m_inputBuffer{};
    UINT32 m_inputStart = 0;
    UINT32 m_inputFill = 0;

    // The reply slot, guarded by the reply mutex.
    std::mutex m_replyMutex;
    std::condition_variable m_replyArrived;
    std::array<UINT8, kReplyBufferSize> m_replyBuffer{};
    UINT32 m_replyFill = 0;
    bool m_replyDropped = false; // the slot holds only the identifier of a reply too large
    std::deque<OwedReply> m_owedReplies;
    // What the StartMeasure in flight asks for: the read thread takes it
    // over with the scanner's confirmation, so that nothing the scanner sends
    // before it (or without it) is decoded.
    bool m_startPending = false;
    bool m_pendingScans = false;
    bool m_pendingObjects = false;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_scansWanted{false};
    std::atomic<bool> m_objectsWanted{false};

    // The status record, guarded by the status lock.
    mutable std::mutex m_statusMutex;
    std::array<UINT16, 15> m_status{};
    std::array<UINT16, 4> m_errorRegisters{};

    // Read thread only.
    TimeOffsetFilter m_timeOffsetFilter;
    Q8SensorInfo m_sensorInfo;
    Scan m_scan;
    ObjectList m_objects;
};

} // namespace vard::research
