// A serial line reached through a 7188E serial-to-Ethernet converter: the
// converter is prepared over its TCP command port (both watchdogs off, the
// line's baud rate set), then text lines are read from its TCP data port.
#pragma once

#include "research/comm/Tcp.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace vard::research {

class SerialToEthernet
{
public:
    SerialToEthernet();
    SerialToEthernet(const SerialToEthernet&) = delete;
    SerialToEthernet& operator=(const SerialToEthernet&) = delete;
    virtual ~SerialToEthernet();

    // Prepares the converter and opens the data connection; on failure the
    // connections that did open stay open until shutdown.
    virtual bool connect(const boost::asio::ip::address& address, UINT32 baudRate, bool verbose, UINT16 commandPort,
                         UINT16 dataPort);
    // Closes the data connection, then the command connection.
    virtual void shutdown();

    bool icp7188_setBaudrate(UINT32 baudRate, bool flag);
    bool icp7188_disableSystemWatchdog();
    bool icp7188_disableSocketWatchdog();
    // One answer line of the command connection; empty when none came in time.
    std::string receiveCommandAnswer();
    // The next string before `terminator` from the data connection; empty when
    // none is complete.
    std::string readString(UINT8 terminator);

    // How often and how far apart receiveCommandAnswer looks for an answer
    // (1000 times, 5 ms apart unless changed).
    void setAnswerPolling(UINT32 tries, UINT32 pauseMilliseconds);

    Tcp& getDataConnection() { return m_dataConnection; }
    Tcp& getCommandConnection() { return m_commandConnection; }

private:
    bool sendCommand(const std::string& command);

    bool m_verbose = false;
    UINT32 m_baudRate = 0;
    boost::asio::ip::address m_address;
    UINT16 m_dataPort = 0;
    UINT16 m_commandPort = 0;
    Tcp m_dataConnection;
    Tcp m_commandConnection;
    UINT32 m_answerTries = 1000;
    UINT32 m_answerPauseMs = 5;
};

} // namespace vard::research
