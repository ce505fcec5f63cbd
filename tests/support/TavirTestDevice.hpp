// A minimal driver on the command-protocol device base for tests, fuzzing
// and benchmarks: init sets status 3 after the base's init, run and stop
// only set the status, the scan decoder and the answer decoder are functions
// the test installs (before the device connects), and the base's protected
// hooks and slot are reachable. Its events are published once it runs
// (callRun), as those of every driver.
//
// The default scan decoder reads "sSN LMxxx <device id> <scan number>" and
// gives the scan that identifier and number; a hub-routed file-transfer
// answer only counts.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/Scan.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/protocol/mavoa.hpp"
#include "support/TelegramBuilder.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace testsupport {

// Hands `bytes` to the receive path of `device` as the connection's reader
// does. Only a device that has been started (callRun) publishes what
// arrives.
inline void feedReceivePath(vard::research::devices::TavirDevice& device, Bytes bytes)
{
    auto length = static_cast<vard::research::UINT32>(bytes.size());
    device.readCallbackFunction(bytes.data(), length);
}

class TavirTestDevice : public vard::research::devices::TavirDevice
{
public:
    using Ptr = std::unique_ptr<TavirTestDevice, vard::research::Device::Deleter>;
    using ScanDecoder = std::function<void(vard::research::UINT8*, vard::research::UINT32, vard::research::Scan&)>;
    using CommandProcessor = std::function<bool(vard::research::devices::TavirCommand,
                                                vard::research::mavoa::TokenCursor*, const std::string&, bool&)>;

    TavirTestDevice(vard::research::DeviceContext& context, const vard::research::ConfigValues& values)
        : TavirDevice("TavirTest", "tavir", context, "9.8.7")
    {
        defineParam<bool>("BeVerbose", m_beVerbose, "Verbose traces of the base.", "false");
        fillValuesValidateOrExcept(values);
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_NOT_INITIALIZED);
    }

    // `entries` over a block with DeviceID 5 and automatic restart off.
    static Ptr create(vard::research::DeviceContext& context, const std::map<std::string, std::string>& entries)
    {
        std::map<std::string, std::string> all = entries;
        all.emplace("DeviceID", "5");
        all.emplace("WithAutomaticRestart", "false");
        vard::research::ConfigValues values("TavirTest", "tavir");
        for (const auto& [name, value] : all) {
            values.insert_or_assign(name, value);
        }
        return Ptr(new TavirTestDevice(context, values));
    }

    // As a driver does: initialised once the base's init has succeeded.
    bool init() override
    {
        if (!TavirDevice::init()) {
            return false;
        }
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_INITIALIZED);
        return true;
    }
    bool run() override
    {
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_RUNNING);
        return true;
    }
    bool stop() override
    {
        setDeviceStatus(vard::research::DeviceInfo::DEVICE_INITIALIZED);
        return true;
    }

    ScanDecoder scanDecoder;
    CommandProcessor commandProcessor;
    std::atomic<unsigned> scanCalls{0};
    std::atomic<unsigned> hubCalls{0};

    unsigned answerSlotLength()
    {
        std::lock_guard<std::mutex> lock(m_responseBufferMutex);
        return m_numberOfBytesInResponseBuffer;
    }

    using TavirDevice::getReceivedFrame;
    using TavirDevice::m_evalCaseResults;
    using TavirDevice::m_isLoggedIn;
    using TavirDevice::m_objectsWarningShown;
    using TavirDevice::m_rowDistWarningShown;
    using TavirDevice::readAndDecodeEvalCaseResults;
    using TavirDevice::readAndDecodeObjects;
    using TavirDevice::readAndDecodeRowDist;
    using TavirDevice::readAndDecodeTemperature;

    void setVerbose(bool verbose) { m_beVerbose = verbose; }

protected:
    // The reader must not reach this driver part while it is destroyed.
    ~TavirTestDevice() override { closeConnection(); }

    void readAndDecodeScan(vard::research::UINT8* frame, vard::research::UINT32 length,
                           vard::research::Scan& scan) override
    {
        if (frame[2] == '{') {
            ++hubCalls;
            return;
        }
        ++scanCalls;
        if (scanDecoder) {
            scanDecoder(frame, length, scan);
            return;
        }
        const std::string_view text =
            vard::research::mavoa::getTelegramText(std::span<const vard::research::UINT8>(frame, length));
        vard::research::mavoa::TokenCursor cursor(text);
        cursor.next();
        cursor.next();
        vard::research::Scan::Attributes attributes = scan.getAttributes();
        attributes.setDeviceID(vard::research::mavoa::decodeUINT8(&cursor));
        if (cursor.hasToken()) {
            attributes.setScanNumber(vard::research::mavoa::decodeUINT16(&cursor));
        }
        scan.setAttributes(attributes);
    }

    bool processCommand(vard::research::devices::TavirCommand command, vard::research::mavoa::TokenCursor* rest,
                        const std::string& name, bool& result) override
    {
        return commandProcessor ? commandProcessor(command, rest, name, result) : false;
    }
};

} // namespace testsupport
