// The second-generation scanner driver behind the service window's scanner
// interface: every call goes to the driver on the caller's thread. The
// adapter does not own the driver. Given a driver, whoever hands the adapter
// to the window keeps the driver alive while the window uses it (isAlive
// reads the driver's own alive check). Given an access instead, each call
// asks it for the driver: the access runs the call while it keeps a driver
// alive, or says there is none now (no connection, or the devices are
// going); then isAlive is false and every other call fails or gives an empty
// value.
#pragma once

#include "dialogs/ZEL3ServiceScanner.hpp"

#include <functional>

namespace vard::research::zel {
class UmboZEL3;
} // namespace vard::research::zel

class UmboZEL3ServiceAdapter final : public ZEL3ServiceScanner
{
public:
    // Runs the call on the driver and returns true; false, without calling,
    // when there is no driver now.
    using DriverCall = std::function<void(vard::research::zel::UmboZEL3&)>;
    using DriverAccess = std::function<bool(const DriverCall&)>;

    explicit UmboZEL3ServiceAdapter(vard::research::zel::UmboZEL3& driver);
    explicit UmboZEL3ServiceAdapter(DriverAccess access) : m_access(std::move(access)) {}

    // There is a driver now.
    bool hasDriver() const;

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
    // `call`'s result on the driver; `missing` without one.
    template <class R, class F>
    R withDriver(R missing, F&& call) const;

    DriverAccess m_access;
};
