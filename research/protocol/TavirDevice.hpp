// Base of the drivers that talk to a scanner in MaVo-A text telegrams over one
// TCP connection. It owns the connection and its receive path (received bytes
// cut into telegrams on the connection's reader thread; events routed to the
// decoding hooks and their messages published through the device's start
// gate while it is open (Device; meanwhile events are dropped, and after a
// successful stop only those the driver keeps subscribed then pass,
// isKeptAfterStop; the temperature, which only updates state, is always
// taken), every other telegram parked in a one-telegram answer slot), the
// send operation,
// the polling wait for an answer, the actions every such scanner offers and
// the parameters they share. A driver adds run, stop, the scan decoder
// (readAndDecodeScan) and the decoder of the answers it asks for
// (processCommand).
//
// Threads: init, the actions, the waits and shutdown run on the thread that
// drives the device; the hooks run on the reader thread and must neither wait
// for an answer nor disconnect (both are refused there). One request at a
// time per device. A driver's destructor calls closeConnection() first, so
// that no hook runs on a driver part that is being destroyed.
//
// Access codes for the logins come from TavirAccessCodes (read at init); they
// are never traced: the verbose dump of a sent login shows "********".
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/data/EvalCaseResults.hpp"
#include "research/data/Scan.hpp"
#include "research/comm/Tcp.hpp"
#include "research/runtime/Types.hpp"
#include "research/protocol/TavirAccessCodes.hpp"
#include "research/protocol/TavirCommand.hpp"
#include "research/protocol/mavoa.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vard::research {

class EventMonitor;

namespace devices {

class TavirCommandText;

class TavirDevice : public Device, public DeviceStateWatchdog
{
public:
    // The telegram encoding; only MaVo_A is supported.
    enum Protocol : UINT8 { MaVo_A = 0, MaVo_B = 1 };

    // The longest telegram a driver takes unless it names its own limit;
    // the receive buffer holds one such telegram.
    static constexpr UINT32 kMaxTelegramLength = 65535;
    static constexpr UINT32 kBufferSize = kMaxTelegramLength + 1;
    // A command text must be shorter than this.
    static constexpr UINT32 kMaxCommandLength = 1000;
    // Command text, hub prefix and the three framing bytes.
    static constexpr UINT32 kSendBufferSize = 1024;
    // Polls an ordinary request waits for its answer (getAnswerWait), and the
    // EEPROM write's longer wait.
    static constexpr UINT32 kDefaultWait = 2000;
    static constexpr UINT32 kEepromWait = 23456;
    // Room reserved in the scan handed to readAndDecodeScan.
    static constexpr UINT32 kScanPointsReserved = 5280;

    static const std::string EVENTNAME_SUBSCRIBE_EVALCASES;
    static const std::string EVENTNAME_SUBSCRIBE_TEMPERATURE;
    static const std::string METHODNAME_LOGIN;
    static const std::string METHODNAME_LOGOUT;
    static const std::string METHODNAME_EEWRITEALL;
    static const std::string METHODNAME_REBOOT;
    static const std::string VARIABLENAME_DEVICEIDENT;
    static const std::string VARIABLENAME_SERIALNUMBER;
    static const std::string VARIABLENAME_SETIPADDRESS;
    static const std::string VARIABLENAME_EVALCASES;
    static const std::string STATENAME_DEVICE_ERROR;
    static const std::string STATENAME_CONTAMINATION_WARNING;
    static const std::string STATENAME_CONTAMINATION_ERROR;

    // Defines the common parameters (the driver then defines its own and
    // fills the values); publishes on the context's bus and reports into its
    // system state. `moduleVersion` is the version text of the driver's
    // source, carried by the base's trace lines.
    // `maxTelegramLength`: the longest telegram the driver's decoders take;
    // the receive buffer and the answer slot are sized to hold one.
    TavirDevice(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                const std::string& moduleVersion, UINT32 maxTelegramLength = kMaxTelegramLength);
    UINT32 getMaxTelegramLength() const { return m_maxTelegramLength; }

    // Closes an earlier connection (its reader joined), sets status 1,
    // empties the buffers, checks the configuration, connects and reads
    // "DeviceIdent" (a driver sets its started status once its own init
    // has succeeded too). False when the configuration, the connection or
    // the identification fails; a failed identification leaves the
    // connection open (the closed start gate keeps the device silent).
    bool init() override;
    // After a failed start (init or run): closes the connection, its reader
    // joined, and sets status 1, so that nothing more of the peer is read or
    // published until the next init. Refused on the reader thread.
    void endFailedStart();
    // disconnect().
    void shutdown() override;
    // Closes the connection whatever the status and sets status 1. True,
    // except on the reader thread, where it is refused (Error line).
    bool disconnect();
    // The device status is 2.
    virtual bool isConnected();
    // Whether a device of `status` has been started (its init succeeded and
    // no failure, disconnect or shutdown has ended that since): 2, 3 or 4.
    static bool isStartedStatus(DeviceInfo::DeviceStatus status);
    // From a successful connect until the connection ends (closed or lost).
    bool isReaderWorking() const { return m_readerWorking.load(); }

    void setReadOnlyMode(bool readOnly) { m_readOnlyMode = readOnly; }
    bool isReadOnly() const { return m_readOnlyMode; }
    // `monitor` gets `event` when the connection's reader ends; it must
    // outlive the connection.
    void setDisconnectedEvent(EventMonitor* monitor, UINT32 event);
    void setHubSubaddress(const std::string& subaddress);
    bool isVerbose() const { return m_beVerbose; }

    // --- Telegram exchange
    // The transport's read callback (reader thread): appends the chunk and
    // routes every complete telegram.
    void readCallbackFunction(UINT8* data, UINT32& length);
    // Frames the command text (code and fields) with the hub prefix and
    // sends it; one sender at a time. False, sending nothing, for a text of
    // 1000 bytes or more, one that does not fit the frame with the prefix, a
    // protocol other than MaVo-A, or a closed connection.
    bool sendCommandBuffer(const UINT8* command, UINT16 length);
    // Waits for the answer `command` named `name`: up to `timeout` polls (0
    // counts as 1), 1 ms apart while the slot is empty. True when the answer
    // reports success (see processCommand). Refused on the reader thread.
    bool receiveAnswer(TavirCommand command, const std::string& name, UINT32 timeout);
    // The wait of every request but the EEPROM write, in polls (kDefaultWait
    // unless changed; tests of silent peers shorten it).
    void setAnswerWait(UINT32 polls) { m_answerWait.store(polls); }
    UINT32 getAnswerWait() const { return m_answerWait.load(); }
    // Takes the next token and returns its code (TAVIR_NONE when unknown).
    static TavirCommand mavoA_decodeCommand(mavoa::TokenCursor* text);

    // --- Actions
    bool action_login(INT8 userLevel, UINT32 password);
    // Logs in with the installation's code of `userLevel`; false with an
    // Error line when there is none.
    bool action_loginWithLevel(INT8 userLevel);
    bool action_logout();
    bool action_getScannerTypeAndVersion();
    bool action_getSerialNumber();
    bool action_setTimeSyncRole();
    bool action_setTimeSyncInterface();
    bool action_setTimeSyncTimeServerIPAddress();
    bool action_setTimeSyncUpdateTime();
    bool action_setTimeSyncTimeZone();
    // `ipAddress` must be a dotted IPv4 address; anything else is refused
    // (Error line, nothing sent).
    bool action_setNewIp(const std::string& ipAddress);
    bool action_saveToEeprom();
    bool action_reboot();
    bool action_subscribeEvent(const std::string& eventName);
    bool action_unsubscribeEvent(const std::string& eventName);

    // --- Answer decoders; each consumes what it reads of the text behind the
    // code and the name and throws std::out_of_range on a malformed answer.
    void mavoA_decodeScannerTypeAndVersion(mavoa::TokenCursor* rest);
    void mavoA_decodeSerialNumber(mavoa::TokenCursor* rest);
    void mavoA_decodeAccessMode(mavoa::TokenCursor* rest);
    void mavoA_decodeLogout(mavoa::TokenCursor* rest);
    void mavoA_decodeEewriteall(mavoa::TokenCursor* rest);
    void mavoA_decodeReboot(mavoa::TokenCursor* rest);
    static bool mavoA_decodeEventAnswer(mavoa::TokenCursor* rest);

    // "V2.10" gives 210; 0 unless the text has more than 4 characters, starts
    // with 'V' and has '.' third. The same under every locale.
    static UINT32 getFwVersionAsInt(const std::string& version);
    // Into [-pi, pi).
    static double makeAngleValid(double angle);
    static std::string tavirErrorCodeToString(UINT16 code);

    // --- State the drivers read
    const std::string& getScannerName() const { return m_scannerName; }
    const std::string& getScannerVersion() const { return m_scannerVersion; }
    const std::string& getSerialNumber() const { return m_serialNumber; }
    bool isLoggedIn() const { return m_isLoggedIn; }
    INT32 getTemperature() const { return m_temperature.load(); }
    UINT32 getNumberOfBytesInReceiveBuffer() const { return m_numberOfBytesInReceiveBuffer.load(); }
    // A copy of the last decoded evaluation-case results.
    EvalCaseResults getEvalCaseResults() const;
    // The access code of `level` read at the last init (or the defaults).
    std::optional<UINT32> getAccessCode(INT8 level) const;

protected:
    // Only Device::destroy deletes a device. Closes the connection.
    ~TavirDevice() override;

    // Closes the connection and joins its reader; drivers call it first in
    // their destructors.
    void closeConnection();

    // --- Hooks (reader thread). A thrown exception drops the telegram.
    // Appends one record per case and keeps a copy; refuses (throws) a count
    // the telegram cannot hold and stops at the end of the text.
    virtual void readAndDecodeEvalCaseResults(UINT8* frame, UINT32 length, EvalCaseResults& results);
    virtual void readAndDecodeTemperature(UINT8* frame, UINT32 length);
    virtual void readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan) = 0;
    // Offered every answer with the awaited code and name, on the waiting
    // thread, with `rest` behind the name; true when handled, and then
    // `result` is what the wait returns.
    virtual bool processCommand(TavirCommand command, mavoa::TokenCursor* rest, const std::string& name,
                                bool& result) = 0;
    virtual void readAndDecodeRowDist(UINT8* frame, UINT32 length);
    // Whether the events of `key` (the first two letters of their name) go
    // on after a successful stop, as what the driver's stop leaves
    // subscribed; none by default.
    virtual bool isKeptAfterStop(std::string_view key) const;
    virtual void readAndDecodeObjects(UINT8* frame, UINT32 length);
    // Routes the complete telegram of `frameLength` bytes at the front of the
    // receive buffer (getReceivedFrame()) and removes it.
    virtual void processInputData(UINT32 frameLength);

    // The length of the complete telegram at the front of the receive buffer,
    // or 0; bytes that belong to no telegram are dropped on the way.
    UINT32 findFrameInReceiveBuffer();
    // The first byte of the front telegram.
    UINT8* getReceivedFrame() { return m_receiveBuffer.get() + m_receiveStart; }

    // Traces at `level` carrying the driver's module version.
    void traceLine(TraceLevel level, int line, const std::string& text) const;

    bool m_readOnlyMode = false;
    float m_sampleAngle = 0.0f;
    UINT16 m_sampleCount = 0;
    bool m_enableSensorStateInfoOutput = true;
    bool m_eepromWritten = false;
    std::atomic<INT32> m_temperature{20};
    std::string m_moduleVersion;
    bool m_isLoggedIn = false;
    std::string m_scannerName;
    std::string m_scannerVersion;
    std::string m_serialNumber;
    // Set by init while the previous connection's reader may still look at it.
    std::atomic<Protocol> m_protocol{MaVo_A};
    bool m_beVerbose = false;
    bool m_rowDistWarningShown = false;
    bool m_objectsWarningShown = false;
    EvalCaseResults m_evalCaseResults;
    bool m_rebootAcknowledged = false;
    std::string m_hubSubaddress;
    boost::asio::ip::address m_ipAddress;
    UINT16 m_portNumber = 2111;
    std::string m_timeSyncRole;
    std::string m_timeSyncInterface;
    boost::asio::ip::address m_timeSyncTimeServerIPAddress;
    UINT32 m_timeSyncUpdateTime = 600;
    std::string m_timeSyncTimeZone;

    const UINT32 m_maxTelegramLength;
    const UINT32 m_bufferSize;
    // The answer slot; 0 bytes: empty.
    std::unique_ptr<UINT8[]> m_responseBuffer;
    UINT32 m_numberOfBytesInResponseBuffer = 0;
    std::mutex m_responseBufferMutex;
    // Received bytes not yet cut into telegrams: m_numberOfBytesInReceiveBuffer
    // bytes from m_receiveStart on. Handled telegrams advance the start; the
    // rest moves to the front only when a chunk would not fit behind it.
    std::unique_ptr<UINT8[]> m_receiveBuffer;
    std::atomic<UINT32> m_numberOfBytesInReceiveBuffer{0};
    UINT32 m_receiveStart = 0;
    std::mutex m_receiveBufferMutex;

    Tcp m_tcp;

private:
    void routeFrame(UINT8* frame, UINT32 length);
    // The Warning about dropped events, once until events pass again.
    void traceDroppedEvents();
    void copyToAnswerSlot(const UINT8* frame, UINT32 length);
    void removeFrontFrame(UINT32 length);
    void emptyAnswerSlot();
    // Disconnect callback of the transport (reader or I/O thread).
    void onConnectionEnded();
    bool onReaderThread() const { return m_readerThread.load() == std::this_thread::get_id(); }
    // Sends the composed command (refused when it does not fit) and waits.
    bool request(TavirCommandText& command, TavirCommand answer, const std::string& name, UINT32 timeout);
    bool sendComposed(TavirCommandText& command);
    bool loginAuthorizedClientForSetter();
    bool writeVariable(const std::string& variable, TavirCommandText& command);
    // The base's own decoders for the awaited answer; true when one of them
    // handled it, and then `result` is the wait's verdict.
    bool decodeOwnAnswer(TavirCommand command, const std::string& name, mavoa::TokenCursor* rest, bool& result);
    // The verbose dump of a sent frame: text, control bytes as <02>, the
    // access code of a login as "********".
    static std::string describeSentFrame(std::string_view frame);

    Scan m_scanBuffer;
    Scan m_scratchScan;
    mutable std::mutex m_evalCaseMutex;
    std::atomic<UINT32> m_answerWait{kDefaultWait};
    std::atomic<bool> m_readerWorking{false};
    // Set once the drop of events has been traced; cleared by each init and
    // by the next event that passes.
    std::atomic<bool> m_droppedEventsTraced{false};
    std::atomic<std::thread::id> m_readerThread{};
    // One sender at a time on the connection.
    std::mutex m_sendMutex;
    TavirAccessCodes m_accessCodes;
    mutable std::mutex m_accessCodeMutex;
};

} // namespace devices
} // namespace vard::research
