// The highest rate at which the dummy device, sending scans of 5000 points,
// is carried by the manager's bus into a recording writer (a file in a temp
// folder) without falling behind its schedule: a device that cannot keep its
// period would, as a real scanner, lose scans. Reported as points per second,
// beside the writer alone writing the same scan in a tight loop.
//
// The search doubles the rate until a trial falls behind, then halves the
// interval between the last rate kept and the first one missed; a trial runs
// for kTrialTime, so the whole search takes a few seconds.
#include "BenchRatio.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/Manager.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "research/devices/DummyDevice.hpp"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <string>

using namespace vard::research;

namespace {

constexpr UINT32 kPointsPerScan = 5000;
constexpr auto kTrialTime = std::chrono::milliseconds(300);
constexpr int kMaxTrials = 14;
// Cycles a trial may lag behind its schedule and still count as kept: two
// for the thread's start and the stop, and half a percent of jitter.
constexpr double kAllowedLagCycles = 2.0;
constexpr double kAllowedLagFraction = 0.005;

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rangoram-dummy-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    bool ok() const { return !m_path.empty(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// The dummy device with every scan widened to 5000 points: the regular
// arcs, repeated a little farther out.
class WideDummyDevice : public devices::DummyDevice
{
public:
    using DummyDevice::DummyDevice;
    ~WideDummyDevice() override { stop(); }

protected:
    void buildScan(Scan& scan, const CycleSettings& settings) override
    {
        DummyDevice::buildScan(scan, settings);
        const UINT32 regular = scan.getNumPoints();
        for (UINT32 i = 0; scan.getNumPoints() < kPointsPerScan; ++i) {
            const ScanPoint source = scan[i % regular];
            ScanPoint& p = scan.addNewPoint();
            p = source;
            p.setPolar(source.getDist() + 0.5f * static_cast<float>(1 + i / regular), source.getHAngle(),
                       source.getVAngle());
        }
    }
};

ConfigValues dummyBlock(double hertz)
{
    ConfigValues values("DummyDevice", "bench");
    values["DeviceID"] = std::string("2");
    std::ostringstream frequency;
    frequency << hertz << " Hz";
    values["ScanFrequency"] = frequency.str();
    return values;
}

struct Trial
{
    bool kept = false;
    UINT64 scans = 0;
    bool writerFailed = false;
};

// Runs the device at `hertz` for kTrialTime and says whether every cycle due
// in that time reached the recording.
Trial runTrial(double hertz, const std::string& path)
{
    Trial result;
    Manager manager(0);
    std::atomic<UINT64> scans{0};
    UMRStreamOut writer(path);
    Serializer& bus = manager.getSerializer();
    bus.registerMessageHandler(
        [&](const Serializable& msg, UINT8 deviceId) {
            const bool ok = writer.messageHandler(msg, deviceId);
            if (msg.getDataType() == DataTypeScanPointList) {
                scans.fetch_add(1);
            }
            return ok;
        },
        DataTypeFilter::allTypes(), "recorder");

    WideDummyDevice* raw = new WideDummyDevice("DummyDevice", "bench", manager, dummyBlock(hertz));
    Device::Ptr device(raw);
    raw->setSystemState(manager.getSystemState());
    raw->init();
    const auto begin = std::chrono::steady_clock::now();
    raw->run();
    std::this_thread::sleep_for(kTrialTime);
    raw->stop();
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    device.reset();

    result.scans = scans.load();
    result.writerFailed = writer.getNumRefusedWrites() != 0 || !writer.close();
    const double due = std::chrono::duration<double>(elapsed).count() * hertz;
    result.kept = !result.writerFailed &&
                  static_cast<double>(result.scans) + kAllowedLagCycles + kAllowedLagFraction * due >= due;
    return result;
}

void BM_DummyDeviceSustainedRate(benchmark::State& state)
{
    TempFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("no temp folder");
        return;
    }
    const std::string path = folder.file("dummy.umr");
    double best = 0;
    for (auto _ : state) {
        double kept = 0;
        double missed = 0;
        double rate = 50;
        for (int trial = 0; trial < kMaxTrials; ++trial) {
            const Trial t = runTrial(rate, path);
            if (t.writerFailed) {
                state.SkipWithError("the recording writer failed");
                return;
            }
            if (t.kept) {
                kept = rate;
            } else {
                missed = rate;
            }
            if (missed == 0) {
                rate *= 2;
            } else if (missed - kept <= missed * 0.05) {
                break;
            } else {
                rate = (kept + missed) / 2;
            }
        }
        best = kept;
    }
    state.counters["scans_per_second"] = best;
    state.counters["items_per_second"] = best * kPointsPerScan;
    std::printf("DummyDevice sustained: %.0f scans/s of %u points = %.3g points/s\n", best, kPointsPerScan,
                best * kPointsPerScan);
}
BENCHMARK(BM_DummyDeviceSustainedRate)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The writer alone, on the same kind of file, with the same 5000-point scan.
void BM_WriterAloneSameScan(benchmark::State& state)
{
    TempFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("no temp folder");
        return;
    }
    Scan scan(kPointsPerScan);
    {
        // One regular cycle of the wide device, caught from the bus.
        Manager manager(0);
        std::atomic<bool> caught{false};
        manager.getSerializer().registerMessageHandler(
            [&](const Serializable& msg, UINT8) {
                if (!caught && msg.getDataType() == DataTypeScanPointList) {
                    scan = dynamic_cast<const Scan&>(msg);
                    caught = true;
                }
                return true;
            },
            DataTypeFilter::allTypes(), "catch");
        Device::Ptr device(new WideDummyDevice("DummyDevice", "bench", manager, dummyBlock(1000)));
        device->init();
        device->run();
        while (!caught) {
            std::this_thread::yield();
        }
    }
    // A new file whenever this much is written, so the temp folder stays small.
    constexpr INT64 kFileBytes = 256ll * 1024 * 1024;
    auto writer = std::make_unique<UMRStreamOut>(folder.file("alone.umr"));
    for (auto _ : state) {
        if (!writer->write(scan, 2)) {
            state.SkipWithError("write failed");
            break;
        }
        if (writer->getBytesWritten() >= kFileBytes) {
            state.PauseTiming();
            writer.reset();
            writer = std::make_unique<UMRStreamOut>(folder.file("alone.umr"));
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPointsPerScan);
}
BENCHMARK(BM_WriterAloneSameScan)->MinTime(0.5)->UseRealTime();

const bool kRatios = [] {
    benchratio::addRatio("BM_DummyDeviceSustainedRate/iterations:1/real_time", "BM_WriterAloneSameScan/min_time:0.500/real_time");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
