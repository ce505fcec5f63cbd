/*
 * Samples the modem lines on a polling thread and publishes each sample on the bus. init opens and
 * probes the port, run starts the thread with a fixed period, and stop and shutdown end it through
 * endThread. m_controlMutex serialises these calls; the polling loop does not lock it itself, so
 * endThread can join with it held. m_signals is replaced, reopened or closed only after the thread
 * has been joined, because the thread uses it without a lock.
 */
#include "research/devices/ComSignalsDevice.hpp"

#include "research/measurements/CANMessage.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/devices/ComSignalsCanMsg.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.1";
using ComSignalsParamUInt32 = ParamInteger<UINT32, Param::IntegerUINT32>;
using ComSignalsParamFrequency = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
constexpr UINT32 kComSignalsDefaultPeriodMs = 10;
} // namespace

ComSignalsDevice::ComSignalsDevice(const std::string& typeName, const std::string& objectName,
                                   DeviceContext& context, const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()), m_signals(std::make_unique<ComSignals>())
{
    define<ParamString>("ComPort", m_comPort, "Used COM port, e.g. windows: <COM1> or <ttyS0> on Linux.", "");
    define<ComSignalsParamUInt32>("CANMsgID", m_canMsgId, "CAN ID of the generated output message.", "");
    define<ComSignalsParamFrequency>("PollFrequency", m_pollFrequency,
                                     "Frequency, the port is read out and the message is send.", "10 Hz");
    fillValuesValidateOrExcept(values);
}

ComSignalsDevice::~ComSignalsDevice()
{
    // Joins the thread before the members it uses go away; destroying a std::thread that is still
    // joinable would end the program.
    shutdown();
}

bool ComSignalsDevice::hasValidConfiguration() const
{
    if (!Device::hasValidConfiguration()) {
        return false;
    }
    // Checked here because the ComSignalsCanMsg constructor would otherwise throw at each sample
    // and nothing would be published.
    const UINT32 id = takeSnapshot([this] { return m_canMsgId; });
    if (id > CANMessage::MaxStandardId) {
        VARD_TRACE(TLError) << "CANMsgID 0x" << std::hex << id << std::dec << " of " << getLongName()
                            << " exceeds the largest standard CAN identifier 0x7FF." << std::endl;
        return false;
    }
    return true;
}

void ComSignalsDevice::setModemLineIo(std::shared_ptr<ModemLineIo> io)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // The thread reads through *m_signals, so it has to be gone before the object is replaced. The
    // new object starts closed and needs an init.
    endThread();
    m_signals = std::make_unique<ComSignals>(std::move(io));
}

bool ComSignalsDevice::init()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    endThread();
    const std::string port = takeSnapshot([this] { return m_comPort; });
    if (!m_signals->openComPort(port)) {
        return false;
    }
    int status = 0;
    // A character device can open and still refuse modem-status requests, as a pseudo-terminal
    // does. The probe makes init fail then, instead of letting run publish nothing but invalid
    // samples.
    if (!m_signals->readSignals(status)) {
        VARD_TRACE(TLError) << "Cannot read the modem lines of " << port << "; " << getLongName()
                            << " cannot sample them." << std::endl;
        m_signals->closeComPort();
        return false;
    }
    return true;
}

UINT32 ComSignalsDevice::pollPeriodMilliseconds(float frequency)
{
    // NaN fails both comparisons and gets the default. 3 Hz gives 333 ms, and the upper limit of
    // 1000 Hz gives 1 ms, so the period does not become 0 and the loop does not spin.
    if (frequency > 0.0f && frequency <= 1000.0f) {
        // A frequency of a few per million Hz gives more milliseconds than
        // the period holds: the longest period it holds (about 49 days).
        const double period = (1.0 / static_cast<double>(frequency)) * 1000.0;
        constexpr double longest = static_cast<double>(std::numeric_limits<UINT32>::max());
        // Compared before the cast, since converting a double outside the UINT32 range is
        // undefined.
        return period >= longest ? std::numeric_limits<UINT32>::max() : static_cast<UINT32>(period);
    }
    return kComSignalsDefaultPeriodMs;
}

bool ComSignalsDevice::run()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // The thread object alone marks the device as running. Whether the port is open is not
    // checked: without an init the samples go out as invalid.
    if (m_thread) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    // Read once per run, so a changed PollFrequency applies after the next stop and run, while
    // CANMsgID is read for each sample.
    const UINT32 period = pollPeriodMilliseconds(takeSnapshot([this] { return m_pollFrequency; }));
    // The last endThread left the flag true; a new thread would end at once if it were not cleared
    // first.
    m_stop.store(false);
    try {
        m_thread = std::make_unique<std::thread>([this, period] { readThread(period); });
    } catch (const std::system_error& e) {
        VARD_TRACE(TLError) << "Creation of the ComSignalsDevice read thread failed: " << e.what() << std::endl;
        m_thread.reset();
        return false;
    }
    return true;
}

void ComSignalsDevice::endThread()
{
    if (!m_thread) {
        return;
    }
    VARD_TRACE(TLDebug) << "ComSignalsDevice is signaling the read thread to terminate." << std::endl;
    {
        // Set under the wake mutex, so the flag cannot change between the thread's check and its
        // wait. Otherwise the notification could be missed and the join would last up to a whole
        // period.
        std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
        m_stop.store(true);
    }
    m_wake.notify_all();
    m_thread->join();
    m_thread.reset();
    VARD_TRACE(TLDebug) << "ComSignalsDevice read thread terminated." << std::endl;
}

bool ComSignalsDevice::stop()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    endThread();
    return true;
}

void ComSignalsDevice::shutdown()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    endThread();
    m_signals->closeComPort();
}

bool ComSignalsDevice::isPolling() const
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    return m_thread != nullptr;
}

void ComSignalsDevice::readThread(UINT32 periodMs)
{
    VARD_TRACE(TLDebug) << "ComSignalsDevice read thread started." << std::endl;
    const auto period = std::chrono::milliseconds(periodMs);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            // True means stop, a timeout means the next sample is due, so the first one goes out a
            // period after run. The lock is released before sending, and the sending time adds to
            // the period.
            if (m_wake.wait_for(lock, period, [this] { return m_stop.load(); })) {
                break;
            }
        }
        sendCANSignalMsg();
    }
    VARD_TRACE(TLDebug) << "ComSignalsDevice read thread terminating." << std::endl;
}

void ComSignalsDevice::sendCANSignalMsg()
{
    const UINT32 canId = takeSnapshot([this] { return m_canMsgId; });
    // An exception leaving the thread function would end the program, so a failed sample is traced
    // and polling goes on.
    try {
        ComSignalsCanMsg message(static_cast<int>(canId));
        // Four queries, as the lines may change between them; one failed
        // query makes the sample invalid.
        int cts = 0, dsr = 0, ri = 0, dcd = 0;
        // Evaluation ends at the first failed query, and the line bits are then left unset.
        const bool valid = m_signals->readSignals(cts) && m_signals->readSignals(dsr) &&
                           m_signals->readSignals(ri) && m_signals->readSignals(dcd);
        if (valid) {
            message.setSignalCTS((cts & ComSignals::kCTS) != 0);
            message.setSignalDSR((dsr & ComSignals::kDSR) != 0);
            message.setSignalRI((ri & ComSignals::kRI) != 0);
            message.setSignalDCD((dcd & ComSignals::kDCD) != 0);
        }
        message.setBitSignalsValid(valid);
        getSerializer().notifyMessageHandlers(message, getDeviceID());
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "ComSignalsDevice: Sending the line signals failed: " << e.what() << std::endl;
    }
}

} // namespace vard::research::devices
