// Driver of the TX-Q8 multi-layer scanner (type name "TXQ8") over its two
// ports at once: the multi-layer port ("ZelPortNumber"), where a ZelBase
// configures, starts and stops the scanner, polls its status and publishes
// its scans, object lists and error messages, and the command port
// ("TavirPortNumber"), where a TXQ8TavirLayer reads the protective fields,
// evaluation cases, scan configuration, filters, contamination, CAN and
// output settings once and follows the contamination and evaluation-case
// events. Before each scan the driver publishes one SensorStateInfo built
// from the layer's state and the scanner status, in one batch with the scan.
// Everything of both connections goes out through the device's start gate,
// which opens when a run begins. A run that fails while the scanner measures
// (the evaluation-case subscription refused, e.g. without a command port)
// leaves it open: the scans flow. A stop closes it, except in read-only mode,
// where the scanner goes on measuring; a stop the scanner refused leaves the
// device running.
//
// Device status: 1 constructed, shut down or not connected, 3 initialised or
// stopped, 4 running. Losing either connection reports NOT_CONNECTED once to
// the watchdog, which restarts the device from its own thread; a restart
// destroys the old connection objects (joining their threads) before it
// creates new ones.
//
// Threads: the driving thread (init, run, stop, shutdown, destructor), the
// multi-layer reception thread (onScanReceived, disconnectFunction), the
// command connection's reader thread (the layer's decoders,
// disconnectFunction) and ZelBase's status thread. The driver holds no lock
// of its own; the sensor state is copied under the layer's mutex and
// published outside it.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/runtime/Types.hpp"
#include "research/zel/ZelBase.hpp"
#include "research/devices/MountingParameters.hpp"
#include "research/devices/tavir/TXQ8TavirLayer.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace vard::research::devices {

class TXQ8 : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<TXQ8, Device::Deleter>;

    TXQ8(const std::string& typeName, const std::string& objectName, DeviceContext& context,
         const ConfigValues& values);

    bool init() override;
    void shutdown() override;
    bool run() override;
    bool stop() override;
    // Whether the multi-layer connection exists and the scanner measures.
    virtual bool isRunning();

    // The disconnect callback of both connections (their own threads).
    void disconnectFunction();
    // Publishes the sensor state of the next scan, as the scan-received
    // callback of ZelBase does on its reception thread.
    void onScanReceived();

    static const char* getDefaultTypeName() { return "TXQ8"; }

    // The connection objects of the last init (null before it).
    ZelBase* getZelBase() { return m_zelBase.get(); }
    TXQ8TavirLayer* getTavirLayer() { return m_tavirLayer.get(); }

    // Test seam: the status poll period of the multi-layer connections that
    // later inits create (0: ZelBase's own 60000 ms).
    void setStatusPollPeriodMs(UINT16 ms) { m_statusPollPeriodMs = ms; }
    // Test seam: the answer wait (polling passes) of the command layers that
    // later inits create (0: TavirBase's own 2000).
    void setCommandAnswerTimeout(UINT32 passes) { m_commandAnswerTimeout = passes; }
    // Test seam: the reply wait of the multi-layer connections that later
    // inits create (0: ZelBase's own 2000 ms).
    void setMultiLayerReplyWaitMs(UINT32 ms) { m_multiLayerReplyWaitMs = ms; }

    bool isReadOnlyMode() const { return m_readOnlyMode; }
    bool isFieldDataEnabled() const { return m_fieldData; }

protected:
    // Only Device::destroy deletes a device. Stops a running scanner, then
    // destroys the multi-layer connection and the command layer, in this order.
    ~TXQ8() override;
    bool keepsPublishingAfterStop() const override;
    bool keepsPublishingAfterFailedRun() const override;

private:
    // Destroys both connection objects, the multi-layer one first: its
    // reception thread reads the layer.
    void destroyConnections();
    // The sensor state from the layer's copy and `zel`'s status, published
    // with no lock held; nothing while the command connection is down.
    void publishSensorState(ZelBase& zel);

    bool m_scanData = true;
    bool m_fieldData = false;
    bool m_objectData = true;
    boost::asio::ip::address m_ipAddress;
    UINT16 m_zelPortNumber = 12002;
    UINT16 m_tavirPortNumber = 2111;
    float m_scanFrequency = 12.5f;
    float m_scanStartAngle = 0.0f;
    float m_scanEndAngle = 0.0f;
    bool m_readOnlyMode = false;
    MountingParameters m_mounting;
    float m_minimumDistanceX = 0.0f;
    float m_minimumDistanceY = 0.0f;

    std::atomic<UINT16> m_statusPollPeriodMs{0};
    std::atomic<UINT32> m_commandAnswerTimeout{0};
    std::atomic<UINT32> m_multiLayerReplyWaitMs{0};

    std::unique_ptr<ZelBase> m_zelBase;
    std::unique_ptr<TXQ8TavirLayer> m_tavirLayer;
    // The layer as the multi-layer reception thread sees it: set once the
    // layer is initialised, cleared before it is destroyed.
    std::atomic<TXQ8TavirLayer*> m_scanLayer{nullptr};
    // Set while a loss of either connection is still to be reported: armed
    // by init, taken by the first loss, cleared by an intended close.
    std::atomic<bool> m_lossToReport{false};
    // Whether a close of the command connection counts as a loss: not for
    // the half-open connection of a port that never answered.
    std::atomic<bool> m_commandLinkUp{false};
};

} // namespace vard::research::devices
