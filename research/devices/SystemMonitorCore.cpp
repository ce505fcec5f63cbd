/*
 * Turns the tick counters and memory figures of two text files into one MeasurementList per poll.
 * init fixes the processor count and creates an entry for each; run starts the thread that calls
 * process at the set interval. process has readStat and readMeminfo fetch the raw numbers, works
 * out each load from the ticks gained since the last complete poll, and hands the list to the
 * slot. The entries in m_cpus carry the counts from poll to poll without a lock, so init must not
 * run while the thread does.
 */
#include "research/devices/SystemMonitorCore.hpp"

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";

// Closes the file on every path out of a poll.
struct MonitorFile
{
    // The file stays null when it cannot be opened; callers test for that before reading.
    explicit MonitorFile(const std::string& path) : file(std::fopen(path.c_str(), "r")) {}
    ~MonitorFile()
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    // A copy would close the same file twice.
    MonitorFile(const MonitorFile&) = delete;
    MonitorFile& operator=(const MonitorFile&) = delete;
    std::FILE* file;
};
} // namespace

SystemMonitorCore::SystemMonitorCore(UINT8 deviceId, const std::string& listName, const std::string& groupName,
                                     UINT32 intervalMilliseconds, bool verbose, Slot slot)
    : m_deviceId(deviceId),
      m_listName(listName),
      m_groupName(groupName),
      m_intervalMs(intervalMilliseconds),
      m_verbose(verbose),
      m_slot(std::move(slot)),
      m_processorCount([] { return ::sysconf(_SC_NPROCESSORS_ONLN); }),
      m_thread(std::make_unique<VardThread>())
{
    // This only sets the function; polling starts with run. process returns true on every path, so
    // a failed poll does not end the polling.
    m_thread->setFunctionSimple([this] { return process(); });
}

SystemMonitorCore::~SystemMonitorCore()
{
    // The thread calls process on this object, so it has to end before the members go.
    m_thread->stop();
}

bool SystemMonitorCore::init()
{
    VARD_TRACE(TLDebug) << "init() reached!" << std::endl;
    // An empty source is treated like a failed query: -1 becomes 17 below and is refused as too
    // many.
    const long online = m_processorCount ? m_processorCount() : -1;
    // A failed query counts as too many.
    const UINT32 count = online < 0 ? kMaxProcessors + 1 : static_cast<UINT32>(online);
    VARD_TRACE(TLNote) << "numCPU " << count << std::endl;
    // The second test looks at the value before narrowing: where long has 64 bits, 4294967297
    // would become 1 in 32 bits and pass the first.
    if (count > kMaxProcessors || online > static_cast<long>(kMaxProcessors)) {
        VARD_TRACE(TLError)
            << "Number of CPUs in the system exceeds the Number of CPU#Usage entries in Measurement Key enum!"
            << std::endl;
        return false;
    }
    if (count == 0) {
        VARD_TRACE(TLError) << "Invalid numCPU value " << count << std::endl;
        return false;
    }
    m_numCPUs = count;
    // Fresh entries have zero previous counts, which process takes as having no earlier poll to
    // compare with.
    m_cpus.assign(count, CPU_t{});
    VARD_TRACE(TLNote) << "SystemMonitor polling interval: " << m_intervalMs << " ms." << std::endl;
    m_thread->setSleepTimeMilliseconds(m_intervalMs);
    return true;
}

bool SystemMonitorCore::run()
{
    VARD_TRACE(TLNote) << "Starting polling thread..." << std::endl;
    // A second run while polling leaves the thread alone and still reports success.
    if (!m_thread->isRunning()) {
        m_thread->start();
    }
    return true;
}

void SystemMonitorCore::stop()
{
    m_thread->stop();
}

void SystemMonitorCore::shutdown()
{
    m_thread->stop();
}

bool SystemMonitorCore::readStat()
{
    MonitorFile stat(m_statPath);
    // The entries keep their counts and the poll goes on. If an earlier poll had filled them, the
    // tick difference is 0 and the load is reported as 0.
    if (stat.file == nullptr) {
        return true; // skipped without a trace
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Opened /proc/stat " << std::endl;
    }
    char line[kLineBufferSize];
    // The first line sums over all processors.
    if (std::fgets(line, sizeof line, stat.file) == nullptr) {
        VARD_TRACE(TLError) << "NULL ptr" << std::endl;
        return false;
    }
    // Read into copies: a poll that fails part-way changes no entry.
    std::vector<CPU_t> cpus = m_cpus;
    // One line is read for each processor that init counted. The number comes from the line, not
    // from the position, so two entries may well hold processors 0 and 2.
    for (CPU_t& cpu : cpus) {
        if (std::fgets(line, sizeof line, stat.file) == nullptr) {
            VARD_TRACE(TLError) << "NULL ptr" << std::endl;
            return false;
        }
        unsigned number = 0;
        INT32 user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        // k counts the processor number plus eight tick fields, so 9 is a full line; further
        // fields are ignored. "cpu0 100 0 50 800 20 0 5 0" gives busy 175, with iowait included,
        // and total 975 once idle is added.
        const int k = std::sscanf(line, "cpu%u %i %i %i %i %i %i %i %i", &number, &user, &nice, &system, &idle,
                                  &iowait, &irq, &softirq, &steal);
        if (k > 0) {
            cpu.number = static_cast<INT32>(number);
        }
        // Tick sums wrap as the counters do, in 32 bits.
        cpu.busy = k == 9 ? static_cast<INT32>(static_cast<UINT32>(user) + static_cast<UINT32>(nice) +
                                              static_cast<UINT32>(system) + static_cast<UINT32>(iowait) +
                                              static_cast<UINT32>(irq) + static_cast<UINT32>(softirq) +
                                              static_cast<UINT32>(steal))
                          : 0;
        // idle is the fifth value, so the total is renewed only when it was read.
        if (k > 4) {
            cpu.total = static_cast<INT32>(static_cast<UINT32>(cpu.busy) + static_cast<UINT32>(idle));
        }
        if (k <= 8) {
            VARD_TRACE(TLWarning) << "Could not parse 9 values from /proc/stat by sscanf. Got only " << (k < 0 ? 0 : k)
                                  << std::endl;
        }
    }
    m_cpus = std::move(cpus);
    return true;
}

bool SystemMonitorCore::readMeminfo(UINT64& total, UINT64& free)
{
    // Zeros stand for figures that could not be read: a file that does not open or a line that
    // does not parse still leads to a list.
    total = 0;
    free = 0;
    MonitorFile meminfo(m_meminfoPath);
    if (meminfo.file == nullptr) {
        return true;
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Opened /proc/meminfo " << std::endl;
    }
    char line[kLineBufferSize];
    unsigned long long value = 0;
    if (std::fgets(line, sizeof line, meminfo.file) == nullptr) {
        VARD_TRACE(TLError) << "NULL ptr" << std::endl;
        return false;
    }
    // The lines are taken by position, not searched for: MemTotal must be the first and MemFree
    // the second. The number is passed on in the file's own unit.
    if (std::sscanf(line, "MemTotal: %llu", &value) == 1) {
        total = value;
    } else {
        VARD_TRACE(TLWarning) << "Could not parse MemTotal value from /proc/meminfo by sscanf!" << std::endl;
    }
    if (std::fgets(line, sizeof line, meminfo.file) == nullptr) {
        VARD_TRACE(TLError) << "NULL ptr" << std::endl;
        return false;
    }
    if (std::sscanf(line, "MemFree: %llu", &value) == 1) {
        free = value;
    } else {
        VARD_TRACE(TLWarning) << "Could not parse MemFree value from /proc/meminfo by sscanf!" << std::endl;
    }
    return true;
}

bool SystemMonitorCore::process()
{
    // The entries keep their previous counts when a read fails, so the next
    // poll measures from the last complete one.
    const std::vector<CPU_t> before = m_cpus;
    UINT64 memTotal = 0;
    UINT64 memFree = 0;
    if (!readStat() || !readMeminfo(memTotal, memFree)) {
        // Matters when readStat has already stored new counts and readMeminfo then fails; a
        // failing readStat leaves the entries alone.
        m_cpus = before;
        return true;
    }

    MeasurementList list;
    list.setListName(m_listName);
    list.setGroupName(m_groupName);
    list.add(Measurement::NumCPUs, m_numCPUs);
    const std::size_t n = m_cpus.size() < kMaxProcessors ? m_cpus.size() : kMaxProcessors;
    for (std::size_t j = 0; j < n; ++j) {
        CPU_t& cpu = m_cpus[j];
        float usage = 100.0f;
        // Without earlier counts there is no difference to form, so the first poll reports 100.
        // Later, going from busy 175 and total 975 to 200 and 1075 gives 25 * 100 / 100 = 25
        // percent.
        if (cpu.previousBusy != 0 && cpu.previousTotal != 0) {
            // Subtracting as unsigned keeps the difference right across a wrap: from 2147483647 to
            // -2147483648 is one tick, where signed subtraction would overflow.
            const INT32 busyDiff = static_cast<INT32>(static_cast<UINT32>(cpu.busy) - static_cast<UINT32>(cpu.previousBusy));
            const INT32 totalDiff =
                static_cast<INT32>(static_cast<UINT32>(cpu.total) - static_cast<UINT32>(cpu.previousTotal));
            // No tick between two polls: nothing was measured, reported as 0.
            usage = totalDiff == 0 ? 0.0f : static_cast<float>(busyDiff) * 100.0f / static_cast<float>(totalDiff);
        }
        // Stored before the number check and before the slot is called, so an unreported processor
        // or a throwing slot does not lengthen the next interval.
        cpu.previousBusy = cpu.busy;
        cpu.previousTotal = cpu.total;
        if (m_verbose) {
            VARD_TRACE(TLNote) << "CPU " << cpu.number << std::endl;
            VARD_TRACE(TLNote) << "\t Usage: " << usage << " %" << std::endl;
        }
        // The number can be too high even though init accepted the count, since numbers may have
        // gaps. The warning is given once, not at every poll.
        if (cpu.number < 0 || static_cast<UINT32>(cpu.number) >= kMaxProcessors) {
            if (!m_highNumberWarned) {
                m_highNumberWarned = true;
                VARD_TRACE(TLWarning) << "Processor " << cpu.number
                                      << " has no usage key (CPU0Usage to CPU15Usage); its load is not reported."
                                      << std::endl;
            }
            continue;
        }
        // The key follows the processor number, not the index j: number 3 gives "CPU3Usage".
        list.add(Measurement::stringToKey("CPU" + std::to_string(cpu.number) + "Usage"), usage);
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "Memory total: " << memTotal << ", memory free: " << memFree << std::endl;
    }
    list.add(Measurement::MemoryTotal, memTotal);
    list.add(Measurement::MemoryFree, memFree);

    const boost::posix_time::ptime exact = universalTime();
    // Fractions of a second are cut off, so the elapsed time is in whole seconds too: polls at 1.9
    // s and 3.1 s count as 2 s apart.
    const boost::posix_time::ptime now(exact.date(), boost::posix_time::seconds(exact.time_of_day().total_seconds()));
    const boost::posix_time::time_duration elapsed =
        m_previousPoll.is_not_a_date_time() ? boost::posix_time::time_duration(boost::posix_time::not_a_date_time)
                                            : now - m_previousPoll;
    list.setTimestamp(DeviceSpecificTime(elapsed, now));
    // Reached only by complete polls, so after a skipped one the elapsed time covers both
    // intervals, as the tick differences do.
    m_previousPoll = now;
    list.setDeviceID(m_deviceId);
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Signaling MeasurementList: " << list.toString() << std::endl;
    }
    // With no slot set the list is dropped, but the counts have still moved on.
    if (m_slot) {
        try {
            m_slot(list);
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "Handing the measurement list on failed: " << e.what() << std::endl;
        }
    }
    return true;
}

} // namespace vard::research
