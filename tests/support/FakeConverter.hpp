// A stand-in for the 7188E serial-to-Ethernet converter on loopback: a
// command port that answers each carriage-return-ended command from a table
// (no entry: silence), and a data port that sends the serial data given to it.
#pragma once

#include "research/runtime/Types.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeConverter
{
public:
    using tcp = boost::asio::ip::tcp;

    explicit FakeConverter(std::map<std::string, std::string> answers);
    ~FakeConverter();
    FakeConverter(const FakeConverter&) = delete;
    FakeConverter& operator=(const FakeConverter&) = delete;

    vard::research::UINT16 commandPort() const { return m_commandAcceptor.local_endpoint().port(); }
    vard::research::UINT16 dataPort() const { return m_dataAcceptor.local_endpoint().port(); }
    std::vector<std::string> commands() const;

    // Waits for the device's data connection (blocking).
    void acceptData();
    void sendData(const std::string& bytes);

    // The answers of a converter that takes the watchdog commands and the
    // baud rate `baudRate`.
    static std::map<std::string, std::string> goodAnswers(vard::research::UINT32 baudRate);

private:
    void serveCommands();

    std::map<std::string, std::string> m_answers;
    boost::asio::io_context m_io;
    tcp::acceptor m_commandAcceptor;
    tcp::acceptor m_dataAcceptor;
    tcp::socket m_commandSocket{m_io};
    tcp::socket m_dataSocket{m_io};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::thread m_commandThread;
};

} // namespace testsupport
