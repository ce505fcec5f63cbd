// A scripted multi-layer scanner peer on 127.0.0.1 (port 0: a free port),
// one connection at a time. It reads the system's 24-byte message headers and
// the command bodies behind them, answers commands keyed by their first two
// body bytes as sent (the command identifier written big-endian), keeps a
// store of configuration blocks by type, and answers GetStatus from scripted
// status words. Personas: a second-generation scanner (firmware 0x3030), a
// first-generation one (0x0205) and a remote manager (GetStatus answered with
// 30 zero bytes). Every byte received is logged, and every command body.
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
};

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
    enum class Persona { Generation3, Generation1, RemoteManager };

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
    // Raw bytes.
    void sendRaw(const ZelBytes& bytes);
    // Ends the current connection.
    void dropConnection();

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
