/*
 * Feeds the monitor with processor and memory figures from text files in a temporary directory, so
 * that each expected percentage can be worked out by hand. The core tests call init once and then
 * process for each poll; a complete poll hands one list to a callback, which appends it to the
 * fixture's lists. The core keeps the ticks of the last complete poll as its base, so the order of
 * writeStat and process decides the result. The device tests reach the same core through getCore,
 * let the device do the polling and read the lists from the bus.
 */
#include "research/devices/SystemMonitor.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/devices/SystemMonitorCore.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/DriverFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace vard::research;
using devices::SystemMonitor;
namespace pt = boost::posix_time;

namespace {

// One processor line: user nice system idle iowait irq softirq steal, busy
// being the sum of all but idle.
std::string monitorCpuLine(int number, int busy, int idle)
{
    // busy split over user (most), nice 1, system 2, iowait 0, irq 0, softirq 0, steal 0
    return "cpu" + std::to_string(number) + " " + std::to_string(busy - 3) + " 1 2 " + std::to_string(idle) +
           " 0 0 0 0 0 0\n";
}

// The directory name holds the process id, so test processes running side by side do not overwrite
// each other's files. The destructor removes the directory with all that is in it.
struct SystemMonitorFixture : ::testing::Test
{
    SystemMonitorFixture()
        : dir(std::filesystem::temp_directory_path() / ("systemmonitor-test-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir);
        statPath = (dir / "stat").string();
        meminfoPath = (dir / "meminfo").string();
        // Written for every test, so a test that is only about processors needs to write the stat
        // file alone. MemAvailable differs from MemFree, which shows that the published free
        // memory is the MemFree value.
        writeMeminfo("MemTotal:       16384000 kB\nMemFree:         8192000 kB\nMemAvailable:   9000000 kB\n");
    }
    ~SystemMonitorFixture() override { std::filesystem::remove_all(dir); }

    // Puts the processor lines where the kernel has them, between the line of totals and the other
    // counters. The temporary stream closes at the end of the statement, so the whole text is in
    // the file before the next poll.
    void writeStat(const std::string& processorLines)
    {
        std::ofstream(statPath, std::ios::trunc) << "cpu  1000 10 20 5000 0 0 0 0 0 0\n"
                                                 << processorLines << "intr 12345 0 0\nctxt 999\n";
    }
    void writeMeminfo(const std::string& text) { std::ofstream(meminfoPath, std::ios::trunc) << text; }

    // The callback holds a pointer to the fixture, so a core must not outlive it. Cores made in
    // one test share the same lists, and a test that loops over cases has to clear them. The
    // processor count comes from the argument and not from the machine, which keeps the results
    // the same everywhere.
    std::unique_ptr<SystemMonitorCore> makeCore(long processors, UINT8 id = 9)
    {
        auto core = std::make_unique<SystemMonitorCore>(id, "list", "group", 1000, false,
                                                        [this](const MeasurementList& l) { lists.push_back(l); });
        core->setStatPath(statPath);
        core->setMeminfoPath(meminfoPath);
        core->setProcessorCountSource([processors] { return processors; });
        return core;
    }

    static float usage(const MeasurementList& list, const std::string& key)
    {
        return list.get(Measurement::stringToKey(key)).getAs<float>();
    }

    std::filesystem::path dir;
    std::string statPath;
    std::string meminfoPath;
    std::vector<MeasurementList> lists;
};

} // namespace

// The first poll has no earlier ticks and reports 100, not 400 / 2000 = 20. The second compares
// with the first: processor 0 goes from 400 busy of 2000 to 430 of 2100, so 30 / 100 is 30
// percent, and processor 1 from 500 to 590, so 90 percent. The third reads the same file, where
// the total has grown by 0; the result must be 0 and not the outcome of a division by zero.
TEST_F(SystemMonitorFixture, UsageIsTheShareOfBusyTicksSinceThePreviousPoll)
{
    auto core = makeCore(2);
    ASSERT_TRUE(core->init());
    writeStat(monitorCpuLine(0, 400, 1600) + monitorCpuLine(1, 500, 1500));
    ASSERT_TRUE(core->process());
    // 30 more busy ticks of 100 more in total; processor 1: 90 of 100.
    writeStat(monitorCpuLine(0, 430, 1670) + monitorCpuLine(1, 590, 1510));
    ASSERT_TRUE(core->process());
    // No tick between two polls.
    ASSERT_TRUE(core->process());
    ASSERT_EQ(lists.size(), 3u);

    EXPECT_FLOAT_EQ(usage(lists[0], "CPU0Usage"), 100.0f);
    EXPECT_FLOAT_EQ(usage(lists[0], "CPU1Usage"), 100.0f);
    EXPECT_FLOAT_EQ(usage(lists[1], "CPU0Usage"), 30.0f);
    EXPECT_FLOAT_EQ(usage(lists[1], "CPU1Usage"), 90.0f);
    EXPECT_FLOAT_EQ(usage(lists[2], "CPU0Usage"), 0.0f);
    EXPECT_FLOAT_EQ(usage(lists[2], "CPU1Usage"), 0.0f);

    // Order, keys, types and the identity of the list.
    const MeasurementList& list = lists[1];
    // The processor count, one usage for each of the two processors, then total and free memory.
    ASSERT_EQ(list.size(), 5u);
    const auto& m = list.getList();
    EXPECT_EQ(m[0].getKey(), Measurement::NumCPUs);
    EXPECT_TRUE(m[0].isOfType<UINT32>());
    EXPECT_EQ(m[0].getAs<UINT32>(), 2u);
    EXPECT_EQ(m[1].getKey(), Measurement::CPU0Usage);
    EXPECT_TRUE(m[1].isOfType<float>());
    EXPECT_EQ(m[2].getKey(), Measurement::CPU1Usage);
    EXPECT_EQ(m[3].getKey(), Measurement::MemoryTotal);
    EXPECT_TRUE(m[3].isOfType<UINT64>());
    // The number stands as in the file, in kB, with no conversion to bytes.
    EXPECT_EQ(m[3].getAs<UINT64>(), 16384000u);
    EXPECT_EQ(m[4].getKey(), Measurement::MemoryFree);
    EXPECT_EQ(m[4].getAs<UINT64>(), 8192000u);
    EXPECT_EQ(list.getListName(), "list");
    EXPECT_EQ(list.getGroupName(), "group");
    EXPECT_EQ(list.getDeviceID(), 9);

    // Device time: none on the first poll, then the time since the previous
    // one; UTC to the second.
    EXPECT_TRUE(lists[0].getTimestamp().deviceSpecificTime().is_not_a_date_time());
    for (const MeasurementList& l : lists) {
        const pt::ptime utc = l.getTimestamp().toPtime();
        ASSERT_FALSE(utc.is_not_a_date_time());
        EXPECT_EQ(utc.time_of_day().fractional_seconds(), 0);
        EXPECT_LT(universalTime() - utc, pt::seconds(5));
    }
    const pt::time_duration elapsed = lists[1].getTimestamp().deviceSpecificTime();
    ASSERT_FALSE(elapsed.is_not_a_date_time());
    // The stamps are whole seconds, so two quick polls often differ by zero. The check above for a
    // valid duration is what tells this list from the first one.
    EXPECT_EQ(elapsed, lists[1].getTimestamp().toPtime() - lists[0].getTimestamp().toPtime());
}

// The usage key follows the number in the line and not the place of the line: with 0 and 2 online
// the second line must give CPU2Usage. A number past 15 is left out of the list with a warning,
// while NumCPUs still reports the full count.
TEST_F(SystemMonitorFixture, ProcessorLinesAreKeyedByTheirNumber)
{
    struct Case
    {
        const char* name;
        long processors;
        std::string lines;
        std::vector<Measurement::Key> keys;
        std::string warning;
    };
    const Case cases[] = {
        {"0 and 2 online", 2, monitorCpuLine(0, 10, 90) + monitorCpuLine(2, 20, 80),
         {Measurement::CPU0Usage, Measurement::CPU2Usage}, ""},
        {"one processor", 1, monitorCpuLine(0, 10, 90), {Measurement::CPU0Usage}, ""},
        {"number 16 has no key", 2, monitorCpuLine(3, 10, 90) + monitorCpuLine(16, 20, 80),
         {Measurement::CPU3Usage}, "Warning\tProcessor 16 has no usage key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lists of the case before would otherwise count towards the two expected below.
        lists.clear();
        testsupport::TraceCapture trace;
        auto core = makeCore(c.processors);
        ASSERT_TRUE(core->init());
        writeStat(c.lines);
        ASSERT_TRUE(core->process());
        ASSERT_TRUE(core->process());
        ASSERT_EQ(lists.size(), 2u);
        std::vector<Measurement::Key> keys;
        for (const Measurement& m : lists[1].getList()) {
            if (m.getKey() != Measurement::NumCPUs && m.getKey() != Measurement::MemoryTotal &&
                m.getKey() != Measurement::MemoryFree) {
                keys.push_back(m.getKey());
            }
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(lists[1].get(Measurement::NumCPUs).getAs<UINT32>(), static_cast<UINT32>(c.processors));
        if (!c.warning.empty()) {
            const std::string text = trace.text();
            // Two polls have met the same line by now, so a second hit after the first would mean
            // a warning at each poll.
            const auto first = text.find(c.warning);
            ASSERT_NE(first, std::string::npos) << text;
            EXPECT_EQ(text.find(c.warning, first + 1), std::string::npos) << "warned once";
        }
    }
}

// Busy goes from 100 to 130 and the total from 1000 to 1100, which gives 30 percent, so a single
// processor is worked out as with several.
TEST_F(SystemMonitorFixture, OneProcessorIsMeasured)
{
    auto core = makeCore(1);
    ASSERT_TRUE(core->init());
    writeStat(monitorCpuLine(0, 100, 900));
    ASSERT_TRUE(core->process());
    writeStat(monitorCpuLine(0, 130, 970));
    ASSERT_TRUE(core->process());
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_FLOAT_EQ(usage(lists[0], "CPU0Usage"), 100.0f);
    EXPECT_FLOAT_EQ(usage(lists[1], "CPU0Usage"), 30.0f);
}

// A full line yields nine values, the processor and eight tick fields. The short one yields five,
// the processor and 590, 1, 2 and 1510. Its idle ticks are still used, so busy moves from 500 to 0
// and the total from 2000 to 1510, and the published figure is about 102.04. Processor 0 in the
// same poll is not affected.
TEST_F(SystemMonitorFixture, AShortLineGivesBusyZeroWithAWarning)
{
    auto core = makeCore(2);
    ASSERT_TRUE(core->init());
    writeStat(monitorCpuLine(0, 400, 1600) + monitorCpuLine(1, 500, 1500));
    ASSERT_TRUE(core->process());
    testsupport::TraceCapture trace;
    // Processor 1 with only five values: busy 0, total = 0 + idle.
    writeStat(monitorCpuLine(0, 430, 1670) + "cpu1 590 1 2 1510\n");
    ASSERT_TRUE(core->process());
    EXPECT_TRUE(trace.contains("Warning\tCould not parse 9 values from /proc/stat by sscanf. Got only 5"))
        << trace.text();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_FLOAT_EQ(usage(lists[1], "CPU0Usage"), 30.0f);
    // (0 - 500) * 100 / (1510 - 2000)
    EXPECT_FLOAT_EQ(usage(lists[1], "CPU1Usage"), -500.0f * 100.0f / -490.0f);
}

TEST_F(SystemMonitorFixture, AnUnreadableLineSkipsOnePollAndPollingGoesOn)
{
    auto core = makeCore(2);
    ASSERT_TRUE(core->init());
    writeStat(monitorCpuLine(0, 400, 1600) + monitorCpuLine(1, 500, 1500));
    ASSERT_TRUE(core->process());
    {
        testsupport::TraceCapture trace;
        // Written without the helper, whose further lines would follow: here the file ends where
        // the line of the second processor is due.
        std::ofstream(statPath, std::ios::trunc) << "cpu  1000 10 20 5000 0 0 0 0 0 0\n" << monitorCpuLine(0, 999, 1);
        EXPECT_TRUE(core->process());
        EXPECT_TRUE(trace.contains("Error\tNULL ptr"));
        writeStat(monitorCpuLine(0, 430, 1670) + monitorCpuLine(1, 590, 1510));
        writeMeminfo("MemTotal:       16384000 kB\n");
        // The ticks are complete in this poll and only the memory line is missing. Had the poll
        // kept them as the new base, the next one, reading the same stat file, would report 0
        // instead of 30 and 90.
        EXPECT_TRUE(core->process());
    }
    ASSERT_EQ(lists.size(), 1u) << "the two polls with a missing line published nothing";
    writeMeminfo("MemTotal:       16384000 kB\nMemFree:         8192000 kB\n");
    ASSERT_TRUE(core->process());
    ASSERT_EQ(lists.size(), 2u);
    // Measured from the last complete poll.
    EXPECT_FLOAT_EQ(usage(lists[1], "CPU0Usage"), 30.0f);
    EXPECT_FLOAT_EQ(usage(lists[1], "CPU1Usage"), 90.0f);

    // Missing files are skipped silently: memory 0, the list still published.
    std::filesystem::remove(meminfoPath);
    std::filesystem::remove(statPath);
    ASSERT_TRUE(core->process());
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[2].get(Measurement::MemoryTotal).getAs<UINT64>(), 0u);
}

// There are usage keys for processors 0 to 15, so 16 is the largest count accepted. A count of -1,
// which sysconf returns on failure, is refused with the message for too many, and 0 has a message
// of its own.
TEST_F(SystemMonitorFixture, ProcessorCountsOutsideOneToSixteenFailInit)
{
    struct Case
    {
        long processors;
        bool ok;
        std::string trace;
    };
    const Case cases[] = {
        {16, true, "Note\tnumCPU 16"},
        {17, false,
         "Error\tNumber of CPUs in the system exceeds the Number of CPU#Usage entries in Measurement Key enum!"},
        {-1, false,
         "Error\tNumber of CPUs in the system exceeds the Number of CPU#Usage entries in Measurement Key enum!"},
        {0, false, "Error\tInvalid numCPU value 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processors);
        testsupport::TraceCapture trace;
        auto core = makeCore(c.processors);
        EXPECT_EQ(core->init(), c.ok);
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
    }
    // Sixteen processors publish CPU0Usage to CPU15Usage.
    std::string lines;
    for (int i = 0; i < 16; ++i) {
        lines += monitorCpuLine(i, 10 + i, 100);
    }
    writeStat(lines);
    auto core = makeCore(16);
    ASSERT_TRUE(core->init());
    ASSERT_TRUE(core->process());
    ASSERT_EQ(lists.size(), 1u);
    // One processor count, sixteen usages and two memory values make 19; the usages start at index
    // 1, behind the count.
    ASSERT_EQ(lists[0].size(), 19u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(lists[0].getList()[1 + i].getKey(), static_cast<Measurement::Key>(Measurement::CPU0Usage + i));
    }
}

namespace {

struct SystemMonitorDeviceFixture : SystemMonitorFixture
{
    Serializer bus;
    BasicDeviceContext context{bus};

    SystemMonitor::Ptr makeDevice(const std::map<std::string, std::string>& entries)
    {
        return testsupport::makeDriver<SystemMonitor>(context, "SystemMonitor", "monitor", {{"DeviceID", "44"}},
                                                      entries);
    }
};

// Relies on MemTotal being the first entry of the file, with its number right after the label. If
// the file cannot be read the result stays 0.
UINT64 systemMonitorMemTotalOfProc()
{
    std::ifstream in("/proc/meminfo");
    std::string label;
    UINT64 value = 0;
    in >> label >> value;
    return value;
}

} // namespace

TEST_F(SystemMonitorDeviceFixture, OnTheRealProcFilesOneListPerInterval)
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // A larger count would make callInit fail, as the core refuses it.
    if (online > 16) {
        GTEST_SKIP() << "more processors than usage keys";
    }
    auto device = makeDevice({{"TimeInterval", "100"}});
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    ASSERT_TRUE(device->callRun());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    ASSERT_TRUE(recorder.waitForCount(3));
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    // Both copies are taken after the stop, so they hold the same messages and index i means the
    // same one in each.
    const auto records = recorder.records();
    const auto lists = recorder.messages<MeasurementList>();
    ASSERT_GE(lists.size(), 3u);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(records[i].deviceId, 44);
        EXPECT_EQ(lists[i].getDeviceID(), 44);
        EXPECT_EQ(lists[i].getListName(), "SystemMonitorMLList");
        EXPECT_EQ(lists[i].getGroupName(), "SystemMonitorMLGroup");
        EXPECT_EQ(lists[i].get(Measurement::NumCPUs).getAs<UINT32>(), static_cast<UINT32>(online));
        EXPECT_EQ(lists[i].get(Measurement::MemoryTotal).getAs<UINT64>(), systemMonitorMemTotalOfProc());
        EXPECT_TRUE(lists[i].contains(Measurement::CPU0Usage));
        if (i > 0) {
            // A pause of the interval between polls.
            EXPECT_GE(records[i].arrival - records[i - 1].arrival, pt::milliseconds(90));
        }
    }
    device->callShutdown();
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
}

TEST_F(SystemMonitorDeviceFixture, RefusedProcessorCountFailsInit)
{
    auto device = makeDevice({});
    ASSERT_TRUE(device);
    // Has to be set before callInit, which is where the count is checked.
    device->getCore().setProcessorCountSource([] { return 17L; });
    testsupport::TraceCapture trace;
    EXPECT_FALSE(device->callInit());
    EXPECT_FALSE(device->callRun());
}

TEST_F(SystemMonitorDeviceFixture, SurvivesTheLifecycle)
{
    testsupport::LifecycleOptions options;
    // The paths and the count belong to the core of one device, so they are set anew for each
    // device made here and not once for the test.
    options.make = [this] {
        auto device = makeDevice({{"TimeInterval", "20"}});
        device->getCore().setStatPath(statPath);
        device->getCore().setMeminfoPath(meminfoPath);
        device->getCore().setProcessorCountSource([] { return 2L; });
        return Device::Ptr(device.release());
    };
    writeStat(monitorCpuLine(0, 400, 1600) + monitorCpuLine(1, 500, 1500));
    options.whileRunning = [this](Device&) {
        testsupport::BusCapture recorder(bus);
        // A start polls at once, so one list would prove only that. The second can come only after
        // the interval of 20 ms has passed.
        EXPECT_TRUE(recorder.waitForCount(2));
    };
    testsupport::checkLifecycle(options);
}

// Each run polls at once, also with a long interval: one list per start
// over twenty starts, each sent before the next stop.
TEST_F(SystemMonitorDeviceFixture, EachOfTwentyStartsPublishesItsFirstListAtOnce)
{
    // With a minute between polls, a second list within one run is out of reach of this test, so
    // each start accounts for exactly one.
    auto device = makeDevice({{"TimeInterval", "60000"}});
    ASSERT_TRUE(device);
    device->getCore().setStatPath(statPath);
    device->getCore().setMeminfoPath(meminfoPath);
    device->getCore().setProcessorCountSource([] { return 2L; });
    writeStat(monitorCpuLine(0, 400, 1600) + monitorCpuLine(1, 500, 1500));
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    for (std::size_t start = 0; start < 20; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start + 1);
        ASSERT_TRUE(device->callRun());
        // The capture is not cleared between starts, so the expected count grows by one each time.
        // Waiting before the stop makes sure the list was sent during the run, and the check after
        // it that the stop added none.
        ASSERT_TRUE(recorder.waitForCount(start + 1));
        ASSERT_TRUE(device->callStop());
        EXPECT_EQ(recorder.size(), start + 1);
    }
    device->callShutdown();
    EXPECT_EQ(recorder.messages<MeasurementList>().size(), 20u);
}
