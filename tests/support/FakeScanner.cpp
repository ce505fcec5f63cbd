/*
 * Runs a TCP peer on one background thread that cuts incoming bytes into telegrams, looks each up
 * in a list of rules and writes the answers back. The public methods change the script, the queues
 * or the records under m_mutex and, where the thread must react soon, write to an eventfd that
 * ends its poll. Bytes received go through m_input, cutRequestsLocked, parseLocked and
 * handleRequestLocked; bytes to send go from m_scheduled to m_out and then to the socket. Methods
 * ending in Locked expect m_mutex to be held, and the thread releases it only around poll. The
 * wait methods sleep on m_changed, which the thread signals on each pass of its loop.
 */
#include "support/FakeScanner.hpp"

#include "support/TcpListener.hpp"

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {
constexpr std::size_t kFakeMaxBuffered = 1u << 24; // input kept while no frame ends
// Longest sleep of the thread. Since each pass signals m_changed, it also bounds how long a
// condition that depends on the clock, as in waitSent, goes without being checked again.
constexpr auto kFakeIdlePoll = std::chrono::milliseconds(100);
constexpr auto kFakeCommandBound = std::chrono::seconds(30);

// At most four digits, so the value fits 16 bits and std::stoul in parseLocked can neither throw
// nor overflow: "FFFF" passes as 65535, "10000" is refused.
bool isHexText(const std::string& text)
{
    return !text.empty() && text.size() <= 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Big-endian: the bytes 01 2C give 300. The caller makes sure that pos + 1 is inside bytes.
std::uint16_t readU16(const Bytes& bytes, std::size_t pos)
{
    return static_cast<std::uint16_t>((bytes[pos] << 8) | bytes[pos + 1]);
}
} // namespace

// --- RequestMatch

RequestMatch RequestMatch::byCode(std::string code)
{
    RequestMatch m;
    m.code = std::move(code);
    return m;
}

RequestMatch RequestMatch::byName(std::string code, std::string name)
{
    RequestMatch m;
    m.code = std::move(code);
    m.name = std::move(name);
    return m;
}

// The index is compared as a number, so a rule for 10 matches the MaVo-A text "A" as well as "0A".
RequestMatch RequestMatch::byIndex(std::string code, std::uint16_t index)
{
    RequestMatch m;
    m.code = std::move(code);
    m.index = index;
    return m;
}

// The expression is compiled here, so a malformed one throws std::regex_error while the script is
// set up and not on the scanner's thread. Copies of the match share the compiled object.
RequestMatch RequestMatch::byPattern(const std::string& regex)
{
    RequestMatch m;
    m.pattern = std::make_shared<const std::regex>(regex);
    return m;
}

// The conditions that are set must all hold. A name set to the empty string is still a condition:
// it asks for a request without a name.
bool RequestMatch::matches(const FakeScannerRequest& request) const
{
    if (!code.empty() && code != request.code) {
        return false;
    }
    if (name && *name != request.name) {
        return false;
    }
    // Compares two optionals, so a request that carries no index fails a rule that asks for one,
    // even for index 0.
    if (index && index != request.index) {
        return false;
    }
    // Searches anywhere in the payload; a pattern that must fit from the start needs its own ^.
    if (pattern && !std::regex_search(request.text(), *pattern)) {
        return false;
    }
    return true;
}

// --- FakeScanner

FakeScanner::FakeScanner(MaVoEncoding encoding, std::uint16_t port) : m_encoding(encoding)
{
    // Non-blocking, because run() reads it after every poll, also when no wake is pending; a
    // blocking read would hang there with the mutex held.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        throw std::runtime_error(std::string("FakeScanner: eventfd: ") + std::strerror(errno));
    }
    m_listenFd = openTcpListener("127.0.0.1", port, 8, SOCK_NONBLOCK);
    if (m_listenFd < 0) {
        // Keeps errno before close can change it. The destructor does not run when a constructor
        // throws, so the eventfd is closed by hand.
        const int error = errno;
        ::close(m_wakeFd);
        throw std::runtime_error("FakeScanner: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(error));
    }
    // Keeps the port actually bound, so that a later Restart listens on the same one even when
    // port 0 was asked for.
    m_port = boundPort(m_listenFd);
    m_thread = std::thread([this] { run(); });
}

FakeScanner::~FakeScanner()
{
    {
        // The flag is set before the wake, so the thread finds it when poll returns. The sockets
        // are closed after the join, because until then the thread may still be using them.
        Lock lock(m_mutex);
        m_stopThread = true;
    }
    wake();
    m_thread.join();
    if (m_clientFd >= 0) {
        ::close(m_clientFd);
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
    ::close(m_wakeFd);
}

// The eventfd adds up what is written, so several wakes before the thread reads it become one. A
// write fails for a full counter, which leaves the descriptor readable, so the result can be
// ignored.
void FakeScanner::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof(one));
}

// Affects frames built from now on. answer() frames its telegram when the rule is added, so rules
// already in the script keep the prefix they were built with.
void FakeScanner::setHubPrefix(std::string prefix)
{
    Lock lock(m_mutex);
    m_hubPrefix = std::move(prefix);
}

Bytes FakeScanner::frame(std::string_view payload) const { return frame(TelegramBuilder(payload)); }

// Takes m_mutex, which is not recursive, so it must not be called with the lock held.
Bytes FakeScanner::frame(const TelegramBuilder& payload) const
{
    Lock lock(m_mutex);
    return payload.frame(m_encoding, m_hubPrefix);
}

// The number is the position in m_rules, which is also the order of precedence. After clearScript
// the numbers start at 0 again.
int FakeScanner::addRule(FakeScannerRule rule)
{
    Lock lock(m_mutex);
    m_rules.push_back({std::move(rule), 0});
    return static_cast<int>(m_rules.size()) - 1;
}

// A single response makes handleRequestLocked pick the same list for every match.
int FakeScanner::on(RequestMatch match, std::vector<Answer> answers)
{
    FakeScannerRule rule;
    rule.match = std::move(match);
    rule.responses.push_back(std::move(answers));
    return addRule(std::move(rule));
}

// The frame is built before on() is entered; both lock the mutex, one after the other.
int FakeScanner::answer(RequestMatch match, std::string_view payload)
{
    return on(std::move(match), {Answer(frame(payload))});
}

int FakeScanner::answer(RequestMatch match, const TelegramBuilder& payload)
{
    return on(std::move(match), {Answer(frame(payload))});
}

int FakeScanner::onSequence(RequestMatch match, std::vector<std::vector<Answer>> responses)
{
    FakeScannerRule rule;
    rule.match = std::move(match);
    rule.responses = std::move(responses);
    return addRule(std::move(rule));
}

// With no responses the rule still counts as the match, so rules behind it do not see the request.
int FakeScanner::ignore(RequestMatch match)
{
    FakeScannerRule rule;
    rule.match = std::move(match);
    return addRule(std::move(rule));
}

// Answers already in m_scheduled or m_out still go out, and timers and registrations stay.
void FakeScanner::clearScript()
{
    Lock lock(m_mutex);
    m_rules.clear();
    m_held.clear();
}

// While silent, rules are not consulted at all: their match counts stand still and their triggers
// do not fire. Answers scheduled earlier are still sent.
void FakeScanner::setSilent(bool silent)
{
    Lock lock(m_mutex);
    m_silent = silent;
}

void FakeScanner::setReading(bool reading)
{
    {
        Lock lock(m_mutex);
        m_reading = reading;
    }
    // Without the wake the thread would stay in a poll built with the old setting until its
    // timeout.
    wake();
}

void FakeScanner::setReceiveBufferSize(int bytes)
{
    Lock lock(m_mutex);
    m_receiveBufferSize = bytes;
    // On the listener, so that the window offered at the handshake fits it.
    if (m_listenFd >= 0 && bytes > 0) {
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
}

// Releases what is held at this moment. A trigger fired with nothing held leaves no trace, so an
// answer held later waits for the next fire.
void FakeScanner::fire(const std::string& trigger)
{
    {
        Lock lock(m_mutex);
        fireLocked(trigger, Clock::now());
    }
    wake();
}

void FakeScanner::send(Bytes bytes, Delivery delivery) { sendAfter(std::move(bytes), std::chrono::milliseconds(0), delivery); }

void FakeScanner::sendAfter(Bytes bytes, std::chrono::milliseconds delay, Delivery delivery)
{
    {
        Lock lock(m_mutex);
        // The check is made at the time of the call. What is scheduled here is also dropped when
        // the connection closes before the delay is over.
        if (m_clientFd >= 0) {
            scheduleLocked(Clock::now() + delay, std::move(bytes), delivery);
        }
    }
    wake();
}

// The first bytes go out one period after the call. The period is raised to at least 1 ms, since a
// timer with period 0 would be due on every pass and keep the thread from sleeping.
int FakeScanner::addTimer(Bytes bytes, std::chrono::milliseconds period, std::size_t count)
{
    int id = 0;
    {
        Lock lock(m_mutex);
        id = m_nextTimerId++;
        m_timers.push_back({id, std::move(bytes), std::max(period, std::chrono::milliseconds(1)), count,
                            Clock::now() + period});
    }
    wake();
    return id;
}

// Bytes the timer has already put into m_out still go out; an unknown id changes nothing.
void FakeScanner::removeTimer(int id)
{
    Lock lock(m_mutex);
    std::erase_if(m_timers, [id](const Timer& t) { return t.id == id; });
}

// Starts inactive: a registration the peer made before this call does not count. No wake is
// needed, because an inactive entry has no due time.
void FakeScanner::whileRegistered(RequestMatch event, Bytes bytes, std::chrono::milliseconds period)
{
    Lock lock(m_mutex);
    Registration registration;
    registration.event = std::move(event);
    registration.bytes = std::move(bytes);
    registration.period = std::max(period, std::chrono::milliseconds(1));
    m_registrations.push_back(std::move(registration));
}

// Compares the conditions themselves, so event must have the same code, name and index as the one
// given to whileRegistered. Patterns are not compared.
bool FakeScanner::isRegistered(const RequestMatch& event) const
{
    Lock lock(m_mutex);
    return std::any_of(m_registrations.begin(), m_registrations.end(), [&](const Registration& r) {
        return r.active && r.event.code == event.code && r.event.name == event.name && r.event.index == event.index;
    });
}

// count is a total since construction, not since the call: to wait for a reconnect after the first
// connection, pass 2.
bool FakeScanner::waitForConnection(std::size_t count, std::chrono::milliseconds bound)
{
    Lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_connections >= count; });
}

bool FakeScanner::waitForDisconnect(std::size_t count, std::chrono::milliseconds bound)
{
    Lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_disconnects >= count; });
}

std::size_t FakeScanner::getConnectionCount() const
{
    Lock lock(m_mutex);
    return m_connections;
}

std::size_t FakeScanner::getDisconnectCount() const
{
    Lock lock(m_mutex);
    return m_disconnects;
}

bool FakeScanner::isConnected() const
{
    Lock lock(m_mutex);
    return m_clientFd >= 0;
}

bool FakeScanner::isListening() const
{
    Lock lock(m_mutex);
    return m_listenFd >= 0;
}

void FakeScanner::closeConnection() { runCommand(Command::Close); }
void FakeScanner::stop() { runCommand(Command::Stop); }
bool FakeScanner::restart() { return runCommand(Command::Restart); }

// Hands a socket operation to the thread, so that no descriptor is closed or replaced while poll
// uses it. m_command has room for one command, hence the first wait for None. A timeout in either
// wait gives false.
bool FakeScanner::runCommand(Command command)
{
    Lock lock(m_mutex);
    if (!m_changed.wait_for(lock, kFakeCommandBound, [&] { return m_command == Command::None; })) {
        return false;
    }
    m_command = command;
    // Read under the same lock that posts the command. The slot is now taken, so the next change
    // of the counter means that this command was carried out.
    const std::uint64_t before = m_commandsDone;
    lock.unlock();
    wake();
    lock.lock();
    return m_changed.wait_for(lock, kFakeCommandBound, [&] { return m_commandsDone != before; }) &&
           m_commandResult;
}

// Replaces a running blast and starts at the first byte of the new pattern. Without a connection
// it stays pending until one is accepted. An empty pattern counts as zero repetitions.
void FakeScanner::blast(Bytes pattern, std::size_t repetitions)
{
    {
        Lock lock(m_mutex);
        m_blastPattern = std::move(pattern);
        m_blastLeft = m_blastPattern.empty() ? 0 : repetitions;
        m_blastOffset = 0;
    }
    wake();
}

void FakeScanner::blastEachConnection(Bytes pattern, std::size_t repetitions)
{
    Lock lock(m_mutex);
    m_connectBlastPattern = std::move(pattern);
    m_connectBlastRepetitions = m_connectBlastPattern.empty() ? 0 : repetitions;
}

// Also true when the connection closed in the middle of a blast, since closeClientLocked sets the
// rest to 0; getBlastBytesSent tells how much went out.
bool FakeScanner::waitBlastDone(std::chrono::milliseconds bound)
{
    Lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_blastLeft == 0; });
}

// A running total over all blasts and connections; clearRecords leaves it as it is.
std::uint64_t FakeScanner::getBlastBytesSent() const
{
    Lock lock(m_mutex);
    return m_blastSent;
}

std::vector<FakeScannerRequest> FakeScanner::getRequests() const
{
    Lock lock(m_mutex);
    return m_requests;
}

bool FakeScanner::waitForRequests(std::size_t count, std::chrono::milliseconds bound)
{
    Lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_requests.size() >= count; });
}

std::vector<FakeScannerChunk> FakeScanner::getReceivedChunks() const
{
    Lock lock(m_mutex);
    return m_chunks;
}

Bytes FakeScanner::getReceivedBytes() const
{
    Lock lock(m_mutex);
    Bytes out;
    for (const auto& chunk : m_chunks) {
        out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    return out;
}

std::vector<Bytes> FakeScanner::getWrites() const
{
    Lock lock(m_mutex);
    return m_writes;
}

Bytes FakeScanner::getSentBytes() const
{
    Lock lock(m_mutex);
    Bytes out;
    for (const auto& write : m_writes) {
        out.insert(out.end(), write.begin(), write.end());
    }
    return out;
}

// Searches the joined writes, so a telegram sent in several pieces is found too. Matches do not
// overlap: "aa" in "aaaa" counts 2. Blast bytes are not in the records and do not count.
std::size_t FakeScanner::countSent(const Bytes& bytes) const
{
    const Bytes sent = getSentBytes();
    std::size_t n = 0;
    // An empty search would match at the same position without end.
    if (bytes.empty()) {
        return n;
    }
    for (auto at = std::search(sent.begin(), sent.end(), bytes.begin(), bytes.end()); at != sent.end();
         at = std::search(at + static_cast<std::ptrdiff_t>(bytes.size()), sent.end(), bytes.begin(), bytes.end())) {
        ++n;
    }
    return n;
}

// Sent means handed to the socket, not received by the peer.
bool FakeScanner::waitSent(std::chrono::milliseconds bound)
{
    wake();
    Lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return idleLocked(); });
}

// Pieces waiting for their gap keep m_out filled and count as unsent. Answers due later, held
// answers and coming timer events do not.
bool FakeScanner::idleLocked() const
{
    const auto now = Clock::now();
    const bool nothingDue = m_scheduled.empty() || m_scheduled.begin()->first.first > now;
    return m_out.empty() && nothingDue && m_blastLeft == 0;
}

// The connection counts stay, but waitForRequests counts from here again.
void FakeScanner::clearRecords()
{
    Lock lock(m_mutex);
    m_requests.clear();
    m_chunks.clear();
    m_writes.clear();
}

// --- The fake's thread

void FakeScanner::run()
{
    Lock lock(m_mutex);
    while (!m_stopThread) {
        // Commands come first, so that nothing is released or written to a connection that is to
        // be closed. Releasing comes before writing, so that what is due now goes out in this
        // pass.
        reconcileLocked();
        auto now = Clock::now();
        releaseDueLocked(now);
        writeLocked(now);
        m_changed.notify_all();

        now = Clock::now();
        // POLLOUT is asked for only when something may be written now. An idle socket is nearly
        // always writable, and poll would return at once in a busy loop.
        const bool wantWrite =
            m_clientFd >= 0 && ((!m_out.empty() && m_out.front().notBefore <= now) || (m_out.empty() && m_blastLeft > 0));
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {m_wakeFd, POLLIN, 0};
        // The listener is watched only while no peer is connected; this keeps a second peer in the
        // backlog.
        const int listenFd = (m_listenFd >= 0 && m_clientFd < 0) ? m_listenFd : -1;
        if (listenFd >= 0) {
            fds[count++] = {listenFd, POLLIN, 0};
        }
        const int clientFd = m_clientFd;
        if (clientFd >= 0) {
            fds[count++] = {clientFd, static_cast<short>((m_reading ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0};
        }
        const auto wakeAt = nextWakeLocked(now);
        // Rounded up, because a rest of 0.4 ms cut to 0 would make the loop spin until the time is
        // reached. Past times become 0, since a negative timeout lets poll wait without limit.
        const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(std::max(wakeAt - now, Clock::duration(0)));

        // Public methods can take the mutex while the thread sleeps. They may change queues and
        // flags, but the descriptors stay valid, as the thread itself is the one that closes them.
        lock.unlock();
        ::poll(fds, count, static_cast<int>(timeout.count()));
        lock.lock();

        std::uint64_t drained = 0;
        [[maybe_unused]] const auto n = ::read(m_wakeFd, &drained, sizeof(drained));
        // Entry 0 is the eventfd, drained above. Hang-up and error also lead to readLocked, where
        // recv reports them and the connection is closed.
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].fd == listenFd && (fds[i].revents & POLLIN) != 0) {
                acceptLocked();
            } else if (fds[i].fd == clientFd && clientFd == m_clientFd && m_reading &&
                       (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                readLocked();
            }
        }
    }
    m_changed.notify_all();
}

// Result, free slot and counter change under one lock, so a caller in runCommand sees them
// together. Stop and Close succeed also when there is nothing to close, and Restart when the
// listener is still open.
void FakeScanner::reconcileLocked()
{
    if (m_command == Command::None) {
        return;
    }
    bool result = true;
    switch (m_command) {
    case Command::Stop:
        closeClientLocked();
        if (m_listenFd >= 0) {
            ::close(m_listenFd);
            m_listenFd = -1;
        }
        break;
    case Command::Restart:
        if (m_listenFd < 0) {
            m_listenFd = openTcpListener("127.0.0.1", m_port, 8, SOCK_NONBLOCK);
        }
        result = m_listenFd >= 0;
        break;
    case Command::Close:
        closeClientLocked();
        break;
    case Command::None:
        break;
    }
    m_commandResult = result;
    m_command = Command::None;
    ++m_commandsDone;
    m_changed.notify_all();
}

void FakeScanner::acceptLocked()
{
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The waiting peer may have gone since poll reported it; the loop then simply polls again.
    if (fd < 0) {
        return;
    }
    // Without TCP_NODELAY the kernel could hold back small writes and join them, and answers sent
    // in pieces would reach the peer as fewer, larger ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (m_receiveBufferSize > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_receiveBufferSize, sizeof(m_receiveBufferSize));
    }
    m_clientFd = fd;
    m_input.clear();
    ++m_connections;
    if (!m_connectBlastPattern.empty()) {
        m_blastPattern = m_connectBlastPattern;
        m_blastLeft = m_connectBlastRepetitions;
        m_blastOffset = 0;
    }
}

// One recv makes one chunk of up to 65536 bytes, whatever telegrams it holds. m_input joins the
// chunks, so a telegram may be spread over several of them.
void FakeScanner::readLocked()
{
    std::uint8_t buffer[65536];
    const auto n = ::recv(m_clientFd, buffer, sizeof(buffer), 0);
    if (n > 0) {
        m_chunks.push_back({Clock::now(), Bytes(buffer, buffer + n)});
        m_input.insert(m_input.end(), buffer, buffer + n);
        cutRequestsLocked();
        return;
    }
    // Nothing to read yet is no reason to close. A result of 0 (the peer has closed) and other
    // errors go on to the close below.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    closeClientLocked();
}

// Drops what belonged to this connection: part of a telegram, unsent bytes, scheduled and held
// answers, the rest of a blast. Rules with their match counts and timers live on. The next peer
// has to register for its events again. Closes made by either side count as disconnects.
void FakeScanner::closeClientLocked()
{
    if (m_clientFd < 0) {
        return;
    }
    ::close(m_clientFd);
    m_clientFd = -1;
    ++m_disconnects;
    m_input.clear();
    m_out.clear();
    m_scheduled.clear();
    m_held.clear();
    m_blastLeft = 0;
    for (auto& registration : m_registrations) {
        registration.active = false;
    }
}

// Takes complete telegrams off the front of m_input until none is left; an incomplete one stays
// for the next read.
void FakeScanner::cutRequestsLocked()
{
    for (;;) {
        if (m_encoding == MaVoEncoding::A) {
            // Bytes in front of the first STX belong to no telegram and are dropped. An STX
            // without its ETX stays in the buffer up to the size limit.
            const auto stx = std::find(m_input.begin(), m_input.end(), std::uint8_t{0x02});
            m_input.erase(m_input.begin(), stx);
            if (m_input.empty()) {
                return;
            }
            const auto etx = std::find(m_input.begin() + 1, m_input.end(), std::uint8_t{0x03});
            if (etx == m_input.end()) {
                if (m_input.size() > kFakeMaxBuffered) {
                    m_input.clear();
                }
                return;
            }
            Bytes frame(m_input.begin(), etx + 1);
            m_input.erase(m_input.begin(), etx + 1);
            handleRequestLocked(parseLocked(frame));
        } else {
            // Looks for four 02 bytes in a row, the start of a MaVo-B frame. A frame is these 4
            // bytes, 4 length bytes, the payload and 1 checksum byte, thus l + 9 bytes.
            std::size_t run = 0;
            std::size_t start = m_input.size();
            for (std::size_t i = 0; i < m_input.size(); ++i) {
                run = m_input[i] == 0x02 ? run + 1 : 0;
                if (run == 4) {
                    start = i - 3;
                    break;
                }
            }
            if (start == m_input.size()) {
                // The last bytes may be the beginning of a start mark, so up to three trailing 02
                // bytes are kept: after "xx 02 02" two bytes stay, and two more 02 in the next
                // read complete the mark.
                m_input.erase(m_input.begin(), m_input.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(run, 3)));
                return;
            }
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(start));
            if (m_input.size() < 8) {
                return;
            }
            const std::size_t l = (std::size_t{m_input[4]} << 24) | (std::size_t{m_input[5]} << 16) |
                                  (std::size_t{m_input[6]} << 8) | m_input[7];
            // Such a length means the mark was found at the wrong place. With five 02 bytes before
            // 00 00 00 05 the length reads 02 00 00 00, which is 33554432; dropping one byte puts
            // the mark right and the length becomes 5.
            if (l > kFakeMaxBuffered) {
                m_input.erase(m_input.begin());
                continue;
            }
            if (m_input.size() < l + 9) {
                return;
            }
            Bytes frame(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(l + 9));
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(l + 9));
            handleRequestLocked(parseLocked(frame));
        }
    }
}

// Splits a cut frame into its fields. It does not reject a telegram it cannot split: what is left
// over goes into data, and name and index stay unset.
FakeScannerRequest FakeScanner::parseLocked(const Bytes& frame) const
{
    FakeScannerRequest request;
    request.time = Clock::now();
    request.frame = frame;
    if (m_encoding == MaVoEncoding::A) {
        // Leaves out the STX, the byte behind it and the closing ETX.
        Bytes text(frame.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(frame.size())),
                   frame.end() - 1);
        if (!text.empty() && text.front() == '{') {
            const auto brace = std::find(text.begin(), text.end(), std::uint8_t{'}'});
            if (brace != text.end()) {
                request.hubPrefix.assign(text.begin(), brace + 1);
                text.erase(text.begin(), brace + 1);
            }
        }
        request.payload = text;
        // Example: "EN LMDscandata 1" gives code "EN", rest "LMDscandata 1", the blank at 11, item
        // "LMDscandata" and data "1".
        const std::string s(text.begin(), text.end());
        request.code = s.substr(0, 2);
        const std::string rest = s.size() > 3 ? s.substr(3) : std::string();
        const auto blank = rest.find(' ');
        const std::string item = rest.substr(0, blank);
        const std::string data = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        if (request.code.size() == 2 && request.code[1] == 'N') {
            request.name = item;
            request.data.assign(data.begin(), data.end());
        } else if (request.code.size() == 2 && request.code[1] == 'I' && isHexText(item)) {
            request.index = static_cast<std::uint16_t>(std::stoul(item, nullptr, 16));
            request.data.assign(data.begin(), data.end());
        } else {
            request.data.assign(rest.begin(), rest.end());
        }
        return request;
    }
    // The checksum is the XOR of the l payload bytes, the leading 's' included: for "sRN", 73 ^ 52
    // ^ 4E is 6F. A wrong one is noted in checksumOk, but the request is still matched and
    // answered.
    const std::size_t l = frame.size() - 9;
    std::uint8_t sum = 0;
    for (std::size_t i = 8; i < 8 + l; ++i) {
        sum ^= frame[i];
    }
    request.checksumOk = sum == frame.back();
    request.payload.assign(frame.begin() + std::min<std::ptrdiff_t>(9, static_cast<std::ptrdiff_t>(frame.size() - 1)),
                           frame.end() - 1);
    const Bytes& p = request.payload;
    if (p.size() < 2) {
        request.code.assign(p.begin(), p.end());
        return request;
    }
    request.code.assign(p.begin(), p.begin() + 2);
    if (request.code[1] == 'N') {
        // Two layouts are understood: a blank and a name up to the next blank, or a 16-bit length
        // and the name.
        if (p.size() > 2 && p[2] == 0x20) {
            const auto end = std::find(p.begin() + 3, p.end(), std::uint8_t{0x20});
            request.name.assign(p.begin() + 3, end);
            if (end != p.end()) {
                request.data.assign(end + 1, p.end());
            }
        } else if (p.size() >= 4) {
            // The length is cut to what is there. For "RN" 00 03 "abc" 01 the payload has 8 bytes,
            // so n = min(3, 4) = 3, the name is "abc" and the data 01.
            const std::size_t n = std::min<std::size_t>(readU16(p, 2), p.size() - 4);
            request.name.assign(p.begin() + 4, p.begin() + 4 + static_cast<std::ptrdiff_t>(n));
            request.data.assign(p.begin() + 4 + static_cast<std::ptrdiff_t>(n), p.end());
        }
    } else if (request.code[1] == 'I' && p.size() >= 4) {
        request.index = readU16(p, 2);
        request.data.assign(p.begin() + 4, p.end());
    } else {
        request.data.assign(p.begin() + 2, p.end());
    }
    return request;
}

void FakeScanner::handleRequestLocked(FakeScannerRequest request)
{
    const auto now = request.time;
    if (request.code == "EN" || request.code == "EI") {
        // Stays empty when the flag is neither on nor off; the registrations are then left as they
        // are. This part runs before the check of m_silent, so events can be registered while
        // requests go unanswered.
        std::optional<bool> on;
        if (m_encoding == MaVoEncoding::A) {
            const std::string flag = request.dataText().substr(0, request.dataText().find(' '));
            if (flag == "1" || flag == "0") {
                on = flag == "1";
            }
        } else if (!request.data.empty() && request.data[0] <= 1) {
            on = request.data[0] == 1;
        }
        for (auto& registration : m_registrations) {
            if (on && registration.event.matches(request)) {
                registration.active = *on;
                // The first event follows one period after the request; registering again restarts
                // that period.
                registration.next = now + registration.period;
            }
        }
    }
    if (!m_silent) {
        for (std::size_t i = 0; i < m_rules.size(); ++i) {
            RuleState& state = m_rules[i];
            // A rule that has used up its times is passed over, so a later rule for the same
            // request takes its place.
            if ((state.rule.times && state.matched >= *state.rule.times) || !state.rule.match.matches(request)) {
                continue;
            }
            const std::size_t nth = state.matched++;
            request.rule = static_cast<int>(i);
            if (!state.rule.responses.empty()) {
                // With three responses the matches 0, 1, 2, 3 get the responses 0, 1, 2, 2.
                const auto& response = state.rule.responses[std::min(nth, state.rule.responses.size() - 1)];
                for (const auto& answer : response) {
                    if (!answer.trigger.empty()) {
                        m_held.emplace(answer.trigger, answer);
                    } else {
                        scheduleLocked(now + answer.delay, answer.bytes, answer.delivery);
                    }
                }
            }
            // After the rule's own answers have been stored, so a rule can also release an answer
            // it has just held.
            if (!state.rule.fires.empty()) {
                fireLocked(state.rule.fires, now);
            }
            break;
        }
    }
    // Recorded last, with the rule number filled in. When waitForRequests sees the request, its
    // answers have already been scheduled.
    m_requests.push_back(std::move(request));
}

// The sequence number in the key makes entries with the same due time leave in the order they were
// added.
void FakeScanner::scheduleLocked(Clock::time_point due, Bytes bytes, const Delivery& delivery)
{
    m_scheduled.emplace(std::make_pair(due, m_sequence++), Scheduled{std::move(bytes), delivery});
}

// The delay of a held answer counts from the trigger. Released answers are removed, so each is
// sent once per request that held it.
void FakeScanner::fireLocked(const std::string& trigger, Clock::time_point now)
{
    const auto [first, last] = m_held.equal_range(trigger);
    for (auto it = first; it != last; ++it) {
        scheduleLocked(now + it->second.delay, it->second.bytes, it->second.delivery);
    }
    m_held.erase(first, last);
}

// Moves what is due into m_out. Without a connection it is discarded, while timers still advance
// and use up their count.
void FakeScanner::releaseDueLocked(Clock::time_point now)
{
    while (!m_scheduled.empty() && m_scheduled.begin()->first.first <= now) {
        Scheduled item = std::move(m_scheduled.begin()->second);
        m_scheduled.erase(m_scheduled.begin());
        if (m_clientFd < 0) {
            continue;
        }
        // Example: 10 bytes with pieceSize 4 and a gap of 2 ms become 4, 4 and 2 bytes at 0, 2 and
        // 4 ms. With closeAfter 6 the total is 6: 4 and 2 bytes, and the close follows the second
        // piece.
        const std::size_t total =
            item.delivery.closeAfter ? std::min(*item.delivery.closeAfter, item.bytes.size()) : item.bytes.size();
        const std::size_t piece = item.delivery.pieceSize == 0 ? std::max<std::size_t>(total, 1) : item.delivery.pieceSize;
        std::size_t offset = 0;
        std::size_t number = 0;
        // Runs at least once, so an answer with closeAfter 0 still queues an empty piece that
        // closes the connection.
        do {
            const std::size_t n = std::min(piece, total - offset);
            OutPiece out;
            out.notBefore = now + item.delivery.pieceGap * static_cast<int>(number++);
            out.bytes.assign(item.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             item.bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
            offset += n;
            out.closeAfter = item.delivery.closeAfter && offset == total;
            m_out.push_back(std::move(out));
        } while (offset < total);
    }
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->next <= now) {
            if (m_clientFd >= 0) {
                m_out.push_back({now, it->bytes});
            }
            // Counts from the planned time to avoid drift, but not from before now, so a late
            // thread does not send all the missed periods. Due at 100 with period 10 and handled
            // at 135, the timer is next due at 135, not 110.
            it->next = std::max(it->next + it->period, now);
            // A count that starts at 0 is not touched and runs without end.
            if (it->left != 0 && --it->left == 0) {
                it = m_timers.erase(it);
                continue;
            }
        }
        ++it;
    }
    for (auto& registration : m_registrations) {
        if (registration.active && registration.next <= now && m_clientFd >= 0) {
            m_out.push_back({now, registration.bytes});
            registration.next = now + registration.period;
        }
    }
}

// Sends from the front of m_out until the socket is full or the front piece is not due yet, then
// goes on with a blast if the queue is empty.
void FakeScanner::writeLocked(Clock::time_point now)
{
    while (m_clientFd >= 0 && !m_out.empty()) {
        OutPiece& piece = m_out.front();
        // A piece that is not due holds back those behind it, so telegrams written in pieces are
        // not mixed with others.
        if (piece.notBefore > now) {
            return;
        }
        if (piece.written < piece.bytes.size()) {
            // MSG_NOSIGNAL turns a write to a broken connection into an error; otherwise SIGPIPE
            // would end the whole test process.
            const auto n = ::send(m_clientFd, piece.bytes.data() + piece.written, piece.bytes.size() - piece.written,
                                  MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    return;
                }
                closeClientLocked();
                return;
            }
            // Records what the socket took, which may be less than the piece; the remainder
            // becomes a further entry once it is sent.
            m_writes.emplace_back(piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.written),
                                  piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.written + n));
            piece.written += static_cast<std::size_t>(n);
            if (piece.written < piece.bytes.size()) {
                return;
            }
        }
        // Copied first, because piece refers to the element that pop_front destroys.
        const bool close = piece.closeAfter;
        m_out.pop_front();
        if (close) {
            closeClientLocked();
            return;
        }
    }
    while (m_clientFd >= 0 && m_out.empty() && m_blastLeft > 0) {
        const auto n = ::send(m_clientFd, m_blastPattern.data() + m_blastOffset, m_blastPattern.size() - m_blastOffset,
                              MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                closeClientLocked();
            }
            return;
        }
        // The socket may take part of the pattern: of 1000 bytes 300 now, and the next send starts
        // at offset 300. A repetition is counted when the last byte has gone.
        m_blastSent += static_cast<std::uint64_t>(n);
        m_blastOffset += static_cast<std::size_t>(n);
        if (m_blastOffset == m_blastPattern.size()) {
            m_blastOffset = 0;
            --m_blastLeft;
        }
    }
}

// The earliest time at which run() has something to do. A front piece that is already due is left
// out, since POLLOUT ends the poll for it. The result may lie in the past; run() turns that into a
// timeout of 0.
FakeScanner::Clock::time_point FakeScanner::nextWakeLocked(Clock::time_point now) const
{
    auto next = now + kFakeIdlePoll;
    if (!m_scheduled.empty()) {
        next = std::min(next, m_scheduled.begin()->first.first);
    }
    if (!m_out.empty() && m_out.front().notBefore > now) {
        next = std::min(next, m_out.front().notBefore);
    }
    for (const auto& timer : m_timers) {
        next = std::min(next, timer.next);
    }
    for (const auto& registration : m_registrations) {
        if (registration.active) {
            next = std::min(next, registration.next);
        }
    }
    return next;
}

// Pads and does not cut: 7 gives "field007", 1000 gives "field1000".
std::string krtFieldName(std::size_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "field%03zu", index);
    return name;
}

std::vector<std::string> requestTexts(const FakeScanner& fake)
{
    std::vector<std::string> texts;
    for (const auto& request : fake.getRequests()) {
        texts.push_back(request.text());
    }
    return texts;
}

// Unanswered requests count as well.
bool sawRequestCode(const FakeScanner& fake, const std::string& code)
{
    const auto requests = fake.getRequests();
    return std::any_of(requests.begin(), requests.end(),
                       [&code](const FakeScannerRequest& request) { return request.code == code; });
}

// The answers are framed during this call, so a hub prefix has to be set before it. A request for
// a name not listed here finds no rule and stays unanswered unless the test adds one.
void addKrtAnswers(FakeScanner& fake, const KrtPersona& persona)
{
    // Strings in these answers follow their length in upper-case hex: 5 characters give "5", 12
    // give "C".
    const auto hexLength = [](const std::string& text) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%zX", text.size());
        return std::string(digits);
    };
    const auto reply = [&fake, &persona](RequestMatch match, const std::string& payload) {
        // The bytes in front become part of the answer, so they are cut into pieces together with
        // the telegram.
        Answer answer(concat({persona.inFront, fake.frame(payload)}));
        if (persona.pieceSize > 0) {
            answer.inPieces(persona.pieceSize, std::chrono::milliseconds(1));
        }
        fake.on(std::move(match), {answer});
    };
    const auto read = [&reply](const std::string& name, const std::string& data) {
        reply(RequestMatch::byName("RN", name), "RA " + name + " " + data);
    };
    // With the default persona this answers "RA DeviceIdent 5 KRT21 5 V1.41".
    read("DeviceIdent", hexLength(persona.type) + " " + persona.type + " " + hexLength(persona.version) + " " +
                            persona.version);
    read("SerialNumber", hexLength(persona.serial) + " " + persona.serial);
    read("FREchoFilter", persona.echoFilter);
    read("LFPparticle", persona.particleFilter);
    read("LFPmeanfilter", persona.meanFilter);
    read("LFPnto1filter", persona.nto1Filter);
    read("LMPscancfg", persona.scanConfig);
    read("LMPoutputRange", persona.outputRange);
    read("LMDscandatacfg", persona.dataOutput);
    read("LFEpec", persona.evalCases);
    read("DO6Fnc", persona.out6Function);
    read("SYPhase", persona.syncPhase);
    read("CMContLvlM", persona.contamination);
    for (std::size_t i = 0; i < persona.fields.size(); ++i) {
        read(krtFieldName(i), persona.fields[i]);
    }
    // Ends the list: with two fields, field000 and field001 carry data and field002 answers "0".
    // Without fields, field000 does.
    read(krtFieldName(persona.fields.size()), "0");
    const auto method = [&reply](const std::string& name, const std::string& data) {
        reply(RequestMatch::byName("MN", name), "AN " + name + " " + data);
    };
    method("SetAccessMode", persona.loginStatus);
    method("mLMPsetscancfg", persona.setScanConfigStatus);
    method("LMCstartmeas", persona.startMeasureStatus);
    method("LMCstopmeas", "0");
    method("Run", "1");
    // Writes are confirmed by name without a look at the value; a test finds the value in the
    // recorded requests.
    for (const char* variable : {"LMDscandatacfg", "LMPoutputRange", "RotationFrequency", "LCMcfg", "TSCRole",
                                 "TSCTCInterface", "TSCTCSrvAddr", "TSCTCupdatetime", "TSCTCtimezone"}) {
        reply(RequestMatch::byName("WN", variable), std::string("WA ") + variable);
    }
    // Patterns instead of names, because the answer repeats the flag and byName would match 1 and
    // 0 alike. These rules confirm the registration; the events themselves need whileRegistered or
    // send.
    for (const char* event : {"LMDscandata", "LFErec", "OPcurtmp", "DLrowdistres", "OTlist"}) {
        for (const char* state : {"1", "0"}) {
            reply(RequestMatch::byPattern(std::string("^EN ") + event + " " + state),
                  std::string("EA ") + event + " " + state);
        }
    }
}

} // namespace testsupport
