// The raw-data variant of the KRT65 driver: it delivers no scans. init logs
// in as developer, switches the scanner's hub on, reaches the sensor module
// behind it and asks it to record a raw received-signal file; the answers of
// the scanner then drive the transfer cycle on the connection's reader
// thread: collect -> open -> read (chunk by chunk until the chunk with
// "CRC") -> delete -> collect ... Each complete file is Base64-decoded
// (libb64) into its byte samples, which are published as the BLOB of a
// measurement list "RawRecvSig" in a SensorStateInfo. stop ends the cycle and
// takes the driver off the hub; a run after a stop (or after a stop that
// failed, or a cycle that ended on a bad answer) enters the sensor module and
// starts the cycle again, so that a running device delivers files.
//
// The cycle carries a generation number: stop and every init start a new
// generation, and an answer that belongs to no request of the current
// generation (after stop, or one the cycle does not wait for) sends nothing.
// A collect answer without a "ram:/" path or a read answer shorter than its
// chunk ends the cycle with an Error line.
//
// The answers of the login and of the identification are decoded by the
// base: a refused developer login fails init, and the firmware text holds
// the scanner's identity. The driver needs to write the hub settings, so it
// refuses to initialise in read-only mode.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/devices/KRT65.hpp"
#include "research/protocol/TelegramHandler.hpp"

#include <b64/decode.h>

#include <istream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vard::research::devices {

class KRT65raw : public KRT65
{
public:
    static const std::string HUB_SUBADDRESS;
    static const std::string FILENAME_ON_DEVICE;
    static constexpr int kBase64BlockSize = 32768;
    // The longest file text taken: far more than the largest file the sample
    // count allows (65535 samples of at most "255," in Base64). A peer that
    // sends more without ending the file gets its file dropped (Warning) and
    // deleted, and the cycle collects a new one.
    static constexpr std::size_t kMaxFileContent = 1 << 20;

    KRT65raw(const std::string& typeName, const std::string& objectName, DeviceContext& context,
             const ConfigValues& values);

    bool init() override;
    bool run() override;
    bool stop() override;

    // The value of the attribute `field` ('field="value"') in `text`; without
    // such an attribute the text up to its first double quote (all of it
    // without one).
    static std::string stripXMLfield(std::string_view text, std::string_view field);
    // The samples of a decoded file: the comma-separated pieces without '#'
    // read as unsigned decimal numbers (leading white space allowed). A value
    // above 255 becomes 255 (Error "Value Overflow!"); a piece that is no
    // number gives no sample (one Warning per call).
    static std::vector<UINT8> extractRecvSig(std::istream& decoded);

    // --- State of the transfer cycle (reader thread; for tests)
    const std::string& getFileNameOnDevice() const { return m_fNameOnDev; }
    UINT32 getFileId() const { return m_fileId; }
    const std::string& getFileContent() const { return m_fileContent; }
    bool isFileReadComplete() const { return m_isFileRdComplete; }

protected:
    ~KRT65raw() override;

    void readAndDecodeScan(UINT8* frame, UINT32 length, Scan& scan) override;
    bool processCommand(TavirCommand command, mavoa::TokenCursor* answer, const std::string& name,
                        bool& ok) override;
    // The cycle ends with the stop: nothing flows after it.
    bool keepsPublishingAfterStop() const override { return false; }

private:
    // The answer the cycle waits for.
    enum class Awaiting : UINT8 { Nothing, Collect, Open, Read, Delete };

    // Steps of init and of a run after a stop: the developer login at the
    // main module (false when refused), the hub settings, the sub-address of
    // the sensor module, the login and settings there and the identification.
    bool enterSensorModule();
    // Opens the gate and sends the first collect request of a new generation.
    void startCycle();
    bool isCycleGoing();
    // Starts a new generation that waits for `next` (Nothing: the cycle ends).
    void restartCycle(Awaiting next);
    // Sends the request that waits for `next`, unless the generation that
    // asked for it has ended; the request and the check are one step.
    void continueCycle(UINT32 generation, Awaiting next);
    void sendCollect();
    // The read rule: appends the chunk's data; false when the answer ends
    // before its chunk. A chunk that would make the file longer than
    // kMaxFileContent drops the file and ends it (m_fileDropped).
    bool appendReadChunk(std::string_view payload);
    void publishFile();

    std::string m_fNameOnDev;
    UINT32 m_fileId = 0;
    std::string m_fileContent;
    bool m_isFileRdComplete = true;
    bool m_fileDropped = false;
    TelegramHandler m_telegramHandler;
    std::stringstream m_contentStream;
    base64::decoder m_base64Decoder{kBase64BlockSize};
    SensorStateInfo m_message;

    // Guards the cycle's generation and awaited answer, the file state while
    // an answer is taken (reader thread) and the send of the next request
    // against stop's or run's start of a new generation. Recursive: the send
    // and publish paths may write a trace line.
    std::recursive_mutex m_cycleMutex;
    UINT32 m_generation = 0;
    Awaiting m_awaiting = Awaiting::Nothing;
};

} // namespace vard::research::devices
