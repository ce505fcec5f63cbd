// The driver of the KRT32 scanner on a serial line (type name "KRT32").
// init opens the port at 9600 baud and, for another "ComPortBitrate"
// (19200, 38400 or 500000; others are refused at construction), sets the
// scanner's range and rate and reopens the port at that rate. run puts the
// scanner into its continuous scan mode and starts a reading thread, which
// finds the telegrams in the received bytes (start 0x02 0x80, length,
// checksum), decodes each measured-values telegram through KRT32Scan and
// publishes the scans with the device ID.
//
// Telegrams: 0x02, address (0x00 sent, 0x80 received), data length L
// little-endian, L data bytes, the 16-bit checksum of the first 4 + L bytes
// little-endian. Command telegrams carry at most 100 data bytes; received
// ones are at most 1000 bytes in all.
//
// shutdown and the destructor stop and join the reading thread before the
// port closes. Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/DeviceStateAdapter.hpp"
#include "research/comm/Serial.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class ConfigValues;
class Scan;

namespace devices {

class KRT32 : public Device, public DeviceStateAdapter
{
public:
    using Ptr = std::unique_ptr<KRT32, Device::Deleter>;

    enum State { CONSTRUCTED, CONNECTED, RUNNING };

    static constexpr UINT16 kReceiveBufferSize = 1024;
    static constexpr UINT16 kMaxCommandData = 100;
    static constexpr UINT32 kMaxTelegram = 1000;
    static constexpr UINT8 kStartByte = 0x02;
    static constexpr UINT8 kScannerAddress = 0x80;
    static constexpr UINT8 kAck = 0x06;
    // How long a command waits for the scanner's acknowledgement.
    static constexpr std::chrono::milliseconds kAckWait{500};

    // Defines "ComPort" and "ComPortBitrate" (both constant) and applies
    // `values` (std::invalid_argument when the block does not fit). A bit
    // rate the scanner cannot be switched to throws
    // exception::ParameterException. Opens nothing.
    KRT32(const std::string& typeName, const std::string& objectName, DeviceContext& context,
          const ConfigValues& values);

    bool init() override;
    bool run() override;
    bool stop() override;
    // Stops a running reading thread, then closes the port.
    void shutdown() override;
    bool disconnect();

    State getState() const { return m_state.load(); }
    bool isRunning() const { return getState() == RUNNING; }
    static bool isSupportedBitrate(UINT32 rate);

    // --- telegram layer --------------------------------------------------
    static UINT16 KRT_calcChecksum(const UINT8* data, UINT16 length);
    static void KRT_convertUINT16toBuffer(UINT16 value, UINT8* out);
    static UINT16 KRT_convertBufferToUINT16(const UINT8* in);
    // Writes the checksum of the first `length` bytes right after them.
    static void KRT_addChecksumToCommand(UINT8* telegram, UINT16 length);
    // The whole telegram for a data field into `out` (room for length + 6
    // bytes); its size, 0 when the field exceeds 100 bytes.
    static UINT16 KRT_buildCommand(const UINT8* data, UINT16 length, UINT8* out);
    // The data field of the range command (35 bytes) into `out`.
    static void KRT_buildRangeField(bool range, UINT8* out);
    static constexpr UINT16 kRangeFieldSize = 35;

    // Steps of the receiving side on bytes already in the buffer: drops what
    // precedes a start, and returns the length of the complete telegram with
    // a matching checksum that then starts at position 0 (0: none yet). A
    // length above 1000 or a wrong checksum empties the buffer (Warning).
    static UINT16 KRT_findTelegram(UINT8* buffer, UINT16* validCount);
    // Drops the first `count` valid bytes (Warning when bytes remain).
    static void KRT_shiftInputBuffer(UINT8* buffer, UINT16 count, UINT16* validCount);

    void KRT_buildAndSendCommand(const UINT8* data, UINT16 length, bool waitForAck);
    // Waits at most kAckWait for one byte; whether it is 0x06. A missing or
    // other byte is traced as a Warning.
    bool KRT_receiveScannerACK();
    void KRT_clearInputBuffer();
    // Tops up the buffer from the port, then KRT_findTelegram.
    UINT16 KRT_readValidData(UINT8* buffer, UINT16 capacity, UINT16* validCount);
    bool KRT_setBitrate(UINT32 rate);
    void KRT_setRange(bool range);
    void KRT_setScanMode();

    // Decodes the complete telegrams buffered now into `scan`; true when a
    // measured-values telegram was decoded. Telegrams whose count word does
    // not fit their length are dropped with a Warning.
    bool KRT_readScan(Scan& scan);

protected:
    // Only Device::destroy deletes a device. Stops a running thread.
    ~KRT32() override;

private:
    void readThread();
    void stopThread();

    std::string m_comPort;
    UINT32 m_comPortBitrate = 9600;

    std::atomic<State> m_state{CONSTRUCTED};
    Serial m_serial;
    UINT8 m_buffer[kReceiveBufferSize] = {};
    UINT16 m_validCount = 0;

    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_runFlag{false};
    bool m_started = false;
    std::mutex m_threadMutex;
    std::condition_variable m_threadCondition;
};

} // namespace devices
} // namespace vard::research
