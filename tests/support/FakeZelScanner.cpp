/*
 * Runs a laser scanner's TCP side on a thread of its own, so that a client can be tested against
 * scripted replies, faults and data. Test calls change state under m_mutex or append to m_outgoing
 * and then wake the thread through a pipe. The thread sends what is due, accepts one client at a
 * time and cuts received bytes into messages; each command is checked against the fault scripts,
 * changes the fake's state and queues its reply. The functions at the end build little-endian
 * message bodies that a test passes to the sending methods.
 */
#include "support/FakeZelScanner.hpp"

#include "research/messages/UmboDataHeader.hpp"
#include "support/TcpListener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {
constexpr std::size_t kZelHeaderSize = 24;
// The header is big-endian, so these bytes arrive as AF FE C0 C2; the message bodies are
// little-endian.
constexpr std::uint32_t kZelMagic = 0xAFFEC0C2u;
constexpr std::uint16_t kZelCommandType = 0x2010;
constexpr std::uint16_t kZelReplyType = 0x2020;

// Has no bounds check: onBytes calls it only while a whole header is in the buffer.
std::uint32_t zelLoadBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// A read past the end gives 0xFFFF instead of failing, so handlers can look at fields of a short
// command; where the difference matters they check the body size first.
std::uint16_t zelLoadLE16(const ZelBytes& body, std::size_t offset)
{
    if (body.size() < offset + 2) {
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>(body[offset] | (body[offset + 1] << 8));
}

void zelPutLE16(ZelBytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low word first: the bytes 34 12 78 56 give 0x56781234.
std::uint32_t zelLoadLE32(const ZelBytes& body, std::size_t offset)
{
    return static_cast<std::uint32_t>(zelLoadLE16(body, offset)) |
           (static_cast<std::uint32_t>(zelLoadLE16(body, offset + 2)) << 16);
}

void zelPutLE32(ZelBytes& out, std::uint32_t v)
{
    zelPutLE16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    zelPutLE16(out, static_cast<std::uint16_t>(v >> 16));
}
} // namespace

// The thread starts last because run() uses the pipe, the listening socket and the status words
// from its first turn. Port 0 lets the system pick a free port, which boundPort then reads back.
// The read end of the pipe is non-blocking so that the drain loop in run() ends when the pipe is
// empty.
FakeZelScanner::FakeZelScanner(Persona persona)
{
    setPersona(persona);
    if (::pipe(m_wakeFds) != 0) {
        throw std::runtime_error("FakeZelScanner: no pipe");
    }
    ::fcntl(m_wakeFds[0], F_SETFL, O_NONBLOCK);
    m_listenFd = listenOrThrow("FakeZelScanner", "127.0.0.1", 0, 4);
    m_port = boundPort(m_listenFd);
    m_thread = std::thread([this] { run(); });
}

// The wake makes a waiting poll return at once instead of after its timeout. The descriptors are
// closed only after the join, since the thread polls them until it returns. The lock has to be
// released before closeClient, which takes it itself.
FakeZelScanner::~FakeZelScanner()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    wake();
    m_thread.join();
    closeClient();
    ::close(m_listenFd);
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
}

// Replaces all 15 status words, so values from setStatusWord or setVersions must be set after the
// persona. Parameters, blocks and the measuring state stay as they are.
void FakeZelScanner::setPersona(Persona persona)
{
    // Status words by index: 0 firmware, 1 FPGA, 5 raw temperature, 6-8
    // serial number, 9-11 FPGA date, 12-14 firmware date. The TX-Q8 has
    // firmware 2.3.12 of 2012-03-15 14:30, 21.68 degrees and serial number
    // 0812-00a311; a remote manager reports none.
    using Words = std::array<std::uint16_t, 15>;
    static constexpr Words kTxq8 = {0x2312, 0x1408, 0,      0,      0,      500,    0x0812, 0x00A3,
                                    0x1100, 0x2011, 0x1224, 0x0915, 0x2012, 0x0315, 0x1430};
    static constexpr Words kGeneration1 = {0x0205, 0x0203, 0,      0,      0,      500,    0x0812, 0x0034,
                                           0x0001, 0x2009, 0x0312, 0x1430, 0x2009, 0x0312, 0x1430};
    // Differs from the first generation in the two version words only.
    Words generation3 = kGeneration1;
    generation3[0] = 0x3030;
    generation3[1] = 0x8006;

    std::lock_guard<std::mutex> lock(m_mutex);
    m_persona = persona;
    switch (persona) {
    case Persona::RemoteManager:
        m_status.fill(0);
        break;
    case Persona::TXQ8:
        m_status = kTxq8;
        break;
    case Persona::Generation1:
        m_status = kGeneration1;
        break;
    case Persona::Generation3:
        m_status = generation3;
        break;
    }
}

// Throws std::out_of_range for an index of 15 or more. The low two bits of word 2 are overwritten
// in a GetStatus reply unless the persona is the remote manager.
void FakeZelScanner::setStatusWord(std::size_t index, std::uint16_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.at(index) = value;
}

// Gives the stored words; the measuring bits that normalReply merges into word 2 are not in them.
std::array<std::uint16_t, 15> FakeZelScanner::getStatusWords() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

// Scripts of one code are tried in the order they were added and stay in place after use, so one
// without an occurrence applies to each matching command until clearFaults.
void FakeZelScanner::addFault(std::uint16_t code, const ZelFaultScript& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[code].push_back(script);
}

// The counts go too, so an occurrence in a script added later is counted from 1 again.
void FakeZelScanner::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_seen.clear();
}

// Pass an even number of bytes: ReadConfig announces the size in 16-bit words.
void FakeZelScanner::setBlock(std::uint16_t type, const ZelBytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks[type] = bytes;
}

// Also shows what a client stored with SetConfig; nullopt means that the type was never stored,
// unlike an empty block.
std::optional<ZelBytes> FakeZelScanner::getBlock(std::uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_blocks.find(type);
    if (found == m_blocks.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The client must be connected already: run() drops entries that fall due while there is none.
void FakeZelScanner::sendMessage(std::uint16_t dataType, const ZelBytes& body)
{
    queue(Outgoing{std::chrono::steady_clock::now(), message(dataType, body)});
}

// The messages are joined before they are cut, so a piece can span two of them. Two messages of 28
// bytes with a piece size of 20 go out as 20, 20 and 16 bytes, and the second piece holds 8 bytes
// of the first message and 12 of the second.
void FakeZelScanner::sendMessages(const std::vector<std::pair<std::uint16_t, ZelBytes>>& messages,
                                  std::size_t pieceSize)
{
    ZelBytes bytes;
    for (const auto& [type, body] : messages) {
        const ZelBytes one = message(type, body);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    sendRaw(bytes, pieceSize);
}

// Adds no header, so a test can send broken framing. A piece size of 0 sends everything in one go;
// otherwise the thread sleeps for the gap after each piece.
void FakeZelScanner::sendRaw(const ZelBytes& bytes, std::size_t pieceSize, std::chrono::milliseconds gap)
{
    queue(Outgoing{std::chrono::steady_clock::now(), bytes, pieceSize, gap});
}

// Used for the TX-Q8 persona only: handleCommand appends these bytes to the reply to StartMeasure.
void FakeZelScanner::setStartStream(const ZelBytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startStream = bytes;
}

// Lists the SetParameter commands in order of arrival, repeated indexes included. Commands
// answered with an error or with silence are not in it, since they never reach normalReply.
std::vector<std::pair<std::uint16_t, std::uint32_t>> FakeZelScanner::setParameterLog() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setParameters;
}

// Sets the value whatever the persona is, while a SetParameter command leaves the stored value
// alone on a TX-Q8.
void FakeZelScanner::setParameterValue(std::uint16_t index, std::uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_parameters[index] = value;
}

std::optional<std::uint32_t> FakeZelScanner::getParameterValue(std::uint16_t index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_parameters.find(index);
    if (found == m_parameters.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Both words change under one lock, so a status reply cannot mix an old and a new version.
void FakeZelScanner::setVersions(std::uint16_t firmware, std::uint16_t fpga)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status[0] = firmware;
    m_status[1] = fpga;
}

// Read when a client is accepted, so it has no effect on a connection that is already open.
void FakeZelScanner::setAutoStart(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoStart = on;
}

// The state outlives a connection: closing the client does not reset it.
bool FakeZelScanner::isMeasuring() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_measuring;
}

// An empty pattern ends the flood. The wake lets a waiting thread start at once.
void FakeZelScanner::floodEachConnection(ZelBytes pattern)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flood = std::move(pattern);
    }
    wake();
}

std::uint64_t FakeZelScanner::floodBytesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_floodBytesSent;
}

// Only raises a flag; run() turns it into a closing entry behind the queued ones. Messages already
// due are therefore still sent, and those due later are discarded with the connection. Without a
// client the request is used up with no effect.
void FakeZelScanner::dropConnection()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dropRequested = true;
    }
    wake();
}

std::vector<ZelReceived> FakeZelScanner::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<std::uint16_t> FakeZelScanner::receivedCodes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::uint16_t> codes;
    for (const ZelReceived& r : m_received) {
        codes.push_back(r.code());
    }
    return codes;
}

// The raw stream, including bytes skipped while looking for a header and messages that are not
// complete yet.
ZelBytes FakeZelScanner::receivedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receivedBytes;
}

// Leaves the SetParameter log and the unparsed input alone, so a message that is half received now
// still appears in the log once it is complete.
void FakeZelScanner::clearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_receivedBytes.clear();
}

bool FakeZelScanner::hasConnection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

// Counts accepted connections since construction; a disconnect does not lower it.
int FakeZelScanner::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

// The body size is a separate argument so that a header can announce more than is sent, as the
// HugeHeader fault does.
ZelBytes FakeZelScanner::header(std::uint16_t dataType, std::uint32_t bodySize, std::uint8_t deviceId)
{
    const vard::research::UmboDataHeader h(0, bodySize, deviceId, dataType);
    std::ostringstream out;
    h.write(out);
    const std::string bytes = out.str();
    return ZelBytes(bytes.begin(), bytes.end());
}

ZelBytes FakeZelScanner::message(std::uint16_t dataType, const ZelBytes& body, std::uint8_t deviceId)
{
    ZelBytes out = header(dataType, static_cast<std::uint32_t>(body.size()), deviceId);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// --- the thread ----------------------------------------------------------------------

void FakeZelScanner::wake()
{
    const char c = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFds[1], &c, 1);
}

void FakeZelScanner::queue(Outgoing outgoing)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outgoing.push_back(std::move(outgoing));
    }
    wake();
}

// Called on the thread, or by the destructor after the join, because m_clientFd and m_input are
// used without the lock. The caller must not hold m_mutex, which is locked here. Clearing the
// input and the queue keeps half a command or an old reply from reaching the next connection.
void FakeZelScanner::closeClient()
{
    if (m_clientFd >= 0) {
        ::shutdown(m_clientFd, SHUT_RDWR);
        ::close(m_clientFd);
        m_clientFd = -1;
    }
    m_input.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = false;
    m_outgoing.clear();
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of a SIGPIPE that would end the test process. A failure closes the client,
// so the caller must not hold m_mutex and must check m_clientFd before it goes on.
void FakeZelScanner::writeAll(const ZelBytes& bytes)
{
    std::size_t done = 0;
    while (m_clientFd >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(m_clientFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            closeClient();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Each turn collects the due entries under the lock, sends them without it, and polls only when
// nothing was due. The longest wait is 200 ms, shortened to the next due time.
void FakeZelScanner::run()
{
    for (;;) {
        std::chrono::milliseconds timeout{200};
        std::vector<Outgoing> due;
        ZelBytes flood;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                return;
            }
            if (m_clientFd >= 0) {
                flood = m_flood;
            }
            if (m_dropRequested) {
                m_dropRequested = false;
                m_outgoing.push_back(Outgoing{std::chrono::steady_clock::now(), {}, 0, {}, true});
            }
            const auto now = std::chrono::steady_clock::now();
            // Due entries move to a local list because sending can end in closeClient, which locks
            // the mutex and clears m_outgoing.
            for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
                if (it->due <= now) {
                    due.push_back(std::move(*it));
                    it = m_outgoing.erase(it);
                } else {
                    // The cast rounds down, so 1 ms is added: an entry due in 3.4 ms waits 4 ms.
                    // Without it, an entry due in 0.4 ms would make poll return at once again and
                    // again.
                    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now) +
                                                    std::chrono::milliseconds(1));
                    ++it;
                }
            }
        }
        for (const Outgoing& out : due) {
            if (m_clientFd < 0) {
                continue;
            }
            if (out.pieceSize == 0) {
                writeAll(out.bytes);
            } else {
                // The descriptor is checked for each piece because writeAll may have closed the
                // client.
                for (std::size_t i = 0; i < out.bytes.size() && m_clientFd >= 0; i += out.pieceSize) {
                    const std::size_t n = std::min(out.pieceSize, out.bytes.size() - i);
                    writeAll(ZelBytes(out.bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                      out.bytes.begin() + static_cast<std::ptrdiff_t>(i + n)));
                    std::this_thread::sleep_for(out.pieceGap);
                }
            }
            if (out.closeAfter) {
                closeClient();
            }
        }
        // Start the turn over: sending took time and may have closed the client, so the timeout
        // and the flood copy are out of date.
        if (!due.empty()) {
            continue;
        }

        if (!flood.empty()) {
            // One copy per turn, so that commands are still read and answered.
            writeAll(flood);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_floodBytesSent += flood.size();
            // With a zero timeout poll only looks for input, and the next copy follows straight
            // away.
            timeout = std::chrono::milliseconds(0);
        }

        pollfd fds[2];
        fds[0] = {m_wakeFds[0], POLLIN, 0};
        // The listening socket is polled only without a client, so a second client is not accepted
        // until the first one is gone.
        fds[1] = {m_clientFd >= 0 ? m_clientFd : m_listenFd, POLLIN, 0};
        if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[64];
            // Several wakes may have piled up; reading until the pipe is empty makes them count as
            // one.
            while (::read(m_wakeFds[0], drain, sizeof(drain)) > 0) {
            }
        }
        // Hang-ups and errors are let through as well, so that the recv below reports them and the
        // client is closed.
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        if (m_clientFd < 0) {
            m_clientFd = ::accept(m_listenFd, nullptr, nullptr);
            if (m_clientFd >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connected = true;
                ++m_connections;
                if (m_autoStart) {
                    m_measuring = true;
                    // Pushed straight into the queue because the lock is held and queue() would
                    // take it again; the next turn sends it.
                    m_outgoing.push_back(Outgoing{std::chrono::steady_clock::now(),
                                                  message(0x2202, ZelBytes(54, 0))});
                }
            }
            continue;
        }
        std::uint8_t buffer[65536];
        const ssize_t n = ::recv(m_clientFd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            closeClient();
            continue;
        }
        onBytes(buffer, static_cast<std::size_t>(n));
    }
}

// A read can hold part of a message or several, so the rest is kept in m_input for the next call.
// With 30 bytes that start with a message with a 4-byte body, 28 are consumed and 2 stay.
void FakeZelScanner::onBytes(const std::uint8_t* data, std::size_t size)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_receivedBytes.insert(m_receivedBytes.end(), data, data + size);
    }
    m_input.insert(m_input.end(), data, data + size);
    std::size_t pos = 0;
    // The search stops with fewer than 24 bytes left, which are kept since a header may begin in
    // them.
    while (m_input.size() - pos >= kZelHeaderSize) {
        if (zelLoadBE32(&m_input[pos]) != kZelMagic) {
            ++pos; // resynchronise on the next magic word
            continue;
        }
        const std::uint32_t bodySize = zelLoadBE32(&m_input[pos + 8]);
        // At least a header's worth of bytes is left here, so the subtraction cannot wrap, however
        // large the announced size is. An incomplete body waits for more input.
        if (m_input.size() - pos - kZelHeaderSize < bodySize) {
            break;
        }
        ZelReceived received;
        received.deviceId = m_input[pos + 13];
        received.dataType = static_cast<std::uint16_t>((m_input[pos + 14] << 8) | m_input[pos + 15]);
        const auto begin = m_input.begin() + static_cast<std::ptrdiff_t>(pos + kZelHeaderSize);
        received.body.assign(begin, begin + static_cast<std::ptrdiff_t>(bodySize));
        pos += kZelHeaderSize + bodySize;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Logged before it is answered, so a client that has its reply finds the command in
            // received().
            m_received.push_back(received);
        }
        // handleCommand must only queue its reply: closing the client here would clear m_input
        // while pos still points into it.
        if (received.dataType == kZelCommandType) {
            handleCommand(received);
        }
    }
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Returns the first script that fits the command, and counts the command for scripts with an
// occurrence. A single script for occurrence 2 lets the first matching command pass at count 1,
// fires at count 2 and lets later ones pass.
std::optional<ZelFaultScript> FakeZelScanner::takeFault(std::uint16_t code, const ZelBytes& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_faults.find(code);
    if (found == m_faults.end()) {
        return std::nullopt;
    }
    // A command too short to hold a block type reads as 0xFFFF here.
    const std::uint16_t blockType = zelLoadLE16(body, 4);
    for (const ZelFaultScript& script : found->second) {
        if (script.blockType && *script.blockType != blockType) {
            continue;
        }
        if (script.occurrence) {
            // Counted per script key: code, and block type when scripted.
            const std::uint16_t key = static_cast<std::uint16_t>(code ^ (script.blockType ? *script.blockType : 0));
            if (++m_seen[key] != *script.occurrence) {
                continue;
            }
        }
        return script;
    }
    return std::nullopt;
}

// Carries out the command as well as answering it, so it must run at most once per command and not
// at all for a refused one. The body needs at least two bytes, which handleCommand checks; they
// are echoed at the start of the reply.
ZelBytes FakeZelScanner::normalReply(const ZelReceived& command)
{
    const std::uint16_t code = command.code();
    ZelBytes body{command.body[0], command.body[1]};
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (code) {
    case 0x0100: // GetStatus
        for (std::size_t i = 0; i < m_status.size(); ++i) {
            std::uint16_t word = m_status[i];
            if (i == 2 && m_persona != Persona::RemoteManager) {
                // The low two bits follow the measuring state: a stored 0x0010 is sent as 0x0013
                // while measuring.
                word = static_cast<std::uint16_t>((word & ~3u) | (m_measuring ? 3u : 0u));
            }
            zelPutLE16(body, word);
        }
        break;
    case 0x0200: // SetMode
        // Both low bits must be set: 0x0003 starts measuring, 0x0001 stops it. This holds for the
        // remote manager too, unlike StartMeasure and StopMeasure.
        m_measuring = (zelLoadLE16(command.body, 10) & 3u) == 3u;
        break;
    case 0x0300: { // SetConfig
        const std::uint16_t type = zelLoadLE16(command.body, 4);
        const std::uint16_t words = zelLoadLE16(command.body, 6);
        // Three words need a body of 8 + 6 = 14 bytes. A shorter one stores nothing but still gets
        // the normal reply; bytes after the announced words are ignored.
        if (command.body.size() >= 8u + 2u * words) {
            m_blocks[type] = ZelBytes(command.body.begin() + 8, command.body.begin() + 8 + 2 * words);
        }
        break;
    }
    case 0x1000: // SetParameter: version, identifier or index, value
        if (command.body.size() >= 10) {
            const std::uint32_t value = zelLoadLE32(command.body, 6);
            const std::uint16_t index = zelLoadLE16(command.body, 4);
            m_setParameters.emplace_back(index, value);
            // On a TX-Q8 the command is logged but GetParameter keeps its old answer.
            if (m_persona != Persona::TXQ8) {
                m_parameters[index] = value;
            }
        }
        break;
    case 0x1100: // GetParameter: version, index -> index, value
        if (command.body.size() >= 6) {
            const std::uint16_t index = zelLoadLE16(command.body, 4);
            const auto found = m_parameters.find(index);
            zelPutLE16(body, index);
            // An index without a value is answered with 0, not with an error.
            zelPutLE32(body, found == m_parameters.end() ? 0u : found->second);
        }
        break;
    case 0x2000: // StartMeasure
        if (m_persona != Persona::RemoteManager) {
            m_measuring = true;
        }
        break;
    case 0x2100: // StopMeasure
        if (m_persona != Persona::RemoteManager) {
            m_measuring = false;
        }
        break;
    case 0x0500: { // ReadConfig
        const std::uint16_t type = zelLoadLE16(command.body, 4);
        const auto found = m_blocks.find(type);
        if (found == m_blocks.end()) {
            // Bit 7 of the first byte marks a failed command, as in the ErrorReply fault; zeros
            // fill the reply up to 32 bytes.
            body[0] |= 0x80;
            body.resize(32, 0);
            break;
        }
        zelPutLE16(body, type);
        zelPutLE16(body, static_cast<std::uint16_t>(found->second.size() / 2));
        body.insert(body.end(), found->second.begin(), found->second.end());
        break;
    }
    default:
        break;
    }
    return body;
}

// Works in two steps around the framing: the first switch changes the body or the timing, then the
// header is built, then the second switch changes the framed bytes. The reply is queued, not sent,
// so run() does all the writing.
void FakeZelScanner::handleCommand(const ZelReceived& command)
{
    if (command.body.size() < 2) {
        return;
    }
    const std::uint16_t code = command.code();
    if (code == 0x0000) {
        return; // Reset and the remote manager's disconnect: no reply
    }
    // Asked before the silence check, so unanswered commands count towards an occurrence too.
    const std::optional<ZelFaultScript> fault = takeFault(code, command.body);
    const auto now = std::chrono::steady_clock::now();
    if (fault && fault->fault == ZelFault::Silence) {
        return;
    }
    // A refused command changes nothing in the fake.
    ZelBytes body = fault && fault->fault == ZelFault::ErrorReply ? ZelBytes{} : normalReply(command);
    Outgoing out{now, {}};
    switch (fault ? fault->fault : ZelFault::None) {
    case ZelFault::ErrorReply:
        body = {static_cast<std::uint8_t>(command.body[0] | 0x80), command.body[1]};
        for (std::uint16_t word : fault->errorWords) {
            zelPutLE16(body, word);
        }
        break;
    case ZelFault::WrongId:
        body[0] = static_cast<std::uint8_t>(body[0] + 1);
        break;
    case ZelFault::ShortReply:
        // The header is built afterwards and announces the shortened size: a 32-byte status reply
        // becomes a well-formed message with a 16-byte body.
        body.resize(std::max<std::size_t>(1, body.size() / 2));
        break;
    case ZelFault::LateReply:
        // The entry waits in the queue without blocking the thread, so a later command can be
        // answered first.
        out.due = now + fault->delay;
        break;
    case ZelFault::Split:
        // One byte per piece. The thread sleeps between the bytes, so no other command is handled
        // until the reply is out.
        out.pieceSize = 1;
        out.pieceGap = fault->delay;
        break;
    case ZelFault::OversizedReply:
        body.resize(std::max(body.size(), fault->padTo), 0);
        break;
    case ZelFault::OtherParameterIndex:
        if (body.size() >= 4) {
            // The index follows the two echoed bytes. An index of 0x00FF becomes 0x0100, so both
            // bytes are written again.
            const std::uint16_t other = static_cast<std::uint16_t>(zelLoadLE16(body, 2) + 1);
            body[2] = static_cast<std::uint8_t>(other & 0xFF);
            body[3] = static_cast<std::uint8_t>(other >> 8);
        }
        break;
    default:
        break;
    }
    out.bytes = message(kZelReplyType, body, command.deviceId);
    switch (fault ? fault->fault : ZelFault::None) {
    case ZelFault::JoinedWithData: {
        // One buffer carries data, reply, data, so a client can find all three messages in a
        // single read.
        ZelBytes joined = message(0x2030, {0x01, 0x00, 0x00, 0x00}, command.deviceId);
        joined.insert(joined.end(), out.bytes.begin(), out.bytes.end());
        const ZelBytes after = message(0x2030, {0x02, 0x00, 0x00, 0x00}, command.deviceId);
        joined.insert(joined.end(), after.begin(), after.end());
        out.bytes = joined;
        break;
    }
    case ZelFault::GarbageFirst: {
        // Contains AF FE, the first two bytes of the magic word, so a client that matches only
        // part of it stops in the wrong place.
        ZelBytes garbage{0x13, 0x37, 0xAF, 0xFE, 0x00, 0x42, 0xC0};
        garbage.insert(garbage.end(), out.bytes.begin(), out.bytes.end());
        out.bytes = garbage;
        break;
    }
    case ZelFault::HugeHeader:
        // Announces about 2 GiB while only the normal body follows.
        out.bytes = header(kZelReplyType, 0x7FFFFFF0u, command.deviceId);
        out.bytes.insert(out.bytes.end(), body.begin(), body.end());
        break;
    case ZelFault::CloseMidMessage:
        // Here the header keeps the full size: for a 32-byte body 24 + 16 = 40 bytes are sent
        // before the connection closes.
        out.bytes.resize(kZelHeaderSize + std::max<std::size_t>(1, body.size() / 2));
        out.closeAfter = true;
        break;
    default:
        break;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Same buffer as the reply, so the first data can arrive in the same read as the answer to
    // StartMeasure.
    if (code == 0x2000 && m_persona == Persona::TXQ8 && !m_startStream.empty()) {
        out.bytes.insert(out.bytes.end(), m_startStream.begin(), m_startStream.end());
    }
    // Needs no wake, since this runs on the thread itself and its next turn looks at the queue.
    m_outgoing.push_back(std::move(out));
}

// --- TX-Q8 message bodies ------------------------------------------------------------

namespace {
void q8Put16(ZelBytes& out, std::uint16_t v)
{
    zelPutLE16(out, v);
}

// The cast keeps the two's complement bits: -2 is written as FE FF.
void q8PutS16(ZelBytes& out, std::int16_t v)
{
    zelPutLE16(out, static_cast<std::uint16_t>(v));
}

void q8Put32(ZelBytes& out, std::uint32_t v)
{
    zelPutLE16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    zelPutLE16(out, static_cast<std::uint16_t>(v >> 16));
}

// Low half first, so of a time stamp from zelNtp the fraction comes before the seconds.
void q8Put64(ZelBytes& out, std::uint64_t v)
{
    q8Put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    q8Put32(out, static_cast<std::uint32_t>(v >> 32));
}
} // namespace

// A 44-byte header and 10 bytes per point: one point gives 54 bytes. The order of the writes is
// the layout, so moving one shifts all later fields.
ZelBytes q8ScanBody(const Q8ScanHeader& h, const std::vector<Q8ScanPoint>& points)
{
    ZelBytes out;
    out.reserve(44 + 10 * points.size());
    q8Put16(out, h.scanNumber);
    q8Put16(out, h.status);
    q8Put16(out, h.thirdWord);
    q8Put64(out, h.startNtp);
    q8Put64(out, h.endNtp);
    q8Put16(out, h.ticksPerRotation);
    q8PutS16(out, h.startTicks);
    q8PutS16(out, h.endTicks);
    // An explicit count may disagree with the points: a count of 5 with two points still writes
    // only 20 bytes of points.
    q8Put16(out, h.pointCount.value_or(static_cast<std::uint16_t>(points.size())));
    for (std::int16_t v : {h.yaw, h.pitch, h.roll, h.x, h.y, h.z}) {
        q8PutS16(out, v);
    }
    q8Put16(out, h.flags);
    for (const Q8ScanPoint& p : points) {
        out.push_back(p.layerEcho);
        out.push_back(p.flags);
        q8PutS16(out, p.ticks);
        q8Put16(out, p.distanceCm);
        q8Put16(out, p.widthCm);
        q8Put16(out, 0);
    }
    return out;
}

// Ten bytes, then 58 per object plus 4 per contour point: one object with two contour points gives
// 76 bytes. An explicit count replaces the real one without changing the objects written.
ZelBytes q8ObjectListBody(const std::vector<Q8Object>& objects, std::optional<std::uint16_t> count)
{
    ZelBytes out;
    q8Put64(out, 0); // time stamp, not read
    q8Put16(out, count.value_or(static_cast<std::uint16_t>(objects.size())));
    for (const Q8Object& o : objects) {
        q8Put16(out, o.id);
        q8Put16(out, o.age);
        q8Put16(out, o.predictionAge);
        q8Put16(out, 0); // relative time stamp
        for (std::int16_t v : {o.refX, o.refY, o.refSigmaX, o.refSigmaY, o.closestX, o.closestY, o.boxCenterX,
                               o.boxCenterY}) {
            q8PutS16(out, v);
        }
        q8Put16(out, o.boxSizeX);
        q8Put16(out, o.boxSizeY);
        q8Put32(out, 0); // object box centre, not read
        q8Put16(out, o.objectBoxSizeX);
        q8Put16(out, o.objectBoxSizeY);
        q8PutS16(out, o.orientationTicks);
        q8PutS16(out, o.absVelX);
        q8PutS16(out, o.absVelY);
        q8Put16(out, o.absVelSigmaX);
        q8Put16(out, o.absVelSigmaY);
        q8PutS16(out, o.relVelX);
        q8PutS16(out, o.relVelY);
        q8Put16(out, o.classification);
        q8Put16(out, o.classificationAge);
        q8Put16(out, o.certainty);
        // Objects have no fixed length, so a wrong count here also shifts where a reader looks for
        // the next object.
        q8Put16(out, o.contourCount.value_or(static_cast<std::uint16_t>(o.contour.size())));
        for (const auto& [x, y] : o.contour) {
            q8PutS16(out, x);
            q8PutS16(out, y);
        }
    }
    return out;
}

ZelBytes q8RegistersBody(std::uint16_t fpgaErrors, std::uint16_t dspErrors, std::uint16_t fpgaWarnings,
                         std::uint16_t dspWarnings)
{
    ZelBytes out;
    // The zeros need the cast because a braced list in a range-for must have one element type. The
    // body is always 16 bytes.
    for (std::uint16_t v : {fpgaErrors, dspErrors, fpgaWarnings, dspWarnings, std::uint16_t(0), std::uint16_t(0),
                            std::uint16_t(0), std::uint16_t(0)}) {
        q8Put16(out, v);
    }
    return out;
}

// Always 30 bytes; fields without a parameter get fixed values.
ZelBytes q8SensorInfoBody(std::uint16_t version, std::uint16_t scanNumber, std::int16_t temperature,
                          std::uint32_t operatingHours, std::uint16_t stateBits, std::uint16_t estimatedRange)
{
    ZelBytes out;
    q8Put16(out, version);
    q8Put16(out, scanNumber);
    for (int i = 0; i < 4; ++i) {
        q8Put16(out, 0);
    }
    q8PutS16(out, temperature);
    q8Put16(out, 150); // APD voltage
    q8Put16(out, 7);   // APD reduction
    q8Put32(out, 40000); // rotation duration, us
    q8Put32(out, operatingHours);
    q8Put16(out, stateBits);
    q8Put16(out, estimatedRange);
    return out;
}

// Always 46 bytes. The positions take 32 bits each and keep their sign through the cast; the zero
// words hold the places of fields that tests cannot set.
ZelBytes zel3VehicleStateBody(const Zel3VehicleStateFields& v)
{
    ZelBytes out;
    q8Put64(out, v.timestampNtp);
    q8Put16(out, 0);
    q8Put16(out, v.statusFlags);
    for (std::int16_t w : {v.velocity, v.steeringWheelAngle, v.steeringAngle, v.crossAcceleration}) {
        q8PutS16(out, w);
    }
    q8Put32(out, static_cast<std::uint32_t>(v.x));
    q8Put32(out, static_cast<std::uint32_t>(v.y));
    q8PutS16(out, v.courseAngle);
    q8Put16(out, v.timeDifference);
    q8Put16(out, 0);
    q8Put16(out, 0);
    q8PutS16(out, v.courseAngleDifference);
    for (int i = 0; i < 4; ++i) {
        q8Put16(out, 0);
    }
    return out;
}

// Ten bytes, then 8 per item: two items give 26 bytes. An explicit count can contradict the items
// that follow.
ZelBytes zel3NoiseMapBody(std::uint16_t scanNumber, std::uint16_t thresholdDefault, std::uint16_t thresholdNearRange,
                          std::uint16_t reserved, const std::vector<Zel3NoiseItem>& items,
                          std::optional<std::uint16_t> count)
{
    ZelBytes out;
    q8Put16(out, scanNumber);
    q8Put16(out, thresholdDefault);
    q8Put16(out, thresholdNearRange);
    q8Put16(out, reserved);
    q8Put16(out, count.value_or(static_cast<std::uint16_t>(items.size())));
    for (const Zel3NoiseItem& item : items) {
        q8PutS16(out, item.ticks);
        q8Put16(out, item.factorA);
        q8Put16(out, item.factorB);
        out.push_back(item.floorA);
        out.push_back(item.floorB);
    }
    return out;
}

// Seconds in the upper 32 bits, the fraction in units of 1/2^32 s below: 1 s and 500000 µs give
// 0x0000000180000000. The product is formed in 64 bits and the division rounds down. The
// microseconds must be below 1000000, or the fraction would run into the seconds.
std::uint64_t zelNtp(std::uint32_t seconds, std::uint32_t microseconds)
{
    const std::uint64_t fraction = (static_cast<std::uint64_t>(microseconds) << 32) / 1000000u;
    return (static_cast<std::uint64_t>(seconds) << 32) | fraction;
}

} // namespace testsupport
