#include "research/devices/UdpDatagramReceiver.hpp"

#include "support/PollWait.hpp"
#include "support/UdpSender.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <vector>

using vard::research::devices::UdpDatagramReceiver;

namespace {

// A UDP port on 127.0.0.1 that nothing listens on (bound, then closed).
unsigned short closedUdpPort()
{
    boost::asio::io_context io;
    boost::asio::ip::udp::socket s(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    return s.local_endpoint().port();
}

} // namespace

TEST(UdpDatagramReceiverTest, AReceiveErrorIsHandedOverOnceAndEndsReceptionUntilTheNextStart)
{
    std::atomic<int> datagrams{0};
    std::atomic<int> errors{0};
    std::atomic<int> ended{0};
    UdpDatagramReceiver receiver(
        64, [&](const vard::research::UINT8*, std::size_t) { ++datagrams; },
        [&](const boost::system::error_code&) { ++errors; });
    std::string why;
    ASSERT_TRUE(receiver.open(0, why)) << why;
    // With IP_RECVERR the ICMP "port unreachable" of a datagram sent from the
    // receiver's own socket to a closed port fails its next receive.
    const int fd = receiver.getNativeHandle();
    const int on = 1;
    ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(closedUdpPort());
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    ASSERT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof target), 1);

    ASSERT_TRUE(receiver.start({}, [&] { ++ended; }));
    EXPECT_TRUE(testsupport::waitFor([&] { return ended.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(errors.load(), 1);
    EXPECT_TRUE(receiver.hasEnded());

    // The next start receives again.
    ASSERT_TRUE(receiver.start({}, {}));
    testsupport::UdpSender sender(receiver.getLocalPort());
    ASSERT_TRUE(sender.send({1, 2, 3}));
    EXPECT_TRUE(testsupport::waitFor([&] { return datagrams.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(errors.load(), 1);
    receiver.close();
    EXPECT_FALSE(receiver.isOpen());
}
