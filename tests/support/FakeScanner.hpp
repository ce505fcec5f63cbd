// A scripted scanner peer for the drivers of the command-telegram protocol.
// It listens on 127.0.0.1 only (port 0 by default: a free port), serves one
// connection at a time (the next waits in the backlog until the current one
// closes), speaks MaVo-A (optionally behind a hub prefix) or MaVo-B, and
// records every byte chunk and every telegram it receives with its time.
//
// The script maps requests to answers. A request is matched by its code and
// name or index, or by a regular expression over its payload; the first
// matching rule answers. An answer is any byte string (framed telegrams,
// several at once, garbage, damaged frames) sent at once, after a delay, or
// when a trigger fires (fire(), or another rule that names it: answer
// chains). A rule with a sequence of responses gives the i-th matching
// request the i-th response (the last one repeats). Events go out on a timer,
// on demand (send) or while the peer has them registered (EN/EI with 1).
//
// Misbehaviour on demand: silence (setSilent, or a rule without answers), an
// answer to another request, late answers, writes in pieces down to single
// bytes, several telegrams in one write, a close in the middle of an answer,
// and a blast mode that writes a byte pattern as fast as the peer reads it.
//
// One thread, owned by the object, does all socket work; the destructor
// stops and joins it. Public calls may come from any thread.
#pragma once

#include "support/TelegramBuilder.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct FakeScannerRequest {
    std::chrono::steady_clock::time_point time;
    Bytes frame;           // as received, framing included
    std::string hubPrefix; // MaVo-A "{ ... }" in front of the code, or empty
    Bytes payload;         // behind the 's' (and the hub prefix): code onwards
    std::string code;      // the two letters
    std::string name;      // by-name telegrams
    std::optional<std::uint16_t> index; // by-index telegrams
    Bytes data;            // behind the name or index and its separator
    bool checksumOk = true; // MaVo-B
    int rule = -1;         // the script rule that answered, -1: none

    std::string text() const { return std::string(payload.begin(), payload.end()); }
    std::string dataText() const { return std::string(data.begin(), data.end()); }
};

struct FakeScannerChunk {
    std::chrono::steady_clock::time_point time;
    Bytes bytes;
};

// Which requests a rule answers. Empty fields match anything.
struct RequestMatch {
    std::string code;
    std::optional<std::string> name;
    std::optional<std::uint16_t> index;
    std::shared_ptr<const std::regex> pattern; // searched in the payload text

    static RequestMatch any() { return {}; }
    static RequestMatch byCode(std::string code);
    static RequestMatch byName(std::string code, std::string name);
    static RequestMatch byIndex(std::string code, std::uint16_t index);
    static RequestMatch byPattern(const std::string& regex);

    bool matches(const FakeScannerRequest& request) const;
};

// How an answer goes onto the wire.
struct Delivery {
    std::size_t pieceSize = 0; // 0: one write; n: writes of at most n bytes
    std::chrono::milliseconds pieceGap{2};
    std::optional<std::size_t> closeAfter; // close the connection after this many bytes
};

struct Answer {
    Bytes bytes;
    std::chrono::milliseconds delay{0}; // counted from the request (or the trigger)
    std::string trigger;                // non-empty: held until that trigger fires
    Delivery delivery;

    Answer() = default;
    Answer(Bytes b) : bytes(std::move(b)) {} // NOLINT: an answer is its bytes
    Answer& after(std::chrono::milliseconds d)
    {
        delay = d;
        return *this;
    }
    Answer& onTrigger(std::string name)
    {
        trigger = std::move(name);
        return *this;
    }
    Answer& inPieces(std::size_t size, std::chrono::milliseconds gap = std::chrono::milliseconds(2))
    {
        delivery.pieceSize = size;
        delivery.pieceGap = gap;
        return *this;
    }
    Answer& closingAfter(std::size_t bytesSent)
    {
        delivery.closeAfter = bytesSent;
        return *this;
    }
};

struct FakeScannerRule {
    RequestMatch match;
    // The i-th matching request gets responses[i] (the last one repeats); no
    // response: the request is matched and left unanswered.
    std::vector<std::vector<Answer>> responses;
    std::optional<std::size_t> times; // the rule retires after this many matches
    std::string fires;                // a trigger fired when the rule matches
};

class FakeScanner
{
public:
    using Clock = std::chrono::steady_clock;

    explicit FakeScanner(MaVoEncoding encoding = MaVoEncoding::A, std::uint16_t port = 0);
    ~FakeScanner();
    FakeScanner(const FakeScanner&) = delete;
    FakeScanner& operator=(const FakeScanner&) = delete;

    std::uint16_t getPort() const { return m_port; }
    MaVoEncoding getEncoding() const { return m_encoding; }

    // Frames that frame() builds carry this MaVo-A hub prefix.
    void setHubPrefix(std::string prefix);
    // A telegram in the fake's encoding: `payload` is what follows the 's'.
    Bytes frame(std::string_view payload) const;
    Bytes frame(const TelegramBuilder& payload) const;

    // --- Script
    // Returns the rule's number (as in FakeScannerRequest::rule).
    int addRule(FakeScannerRule rule);
    // Every matching request gets all of `answers`.
    int on(RequestMatch match, std::vector<Answer> answers);
    // Matching requests get one telegram in the fake's encoding at once.
    int answer(RequestMatch match, std::string_view payload);
    int answer(RequestMatch match, const TelegramBuilder& payload);
    // The i-th matching request gets responses[i]; the last repeats.
    int onSequence(RequestMatch match, std::vector<std::vector<Answer>> responses);
    // Matching requests are recorded and left unanswered.
    int ignore(RequestMatch match);
    void clearScript();
    // No request is answered while silent (events still go out).
    void setSilent(bool silent);
    // While not reading, the peer takes nothing from its socket (a peer that
    // has stopped): once the socket buffers are full, its partner's writes
    // block. Reading again takes what has waited.
    void setReading(bool reading);
    // The receive buffer (SO_RCVBUF) of the connections accepted from now on;
    // small buffers fill after a few telegrams. 0: the system's default.
    void setReceiveBufferSize(int bytes);
    // Sends the answers held for `trigger`.
    void fire(const std::string& trigger);

    // --- Unsolicited telegrams (only while a peer is connected; dropped otherwise)
    void send(Bytes bytes, Delivery delivery = {});
    void sendAfter(Bytes bytes, std::chrono::milliseconds delay, Delivery delivery = {});
    // Sends `bytes` every `period` (count times, 0: until removed); returns its id.
    int addTimer(Bytes bytes, std::chrono::milliseconds period, std::size_t count = 0);
    void removeTimer(int id);
    // While the peer has the event registered (EN name 1 / EI index 01 up to
    // EN name 0 / EI index 00), `bytes` go out every `period`.
    void whileRegistered(RequestMatch event, Bytes bytes, std::chrono::milliseconds period);
    bool isRegistered(const RequestMatch& event) const;

    // --- Connections
    bool waitForConnection(std::size_t count = 1, std::chrono::milliseconds bound = std::chrono::seconds(30));
    bool waitForDisconnect(std::size_t count = 1, std::chrono::milliseconds bound = std::chrono::seconds(30));
    std::size_t getConnectionCount() const;
    std::size_t getDisconnectCount() const;
    bool isConnected() const;
    // Closes the current connection (the next one in the backlog is taken).
    void closeConnection();
    // Stops listening and closes the connection; connecting is refused.
    void stop();
    // Listens again on the same port; false when the port cannot be bound.
    bool restart();
    bool isListening() const;

    // --- Blast: writes `pattern` `repetitions` times as fast as the peer reads.
    void blast(Bytes pattern, std::size_t repetitions);
    bool waitBlastDone(std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Every connection accepted from now on starts with such a blast (a
    // flooding peer; answers still go out between the pattern's copies).
    // An empty pattern ends it.
    void blastEachConnection(Bytes pattern, std::size_t repetitions);
    std::uint64_t getBlastBytesSent() const;

    // --- Records
    std::vector<FakeScannerRequest> getRequests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(30));
    std::vector<FakeScannerChunk> getReceivedChunks() const;
    Bytes getReceivedBytes() const;
    // Each write made to the peer, in order (blast writes are not kept).
    std::vector<Bytes> getWrites() const;
    Bytes getSentBytes() const;
    // How often `bytes` (a telegram) stand in what has been written.
    std::size_t countSent(const Bytes& bytes) const;
    // Waits until everything due has been written.
    bool waitSent(std::chrono::milliseconds bound = std::chrono::seconds(30));
    void clearRecords();

private:
    struct Scheduled {
        Bytes bytes;
        Delivery delivery;
    };
    struct OutPiece {
        Clock::time_point notBefore;
        Bytes bytes;
        std::size_t written = 0;
        bool closeAfter = false;
    };
    struct Timer {
        int id;
        Bytes bytes;
        std::chrono::milliseconds period;
        std::size_t left; // 0: unlimited
        Clock::time_point next;
    };
    struct Registration {
        RequestMatch event;
        Bytes bytes;
        std::chrono::milliseconds period;
        bool active = false;
        Clock::time_point next;
    };
    struct RuleState {
        FakeScannerRule rule;
        std::size_t matched = 0;
    };
    enum class Command { None, Stop, Restart, Close };

    using Lock = std::unique_lock<std::mutex>;

    void run();
    bool runCommand(Command command);
    void wake();
    void reconcileLocked();
    void acceptLocked();
    void readLocked();
    void cutRequestsLocked();
    void handleRequestLocked(FakeScannerRequest request);
    void scheduleLocked(Clock::time_point due, Bytes bytes, const Delivery& delivery);
    void fireLocked(const std::string& trigger, Clock::time_point now);
    void releaseDueLocked(Clock::time_point now);
    void writeLocked(Clock::time_point now);
    void closeClientLocked();
    bool idleLocked() const;
    Clock::time_point nextWakeLocked(Clock::time_point now) const;
    FakeScannerRequest parseLocked(const Bytes& frame) const;

    const MaVoEncoding m_encoding;
    std::uint16_t m_port = 0;
    int m_wakeFd = -1;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopThread = false;
    Command m_command = Command::None;
    bool m_commandResult = false;
    std::uint64_t m_commandsDone = 0;
    int m_listenFd = -1;
    int m_clientFd = -1;
    std::string m_hubPrefix;
    bool m_silent = false;
    bool m_reading = true;
    int m_receiveBufferSize = 0;
    std::vector<RuleState> m_rules;
    std::multimap<std::string, Answer> m_held;
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, Scheduled> m_scheduled;
    std::uint64_t m_sequence = 0;
    std::deque<OutPiece> m_out;
    std::vector<Timer> m_timers;
    int m_nextTimerId = 1;
    std::vector<Registration> m_registrations;
    Bytes m_input;
    std::size_t m_connections = 0;
    std::size_t m_disconnects = 0;
    Bytes m_blastPattern;
    std::size_t m_blastLeft = 0;
    std::size_t m_blastOffset = 0;
    std::uint64_t m_blastSent = 0;
    Bytes m_connectBlastPattern;
    std::size_t m_connectBlastRepetitions = 0;
    std::vector<FakeScannerRequest> m_requests;
    std::vector<FakeScannerChunk> m_chunks;
    std::vector<Bytes> m_writes;

    std::thread m_thread; // last: started when everything else is set up
};

// The answers of a KRT21 or KRT65 measurement scanner in MaVo-A: identity,
// serial number, filters, login, scan configuration, data output, output
// range, measuring, fields, evaluation cases, sync master and phase, the
// actuator, contamination, time synchronisation, log out and events. Rules a
// test adds before addKrtAnswers take precedence (the first matching rule
// answers).
struct KrtPersona {
    std::string type = "KRT21";
    std::string version = "V1.41";
    std::string serial = "12345678";
    std::string scanConfig = "9C4 1 9C4 FFF92230 225510"; // behind "RA LMPscancfg "
    std::string outputRange = "1 D05 FFF92230 225510";    // behind "RA LMPoutputRange "
    std::string dataOutput = "1 0 0 0 0 0 0 0 0 0 0 1 0"; // behind "RA LMDscandatacfg "
    std::string setScanConfigStatus = "0";
    std::string loginStatus = "1";
    std::string startMeasureStatus = "0";
    // The data of the answers for field000, field001, ...; the next index
    // gets the dummy field "0".
    std::vector<std::string> fields;
    std::string evalCases = "0";
    std::string out6Function = "0";
    std::string syncPhase = "+250";
    std::string echoFilter = "1";
    std::string particleFilter = "1 14";
    std::string meanFilter = "1 A 0";
    std::string nto1Filter = "0";
    std::string contamination = "1 2 3 4 5 6 7";
    // Every answer written in pieces of this size (0: one write), with these
    // bytes in front (garbage before the telegram).
    std::size_t pieceSize = 0;
    Bytes inFront;
};
void addKrtAnswers(FakeScanner& fake, const KrtPersona& persona = {});
// "field" and the index, at least three digits.
std::string krtFieldName(std::size_t index);
// The text behind 's' of each request recorded since the last clearRecords.
std::vector<std::string> requestTexts(const FakeScanner& fake);
// Whether a recorded request carries the command code `code`.
bool sawRequestCode(const FakeScanner& fake, const std::string& code);

} // namespace testsupport
