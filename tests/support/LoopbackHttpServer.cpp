/*
 * Plays a small HTTP/1.0 server with scripted replies. Tests register replies by path, while one
 * background thread accepts a connection, records its request, looks up the reply, sends it and
 * closes, one connection after another. The mutex guards what both sides touch: the reply tables,
 * the recorded requests, the connection count and the stop flag. The thread waits in short slices
 * and checks the stop flag between them, which lets the destructor join it soon.
 */
#include "support/LoopbackHttpServer.hpp"

#include "support/TcpListener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testsupport {

namespace {
// Checked before each read of up to 4096 bytes, so a recorded request can exceed it by at most
// 4095 bytes.
constexpr std::size_t kHttpMaxRequest = 16384;
constexpr int kHttpPollMs = 20;

// The path ends at a space, a line end or "?", so "GET /a/b?x=1 HTTP/1.0" gives "/a/b" and replies
// are registered without a query. Text without a space gives an empty path.
std::string httpPathOf(const std::string& request)
{
    const std::size_t begin = request.find(' ');
    if (begin == std::string::npos) {
        return {};
    }
    const std::size_t end = request.find_first_of(" ?\r\n", begin + 1);
    return request.substr(begin + 1, (end == std::string::npos ? request.size() : end) - begin - 1);
}
} // namespace

LoopbackHttpServer::Reply LoopbackHttpServer::ok(const std::string& body)
{
    return raw("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
}

LoopbackHttpServer::Reply LoopbackHttpServer::status(int code, const std::string& reason, const std::string& body)
{
    return raw("HTTP/1.0 " + std::to_string(code) + " " + reason + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The bytes go out exactly as given, without an added status line or header, so a test can also
// send a reply that is not valid HTTP.
LoopbackHttpServer::Reply LoopbackHttpServer::raw(const std::string& bytes)
{
    Reply reply;
    reply.bytes = bytes;
    return reply;
}

LoopbackHttpServer::Reply LoopbackHttpServer::none()
{
    Reply reply;
    reply.silent = true;
    return reply;
}

LoopbackHttpServer::LoopbackHttpServer(unsigned short port, const std::string& address)
{
    // The socket must exist before the thread starts, as serve() polls it from its first pass.
    m_listenFd = listenOrThrow("LoopbackHttpServer", address, port);
    m_port = boundPort(m_listenFd);
    m_thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        // The lock has to be released before join(): the thread takes the same mutex in stopping()
        // and could not end otherwise. The listening socket is closed only after the join, since
        // the thread polls it until then.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_thread.join();
    ::close(m_listenFd);
}

void LoopbackHttpServer::on(const std::string& path, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[path] = reply;
}

void LoopbackHttpServer::once(const std::string& path, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onceReplies[path].push_back(reply);
}

std::vector<std::string> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> LoopbackHttpServer::requestLines() const
{
    std::vector<std::string> lines;
    // requests() returns a copy made under the lock, so this loop needs no lock of its own. A
    // request without a line end is kept whole, as find() then gives npos.
    for (const std::string& r : requests()) {
        lines.push_back(r.substr(0, r.find("\r\n")));
    }
    return lines;
}

std::size_t LoopbackHttpServer::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool LoopbackHttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before waiting, so requests that have already arrived count. After
    // clearRequests() the count starts at 0 again.
    return m_changed.wait_for(lock, bound, [&] { return m_requests.size() >= n; });
}

void LoopbackHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

bool LoopbackHttpServer::stopping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

LoopbackHttpServer::Reply LoopbackHttpServer::replyFor(const std::string& request)
{
    const std::string path = httpPathOf(request);
    std::lock_guard<std::mutex> lock(m_mutex);
    // One-time replies come before the lasting one and are used up in the order they were added. A
    // used-up queue stays in the map, hence the check for empty().
    auto queued = m_onceReplies.find(path);
    if (queued != m_onceReplies.end() && !queued->second.empty()) {
        Reply reply = queued->second.front();
        queued->second.erase(queued->second.begin());
        return reply;
    }
    const auto lasting = m_replies.find(path);
    if (lasting != m_replies.end()) {
        return lasting->second;
    }
    return status(404, "Not Found");
}

void LoopbackHttpServer::serve()
{
    while (!stopping()) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, kHttpPollMs) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted before anything is read, so a client that connects and sends nothing shows
            // up here but not in requests().
            ++m_connections;
        }
        handle(fd);
        ::close(fd);
    }
}

void LoopbackHttpServer::handle(int fd)
{
    std::string request;
    char buffer[4096];
    // The request ends with an empty line (or the client closes).
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kHttpMaxRequest && !stopping()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kHttpPollMs) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    if (request.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the reply is looked up and sent, so waitForRequests() can return while
        // the client is still waiting for its answer. A body is included only as far as it arrived
        // in the same reads as the header.
        m_requests.push_back(request);
    }
    m_changed.notify_all();
    const Reply reply = replyFor(request);
    const auto waitFor = [this](std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < until && !stopping()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    if (reply.silent) {
        // Until the client gives up.
        while (!stopping()) {
            // Further bytes are read and dropped; only a close or an error of the connection, or
            // the server's stop, ends the silence.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kHttpPollMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                break;
            }
        }
        return;
    }
    waitFor(reply.delay);
    // A chunk size of 0 means everything in one piece. 10 bytes with chunk 4 go out as 4, 4 and 2,
    // with the gap before the second and third; an empty reply skips the loop, so a step of 0
    // cannot repeat.
    const std::size_t chunk = reply.chunk == 0 ? reply.bytes.size() : reply.chunk;
    for (std::size_t at = 0; at < reply.bytes.size(); at += chunk) {
        if (at > 0) {
            waitFor(reply.gap);
        }
        const std::size_t n = std::min(chunk, reply.bytes.size() - at);
        if (::send(fd, reply.bytes.data() + at, n, MSG_NOSIGNAL) < 0) {
            return;
        }
    }
}

} // namespace testsupport
