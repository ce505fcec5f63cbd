/*
 * Exercises osockstream and isockstream over a connected pair of loopback sockets. Output gathers
 * in a buffer until a flush, an overflow or a gathered write sends it; input comes through refills
 * of a receive buffer. Once a time out, a closure or a failed send has ended a stream, the end
 * stays latched even when the error flags are cleared. Trace texts and getLastError tell the
 * causes apart. Threads appear where one side could otherwise block the other.
 */
#include "research/comm/SockStream.hpp"

#include "support/LoopbackSockets.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include <chrono>
#include <string>
#include <thread>

using namespace vard::research;
using testsupport::LoopbackSockets;
using testsupport::TraceCapture;

namespace {

// Steps of 7 visit all 26 letters before repeating, since 7 and 26 share no factor: a, h, o, v, c.
// The i / 251 part shifts the sequence once more every 251 bytes, so that it does not simply
// repeat every 26: index 251 gives q instead of p.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return s;
}

} // namespace

TEST(SockStreamTest, MessageLargerThanBothBuffersArrivesIntact)
{
    TraceCapture trace;
    LoopbackSockets sockets;
    {
        // The inner block destroys both streams before the sockets and the trace, which are
        // examined afterwards.
        osockstream out(sockets.client, "out", 64);
        isockstream in(sockets.server, "in", 32);
        EXPECT_TRUE(trace.contains("Output buffer of out has 64 bytes"));
        EXPECT_TRUE(trace.contains("Input buffer of in has 32 bytes"));

        const std::string message = pattern(10000);
        // Writing in a second thread lets the read below drain the socket meanwhile, so the test
        // does not rely on the kernel holding all 10000 bytes.
        std::thread writer([&] { out << message << std::flush; });
        std::string received(message.size(), '\0');
        in.read(received.data(), static_cast<std::streamsize>(received.size()));
        writer.join();
        EXPECT_TRUE(in.good());
        EXPECT_TRUE(out.good());
        EXPECT_EQ(received, message);
    }
    // Destroying the streams closes the socket.
    EXPECT_FALSE(sockets.client.is_open());
    EXPECT_FALSE(sockets.server.is_open());
    EXPECT_TRUE(trace.contains("Output buffer of out deleted"));
    EXPECT_TRUE(trace.contains("Input buffer of in deleted"));
}

TEST(SockStreamTest, BufferSizeZeroTakesTheKernelSizesAndAnEmptyFlushDoesNoIO)
{
    TraceCapture trace;
    LoopbackSockets sockets;
    boost::asio::socket_base::receive_buffer_size rcv;
    boost::asio::socket_base::send_buffer_size snd;
    sockets.server.get_option(rcv);
    sockets.client.get_option(snd);

    osockstream out(sockets.client, "out", 0);
    isockstream in(sockets.server, "in", 0);
    EXPECT_TRUE(trace.contains("Input buffer of in has " + std::to_string(rcv.value()) + " bytes"));
    EXPECT_TRUE(trace.contains("Output buffer of out has " + std::to_string(snd.value()) + " bytes"));

    // Nothing written: success, and nothing reaches the peer.
    EXPECT_TRUE((out << std::flush).good());
    EXPECT_EQ(sockets.server.available(), 0u);
}

TEST(SockStreamTest, ReadTimeOutClosesTheSocketAndLatchesEndOfFile)
{
    TraceCapture trace;
    LoopbackSockets sockets;
    isockstream in(sockets.server, "conn", 16);
    in.setTimeout(boost::posix_time::milliseconds(50));

    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(trace.contains("Error\tClosing conn: Connection timed out"));
    EXPECT_TRUE(trace.contains("Debug\tSocket of conn has been closed locally"));
    EXPECT_EQ(in.getLastError().code(), OKZ_ASIO_TIMED_OUT);

    // Data that the peer still sends is never read.
    boost::system::error_code ignored;
    boost::asio::write(sockets.client, boost::asio::buffer("late", 4), ignored);
    // clear removes the eof flag, so the next get asks the stream buffer again; the end must not
    // rest on that flag.
    in.clear();
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(SockStreamTest, PeerCloseEndsTheStreamAfterTheDataBeforeIt)
{
    TraceCapture trace;
    LoopbackSockets sockets;
    isockstream in(sockets.server, "conn", 16);
    boost::asio::write(sockets.client, boost::asio::buffer("xyz", 3));
    sockets.client.close();

    std::string got;
    // The end of the stream stands in for the missing newline: getline keeps xyz and sets eof.
    std::getline(in, got, '\n');
    EXPECT_EQ(got, "xyz");
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(trace.contains("Debug\tSocket of conn has been closed by peer"));
    EXPECT_EQ(in.getLastError().code(), OKZ_ASIO_EOF);
}

TEST(SockStreamTest, ReadWithoutTimeOutWaitsUntilAnotherThreadClosesTheSocket)
{
    TraceCapture trace;
    LoopbackSockets sockets;
    // No time out is set, so the read depends on the close from the other thread to end its wait.
    isockstream in(sockets.server, "conn", 16);
    // Whether the close comes before or during the read, the read ends.
    std::thread closer([&] { in.closeSocket(); });
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    closer.join();
    EXPECT_TRUE(in.isEndOfStream());
}

TEST(SockStreamTest, LastCharactersOfThePreviousRefillCanBePutBack)
{
    LoopbackSockets sockets;
    isockstream in(sockets.server, "conn", 16);
    boost::asio::write(sockets.client, boost::asio::buffer(std::string("0123456789ABCDEFGHIJ")));

    char first[16];
    in.read(first, 16);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.get(), 'G'); // a refill
    // The first 16 characters, up to F, fill the buffer, and G comes with the next refill.
    // Stepping back twice crosses that boundary, so the refill must have kept F in front of the
    // new data.
    EXPECT_TRUE(in.unget().good());
    EXPECT_TRUE(in.unget().good());
    EXPECT_EQ(in.get(), 'F');
    EXPECT_EQ(in.get(), 'G');
}

TEST(SockStreamTest, WritingToAGonePeerFailsTheFlush)
{
    TraceCapture trace;
    LoopbackSockets sockets;
    osockstream out(sockets.client, "conn", 4096);
    sockets.server.close();

    // 4000 characters fit in the 4096 byte buffer, so each pass sends at the flush.
    const std::string chunk = pattern(4000);
    bool failed = false;
    // The first writes may still be taken by the kernel; the reset follows.
    for (int i = 0; i < 200 && !failed; ++i) {
        out << chunk << std::flush;
        failed = !out.good();
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(trace.contains("Failed to send data on conn: "));
    EXPECT_TRUE(trace.contains("Socket of conn has been closed by peer"));
    // Once ended, every further flush fails at once.
    out.clear();
    out << "x" << std::flush;
    EXPECT_FALSE(out.good());
}

TEST(SockStreamTest, FlushTimeOutWhenThePeerDoesNotRead)
{
    TraceCapture trace;
    LoopbackSockets sockets(4096);
    sockets.client.set_option(boost::asio::socket_base::send_buffer_size(4096));
    osockstream out(sockets.client, "conn", 1 << 16);
    out.setTimeout(boost::posix_time::milliseconds(100));

    const std::string chunk = pattern(1 << 16);
    bool failed = false;
    // At most 64 times 65536 bytes, 4 MiB, are offered. The peer reads nothing, so once the
    // kernel's buffers are full a flush waits out its 100 ms.
    for (int i = 0; i < 64 && !failed; ++i) {
        out << chunk << std::flush;
        failed = !out.good();
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(trace.contains("Error\tClosing conn: Connection timed out"));
    EXPECT_EQ(out.getLastError().code(), OKZ_ASIO_TIMED_OUT);
    EXPECT_FALSE(sockets.client.is_open());
}

// A gathered write sends what is buffered first, then both pieces whole, also
// when the kernel takes them in parts; the empty first piece of a second one
// is no harm.
TEST(SockStreamTest, GatheredWriteSendsTheBufferThenBothPiecesInOrder)
{
    LoopbackSockets sockets(4096);
    osockstream out(sockets.client, "out", 64);
    isockstream in(sockets.server, "in", 1000);
    const std::string head = "HEAD";
    const std::string body = pattern(3u << 20);
    const std::string tail = pattern(100);
    const std::string expected = "before" + head + body + tail;

    std::string received(expected.size(), '\0');
    // The body of 3145728 bytes may well exceed what the socket buffers hold, so reading must go
    // on while the gathered write runs, or that write would block.
    std::thread reader([&] { in.read(received.data(), static_cast<std::streamsize>(received.size())); });
    // Six characters stay in the 64 byte buffer without a flush, so writeGathered must send them
    // ahead of HEAD.
    out << "before";
    EXPECT_TRUE(out.writeGathered(head.data(), head.size(), body.data(), body.size()).good());
    // No flush follows: the reader waits for the full count, so the join relies on this call
    // having sent the tail itself.
    EXPECT_TRUE(out.writeGathered(nullptr, 0, tail.data(), tail.size()).good());
    reader.join();
    EXPECT_TRUE(in.good());
    // A plain comparison keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(received == expected);
}

TEST(SockStreamTest, GatheredWriteToAGonePeerFails)
{
    TraceCapture trace;
    LoopbackSockets sockets;
    osockstream out(sockets.client, "conn", 4096);
    sockets.server.close();

    const std::string head = "HEAD";
    const std::string body = pattern(4000);
    bool failed = false;
    // The first writes may still be taken by the kernel; the reset follows.
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !out.writeGathered(head.data(), head.size(), body.data(), body.size()).good();
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(trace.contains("Failed to send data on conn: "));
    EXPECT_TRUE(trace.contains("Socket of conn has been closed by peer"));
    out.clear();
    // The flags have just been reset, so this failure comes from the ended connection itself.
    EXPECT_FALSE(out.writeGathered(head.data(), head.size(), body.data(), body.size()).good());
}
