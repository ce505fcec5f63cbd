// A stand-alone client of the scanner command-telegram protocol over one TCP
// connection, in either encoding (MaVo-A text or MaVo-B binary telegrams).
// The protocol layers of the navigation and multi-layer scanners derive from
// it: they init and connect it, issue requests through it and receive the
// scanner's event telegrams through callbacks registered by event name or
// event index.
//
// Threads. The connection's reader thread collects the received bytes, cuts
// them into telegrams, hands event telegrams to their callbacks and parks
// every other telegram in the one-telegram answer slot. Callbacks run on that
// thread without any lock of this object held; the message they get is valid
// during the call only. A request, connect, init or disconnect made on the
// reader thread (from an event callback or the disconnect function) is
// refused with an Error trace, since its answer could only arrive through the
// very thread it blocks. Requests run on the caller's thread and poll the
// answer slot every millisecond; one request at a time per object (callers
// that share an object serialise their requests). Sending is serialised.
//
// Failures of requests and of connect are reported by the result and trace
// lines; malformed answers and events from the peer never leave as exceptions.
#pragma once

#include "research/comm/Tcp.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vard::research {

class TavirEventMessage;
class TavirAnswer;

class TavirBase
{
public:
    enum TavirProtocol : INT32 { MaVo_A = 0, MaVo_B = 1 };
    enum State { CONSTRUCTED = 0, CONNECTED = 1 };
    // The command codes this client sends and receives; separate from devices::TavirCommand.
    enum TavirCommand {
        TAVIRBASE_NONE = 0,
        TAVIRBASE_RI = 1,
        TAVIRBASE_WI = 2,
        TAVIRBASE_MI = 3,
        TAVIRBASE_AI = 4,
        TAVIRBASE_EI = 5,
        TAVIRBASE_SI = 6,
        TAVIRBASE_RA = 7,
        TAVIRBASE_WA = 8,
        TAVIRBASE_MA = 9,
        TAVIRBASE_AA = 10,
        TAVIRBASE_EA = 11,
        TAVIRBASE_SA = 12,
        TAVIRBASE_RN = 20,
        TAVIRBASE_AN = 21,
        TAVIRBASE_SN = 22,
        TAVIRBASE_FA = 50,
    };

    using EventCallback = std::function<void(TavirEventMessage&)>;
    using DisconnectFunction = std::function<void()>;

    static constexpr UINT32 kReceiveBufferSize = 25000;
    // As large as the receive buffer: any telegram that can be received can be an answer.
    static constexpr UINT32 kResponseBufferSize = kReceiveBufferSize;
    static constexpr UINT32 kSendBufferSize = 1024;
    // Requests build their payload (code, name or index, data) in a buffer of this size.
    static constexpr UINT32 kBuildBufferSize = 128;
    // Polling passes of a request's wait (at least 1 ms each when nothing arrives).
    static constexpr UINT32 kDefaultAnswerTimeout = 2000;

    static const std::string EVENTNAME_SUBSCRIBE_EVALCASES;
    static const std::string EVENTNAME_SUBSCRIBE_SCANS;
    static const std::string METHODNAME_LOGIN;
    static const std::string METHODNAME_LOGOUT;
    static const std::string METHODNAME_SET_SCANCONFIG;
    static const std::string METHODNAME_START_MEASURE;
    static const std::string METHODNAME_STOP_MEASURE;
    static const std::string VARIABLENAME_SCANCONFIG;
    static const std::string VARIABLENAME_DATAOUTPUTRANGE;
    static const std::string VARIABLENAME_SCANDATACONFIG;
    static const std::string VARIABLENAME_DEVICEIDENT;
    static const std::string COMMAND_Read_Variable_ByIndex;
    static const std::string COMMAND_Write_Variable_ByIndex;
    static const std::string COMMAND_Invoke_Method_ByIndex;
    static const std::string COMMAND_Method_Result_ByIndex;
    static const std::string COMMAND_Register_Event_ByIndex;
    static const std::string COMMAND_Send_Event_ByIndex;
    static const std::string COMMAND_Read_Variable_Answer;
    static const std::string COMMAND_Write_Variable_Answer;
    static const std::string COMMAND_Invoke_Method_Answer;
    static const std::string COMMAND_Method_Result_Answer;
    static const std::string COMMAND_Register_Event_Answer;
    static const std::string COMMAND_Event_Acknowledge;
    static const std::string COMMAND_Read_Variable_ByName;
    static const std::string COMMAND_Write_Variable_ByName;
    static const std::string COMMAND_Invoke_Method_ByName;
    static const std::string COMMAND_Method_Result_ByName;
    static const std::string COMMAND_Register_Event_ByName;
    static const std::string COMMAND_Send_Event_ByName;
    static constexpr UINT16 INDEX_DEVICE_IDENT = 0;

    TavirBase();
    TavirBase(const TavirBase&) = delete;
    TavirBase& operator=(const TavirBase&) = delete;
    // Closes the connection. A derived layer whose callbacks use its own
    // members calls disconnect() in its destructor, before they are gone.
    virtual ~TavirBase();

    // Stores the settings and the function called when the connection ends
    // (on the reader thread, once per connection). An open connection is
    // closed first. An encoding other than MaVo_A and MaVo_B is refused.
    virtual bool init(TavirProtocol protocol, boost::asio::ip::address ipAddress, UINT16 portNumber,
                      bool scanDataWanted, bool fieldDataWanted, bool readOnlyMode,
                      DisconnectFunction disconnectFunction);
    // Opens the connection and reads the scanner's type and version. While
    // connected, the earlier connection is closed first.
    bool connect();
    bool isConnected() const { return m_state.load() == CONNECTED; }
    // Whether the connection itself is open now: false once it closed or was
    // lost, also while the state still says CONNECTED.
    bool isConnectionOpen() const { return m_tcp.isOpen(); }
    State getState() const { return m_state.load(); }
    // Closes the connection; harmless when closed. False only when called on the reader thread.
    bool disconnect();

    void setReadOnlyMode(bool readOnly) { m_readOnlyMode = readOnly; }
    bool isReadOnly() const { return m_readOnlyMode; }
    TavirProtocol getProtocol() const { return m_protocol; }
    // The scanner's type name and firmware version from its "DeviceIdent" variable.
    const std::string& getScannerName() const { return m_scannerName; }
    const std::string& getScannerVersion() const { return m_scannerVersion; }

    // Polling passes each request waits for its answer (2000 unless changed).
    void setAnswerTimeout(UINT32 passes) { m_answerTimeout = passes; }
    UINT32 getAnswerTimeout() const { return m_answerTimeout; }
    // How long a connection attempt may take (2 s unless changed).
    void setConnectTimeout(const time_duration& timeout) { m_tcp.setConnectTimeout(timeout); }

    void setEventCallbackFunction(EventCallback fn, const std::string& eventName);
    void setEventCallbackFunction(EventCallback fn, UINT16 eventIndex);
    // One callback reachable by the index and by the name "LFErec".
    void setEvalCaseCallbackFunction(EventCallback fn, UINT16 eventIndex);

    // The angle mapped into [-pi, pi), pi itself becoming -pi.
    static double makeAngleValid(double angle);

    // --- Requests. True when the expected answer arrived. Answers that carry
    // data are handed back through `answer` (the caller deletes it); it is
    // written only when such an answer arrives.
    bool readVariable(const std::string& name, TavirAnswer*& answer);
    bool readVariable(UINT16 index, TavirAnswer*& answer);
    bool writeVariable(const std::string& name, UINT8* data, UINT16 length);
    bool writeVariable(UINT16 index, UINT8* data, UINT16 length);
    bool invokeMethode(const std::string& name, UINT8* parameters, UINT16 length, TavirAnswer*& answer);
    bool invokeMethod(UINT16 index, UINT8* parameters, UINT16 length, TavirAnswer*& answer);
    bool registerEvent(const std::string& name);
    bool unregisterEvent(const std::string& name);
    bool registerEvent(UINT16 index);
    bool unregisterEvent(UINT16 index);

    // The code of a two-letter text; 0 with an Error trace for any other text.
    static TavirCommand stringToTavirCommand(const std::string& text);

protected:
    bool openTcpConnection();
    bool closeTcpConnection();
    // Called by the connection's reader thread with each received chunk.
    void readCallbackFunction(UINT8* buffer, UINT32& numOfBytes);
    TavirEventMessage findFrameInReceiveBuffer();
    void processFrame(TavirEventMessage& message);
    void processFrame_MaVo_A(TavirEventMessage& message);
    void processFrame_MaVo_B(TavirEventMessage& message);
    void copyFrameToResposeBuffer(const TavirEventMessage& message);
    void removeFrameFromReceiveBuffer(UINT32 frameLength);

    bool action_getScannerTypeAndVersion();
    // Frames and sends a payload; false when nothing could be sent.
    bool sendCommandBuffer(const UINT8* buffer, UINT16 len);
    bool receiveAnswer(TavirCommand expected, const std::string& name, UINT32 timeout, TavirAnswer*& answer);
    bool receiveAnswer(TavirCommand expected, UINT16 index, UINT32 timeout, TavirAnswer*& answer);
    // Decoders of the "DeviceIdent" data; false (and an Error trace) on a malformed answer.
    bool mavoA_decodeScannerTypeAndVersion(std::string_view text);
    bool mavoB_decodeScannerTypeAndVersion(const UINT8* buffer, UINT32 size);

    // Whether the calling thread is this object's reader thread inside a
    // dispatch or the disconnect function; traces an Error naming `what` then.
    bool refusedOnReaderThread(const char* what) const;

    // Kept for the derived layers; not read here.
    bool m_scanDataWanted = false;
    bool m_fieldDataWanted = false;
    bool m_scanEventSubscribed = false;
    bool m_fieldEventSubscribed = false;
    bool m_loggedIn = false;

    std::string m_scannerName;
    std::string m_scannerVersion;
    TavirProtocol m_protocol = MaVo_A;

private:
    struct Awaited {
        bool byIndex = false;
        std::string name;
        UINT16 index = 0;
    };
    using CallbackPtr = std::shared_ptr<const EventCallback>;

    bool request(const char* what, const UINT8* payload, UINT16 length, bool overflow, TavirCommand expected,
                 const Awaited& awaited, TavirAnswer*& answer);
    bool eventRegistration(const char* what, const std::string& name, bool on);
    bool eventRegistration(const char* what, UINT16 index, bool on);
    bool receiveAnswerOf(TavirCommand expected, const Awaited& awaited, UINT32 timeout, TavirAnswer*& answer);
    bool receiveAnswer_MaVo_A(TavirCommand expected, const Awaited& awaited, UINT32 timeout, TavirAnswer*& answer);
    bool receiveAnswer_MaVo_B(TavirCommand expected, const Awaited& awaited, UINT32 timeout, TavirAnswer*& answer);
    // 1: an answer text taken; 0: the slot stayed empty for one pass.
    bool takeParkedTelegram(std::string& out);
    void dispatchEvent(const CallbackPtr& callback, TavirEventMessage& message);

    std::atomic<State> m_state{CONSTRUCTED};

    // Guards the answer slot and the callback registries.
    mutable std::mutex m_receiveDataMutex;
    std::condition_variable m_responseArrived;
    std::map<std::string, CallbackPtr> m_eventCallbacksByName;
    std::map<UINT16, CallbackPtr> m_eventCallbacksByIndex;
    std::map<UINT16, std::string> m_eventNamesByIndex;
    UINT32 m_numberOfBytesInResponseBuffer = 0;
    UINT8 m_responseBuffer[kResponseBufferSize];

    // The receive buffer belongs to the reader thread (and to connect while no reader runs).
    UINT32 m_numberOfBytesInReceiveBuffer = 0;
    UINT32 m_receiveStart = 0; // bytes in front of it are handled and go at the end of the chunk
    UINT8 m_receiveBuffer[kReceiveBufferSize];

    std::mutex m_sendMutex;
    Tcp m_tcp;
    boost::asio::ip::address m_ipAddress;
    UINT16 m_portNumber = 0;
    std::atomic<bool> m_readOnlyMode{false};
    std::atomic<UINT32> m_answerTimeout{kDefaultAnswerTimeout};
    DisconnectFunction m_disconnectFunction;
    std::atomic<bool> m_disconnectNotified{false};
};

} // namespace vard::research
