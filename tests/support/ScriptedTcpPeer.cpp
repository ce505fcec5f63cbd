/*
 * Plays scripted answers over loopback connections, with all socket work on one I/O thread. The
 * public calls that change a script post their work there through onIo(), so rules, pieces and
 * sockets need no lock; what the waits and getters read is guarded by m_mutex. Accepted and
 * outgoing connections both enter through adopt(), which starts the read chain. Bytes read go to
 * applyRules(), fired rules put pieces into the queue, and writeNext() sends these one after
 * another.
 */
#include "support/ScriptedTcpPeer.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <utility>

namespace testsupport {

using boost::asio::ip::tcp;

// The work guard keeps run() from returning while no operation is pending. The ports are set up
// before the thread starts, so port() can read their numbers without a lock.
ScriptedTcpPeer::ScriptedTcpPeer(std::size_t ports) : m_work(boost::asio::make_work_guard(m_io))
{
    for (std::size_t i = 0; i < ports; ++i) {
        // Each port lives on the heap because handlers hold references to it, which must survive
        // the growth of m_ports.
        auto port = std::make_unique<Port>(m_io);
        port->acceptor.open(tcp::v4());
        port->acceptor.set_option(tcp::acceptor::reuse_address(true));
        port->acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        port->acceptor.listen();
        // Binding to port 0 lets the system choose, so the real number is known only after the
        // bind.
        port->number = port->acceptor.local_endpoint().port();
        m_ports.push_back(std::move(port));
    }
    for (auto& port : m_ports) {
        accept(*port);
    }
    m_thread = std::thread([this] { m_io.run(); });
}

// Nothing is opened or accepted here and the port numbers stay 0; the thread idles on the work
// guard until connectTo() gives it something to do.
ScriptedTcpPeer::ScriptedTcpPeer(ClientRole role) : m_work(boost::asio::make_work_guard(m_io))
{
    for (std::size_t i = 0; i < role.ports; ++i) {
        m_ports.push_back(std::make_unique<Port>(m_io));
    }
    m_thread = std::thread([this] { m_io.run(); });
}

ScriptedTcpPeer::~ScriptedTcpPeer()
{
    // Sockets are closed on the I/O thread because its handlers may be using them. The join must
    // come before the members go away, since the handlers refer to this object.
    onIo([this] {
        for (auto& port : m_ports) {
            boost::system::error_code ignored;
            port->acceptor.close(ignored);
            port->timer.cancel();
            if (port->connection) {
                port->connection->close(ignored);
            }
        }
    });
    m_work.reset();
    m_io.stop();
    m_thread.join();
}

// Blocks until the work has run, which is what lets callers capture their locals by reference, and
// passes on an exception it throws. It must not be called from the I/O thread, which would then
// wait for itself.
void ScriptedTcpPeer::onIo(const std::function<void()>& work)
{
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    boost::asio::post(m_io, [&task] { task(); });
    done.get();
}

unsigned short ScriptedTcpPeer::port(std::size_t i) const
{
    return m_ports.at(i)->number;
}

// The pending accept ends with an error and accept() does not start another. A connection already
// taken stays open.
void ScriptedTcpPeer::refuse(std::size_t i)
{
    Port& port = *m_ports.at(i);
    onIo([&port] {
        boost::system::error_code ignored;
        port.acceptor.close(ignored);
    });
}

void ScriptedTcpPeer::accept(Port& port)
{
    port.acceptor.async_accept([this, &port](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec) {
            return;
        }
        adopt(port, std::move(socket));
        accept(port);
    });
}

void ScriptedTcpPeer::adopt(Port& port, tcp::socket socket)
{
    if (port.connection) {
        // Kept until the end: operations on it may still be under way.
        boost::system::error_code ignored;
        port.connection->close(ignored);
        // Keeping the old socket also keeps its address from being reused, so the pointer
        // comparisons in the read and write handlers can tell an old connection from the current
        // one.
        port.retired.push_back(std::move(port.connection));
    }
    port.connection = std::make_unique<tcp::socket>(std::move(socket));
    // Rules count and match within one connection, whereas `received` goes on growing across all
    // of them.
    port.sinceRule.clear();
    // The old connection's write handler returns without touching the queue, so the flag has to be
    // reset here or nothing would start writing again. A piece it had not finished is still at the
    // front and goes out from its beginning.
    port.writing = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++port.connections;
        port.peerClosed = false;
    }
    notifyWaiters();
    read(port, port.connection.get());
    // What was queued while no connection stood goes out on this one.
    writeNext(port);
}

bool ScriptedTcpPeer::connectTo(std::size_t i, unsigned short remotePort, std::chrono::milliseconds bound)
{
    Port& port = *m_ports.at(i);
    // The promise and the socket are shared with the handler because the wait may time out first.
    // A connection that succeeds after that is still adopted.
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> connected = result->get_future();
    onIo([&] {
        auto socket = std::make_shared<tcp::socket>(m_io);
        const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), remotePort);
        socket->async_connect(endpoint, [this, &port, socket, result](const boost::system::error_code& ec) {
            if (!ec) {
                adopt(port, std::move(*socket));
            }
            // Set after adopt(), so a caller that gets true finds the connection already counted
            // and its queue started.
            result->set_value(!ec);
        });
    });
    return connected.wait_for(bound) == std::future_status::ready && connected.get();
}

void ScriptedTcpPeer::read(Port& port, tcp::socket* socket)
{
    socket->async_read_some(boost::asio::buffer(port.readBuffer),
                            [this, &port, socket](const boost::system::error_code& ec, std::size_t n) {
                                if (port.connection.get() != socket) {
                                    return; // an older connection
                                }
                                // Any failed read ends the chain and sets peerClosed, including
                                // the one caused by closing this side through closeConnection().
                                if (ec) {
                                    {
                                        std::lock_guard<std::mutex> lock(m_mutex);
                                        port.peerClosed = true;
                                    }
                                    notifyWaiters();
                                    return;
                                }
                                {
                                    std::lock_guard<std::mutex> lock(m_mutex);
                                    port.received.append(port.readBuffer.data(), n);
                                }
                                port.sinceRule.append(port.readBuffer.data(), n);
                                notifyWaiters();
                                applyRules(port);
                                read(port, socket);
                            });
}

// One read can fire several rules, hence the loop. With "ABCDEF" pending, a count of 4 or the
// pattern "CD" both use up "ABCD" and leave "EF" for the next rule. A pattern split over two reads
// is found too, as sinceRule keeps the bytes until a rule fires.
void ScriptedTcpPeer::applyRules(Port& port)
{
    while (!port.rules.empty()) {
        const Rule& rule = port.rules.front();
        std::size_t used = 0;
        if (!rule.pattern.empty()) {
            const std::size_t at = port.sinceRule.find(rule.pattern);
            if (at == std::string::npos) {
                return;
            }
            used = at + rule.pattern.size();
        } else if (port.sinceRule.size() >= rule.count) {
            used = rule.count;
        } else {
            return;
        }
        port.sinceRule.erase(0, used);
        // Copied because pop_front() destroys the rule that the reference points to.
        const Rule fired = rule;
        port.rules.pop_front();
        queue(port, fired.bytes, fired.chunking);
    }
}

void ScriptedTcpPeer::answerAfter(std::size_t i, std::size_t count, const std::string& bytes, Chunking chunking)
{
    Port& port = *m_ports.at(i);
    onIo([&] {
        port.rules.push_back(Rule{count, "", bytes, chunking});
        // Bytes that arrived before the rule was added count as well, so it may fire at once.
        applyRules(port);
    });
}

void ScriptedTcpPeer::answerOn(std::size_t i, const std::string& pattern, const std::string& bytes,
                               Chunking chunking)
{
    Port& port = *m_ports.at(i);
    onIo([&] {
        port.rules.push_back(Rule{0, pattern, bytes, chunking});
        applyRules(port);
    });
}

void ScriptedTcpPeer::send(std::size_t i, const std::string& bytes, Chunking chunking)
{
    Port& port = *m_ports.at(i);
    onIo([&] { queue(port, bytes, chunking); });
}

void ScriptedTcpPeer::closeConnection(std::size_t i)
{
    Port& port = *m_ports.at(i);
    onIo([&] {
        // The close is queued as a piece of its own, which puts it behind the bytes already
        // waiting.
        port.pieces.push_back(Piece{"", std::chrono::milliseconds(0), true});
        if (!port.writing) {
            writeNext(port);
        }
    });
}

// Ten bytes in chunks of 4 become pieces of 4, 4 and 2, with the gap before the second and third
// only. Empty input queues nothing, which also keeps a step of 0 from looping.
void ScriptedTcpPeer::queue(Port& port, const std::string& bytes, Chunking chunking)
{
    const std::size_t size = chunking.size == 0 ? bytes.size() : chunking.size;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        port.pieces.push_back(
            Piece{bytes.substr(at, size), at == 0 ? std::chrono::milliseconds(0) : chunking.gap, false});
    }
    // While a write or gap is under way its handler takes up the new pieces; a second chain would
    // mix the bytes of two writes.
    if (!port.writing) {
        writeNext(port);
    }
}

void ScriptedTcpPeer::writeNext(Port& port)
{
    if (port.pieces.empty() || !port.connection) {
        port.writing = false;
        notifyWaiters();
        return;
    }
    port.writing = true;
    Piece& piece = port.pieces.front();
    if (piece.gapBefore.count() > 0) {
        port.timer.expires_after(piece.gapBefore);
        // Cleared before the wait, so the timer's call of writeNext() sends the piece instead of
        // waiting again. `writing` stays true during the gap.
        piece.gapBefore = std::chrono::milliseconds(0);
        port.timer.async_wait([this, &port](const boost::system::error_code& ec) {
            if (!ec) {
                writeNext(port);
            }
        });
        return;
    }
    if (piece.close) {
        boost::system::error_code ignored;
        port.connection->shutdown(tcp::socket::shutdown_both, ignored);
        port.connection->close(ignored);
        port.pieces.pop_front();
        writeNext(port);
        return;
    }
    tcp::socket* socket = port.connection.get();
    // The buffer points into the front piece, so that piece is popped only in the handler. Pushing
    // to the back of a deque leaves it in place.
    boost::asio::async_write(*socket, boost::asio::buffer(piece.bytes),
                             [this, &port, socket](const boost::system::error_code& ec, std::size_t) {
                                 if (port.connection.get() != socket) {
                                     return;
                                 }
                                 port.pieces.pop_front();
                                 // After a failed write the rest of the queue is dropped, and
                                 // waitUntilSent() sees an idle port.
                                 if (ec) {
                                     port.pieces.clear();
                                 }
                                 writeNext(port);
                             });
}

void ScriptedTcpPeer::notifyWaiters()
{
    {
        // Taking the lock for a moment ensures that a waiter which has just tested the old state
        // is really asleep before it is notified.
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_changed.notify_all();
}

// The condition runs with m_mutex held, so it must read the fields directly; calling received() or
// connections() in it would deadlock.
bool ScriptedTcpPeer::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, condition);
}

std::string ScriptedTcpPeer::received(std::size_t i) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ports.at(i)->received;
}

std::size_t ScriptedTcpPeer::connections(std::size_t i) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ports.at(i)->connections;
}

bool ScriptedTcpPeer::waitForReceived(std::size_t i, std::size_t n, std::chrono::milliseconds bound) const
{
    const Port& port = *m_ports.at(i);
    return waitUntil([&port, n] { return port.received.size() >= n; }, bound);
}

bool ScriptedTcpPeer::waitForConnections(std::size_t i, std::size_t n, std::chrono::milliseconds bound) const
{
    const Port& port = *m_ports.at(i);
    return waitUntil([&port, n] { return port.connections >= n; }, bound);
}

bool ScriptedTcpPeer::waitForPeerClose(std::size_t i, std::chrono::milliseconds bound) const
{
    const Port& port = *m_ports.at(i);
    return waitUntil([&port] { return port.peerClosed; }, bound);
}

bool ScriptedTcpPeer::waitUntilSent(std::size_t i, std::chrono::milliseconds bound) const
{
    const auto end = std::chrono::steady_clock::now() + bound;
    Port& port = const_cast<Port&>(*m_ports.at(i));
    for (;;) {
        bool idle = false;
        // The queue belongs to the I/O thread, so it is looked at there instead of under m_mutex.
        // Idle means the bytes were handed to the system, not that the other end has read them.
        const_cast<ScriptedTcpPeer*>(this)->onIo([&] { idle = !port.writing && port.pieces.empty(); });
        if (idle) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // The condition is never true, so this is just a pause of about 2 ms between two looks.
        waitUntil([] { return false; }, std::chrono::milliseconds(2));
    }
}

} // namespace testsupport
