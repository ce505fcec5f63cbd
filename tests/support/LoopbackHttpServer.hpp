// A scripted HTTP/1.0 server on 127.0.0.1 (port 0 unless a test inside its
// own network namespace asks for a fixed one) for drivers that speak plain
// GET requests, one per connection. It records each request, answers by the
// request's path (the target without its query) and misbehaves on demand:
// slow (a delay before the reply), split (the reply in chunks with gaps),
// garbage (any bytes), a status other than 200, or no reply at all (the
// connection stays open until the client closes it). Connections are served
// one after the other on one thread, which the destructor stops and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class LoopbackHttpServer
{
public:
    struct Reply
    {
        std::string bytes;
        std::chrono::milliseconds delay{0};
        // Pieces of `chunk` bytes (0: all at once) with `gap` between them.
        std::size_t chunk = 0;
        std::chrono::milliseconds gap{0};
        // Send nothing; keep the connection until the client closes it.
        bool silent = false;
    };

    // "HTTP/1.0 200 OK", a JSON content type and `body`.
    static Reply ok(const std::string& body);
    static Reply status(int code, const std::string& reason, const std::string& body = "");
    static Reply raw(const std::string& bytes);
    static Reply none();

    // Binds `address`:`port` (0: a free port); throws std::runtime_error when
    // it cannot listen.
    explicit LoopbackHttpServer(unsigned short port = 0, const std::string& address = "127.0.0.1");
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    unsigned short port() const { return m_port; }

    // The reply for requests to `path` from now on; unknown paths get 404.
    void on(const std::string& path, const Reply& reply);
    // The reply for the next request to `path` only, before the lasting one.
    void once(const std::string& path, const Reply& reply);

    // Each request's text as received (request line and headers).
    std::vector<std::string> requests() const;
    // Each request's first line, without its line end.
    std::vector<std::string> requestLines() const;
    std::size_t connections() const;
    bool waitForRequests(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    void clearRequests();

private:
    void serve();
    void handle(int fd);
    Reply replyFor(const std::string& request);
    bool stopping() const;

    int m_listenFd = -1;
    unsigned short m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Reply> m_replies;
    std::map<std::string, std::vector<Reply>> m_onceReplies;
    std::vector<std::string> m_requests;
    std::size_t m_connections = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace testsupport
