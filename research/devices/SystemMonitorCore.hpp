// The sampler of the system monitor: every interval it reads the per-processor
// tick counters of "/proc/stat" and the memory figures of "/proc/meminfo" and
// hands one MeasurementList to its slot, on a polling thread of its own. It
// knows nothing of devices or buses.
//
// The file paths and the processor count can be replaced (for fixtures);
// do so before init.
#pragma once

#include "research/measurements/MeasurementList.hpp"
#include "research/runtime/Types.hpp"
#include "research/runtime/VardThread.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vard::research {

class SystemMonitorCore
{
public:
    using Slot = std::function<void(const MeasurementList&)>;
    // The number of processors online; negative when it cannot be told.
    using ProcessorCountSource = std::function<long()>;

    // There are usage keys for processors 0 to 15.
    static constexpr UINT32 kMaxProcessors = 16;
    static constexpr std::size_t kLineBufferSize = 1024;

    struct CPU_t
    {
        INT32 number = 0;
        INT32 busy = 0;
        INT32 previousBusy = 0;
        INT32 total = 0;
        INT32 previousTotal = 0;
    };

    SystemMonitorCore(UINT8 deviceId, const std::string& listName, const std::string& groupName,
                      UINT32 intervalMilliseconds, bool verbose, Slot slot);
    ~SystemMonitorCore();
    SystemMonitorCore(const SystemMonitorCore&) = delete;
    SystemMonitorCore& operator=(const SystemMonitorCore&) = delete;

    void setStatPath(const std::string& path) { m_statPath = path; }
    void setMeminfoPath(const std::string& path) { m_meminfoPath = path; }
    void setProcessorCountSource(ProcessorCountSource source) { m_processorCount = std::move(source); }

    // Takes the processor count (1 to 16) and prepares one entry for each.
    bool init();
    // Starts the polling thread; the first poll follows at once.
    bool run();
    // Stop and join the polling thread; it can be started again.
    void stop();
    void shutdown();

    // One poll. A line that cannot be read is traced and the poll skipped;
    // polling goes on either way.
    bool process();

    UINT32 getNumCPUs() const { return m_numCPUs; }

private:
    // Reads the processor lines into the entries; false when a line is missing.
    bool readStat();
    // False when a line is missing.
    bool readMeminfo(UINT64& total, UINT64& free);

    UINT8 m_deviceId;
    std::string m_listName;
    std::string m_groupName;
    UINT32 m_intervalMs;
    bool m_verbose;
    Slot m_slot;

    std::string m_statPath = "/proc/stat";
    std::string m_meminfoPath = "/proc/meminfo";
    ProcessorCountSource m_processorCount;

    // Written by init before the thread runs, then by the polling thread only.
    boost::posix_time::ptime m_previousPoll;
    std::vector<CPU_t> m_cpus;
    UINT32 m_numCPUs = 0;
    bool m_highNumberWarned = false;

    std::unique_ptr<VardThread> m_thread; // last: ended first
};

} // namespace vard::research
