/*
 * Runs a SerialToEthernet link against a FakeConverter on loopback that replies to command strings
 * from a map. Connecting is a chain: open the command connection, switch off two watchdogs, set
 * the baud rate, open the data connection. Each command must get its expected reply before the
 * chain goes on. The failure tests break it at a chosen step and compare the error trace, and in
 * part the commands the converter saw.
 */
#include "research/comm/SerialToEthernet.hpp"

#include "support/FakeConverter.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::FakeConverter;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const boost::asio::ip::address kLoopback = boost::asio::ip::address_v4::loopback();

using testsupport::waitFor;

// Replies keyed by the complete command. The watchdog commands are answered by their own text
// without the leading 26, the baud rate command by OK. A command with no entry gets silence.
const std::map<std::string, std::string> kGoodAnswers = {
    {"26S=0", "S=0"},
    {"26W=0", "W=0"},
    {"0219600", "OK"},
};

} // namespace

TEST(SerialToEthernetTest, PreparesTheConverterAndReadsSerialLines)
{
    FakeConverter converter(kGoodAnswers);
    SerialToEthernet link;
    testsupport::TraceCapture trace(TLNote);
    // The third argument leaves the commands alone: true here and false in the failure cases both
    // give 0219600.
    ASSERT_TRUE(link.connect(kLoopback, 9600, true, converter.commandPort(), converter.dataPort())) << trace.text();
    EXPECT_EQ(converter.commands(), (std::vector<std::string>{"26S=0", "26W=0", "0219600"}));
    EXPECT_TRUE(trace.contains("Init() of serial-to-ethernet converter successfully done, leaving.")) << trace.text();

    // connect has already succeeded by now, since TCP completes the handshake from the listen
    // queue without waiting for an accept.
    converter.acceptData();
    EXPECT_EQ(link.readString('\n'), "");
    converter.sendData("$GPGGA,1\n$GP");
    std::string line;
    // The bytes arrive asynchronously, hence the polling. A successful read consumes the line, so
    // the condition stores it; a second call would find only the unfinished $GP.
    ASSERT_TRUE(waitFor([&] { return !(line = link.readString('\n')).empty(); }));
    EXPECT_EQ(line, "$GPGGA,1");
    EXPECT_EQ(link.readString('\n'), "");

    link.shutdown();
    EXPECT_FALSE(link.getDataConnection().isOpen());
    EXPECT_FALSE(link.getCommandConnection().isOpen());
}

TEST(SerialToEthernetTest, BaudRateCommandForms)
{
    // The flag selects 6 in place of 2 in the second character.
    FakeConverter converter({{"0611234", "OK"}, {"02157600", "NO"}});
    SerialToEthernet link;
    // The product of the two values is the wait in milliseconds: about 1 s for an answer here.
    link.setAnswerPolling(200, 5);
    // Opening just the command connection skips the watchdog commands, so the list compared below
    // holds the baud rate commands alone.
    ASSERT_TRUE(link.getCommandConnection().open(kLoopback, converter.commandPort(), false, ""));
    EXPECT_TRUE(link.icp7188_setBaudrate(1234, true));
    testsupport::TraceCapture trace(TLError);
    EXPECT_FALSE(link.icp7188_setBaudrate(57600, false)); // answered otherwise
    // The message speaks of a missing answer, yet NO did arrive: a reply other than the expected
    // one counts as none.
    EXPECT_TRUE(trace.contains("SerialToEthernet::icp7188_setBaudrate: Failed to receive answer from 7188E command "
                               "interface - aborting!"))
        << trace.text();
    EXPECT_EQ(converter.commands(), (std::vector<std::string>{"0611234", "02157600"}));

    link.shutdown();
    trace.clear();
    EXPECT_FALSE(link.icp7188_setBaudrate(9600, false));
    EXPECT_TRUE(trace.contains("SerialToEthernet::icp7188_setBaudrate: The command interface is not open - aborting!"))
        << trace.text();
}

TEST(SerialToEthernetTest, EachFailingStepEndsConnectWithItsOwnError)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> answers;
        std::string failure;
        std::vector<std::string> commands;
    };
    // OK is the right reply for the baud rate but not for a watchdog, so the first case ends after
    // one command. The second leaves 26W=0 out of the map.
    const std::vector<Case> cases = {
        {"OK to the system watchdog command",
         {{"26S=0", "OK"}, {"26W=0", "W=0"}, {"0219600", "OK"}},
         "SerialToEthernet::init: Failed to disable the system watchdog on the 7188E command interface, init() failed "
         "- aborting!",
         {"26S=0"}},
        {"silence to the socket watchdog command",
         {{"26S=0", "S=0"}, {"0219600", "OK"}},
         "SerialToEthernet::init: Failed to disable the socket watchdog on the 7188E command interface, init() failed "
         "- aborting!",
         {"26S=0", "26W=0"}},
        {"baud rate refused",
         {{"26S=0", "S=0"}, {"26W=0", "W=0"}, {"0219600", "ERR"}},
         "SerialToEthernet::init: Failed to set the baudrate on the 7188E command interface, init() failed - "
         "aborting!",
         {"26S=0", "26W=0", "0219600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConverter converter(c.answers);
        SerialToEthernet link;
        link.setAnswerPolling(40, 5); // about 0.2 s of silence is enough here
        testsupport::TraceCapture trace(TLError);
        EXPECT_FALSE(link.connect(kLoopback, 9600, false, converter.commandPort(), converter.dataPort()));
        EXPECT_TRUE(trace.contains(c.failure)) << trace.text();
        EXPECT_EQ(converter.commands(), c.commands);
        // What did open stays open until shutdown.
        EXPECT_TRUE(link.getCommandConnection().isOpen());
        EXPECT_FALSE(link.getDataConnection().isOpen());
        link.shutdown();
        EXPECT_FALSE(link.getCommandConnection().isOpen());
    }
}

TEST(SerialToEthernetTest, UnreachableConverterFailsAtTheCommandConnection)
{
    UINT16 port;
    {
        boost::asio::io_context io;
        // Port 0 lets the kernel pick a free port; the acceptor closes at the end of the block, so
        // a connect to that number is refused.
        tcp::acceptor gone(io, tcp::endpoint(kLoopback, 0));
        port = gone.local_endpoint().port();
    }
    SerialToEthernet link;
    testsupport::TraceCapture trace(TLError);
    EXPECT_FALSE(link.connect(kLoopback, 9600, false, port, port));
    EXPECT_TRUE(trace.contains("SerialToEthernet::init: Failed to open command interface, watchdogs are still active, "
                               "init() failed - aborting!"))
        << trace.text();
}

TEST(SerialToEthernetTest, DataPortThatRefusesFailsTheLastStep)
{
    FakeConverter converter(kGoodAnswers);
    UINT16 closedPort;
    {
        boost::asio::io_context io;
        tcp::acceptor gone(io, tcp::endpoint(kLoopback, 0));
        closedPort = gone.local_endpoint().port();
    }
    SerialToEthernet link;
    testsupport::TraceCapture trace(TLError);
    // The converter answers all three commands as expected, so the chain reaches its last step.
    EXPECT_FALSE(link.connect(kLoopback, 9600, false, converter.commandPort(), closedPort));
    EXPECT_TRUE(trace.contains("SerialToEthernet::init: Failed to open data connection, init() failed - aborting!"))
        << trace.text();
    EXPECT_TRUE(link.getCommandConnection().isOpen());
}
