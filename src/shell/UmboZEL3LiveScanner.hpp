// The live connection's second-generation multi-layer scanner behind the
// service window's scanner interface. The window keeps its scanner pointer
// for as long as it is open, while the driver belongs to the connection
// worker and goes with the connection, also when the device itself drops
// it. So this object holds no driver: each call takes a device use of the
// worker (the devices are not shut down meanwhile), looks up the worker's
// first second-generation scanner and forwards the call to it; without one
// (no connection, or the devices are going) isAlive is false and every other
// call fails or gives an empty value.
#pragma once

#include "dialogs/ZEL3ServiceScanner.hpp"

#include <functional>

class LiveWorker;
class UmboZEL3ServiceAdapter;

class UmboZEL3LiveScanner final : public ZEL3ServiceScanner
{
public:
    explicit UmboZEL3LiveScanner(LiveWorker& worker) : m_worker(&worker) {}

    // The worker holds a second-generation scanner now.
    bool isPresent() const;

    bool isAlive() const override;
    bool isOpen() const override;
    std::string getScannerTypeAsString() const override;
    bool getStatus(UINT32& status, vard::research::Error& error, float& temperature, std::string& text) override;
    UINT16 getRawTemperature() const override;
    bool getParameter(UINT16 index, UINT32& value) override;
    bool setParameter(UINT16 index, UINT32 value) override;
    std::string getSerialNumber() const override;
    std::string getFirmwareVersion() const override;
    UINT16 getFirmwareVersionAsInt() const override;
    std::string getFPGAVersion() const override;
    UINT16 getFirmwareSVN() const override;
    float getScanFrequency() const override;
    float getScanStartAngle() const override;
    float getScanEndAngle() const override;
    bool measure() override;
    bool idle() override;
    bool setMode(UINT16 mode, float frequency, float startAngle, float endAngle) override;
    bool setNTPTimestamp(const vard::research::ptime& time) override;
    bool setConfig() override;
    bool saveConfig() override;
    bool readConfig() override;
    bool configExportBinary(std::ostream& out) override;
    bool configImportBinary(std::istream& in) override;
    std::vector<std::unique_ptr<vard::research::zel::ConfigBase>> createConfigBlocks() const override;

private:
    // Runs `call` on the scanner inside a device use; `missing` without one.
    template <class R>
    R withScanner(R missing, const std::function<R(UmboZEL3ServiceAdapter&)>& call) const;

    LiveWorker* m_worker;
};
