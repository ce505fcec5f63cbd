/*
 * Plays the converter's two loopback ports for a test. A background thread accepts one command
 * connection, records each command and answers from the table, while the data port is driven by
 * the test's own calls: acceptData() first, then sendData(). m_mutex guards the command list,
 * which the thread fills and commands() copies.
 */
#include "support/FakeConverter.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

namespace testsupport {

FakeConverter::FakeConverter(std::map<std::string, std::string> answers)
    : m_answers(std::move(answers)),
      m_commandAcceptor(m_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
      m_dataAcceptor(m_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
{
    // Started last, when both acceptors are already listening, so a client can connect at once.
    m_commandThread = std::thread([this] { serveCommands(); });
}

FakeConverter::~FakeConverter()
{
    // Wakes a blocked accept, which closing alone does not.
    ::shutdown(m_commandAcceptor.native_handle(), SHUT_RDWR);
    // Shutting down a socket that was never connected reports an error, which does not matter
    // here.
    boost::system::error_code ignored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commandSocket.shutdown(tcp::socket::shutdown_both, ignored);
    }
    // The thread uses the members, so it must end before they are destroyed.
    m_commandThread.join();
}

std::vector<std::string> FakeConverter::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void FakeConverter::acceptData()
{
    m_dataAcceptor.accept(m_dataSocket);
}

void FakeConverter::sendData(const std::string& bytes)
{
    boost::asio::write(m_dataSocket, boost::asio::buffer(bytes));
}

std::map<std::string, std::string> FakeConverter::goodAnswers(vard::research::UINT32 baudRate)
{
    // The last key joins a fixed prefix and the rate: 9600 gives "0219600".
    return {{"26S=0", "S=0"}, {"26W=0", "W=0"}, {"021" + std::to_string(baudRate), "OK"}};
}

void FakeConverter::serveCommands()
{
    boost::system::error_code ec;
    tcp::socket socket(m_io);
    m_commandAcceptor.accept(socket, ec);
    if (ec) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commandSocket = std::move(socket);
    }
    boost::asio::streambuf in;
    for (;;) {
        // n counts the bytes up to and including the carriage return, hence the n - 1 below; the
        // buffer may already hold more.
        const std::size_t n = boost::asio::read_until(m_commandSocket, in, '\r', ec);
        if (ec) {
            return;
        }
        std::string command(boost::asio::buffers_begin(in.data()), boost::asio::buffers_begin(in.data()) + n - 1);
        // Removes this command only, so the start of a following one stays for the next pass.
        in.consume(n);
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(command);
            const auto it = m_answers.find(command);
            // The command is already recorded, so a test can see it although it gets no answer.
            if (it == m_answers.end()) {
                continue;
            }
            answer = it->second + "\r";
        }
        boost::asio::write(m_commandSocket, boost::asio::buffer(answer), ec);
    }
}

} // namespace testsupport
