// The receive paths of the network sensors, each beside memcpy of the same
// bytes from the same run:
// - KQD7000 packets of 480 samples (three a scan) through the data
//   connection's read callback, with the per-packet hexadecimal dump written
//   to /dev/null, to a pipe that a thread drains, and not at all (the dump's
//   cost is the difference); the scanner sends 75 packets a second (25 Hz).
// - RT3000 NCOM datagrams (72 bytes) through the decoder into a published
//   position; the unit sends 100 a second.
// - LITEF G1 raw IMU datagrams through the decoder into a published inertial
//   measurement; counted against 1000 a second, more than such units send.
// Allocations are counted per packet or datagram.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/KQD7000.hpp"
#include "research/devices/LITEF_G1.hpp"
#include "research/devices/RT3000.hpp"

#include "support/KqdPacketBuilder.hpp"
#include "support/LitefDatagramBuilder.hpp"
#include "support/NcomPacketBuilder.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace vard::research;

namespace {

// These rates turn a count into seconds of device time: 150 packets at 75 a second stand for 2 s
// of scanning.
constexpr double kKqdPacketsPerSecond = 75.0;
constexpr double kNcomPerSecond = 100.0;
constexpr double kLitefImuPerSecond = 1000.0;

// One scan of three packets followed by the next scan's first packet, as one
// stream; fed in the transport's blocks of at most 4096 bytes.
std::vector<UINT8> kqdStream(int scans)
{
    std::vector<UINT8> stream;
    for (int s = 0; s < scans; ++s) {
        // Index of each packet's first sample; three packets of 480 fill the 1440 samples of a
        // scan. The packets follow one another without gaps, so the 4096-byte blocks cut them at
        // changing places and the receiver has to join the pieces.
        for (UINT16 first : {0, 480, 960}) {
            std::vector<std::uint32_t> samples;
            for (std::uint32_t i = 0; i < 480; ++i) {
                samples.push_back(testsupport::KqdPacketBuilder::sample(500 + (i * 7) % 20000, i % 4096));
            }
            const auto bytes =
                testsupport::KqdPacketBuilder(static_cast<UINT16>(s + 1), 1440, first, samples).bytes();
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
    }
    return stream;
}

struct KqdBenchDevice
{
    // The order of the members matters: the context is built on the bus and the device on the
    // context, and destruction runs the other way round, so the device goes first.
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::KQD7000::Ptr device;
    KqdBenchDevice()
    {
        ConfigValues values("KQD7000", "bench");
        values["IPAddress"] = "127.0.0.1";
        values["DeviceID"] = "1";
        device.reset(new devices::KQD7000("KQD7000", "bench", context, values));
    }
};

// The caller keeps ownership of the dump file and closes it only after this returns. By then the
// device that was given the file is gone. A null pointer means no dump.
void runKqd(benchmark::State& state, std::FILE* dump)
{
    benchtrace::quiet();
    KqdBenchDevice bench;
    bench.device->setDumpOutput(dump);
    // Has to match the scan count in BM_KqdMemcpy, or the two would not handle the same bytes. One
    // pass feeds 8 * 3 = 24 packets.
    constexpr int kScans = 8;
    const std::vector<UINT8> stream = kqdStream(kScans);
    std::vector<UINT8> block(4096);
    // A first pass sizes the reused buffers.
    const auto feedAll = [&] {
        for (std::size_t at = 0; at < stream.size(); at += block.size()) {
            UINT32 n = static_cast<UINT32>(std::min(block.size(), stream.size() - at));
            // The copy into the block is part of the timed pass, so the result contains one memcpy
            // of the stream besides the decoding.
            std::memcpy(block.data(), stream.data() + at, n);
            bench.device->readCallbackFunction(block.data(), n);
        }
    };
    // Runs before the timed loop and outside the allocation count, so that only the steady state
    // is measured.
    feedAll();
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = benchalloc::allocations();
        feedAll();
        allocations += benchalloc::allocations() - before;
    }
    const double packets = static_cast<double>(state.iterations()) * kScans * 3;
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["allocs_per_packet"] = static_cast<double>(allocations) / packets;
    // The counter is divided by the elapsed time, which makes it a multiple of real time: 1000
    // passes are 24000 packets or 320 s of scanning, and done in half a second they give 640.
    state.counters["x_device_rate"] = benchmark::Counter(packets / kKqdPacketsPerSecond, benchmark::Counter::kIsRate);
    benchratio::countTelegrams(state, packets, kKqdPacketsPerSecond);
}

void BM_KqdPacketsNoDump(benchmark::State& state) { runKqd(state, nullptr); }
BENCHMARK(BM_KqdPacketsNoDump);

void BM_KqdPacketsDumpDevNull(benchmark::State& state)
{
    std::FILE* null = std::fopen("/dev/null", "w");
    runKqd(state, null);
    std::fclose(null);
}
BENCHMARK(BM_KqdPacketsDumpDevNull);

void BM_KqdPacketsDumpPipe(benchmark::State& state)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    // A pipe holds a limited amount, and without a reader the dump would block once it is full.
    // The loop ends when read returns 0, which happens when the write end has been closed.
    std::thread drain([fd = fds[0]] {
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    // The stream takes over the descriptor, so fclose closes the write end and only the read end
    // is closed by hand. The join must come after fclose; before it, the thread would still be
    // waiting for data.
    std::FILE* out = ::fdopen(fds[1], "w");
    runKqd(state, out);
    std::fclose(out); // ends the drain
    drain.join();
    ::close(fds[0]);
}
// Waiting for the pipe's reader costs no CPU time on this thread, so wall time is measured. It
// also adds "/real_time" to the name, which the ratio below has to spell out.
BENCHMARK(BM_KqdPacketsDumpPipe)->UseRealTime();

void BM_KqdMemcpy(benchmark::State& state)
{
    const std::vector<UINT8> stream = kqdStream(8);
    benchratio::memcpyBaseline(state, std::string(stream.begin(), stream.end()));
}
BENCHMARK(BM_KqdMemcpy);

void BM_NcomDatagrams(benchmark::State& state)
{
    benchtrace::quiet();
    Serializer bus;
    BasicDeviceContext context{bus};
    ConfigValues values("RT3000", "bench");
    values["DeviceID"] = "1";
    devices::RT3000::Ptr device(new devices::RT3000("RT3000", "bench", context, values));
    const std::vector<UINT8> minutes = testsupport::NcomPacketBuilder().minutesChannel(24000000);
    const std::vector<UINT8> offset = testsupport::NcomPacketBuilder().utcOffsetChannel(0xDD);
    // Both channel datagrams are decoded once ahead of the loop, since the packets in it carry
    // only the milliseconds within a minute and a different channel.
    device->decodeDatagram(minutes.data(), minutes.size());
    device->decodeDatagram(offset.data(), offset.size());
    std::vector<std::vector<UINT8>> packets;
    // One minute at 100 a second: 6000 packets from 0 to 59990 ms, built in advance so that their
    // construction is not timed. The end value 60000 still fits UINT16. After the last packet the
    // loop starts over at 0 ms.
    for (UINT16 ms = 0; ms < 60000; ms += 10) {
        packets.push_back(testsupport::NcomPacketBuilder().milliseconds(ms).latitude(0.8).heading(1000).accuracyChannel(
            3, 10, 20, 30, 1));
    }
    std::size_t i = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::vector<UINT8>& p = packets[i++ % packets.size()];
        // Only the decoder's call lies between the two readings of the allocation counter.
        const std::size_t before = benchalloc::allocations();
        device->decodeDatagram(p.data(), p.size());
        allocations += benchalloc::allocations() - before;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 72));
    state.counters["allocs_per_datagram"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["x_device_rate"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / kNcomPerSecond, benchmark::Counter::kIsRate);
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), kNcomPerSecond);
}
BENCHMARK(BM_NcomDatagrams);

void BM_NcomMemcpy(benchmark::State& state)
{
    // The builder converts to the bytes of one datagram, so the baseline copies as much per
    // iteration as one decode receives.
    const std::vector<UINT8> packet = testsupport::NcomPacketBuilder();
    benchratio::memcpyBaseline(state, std::string(packet.begin(), packet.end()));
}
BENCHMARK(BM_NcomMemcpy);

void BM_LitefImuDatagrams(benchmark::State& state)
{
    benchtrace::quiet();
    Serializer bus;
    BasicDeviceContext context{bus};
    ConfigValues values("LITEF_G1", "bench");
    values["DeviceID"] = "1";
    devices::LITEF_G1::Ptr device(new devices::LITEF_G1("LITEF_G1", "bench", context, values));
    const std::vector<UINT8> fix = testsupport::LitefDatagramBuilder::gnssInput(0, 0.0, 3600.0);
    // The GNSS input goes in once, before the loop, so neither its time nor its allocations count
    // towards the IMU datagrams.
    device->decodeDatagram(fix.data(), fix.size());
    std::vector<UINT8> imu = testsupport::LitefDatagramBuilder::rawImu(1).i32(4, 100).i32(20, -50).u16(38, 2000);
    std::size_t allocations = 0;
    // Starts at the number the datagram was built with; the loop increments first, so the first
    // one decoded carries 2.
    UINT32 counter = 1;
    for (auto _ : state) {
        ++counter;
        // Patches the running number into the same datagram, high byte first, instead of building
        // a new one: 300 is 0x012C and becomes 0x01, 0x2C. Only the low 16 bits are sent, so 65535
        // is followed by 0.
        imu[10] = static_cast<UINT8>(counter >> 8);
        imu[11] = static_cast<UINT8>(counter);
        const std::size_t before = benchalloc::allocations();
        device->decodeDatagram(imu.data(), imu.size());
        allocations += benchalloc::allocations() - before;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imu.size()));
    state.counters["allocs_per_datagram"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["x_device_rate"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / kLitefImuPerSecond, benchmark::Counter::kIsRate);
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), kLitefImuPerSecond);
}
BENCHMARK(BM_LitefImuDatagrams);

void BM_LitefMemcpy(benchmark::State& state)
{
    const std::vector<UINT8> imu = testsupport::LitefDatagramBuilder::rawImu(1);
    benchratio::memcpyBaseline(state, std::string(imu.begin(), imu.end()));
}
BENCHMARK(BM_LitefMemcpy);

const bool g_networkSensorRatios = [] {
    benchratio::addRatio("BM_KqdPacketsNoDump", "BM_KqdMemcpy");
    benchratio::addRatio("BM_KqdPacketsDumpDevNull", "BM_KqdMemcpy");
    // The three dump variants share one baseline, so their ratios can be compared directly. This
    // one is looked up with the suffix that UseRealTime adds, and it has no core share below.
    benchratio::addRatio("BM_KqdPacketsDumpPipe/real_time", "BM_KqdMemcpy");
    benchratio::addRatio("BM_NcomDatagrams", "BM_NcomMemcpy");
    benchratio::addRatio("BM_LitefImuDatagrams", "BM_LitefMemcpy");
    benchratio::addCoreShare("BM_KqdPacketsNoDump", kKqdPacketsPerSecond);
    benchratio::addCoreShare("BM_KqdPacketsDumpDevNull", kKqdPacketsPerSecond);
    benchratio::addCoreShare("BM_NcomDatagrams", kNcomPerSecond);
    benchratio::addCoreShare("BM_LitefImuDatagrams", kLitefImuPerSecond);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
