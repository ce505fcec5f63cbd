/*
 * Speaks a request and answer protocol with a scanner over TCP, in either of two framings, MaVo-A
 * (text) or MaVo-B (binary). The connection's reader thread collects bytes, cuts them into
 * telegrams, hands events to registered callbacks and parks everything else in a one-telegram
 * response buffer. A caller's thread builds a payload, sends it and waits for the parked telegram
 * that fits. The response buffer and the callback maps are shared under m_receiveDataMutex. init()
 * has to come before connect(), and blocking calls are refused on the reader thread, because that
 * thread alone could deliver what they wait for.
 */
#include "research/protocol/TavirBase.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "research/protocol/mavoa.hpp"
#include "research/protocol/mavob.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

// The object whose reader thread is dispatching on this thread, if any.
thread_local const TavirBase* t_tavirBaseDispatching = nullptr;

// Marks the current thread as running callbacks of one object for as long as the scope lives.
// refusedOnReaderThread() reads this mark, so user code has to be called inside such a scope.
class TavirDispatchScope
{
public:
    explicit TavirDispatchScope(const TavirBase* base) : m_previous(t_tavirBaseDispatching)
    {
        t_tavirBaseDispatching = base;
    }
    ~TavirDispatchScope() { t_tavirBaseDispatching = m_previous; }
    // A copy would put the old marker back a second time, possibly while another scope is in
    // force, so copying is ruled out.
    TavirDispatchScope(const TavirDispatchScope&) = delete;
    TavirDispatchScope& operator=(const TavirDispatchScope&) = delete;

private:
    // The marker found on entry. Putting it back, rather than null, keeps an outer scope in force
    // when scopes are nested.
    const TavirBase* m_previous;
};

// A request payload in the fixed build buffer; what would not fit sets the overflow flag.
class TavirPayload
{
public:
    void text(std::string_view t) { bytes(reinterpret_cast<const UINT8*>(t.data()), t.size()); }
    void byte(UINT8 b) { bytes(&b, 1); }
    // High byte first, whatever the host's byte order: 0x1234 is appended as 0x12, 0x34.
    void u16(UINT16 v)
    {
        const UINT8 be[2] = {static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)};
        bytes(be, 2);
    }
    // The helper returns how many bytes it wrote, and just those are appended; the rest of the
    // digits array stays undefined.
    void hex(UINT16 v)
    {
        UINT8 digits[8];
        const UINT16 n = mavoa::addUINT16ToBuffer(digits, v);
        bytes(digits, n);
    }
    void bytes(const UINT8* data, std::size_t n)
    {
        // Compares with the room left instead of adding n to m_length, so a huge n cannot wrap
        // around. The subtraction cannot go below zero because m_length never passes the buffer
        // size. A piece that does not fit is left out whole, yet a shorter one after it may still
        // be appended, so a payload with the flag set has a gap and must not be sent.
        if (n > TavirBase::kBuildBufferSize - m_length) {
            m_overflow = true;
            return;
        }
        // With n of zero the data pointer may be null, which memcpy does not allow even for no
        // bytes.
        if (n > 0) {
            std::memcpy(m_buffer + m_length, data, n);
        }
        m_length = static_cast<UINT16>(m_length + n);
    }
    const UINT8* data() const { return m_buffer; }
    UINT16 length() const { return m_length; }
    bool overflow() const { return m_overflow; }

private:
    // Left uninitialised; just the first m_length bytes have a meaning.
    UINT8 m_buffer[TavirBase::kBuildBufferSize];
    UINT16 m_length = 0;
    // Stays set once raised, so the check can wait until the whole payload is built.
    bool m_overflow = false;
};

// Splits at the first blank: "RA LMPscancfg 1" gives the token "RA" and returns "LMPscancfg 1".
// hadBlank tells "RA" from "RA ", which both leave an empty rest. Token and result are views into
// text, so its characters must outlive them.
std::string_view tavirRestAfterToken(std::string_view text, std::string_view& token, bool& hadBlank)
{
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        token = text;
        hadBlank = false;
        return std::string_view();
    }
    token = text.substr(0, blank);
    hadBlank = true;
    return text.substr(blank + 1);
}

} // namespace

const std::string TavirBase::EVENTNAME_SUBSCRIBE_EVALCASES = "LFErec";
const std::string TavirBase::EVENTNAME_SUBSCRIBE_SCANS = "LMDscandata";
const std::string TavirBase::METHODNAME_LOGIN = "SetAccessMode";
const std::string TavirBase::METHODNAME_LOGOUT = "Run";
const std::string TavirBase::METHODNAME_SET_SCANCONFIG = "mLMPsetscancfg";
const std::string TavirBase::METHODNAME_START_MEASURE = "LMCstartmeas";
const std::string TavirBase::METHODNAME_STOP_MEASURE = "LMCstopmeas";
const std::string TavirBase::VARIABLENAME_SCANCONFIG = "LMPscancfg";
const std::string TavirBase::VARIABLENAME_DATAOUTPUTRANGE = "LMPoutputRange";
const std::string TavirBase::VARIABLENAME_SCANDATACONFIG = "LMDscandatacfg";
const std::string TavirBase::VARIABLENAME_DEVICEIDENT = "DeviceIdent";
// The code sent differs from the code awaited: reads by name (RN) or index (RI) are both answered
// by RA, writes by WA and event registrations by EA. A method call waits for its result, AN by
// name or AI by index.
const std::string TavirBase::COMMAND_Read_Variable_ByIndex = "RI";
const std::string TavirBase::COMMAND_Write_Variable_ByIndex = "WI";
const std::string TavirBase::COMMAND_Invoke_Method_ByIndex = "MI";
const std::string TavirBase::COMMAND_Method_Result_ByIndex = "AI";
const std::string TavirBase::COMMAND_Register_Event_ByIndex = "EI";
const std::string TavirBase::COMMAND_Send_Event_ByIndex = "SI";
const std::string TavirBase::COMMAND_Read_Variable_Answer = "RA";
const std::string TavirBase::COMMAND_Write_Variable_Answer = "WA";
const std::string TavirBase::COMMAND_Invoke_Method_Answer = "MA";
const std::string TavirBase::COMMAND_Method_Result_Answer = "AA";
const std::string TavirBase::COMMAND_Register_Event_Answer = "EA";
const std::string TavirBase::COMMAND_Event_Acknowledge = "SA";
const std::string TavirBase::COMMAND_Read_Variable_ByName = "RN";
const std::string TavirBase::COMMAND_Write_Variable_ByName = "WN";
const std::string TavirBase::COMMAND_Invoke_Method_ByName = "MN";
const std::string TavirBase::COMMAND_Method_Result_ByName = "AN";
const std::string TavirBase::COMMAND_Register_Event_ByName = "EN";
const std::string TavirBase::COMMAND_Send_Event_ByName = "SN";

TavirBase::TavirBase() = default;

TavirBase::~TavirBase()
{
    // Unconditionally: a connection whose identity read failed is open although
    // the caller never saw it succeed.
    closeTcpConnection();
    m_state = CONSTRUCTED;
}

// Stores the settings and installs the disconnect handler, but opens nothing; connect() does that.
// An unknown protocol is refused before anything changes, so the earlier settings and connection
// remain as they were.
bool TavirBase::init(TavirProtocol protocol, boost::asio::ip::address ipAddress, UINT16 portNumber,
                     bool scanDataWanted, bool fieldDataWanted, bool readOnlyMode,
                     DisconnectFunction disconnectFunction)
{
    if (refusedOnReaderThread("init")) {
        return false;
    }
    if (protocol != MaVo_A && protocol != MaVo_B) {
        VARD_TRACE(TLError) << "init(): unknown protocol " << static_cast<int>(protocol)
                            << " (is either not MaVo-A or MaVo-B), refused." << std::endl;
        return false;
    }
    // The reader uses m_protocol without a lock, so a running connection has to end before the
    // settings below are replaced.
    if (m_tcp.isOpen() || isConnected()) {
        closeTcpConnection();
        m_state = CONSTRUCTED;
    }
    m_protocol = protocol;
    m_ipAddress = ipAddress;
    m_portNumber = portNumber;
    m_scanDataWanted = scanDataWanted;
    m_fieldDataWanted = fieldDataWanted;
    m_readOnlyMode = readOnlyMode;
    m_disconnectFunction = std::move(disconnectFunction);
    m_tcp.setDisconnectCallbackFunction([this] {
        // exchange() returns the old value: the first caller gets false and goes on, later ones
        // get true and leave, until openTcpConnection() clears the flag. Being one atomic step, it
        // lets one caller through even if two threads arrive together.
        if (m_disconnectNotified.exchange(true)) {
            return; // once per connection
        }
        // With the mark set, a disconnect function that calls connect() or disconnect() on this
        // object is refused instead of waiting for its own thread.
        TavirDispatchScope scope(this);
        if (m_disconnectFunction) {
            // Nothing thrown by the user's function may escape into the connection code that
            // called this handler.
            try {
                m_disconnectFunction();
            } catch (const std::exception& e) {
                VARD_TRACE(TLError) << "TavirBase: disconnect function failed: " << e.what() << std::endl;
            } catch (...) {
                VARD_TRACE(TLError) << "TavirBase: disconnect function failed." << std::endl;
            }
        }
    });
    return true;
}

// True means the caller must give up at once. The test is for this very object: a callback of one
// object may still send requests through a second one, whose answers arrive on a different reader
// thread.
bool TavirBase::refusedOnReaderThread(const char* what) const
{
    if (t_tavirBaseDispatching != this) {
        return false;
    }
    VARD_TRACE(TLError) << what
                        << ": refused, called on the connection's reader thread (from an event callback or the "
                           "disconnect function), where it could never end."
                        << std::endl;
    return true;
}

// Success needs both an open connection and a readable device identity. If just the identity read
// fails, the result is false while the connection stays open and m_state stays CONNECTED, until
// disconnect(), init(), another connect() or the destructor closes it.
bool TavirBase::connect()
{
    if (refusedOnReaderThread("connect")) {
        return false;
    }
    if (m_tcp.isOpen() || isConnected()) {
        VARD_TRACE(TLNote) << "connect: already connected, closing the earlier connection first." << std::endl;
        closeTcpConnection();
        m_state = CONSTRUCTED;
    }
    // No reader runs now: the buffers can be reset without it.
    m_numberOfBytesInReceiveBuffer = 0;
    // The receive buffer and its two positions belong to the reader thread and have no lock, so
    // they may be touched here just because the connection is closed.
    m_receiveStart = 0;
    {
        // Unlike the receive buffer, the response buffer is also read by callers waiting for an
        // answer, hence the lock.
        std::lock_guard<std::mutex> lock(m_receiveDataMutex);
        m_numberOfBytesInResponseBuffer = 0;
    }
    // Cleared so that a failed or empty identity read does not leave the name of the device
    // connected before.
    m_scannerName.clear();
    m_scannerVersion.clear();
    // Set before the connection is opened, so that the first bytes to arrive already have a taker.
    m_tcp.setReadCallbackFunction([this](UINT8* buffer, UINT32& numOfBytes) { readCallbackFunction(buffer, numOfBytes); });

    bool result = false;
    if (openTcpConnection()) {
        m_state = CONNECTED;
        VARD_TRACE(TLNote) << "reading scanner infos" << std::endl;
        // This is a normal request: its answer comes in through the reader thread, so the read
        // callback must be working by now.
        result = action_getScannerTypeAndVersion();
        if (!result) {
            VARD_TRACE(TLError) << "Failed to read scanner type and version." << std::endl;
        }
    }
    if (!result) {
        VARD_TRACE(TLNote) << "run: Initialisation failed." << std::endl;
    }
    return result;
}

// Returns true even if nothing was open. False means just that the call came from a callback of
// this object, and the connection is then left alone.
bool TavirBase::disconnect()
{
    if (refusedOnReaderThread("disconnect")) {
        return false;
    }
    closeTcpConnection();
    m_state = CONSTRUCTED;
    return true;
}

bool TavirBase::openTcpConnection()
{
    VARD_TRACE(TLDebug) << "Connecting TCP/IP connection to " << m_ipAddress.to_string() << ":" << m_portNumber
                        << " ..." << std::endl;
    // Cleared before opening, not after: a connection lost right after it opens would otherwise
    // have its notice swallowed, or its mark wiped out.
    m_disconnectNotified = false;
    if (!m_tcp.open(m_ipAddress, m_portNumber, false, "TavirBase")) {
        VARD_TRACE(TLError) << "init(): ERROR: Failed to establish TCP connection, aborting." << std::endl;
        return false;
    }
    return true;
}

bool TavirBase::closeTcpConnection()
{
    m_tcp.close();
    return true;
}

// A second call with the same name replaces the first callback. The reader copies the shared
// pointer under the lock and calls through its copy, so a callback replaced while it runs stays
// alive until it returns.
void TavirBase::setEventCallbackFunction(EventCallback fn, const std::string& eventName)
{
    auto callback = std::make_shared<const EventCallback>(std::move(fn));
    std::lock_guard<std::mutex> lock(m_receiveDataMutex);
    m_eventCallbacksByName[eventName] = std::move(callback);
}

void TavirBase::setEventCallbackFunction(EventCallback fn, UINT16 eventIndex)
{
    auto callback = std::make_shared<const EventCallback>(std::move(fn));
    std::lock_guard<std::mutex> lock(m_receiveDataMutex);
    m_eventCallbacksByIndex[eventIndex] = std::move(callback);
}

// Files one callback under both the index and the name, because a MaVo-B event can carry either
// one. The name stored for the index is used by the reader in its message about unknown events.
void TavirBase::setEvalCaseCallbackFunction(EventCallback fn, UINT16 eventIndex)
{
    auto callback = std::make_shared<const EventCallback>(std::move(fn));
    std::lock_guard<std::mutex> lock(m_receiveDataMutex);
    m_eventNamesByIndex[eventIndex] = EVENTNAME_SUBSCRIBE_EVALCASES;
    // This one must copy the pointer; moving it here would leave a null pointer for the entry by
    // name below.
    m_eventCallbacksByIndex[eventIndex] = callback;
    m_eventCallbacksByName[EVENTNAME_SUBSCRIBE_EVALCASES] = std::move(callback);
}

double TavirBase::makeAngleValid(double angle)
{
    return normalizeRadians(angle);
}

// --- Receive path (reader thread)

void TavirBase::readCallbackFunction(UINT8* buffer, UINT32& numOfBytes)
{
    // Appends the chunk behind the unfinished telegram kept from last time, cuts out every
    // complete telegram, then moves the remainder to the front. The scope covers all of it, since
    // event callbacks run from inside the loop.
    TavirDispatchScope scope(this);
    // m_receiveStart is 0 on entry, because the end of this function restores that, so the free
    // room is simply the tail of the buffer.
    const UINT32 room = kReceiveBufferSize - m_numberOfBytesInReceiveBuffer;
    if (room == 0) {
        // 25000 bytes that never formed a telegram: start afresh.
        m_numberOfBytesInReceiveBuffer = 0;
        m_receiveStart = 0;
        return;
    }
    UINT32 take = numOfBytes;
    // With 24000 of the 25000 bytes in use, a chunk of 1500 is cut to the 1000 that fit.
    // numOfBytes itself is not changed.
    if (take > room) {
        VARD_TRACE(TLWarning) << "readCallbackFunction(): Input buffer space is to small, transferring only " << room
                              << " from " << numOfBytes << " bytes." << std::endl;
        take = room;
    }
    std::memcpy(m_receiveBuffer + m_numberOfBytesInReceiveBuffer, buffer, take);
    m_numberOfBytesInReceiveBuffer += take;

    // An empty message means that no complete telegram is left. The loop ends because
    // processFrame() moves m_receiveStart past each telegram it is given.
    for (;;) {
        TavirEventMessage message = findFrameInReceiveBuffer();
        if (message.size() == 0) {
            break;
        }
        processFrame(message);
    }
    // Move what is left to the front once per chunk.
    if (m_receiveStart > 0) {
        // With 420 bytes held and m_receiveStart at 300, the last 120 go to the front and the next
        // chunk is put behind them. Doing this after the loop also keeps a telegram's bytes in
        // place while its callback runs.
        const UINT32 left = m_numberOfBytesInReceiveBuffer - m_receiveStart;
        if (left > 0) {
            // memmove and not memcpy, as the two areas overlap when more bytes are left than were
            // used up.
            std::memmove(m_receiveBuffer, m_receiveBuffer + m_receiveStart, left);
        }
        m_numberOfBytesInReceiveBuffer = left;
        m_receiveStart = 0;
    }
}

TavirEventMessage TavirBase::findFrameInReceiveBuffer()
{
    // Goes round again after a discarded telegram, so one bad telegram does not hold up good ones
    // behind it in the same chunk. Each way round moves m_receiveStart forward by at least one
    // byte or leaves the function.
    for (;;) {
        // The search sees just the unread part, so found.start counts from m_receiveStart and is
        // added to it below.
        const std::span<const UINT8> bytes(m_receiveBuffer + m_receiveStart,
                                           m_numberOfBytesInReceiveBuffer - m_receiveStart);
        MaVoFrameSearch found;
        if (m_protocol == MaVo_A) {
            found = mavoa::findFrame(bytes);
        } else if (m_protocol == MaVo_B) {
            found = mavob::findFrame(bytes, mavob::kMaxPayloadLength);
        } else {
            return TavirEventMessage();
        }
        switch (found.status) {
        case MaVoFrameStatus::Frame:
            // Skips to the start of the telegram but not past it; removeFrameFromReceiveBuffer()
            // does that once the telegram has been handled.
            m_receiveStart += static_cast<UINT32>(found.start);
            return TavirEventMessage(m_receiveBuffer + m_receiveStart, m_protocol, static_cast<UINT32>(found.length));
        case MaVoFrameStatus::NeedMore:
            // Bytes in front of the possible start are given up, while the unfinished telegram
            // stays for the next chunk to complete.
            m_receiveStart += static_cast<UINT32>(found.start);
            return TavirEventMessage();
        case MaVoFrameStatus::TooLong:
            VARD_TRACE(TLWarning)
                << "findFrameInReceiveBuffer: Frame too big for receive buffer. Frame discarded with length:"
                << (found.length - 9) << std::endl;
            // Perhaps a false start (a stray 0x02 in front of a frame): the
            // search goes on from the byte behind it.
            m_receiveStart += static_cast<UINT32>(found.start) + 1;
            break;
        case MaVoFrameStatus::BadChecksum:
            VARD_TRACE(TLWarning) << "findFrameInReceiveBuffer: Wrong checksum, Frame discarded." << std::endl;
            // Only this telegram goes; the ones behind it are cut as usual.
            m_receiveStart += static_cast<UINT32>(found.end());
            break;
        case MaVoFrameStatus::Drop:
            m_receiveStart = m_numberOfBytesInReceiveBuffer; // the whole buffer goes
            return TavirEventMessage();
        }
        // Keeps the start from passing the end. The byte count for the next search is an unsigned
        // difference and would otherwise wrap to a huge number.
        if (m_receiveStart >= m_numberOfBytesInReceiveBuffer) {
            m_receiveStart = m_numberOfBytesInReceiveBuffer;
            return TavirEventMessage();
        }
    }
}

// The plain else is enough: findFrameInReceiveBuffer() returns no telegram for a protocol other
// than the two.
void TavirBase::processFrame(TavirEventMessage& message)
{
    if (m_protocol == MaVo_A) {
        processFrame_MaVo_A(message);
    } else {
        processFrame_MaVo_B(message);
    }
}

// Events go to their callback on this thread; other telegrams are taken for answers and parked for
// a waiting caller. Whichever branch runs, the telegram must be removed at the end, or the loop in
// readCallbackFunction() would find it again without end.
void TavirBase::processFrame_MaVo_A(TavirEventMessage& message)
{
    if (message.getMessageType() != TavirEventMessage::Event) {
        copyFrameToResposeBuffer(message);
    } else if (message.size() < 9) {
        VARD_TRACE(TLWarning) << "Received a very short (and unknown) event! Frame length is " << message.size()
                              << " bytes." << std::endl;
    } else {
        // Behind STX, 's', the code and the blank, up to a blank or the ETX.
        const char* frame = reinterpret_cast<const char*>(message.getBuffer());
        // The last byte is the ETX, so the search for the end of the name stops in front of it.
        const UINT32 end = message.size() - 1;
        // For an event named "LMDscandata" the scan runs from 5 to 16, and the name is the 11
        // characters between. The minimum of 9 bytes checked above makes position 5 valid.
        UINT32 stop = 5;
        while (stop < end && frame[stop] != ' ') {
            ++stop;
        }
        const std::string name(frame + 5, stop - 5);
        CallbackPtr callback;
        {
            // Held for the lookup alone. The callback runs after the lock is gone, so it may set
            // callbacks itself; that takes the same mutex, which a thread cannot lock twice.
            std::lock_guard<std::mutex> lock(m_receiveDataMutex);
            const auto it = m_eventCallbacksByName.find(name);
            if (it != m_eventCallbacksByName.end()) {
                callback = it->second;
            }
        }
        if (callback) {
            dispatchEvent(callback, message);
        } else {
            VARD_TRACE(TLWarning) << "TavirBase::processFrame_MaVo_A: Received an unknown event! Event name is: " << name
                                  << "." << std::endl;
            VARD_TRACE(TLWarning) << "TavirBase::processFrame_MaVo_A: Frame is: " << message.toString() << "."
                                  << std::endl;
        }
    }
    removeFrameFromReceiveBuffer(message.size());
}

// Same division as for MaVo-A, but an event may be identified by index or by name, and each kind
// has its own callback map.
void TavirBase::processFrame_MaVo_B(TavirEventMessage& message)
{
    if (message.getMessageType() != TavirEventMessage::Event) {
        copyFrameToResposeBuffer(message);
    } else if (message.size() < 13) {
        VARD_TRACE(TLWarning) << "Received a very short (and unknown) event! Frame length is " << message.size()
                              << " bytes." << std::endl;
    } else {
        std::string name;
        UINT16 index = 0;
        CallbackPtr callback;
        if (message.getEncodingType() == TavirEventMessage::ByIndex) {
            index = detail::memreadc<UINT16>(message.getBuffer() + mavob::kIndexOffset);
            // This lock covers both lookups and ends with the block, before the callback is
            // called.
            std::lock_guard<std::mutex> lock(m_receiveDataMutex);
            const auto it = m_eventCallbacksByIndex.find(index);
            if (it != m_eventCallbacksByIndex.end()) {
                callback = it->second;
            }
            // The name found here is just for the warning below. An event that came by name shows
            // index 0 there.
            const auto named = m_eventNamesByIndex.find(index);
            if (named != m_eventNamesByIndex.end()) {
                name = named->second;
            }
        } else {
            name = message.getVariableName();
            std::lock_guard<std::mutex> lock(m_receiveDataMutex);
            const auto it = m_eventCallbacksByName.find(name);
            if (it != m_eventCallbacksByName.end()) {
                callback = it->second;
            }
        }
        if (callback) {
            dispatchEvent(callback, message);
        } else {
            VARD_TRACE(TLWarning) << "Received an unknown event! Short name is: " << name << " - " << index
                                  << std::endl;
        }
    }
    removeFrameFromReceiveBuffer(message.size());
}

// A callback that throws costs its own telegram and no more: the caller still removes the
// telegram, and the reader goes on with the next one.
void TavirBase::dispatchEvent(const CallbackPtr& callback, TavirEventMessage& message)
{
    try {
        (*callback)(message);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "TavirBase: event callback failed, telegram dropped: " << e.what() << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << "TavirBase: event callback failed, telegram dropped." << std::endl;
    }
}

// There is room for one telegram, so a newer one overwrites an older one that nobody has taken. A
// length other than zero is what tells a waiting caller that the slot is full.
void TavirBase::copyFrameToResposeBuffer(const TavirEventMessage& message)
{
    const UINT32 frameLength = message.size();
    bool parked = false;
    {
        std::lock_guard<std::mutex> lock(m_receiveDataMutex);
        if (frameLength <= kResponseBufferSize) {
            std::memcpy(m_responseBuffer, message.getBuffer(), frameLength);
            m_numberOfBytesInResponseBuffer = frameLength;
            parked = true;
        } else {
            // Also drops an older parked telegram, so that a caller does not take it for the
            // answer that was too big to keep.
            m_numberOfBytesInResponseBuffer = 0;
        }
    }
    if (parked) {
        // Notified after the lock is released, so a woken thread does not run straight into a
        // mutex still held here.
        m_responseArrived.notify_all();
    } else {
        VARD_TRACE(TLError) << "Faild to copy frame (Length=" << frameLength
                            << " bytes) to response buffer because the response buffer is too small (buffer size="
                            << kResponseBufferSize << " bytes)." << std::endl;
    }
}

// Just moves the start: with 300 bytes unread and a telegram of 120, 180 stay unread. The clamp in
// the other branch keeps the start from passing the end.
void TavirBase::removeFrameFromReceiveBuffer(UINT32 frameLength)
{
    const UINT32 buffered = m_numberOfBytesInReceiveBuffer - m_receiveStart;
    if (frameLength < buffered) {
        m_receiveStart += frameLength;
    } else {
        m_receiveStart = m_numberOfBytesInReceiveBuffer;
    }
}

// --- Requests (caller's thread)

TavirBase::TavirCommand TavirBase::stringToTavirCommand(const std::string& text)
{
    static const std::pair<const char*, TavirCommand> kTavirBaseCodes[] = {
        {"RI", TAVIRBASE_RI}, {"WI", TAVIRBASE_WI}, {"MI", TAVIRBASE_MI}, {"AI", TAVIRBASE_AI},
        {"EI", TAVIRBASE_EI}, {"SI", TAVIRBASE_SI}, {"RA", TAVIRBASE_RA}, {"WA", TAVIRBASE_WA},
        {"MA", TAVIRBASE_MA}, {"AA", TAVIRBASE_AA}, {"EA", TAVIRBASE_EA}, {"SA", TAVIRBASE_SA},
        {"RN", TAVIRBASE_RN}, {"AN", TAVIRBASE_AN}, {"SN", TAVIRBASE_SN}, {"FA", TAVIRBASE_FA},
    };
    // Compares the characters, as text is a std::string; a difference in case or an extra
    // character makes the code unknown.
    for (const auto& [code, value] : kTavirBaseCodes) {
        if (text == code) {
            return value;
        }
    }
    VARD_TRACE(TLError) << "Trying to resolve an unknown command: " << text << std::endl;
    // For MaVo-A the waiting loop passes over such a telegram as an answer to something else,
    // while for MaVo-B it ends the wait.
    return TAVIRBASE_NONE;
}

// Wraps the payload in the frame of the current protocol and writes it, without waiting for an
// answer. A true result speaks for the write alone.
bool TavirBase::sendCommandBuffer(const UINT8* buffer, UINT16 len)
{
    if (len >= 1000) {
        VARD_TRACE(TLError) << "sendCommandBuffer: payload of " << len << " bytes refused (limit 999)." << std::endl;
        return false;
    }
    UINT8 frame[kSendBufferSize];
    // Goes in as the payload length and comes back as the length of the whole frame, which is what
    // write() needs.
    UINT16 frameLength = len;
    if (m_protocol == MaVo_A) {
        mavoa::addFrameToBuffer(frame, buffer, &frameLength);
    } else if (m_protocol == MaVo_B) {
        mavob::addFrameToBuffer(frame, buffer, &frameLength);
    } else {
        VARD_TRACE(TLError) << "sendCommandBuffer: Wrong protocol (is either not MaVo-A or MaVo-B)." << std::endl;
        return false;
    }
    // Held over clearing and writing, so frames from two threads do not mix. This mutex is taken
    // before m_receiveDataMutex; taking them the other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> sendLock(m_sendMutex);
    {
        // An answer that no request took belongs to an earlier request.
        std::lock_guard<std::mutex> lock(m_receiveDataMutex);
        // Must happen before the write: a fast device may answer at once, and clearing afterwards
        // could wipe out that very answer.
        m_numberOfBytesInResponseBuffer = 0;
    }
    return m_tcp.write(frame, frameLength);
}

// The common path of all requests: refuse, send, then wait. The caller owns what answer points to
// and should set it to null first, because a true result can leave it untouched when the answer
// carries no data. It may also be set on a false result, with the text of an error answer.
bool TavirBase::request(const char* what, const UINT8* payload, UINT16 length, bool overflow, TavirCommand expected,
                        const Awaited& awaited, TavirAnswer*& answer)
{
    if (refusedOnReaderThread(what)) {
        return false;
    }
    // An overflowed payload has lost a piece, so sending it would ask the device for something
    // else.
    if (overflow) {
        VARD_TRACE(TLError) << what << ": refused, the request does not fit the " << kBuildBufferSize
                            << "-byte build buffer." << std::endl;
        return false;
    }
    if (!sendCommandBuffer(payload, length)) {
        VARD_TRACE(TLWarning) << what << ": the request could not be sent (connection not open)." << std::endl;
        return false;
    }
    return receiveAnswerOf(expected, awaited, m_answerTimeout.load(), answer);
}

// Sends "RN", a blank and the name, in the same form for both protocols. The answer has to repeat
// the name to be accepted.
bool TavirBase::readVariable(const std::string& name, TavirAnswer*& answer)
{
    TavirPayload p;
    p.text(COMMAND_Read_Variable_ByName);
    p.byte(' ');
    p.text(name);
    return request("readVariable", p.data(), p.length(), p.overflow(), TAVIRBASE_RA, Awaited{false, name, 0}, answer);
}

// MaVo-A carries the index as text behind a blank, MaVo-B as two raw bytes right behind the code:
// index 0x1234 becomes 'R', 'I', 0x12, 0x34.
bool TavirBase::readVariable(UINT16 index, TavirAnswer*& answer)
{
    TavirPayload p;
    p.text(COMMAND_Read_Variable_ByIndex);
    if (m_protocol == MaVo_A) {
        p.byte(' ');
        p.hex(index);
    } else {
        p.u16(index);
    }
    return request("readVariable", p.data(), p.length(), p.overflow(), TAVIRBASE_RA, Awaited{true, {}, index},
                   answer);
}

bool TavirBase::writeVariable(const std::string& name, UINT8* data, UINT16 length)
{
    // Read-only mode reports success without sending anything, so true does not prove that the
    // device took the value.
    if (m_readOnlyMode) {
        VARD_TRACE(TLNote) << "writeVariable: ReadOnly Modus - ignore writing to variable '" << name << "'"
                           << std::endl;
        return true;
    }
    if (m_protocol == MaVo_B) {
        VARD_TRACE(TLError) << "write variable mavo-b by Name: NOT IMPLEMENTED" << std::endl;
        return false;
    }
    TavirPayload p;
    p.text(COMMAND_Write_Variable_ByName);
    p.byte(' ');
    p.text(name);
    // Without data there is no blank after the name either, so the telegram does not end in an
    // empty field.
    if (length > 0) {
        p.byte(' ');
        p.bytes(data, length);
    }
    TavirAnswer* dropped = nullptr;
    const bool result = request("writeVariable", p.data(), p.length(), p.overflow(), TAVIRBASE_WA,
                                Awaited{false, name, 0}, dropped);
    // A successful write yields no answer object, but a MaVo-A error answer with text does, even
    // though the result is false. Deleting a null pointer does nothing.
    delete dropped;
    return result;
}

bool TavirBase::writeVariable(UINT16 index, UINT8* /*data*/, UINT16 /*length*/)
{
    if (m_readOnlyMode) {
        VARD_TRACE(TLNote) << "writeVariable: ReadOnly Modus - ignore writing to variable index '" << index << "'"
                           << std::endl;
        return true;
    }
    VARD_TRACE(TLError) << "write variable by index: NOT IMPLEMENTED" << std::endl;
    return false;
}

// MaVo-A separates the fields with blanks. MaVo-B puts a two-byte length before the name instead:
// "Run" without parameters becomes 'M', 'N', 0, 3, 'R', 'u', 'n'.
bool TavirBase::invokeMethode(const std::string& name, UINT8* parameters, UINT16 length, TavirAnswer*& answer)
{
    TavirPayload p;
    p.text(COMMAND_Invoke_Method_ByName);
    if (m_protocol == MaVo_A) {
        p.byte(' ');
        p.text(name);
        if (length > 0) {
            p.byte(' ');
            p.bytes(parameters, length);
        }
    } else {
        // The length field has 16 bits; a name of 0x10003 characters would otherwise be announced
        // as 3.
        if (name.size() > 0xFFFF) {
            VARD_TRACE(TLError) << "invokeMethode: method name too long." << std::endl;
            return false;
        }
        p.u16(static_cast<UINT16>(name.size()));
        p.text(name);
        p.bytes(parameters, length);
    }
    // Waits for the method's result (AN), not for its acknowledgement (MA); under MaVo-A an MA
    // telegram is passed over while waiting.
    return request("invokeMethode", p.data(), p.length(), p.overflow(), TAVIRBASE_AN, Awaited{false, name, 0},
                   answer);
}

bool TavirBase::invokeMethod(UINT16 index, UINT8* parameters, UINT16 length, TavirAnswer*& answer)
{
    if (m_protocol == MaVo_A) {
        VARD_TRACE(TLError) << "Invoke method mavo-a by index not supported." << std::endl;
        return false;
    }
    TavirPayload p;
    p.text(COMMAND_Invoke_Method_ByIndex);
    p.u16(index);
    p.bytes(parameters, length);
    // The result of a call by index has its own code, AI, unlike reads, where RA serves both
    // forms.
    return request("invokeMethod", p.data(), p.length(), p.overflow(), TAVIRBASE_AI, Awaited{true, {}, index},
                   answer);
}

bool TavirBase::eventRegistration(const char* what, const std::string& name, bool on)
{
    TavirPayload p;
    p.text(COMMAND_Register_Event_ByName);
    p.byte(' ');
    p.text(name);
    p.byte(' ');
    if (m_protocol == MaVo_A) {
        // The switch is a text digit here, as in "EN LMDscandata 1", whereas MaVo-B gets the raw
        // value 1 or 0.
        p.byte(on ? '1' : '0');
    } else {
        p.byte(on ? 0x01 : 0x00);
    }
    TavirAnswer* dropped = nullptr;
    const bool result =
        request(what, p.data(), p.length(), p.overflow(), TAVIRBASE_EA, Awaited{false, name, 0}, dropped);
    // Frees the text of an error answer, the one case in which a registration produces an object.
    delete dropped;
    return result;
}

bool TavirBase::eventRegistration(const char* what, UINT16 index, bool on)
{
    if (m_protocol == MaVo_A) {
        VARD_TRACE(TLError) << (on ? "register" : "unregister") << " event mavo-a by index not supported."
                            << std::endl;
        return false;
    }
    // No blanks in this form: switching on index 5 sends 'E', 'I', 0, 5, 1.
    TavirPayload p;
    p.text(COMMAND_Register_Event_ByIndex);
    p.u16(index);
    p.byte(on ? 0x01 : 0x00);
    TavirAnswer* dropped = nullptr;
    const bool result =
        request(what, p.data(), p.length(), p.overflow(), TAVIRBASE_EA, Awaited{true, {}, index}, dropped);
    delete dropped;
    return result;
}

// Asks the device to send the event, but sets no callback. Set that first with
// setEventCallbackFunction(), since events without one are dropped with a warning.
bool TavirBase::registerEvent(const std::string& name)
{
    return eventRegistration("registerEvent", name, true);
}

bool TavirBase::unregisterEvent(const std::string& name)
{
    return eventRegistration("unregisterEvent", name, false);
}

bool TavirBase::registerEvent(UINT16 index)
{
    return eventRegistration("registerEvent", index, true);
}

bool TavirBase::unregisterEvent(UINT16 index)
{
    return eventRegistration("unregisterEvent", index, false);
}

bool TavirBase::receiveAnswer(TavirCommand expected, const std::string& name, UINT32 timeout, TavirAnswer*& answer)
{
    return receiveAnswerOf(expected, Awaited{false, name, 0}, timeout, answer);
}

bool TavirBase::receiveAnswer(TavirCommand expected, UINT16 index, UINT32 timeout, TavirAnswer*& answer)
{
    return receiveAnswerOf(expected, Awaited{true, {}, index}, timeout, answer);
}

bool TavirBase::receiveAnswerOf(TavirCommand expected, const Awaited& awaited, UINT32 timeout, TavirAnswer*& answer)
{
    // Checked here as well because receiveAnswer() gets here without passing through request(). On
    // the reader thread the wait would be for a telegram that this same thread has to park.
    if (refusedOnReaderThread("receiveAnswer")) {
        return false;
    }
    if (m_protocol == MaVo_A) {
        return receiveAnswer_MaVo_A(expected, awaited, timeout, answer);
    }
    if (m_protocol == MaVo_B) {
        return receiveAnswer_MaVo_B(expected, awaited, timeout, answer);
    }
    VARD_TRACE(TLWarning) << "receiveAnswer: Wrong protocol (is either not MaVo-A or MaVo-B)." << std::endl;
    return false;
}

// Takes the parked telegram, waiting about a millisecond for one if the slot is empty. The copy
// lets the reader reuse the slot at once, and setting the length to zero makes sure that a
// telegram goes to one caller.
bool TavirBase::takeParkedTelegram(std::string& out)
{
    std::unique_lock<std::mutex> lock(m_receiveDataMutex);
    if (m_numberOfBytesInResponseBuffer == 0) {
        // The condition is tested again after each wake-up, as a wait can end without a notice, or
        // another caller may have been quicker.
        m_responseArrived.wait_for(lock, std::chrono::milliseconds(1),
                                   [this] { return m_numberOfBytesInResponseBuffer != 0; });
    }
    if (m_numberOfBytesInResponseBuffer == 0) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(m_responseBuffer), m_numberOfBytesInResponseBuffer);
    m_numberOfBytesInResponseBuffer = 0;
    return true;
}

// Looks at telegrams until one has the expected code and the awaited name or index; others are
// used up and dropped.
bool TavirBase::receiveAnswer_MaVo_A(TavirCommand expected, const Awaited& awaited, UINT32 timeout,
                                     TavirAnswer*& answer)
{
    std::string frame;
    // Counts passes, not time: a timeout of 500 means up to 500 waits of about a millisecond, and
    // a telegram that does not fit uses up a pass too. A timeout of 0 still gets one pass.
    for (UINT32 pass = 0; pass == 0 || pass < timeout; ++pass) {
        if (!takeParkedTelegram(frame)) {
            continue;
        }
        // The pieces cut from the telegram below are views, not copies, so frame must stay
        // unchanged until the pass is over.
        const std::string_view text =
            mavoa::getTelegramText(std::span<const UINT8>(reinterpret_cast<const UINT8*>(frame.data()), frame.size()));
        if (text.empty()) {
            continue;
        }
        try {
            std::string_view code;
            bool hadBlank = false;
            const std::string_view rest = tavirRestAfterToken(text, code, hadBlank);
            const TavirCommand command = stringToTavirCommand(std::string(code));
            if (command == TAVIRBASE_FA) {
                VARD_TRACE(TLNote) << "Error answer received: FA " << rest << std::endl;
                // The error text is handed out although the result is false, so the caller has to
                // free the answer in this case too.
                if (!rest.empty()) {
                    answer = new TavirAnswer(reinterpret_cast<const UINT8*>(rest.data()),
                                             static_cast<UINT32>(rest.size()));
                }
                return false;
            }
            if (command != expected) {
                continue; // an answer to something else
            }
            std::string_view item;
            bool hasData = false;
            // The second split parts name from data: "LMPscancfg 1388 1" gives the item
            // "LMPscancfg" and the data "1388 1". Blanks inside the data are kept.
            const std::string_view data = tavirRestAfterToken(rest, item, hasData);
            bool matches;
            if (command == TAVIRBASE_WA && item.empty()) {
                matches = true; // an acknowledgement that names no variable
            } else if (awaited.byIndex) {
                // The test for an empty item comes first, so a telegram without an index is passed
                // over and not given to the decoder.
                matches = !item.empty() && mavoa::decodeUINT16(item) == awaited.index;
            } else {
                matches = item == awaited.name;
            }
            if (!matches) {
                continue;
            }
            // Just reads and method results carry data. If theirs is empty, the result is still
            // true and answer stays as the caller set it.
            if ((command == TAVIRBASE_RA || command == TAVIRBASE_AN) && hasData && !data.empty()) {
                answer = new TavirAnswer(reinterpret_cast<const UINT8*>(data.data()), static_cast<UINT32>(data.size()));
            }
            return true;
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "receiveAnswer_MaVo_A: malformed answer '" << text << "': " << e.what()
                                << std::endl;
            return false;
        }
    }
    return false;
}

bool TavirBase::receiveAnswer_MaVo_B(TavirCommand expected, const Awaited& awaited, UINT32 timeout,
                                     TavirAnswer*& answer)
{
    std::string telegram;
    // Further passes happen just while nothing has arrived, so here the timeout limits the wait
    // for the first telegram.
    for (UINT32 pass = 0; pass == 0 || pass < timeout; ++pass) {
        if (!takeParkedTelegram(telegram)) {
            continue;
        }
        // The first telegram ends the wait, whatever it is.
        UINT8* frame = reinterpret_cast<UINT8*>(telegram.data());
        const UINT32 size = static_cast<UINT32>(telegram.size());
        const TavirEventMessage message(frame, MaVo_B, size);
        const TavirCommand command = stringToTavirCommand(message.getCommandString());
        if (command == TAVIRBASE_FA) {
            VARD_TRACE(TLWarning) << "receiveAnswer_MaVo_B: Error from sensor." << std::endl;
            return false;
        }
        if (command != expected) {
            return false;
        }
        try {
            UINT16 dataStart = 0;
            bool matches;
            if (awaited.byIndex) {
                // Reading the index moves pos behind it, which is where the data starts.
                UINT16 pos = mavob::kIndexOffset;
                matches = mavob::getIntegerFromBuffer<UINT16>(frame, pos, size) == awaited.index;
                dataStart = pos;
            } else {
                const std::string name = mavob::getIdentifierFromBuffer(frame, dataStart, static_cast<UINT16>(size));
                // The call sets dataStart to the position behind the name. If it is still 0, no
                // name was found and there is no data position to use.
                matches = dataStart != 0 && name == awaited.name;
            }
            if (!matches) {
                return false;
            }
            if (command == TAVIRBASE_RA || command == TAVIRBASE_AN || command == TAVIRBASE_AI) {
                // Unlike MaVo-A, an answer object is made even if no data follows, with a size of
                // 0.
                answer = new TavirAnswer(frame + dataStart, size - dataStart);
            }
            return true;
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "receiveAnswer_MaVo_B: malformed answer: " << e.what() << std::endl;
            return false;
        }
    }
    return false;
}

bool TavirBase::action_getScannerTypeAndVersion()
{
    TavirAnswer* raw = nullptr;
    const bool read = readVariable(INDEX_DEVICE_IDENT, raw);
    // Takes ownership before the first return, so the text of an error answer is freed as well.
    const std::unique_ptr<TavirAnswer> answer(raw);
    if (!read) {
        return false;
    }
    // A device that answers without data counts as connected; name and version then stay empty, as
    // connect() cleared them.
    if (!answer || !answer->isValid()) {
        return true;
    }
    if (m_protocol == MaVo_A) {
        return mavoA_decodeScannerTypeAndVersion(
            std::string_view(reinterpret_cast<const char*>(answer->getBuffer()), answer->size()));
    }
    return mavoB_decodeScannerTypeAndVersion(answer->getBuffer(), answer->size());
}

// Expects a length, the name, a length and the version, in that order, such as 3, "ABC", 4,
// "V1.0". Because the strings are taken by length, they may contain blanks.
bool TavirBase::mavoA_decodeScannerTypeAndVersion(std::string_view text)
{
    try {
        mavoa::TokenCursor cursor(text);
        const UINT32 nameLength = mavoa::decodeUINT32(&cursor);
        const std::string name(cursor.take(nameLength));
        const UINT32 versionLength = mavoa::decodeUINT32(&cursor);
        const std::string version(cursor.take(versionLength));
        // Stored just after both strings were decoded, so a malformed text does not leave a new
        // name beside an old version.
        m_scannerName = name;
        m_scannerVersion = version;
        return true;
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "mavoA_decodeScannerTypeAndVersion: malformed DeviceIdent '" << text << "': " << e.what()
                            << std::endl;
        return false;
    }
}

bool TavirBase::mavoB_decodeScannerTypeAndVersion(const UINT8* buffer, UINT32 size)
{
    try {
        // Positions are 16 bits wide and could not reach past 0xFFFF. Throwing here lets the
        // handler below report this like other malformed input.
        if (buffer == nullptr || size > 0xFFFF) {
            throw std::out_of_range("DeviceIdent answer of " + std::to_string(size) + " bytes");
        }
        UINT16 pos = 0;
        // Each read moves pos on: with a name of 3 bytes and a version of 2 it goes from 0 to 2,
        // 5, 7 and 9. The four reads must therefore stay in this order.
        const UINT16 nameLength = mavob::getIntegerFromBuffer<UINT16>(buffer, pos, size);
        const std::string name = mavob::getStringFromBuffer(buffer, pos, nameLength, size);
        const UINT16 versionLength = mavob::getIntegerFromBuffer<UINT16>(buffer, pos, size);
        const std::string version = mavob::getStringFromBuffer(buffer, pos, versionLength, size);
        m_scannerName = name;
        m_scannerVersion = version;
        return true;
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "mavoB_decodeScannerTypeAndVersion: malformed DeviceIdent: " << e.what() << std::endl;
        return false;
    }
}

} // namespace vard::research
