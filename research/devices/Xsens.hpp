// The driver of an Xsens GPS-aided inertial unit on a serial character
// device (type name "Xsens"). init sets the line up (8N2, raw, VMIN 0 and
// VTIME 5), puts the unit into its configuration mode, reads its identity,
// selects the filter scenario and the GPS lever arm when they were given,
// selects the output (message 0x32, 85 data bytes) and returns the unit to
// measurement. run starts a reception thread that publishes a PositionWGS84
// and a MeasurementList of eight values for every valid measurement.
//
// Frames: 0xFA, 0xFF, identifier, length (255: a UINT16 length follows),
// data, checksum making the sum from 0xFF on zero. Numbers are big-endian;
// FP16.32 is a 6-byte fixed-point form.
//
// No wait is endless: a configuration step ends after kStepBound, the
// reception thread's reads end on the stop request (a read returns after at
// most 0.5 s without data), a failed read() or write() fails the transfer, a
// message longer than the buffer is skipped. A line that has hung up (the
// adapter unplugged) or fails its reads ends each read at once with one
// Error, and the reception thread waits kLineRetry before it tries again,
// instead of spinning. run fails while no init has succeeded. Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace vard::research {

class ConfigValues;
class MeasurementList;
class PositionWGS84;

namespace devices {

class Xsens : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<Xsens, Device::Deleter>;

    static constexpr UINT16 kBufferSize = 4096;
    static constexpr UINT16 kInputSize = 4096;
    static constexpr UINT16 kMeasurementLength = 85;
    static constexpr UINT8 kMeasurementId = 0x32;
    static constexpr int kPreambleSearch = 101;
    static constexpr int kWaitReads = 30;
    // The longest a configuration step (its sends and waits) may take.
    static constexpr std::chrono::milliseconds kStepBound{5000};
    static constexpr std::chrono::milliseconds kLineRetry{200};

    Xsens(const std::string& typeName, const std::string& objectName, DeviceContext& context,
          const ConfigValues& values);

    static std::string getDefaultTypeName() { return "Xsens"; }

    bool init() override;
    bool run() override;
    bool stop() override;
    void shutdown() override;
    bool isRunning() const { return m_receptionThread != nullptr; }

    // --- line and frames ---------------------------------------------------
    bool open();
    // Reads and writes on `fd` from now on, which the driver then owns and
    // closes: a line opened and set up elsewhere (tests hand in a pipe).
    void adoptLine(int fd);
    bool setUpTTY();
    bool close();
    // False after a failed write(), or when the step's time is up.
    bool RS232Write(const UINT8* data, UINT16 count);
    // False after a failed read(), on the stop request of the reception
    // thread, or when the step's time is up. The line is read in blocks of
    // what it holds (up to kInputSize bytes); the bytes not asked for yet
    // wait in the driver for the next call, and go with the line (close,
    // adoptLine, the flush of setUpTTY).
    bool RS232Read(UINT8* data, UINT16 count);
    bool sendMessage(const UINT8* data, UINT16 length, UINT8 messageId);
    // `capacity`: the room at `data`; longer messages are read past and
    // dropped (Warning), and the read fails.
    bool readMessage(UINT8* data, UINT16& length, UINT8& messageId, UINT16 capacity = kBufferSize);
    bool waitForMessage(UINT8* data, UINT16& length, UINT8 expectedId, UINT16 capacity = kBufferSize);
    static double readFP1632(const UINT8* p);
    // The whole frame for `length` data bytes into `out` (room for
    // length + 7); its size.
    static UINT32 buildFrame(const UINT8* data, UINT16 length, UINT8 messageId, UINT8* out);

    // --- configuration steps -----------------------------------------------
    bool goToConfig();
    bool getDeviceInfo();
    bool setXKFScenario();
    bool setLeverArmGPS();
    bool setOutputMode();
    bool setOutputSettings();
    bool goToMeasurement();

    // --- reception -----------------------------------------------------------
    // Reads one message; true when `position` and `list` are to be published.
    bool readData(PositionWGS84& position, MeasurementList& list);
    // Decodes the 85 data bytes of a measurement message.
    bool decodeMeasurement(const UINT8* data, PositionWGS84& position, MeasurementList& list);

    int getFd() const { return m_fd; }
    // Test seam: the longest a configuration step may take (kStepBound
    // unless changed); for the steps begun from now on.
    void setStepBound(std::chrono::milliseconds bound) { m_stepBound = bound; }

protected:
    ~Xsens() override;

private:
    void receptionThread();
    // One read() into the empty input block; false as RS232Read fails.
    bool fillInput();
    // Forgets the bytes read and not taken (the line changes or is flushed).
    void dropInput();
    // Starts the time of one configuration step.
    void beginStep();
    bool readCancelled() const;
    void boundTransfer();
    void endTransfer();
    struct TransferScope
    {
        explicit TransferScope(Xsens& x) : xsens(x) { xsens.boundTransfer(); }
        ~TransferScope() { xsens.endTransfer(); }
        TransferScope(const TransferScope&) = delete;
        TransferScope& operator=(const TransferScope&) = delete;
        Xsens& xsens;
    };

    UINT8 m_buffer[kBufferSize] = {};
    // Read from the line, not yet taken by RS232Read: [m_inputBegin, m_inputEnd).
    UINT8 m_input[kInputSize] = {};
    UINT16 m_inputBegin = 0;
    UINT16 m_inputEnd = 0;
    int m_fd = -1;
    std::string m_device;
    UINT32 m_baudRate = 115200;
    float m_leverArmX = 0.0F;
    float m_leverArmY = 0.0F;
    float m_leverArmZ = 0.0F;
    UINT8 m_xkfScenarioId = 0;

    std::unique_ptr<std::thread> m_receptionThread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_inReception{false};
    bool m_xkfValid = true;
    bool m_initialised = false;
    bool m_transferBound = false;
    // The line hung up or failed a read; cleared by the next byte read.
    bool m_lineFailed = false;
    std::chrono::steady_clock::time_point m_stepDeadline = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds m_stepBound = kStepBound;
};

} // namespace devices
} // namespace vard::research
