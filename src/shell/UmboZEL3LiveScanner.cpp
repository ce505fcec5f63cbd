#include "shell/UmboZEL3LiveScanner.hpp"

#include "shell/LiveWorker.hpp"
#include "dialogs/UmboZEL3ServiceAdapter.hpp"

#include "research/zel/UmboZEL3.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <cmath>
#include <istream>
#include <ostream>

using vard::research::zel::ConfigBase;

namespace {
constexpr ZEL3ServiceScanner::UINT16 kUnanswered = 0xFFFF;
} // namespace

template <class R>
R UmboZEL3LiveScanner::withScanner(R missing, const std::function<R(UmboZEL3ServiceAdapter&)>& call) const
{
    LiveWorker::DeviceUse use(*m_worker);
    if (!use) {
        return missing;
    }
    auto* driver = dynamic_cast<vard::research::zel::UmboZEL3*>(m_worker->getFlashTarget());
    if (driver == nullptr) {
        return missing;
    }
    UmboZEL3ServiceAdapter adapter(*driver);
    return call(adapter);
}

bool UmboZEL3LiveScanner::isPresent() const
{
    return withScanner<bool>(false, [](UmboZEL3ServiceAdapter&) { return true; });
}

bool UmboZEL3LiveScanner::isAlive() const
{
    return withScanner<bool>(false, [](UmboZEL3ServiceAdapter& s) { return s.isAlive(); });
}

bool UmboZEL3LiveScanner::isOpen() const
{
    return withScanner<bool>(false, [](UmboZEL3ServiceAdapter& s) { return s.isOpen(); });
}

std::string UmboZEL3LiveScanner::getScannerTypeAsString() const
{
    return withScanner<std::string>({}, [](UmboZEL3ServiceAdapter& s) { return s.getScannerTypeAsString(); });
}

bool UmboZEL3LiveScanner::getStatus(UINT32& status, vard::research::Error& error, float& temperature,
                                    std::string& text)
{
    return withScanner<bool>(false, [&](UmboZEL3ServiceAdapter& s) {
        return s.getStatus(status, error, temperature, text);
    });
}

ZEL3ServiceScanner::UINT16 UmboZEL3LiveScanner::getRawTemperature() const
{
    return withScanner<UINT16>(kUnanswered, [](UmboZEL3ServiceAdapter& s) { return s.getRawTemperature(); });
}

bool UmboZEL3LiveScanner::getParameter(UINT16 index, UINT32& value)
{
    return withScanner<bool>(false, [&](UmboZEL3ServiceAdapter& s) { return s.getParameter(index, value); });
}

bool UmboZEL3LiveScanner::setParameter(UINT16 index, UINT32 value)
{
    return withScanner<bool>(false, [&](UmboZEL3ServiceAdapter& s) { return s.setParameter(index, value); });
}

std::string UmboZEL3LiveScanner::getSerialNumber() const
{
    return withScanner<std::string>({}, [](UmboZEL3ServiceAdapter& s) { return s.getSerialNumber(); });
}

std::string UmboZEL3LiveScanner::getFirmwareVersion() const
{
    return withScanner<std::string>({}, [](UmboZEL3ServiceAdapter& s) { return s.getFirmwareVersion(); });
}

ZEL3ServiceScanner::UINT16 UmboZEL3LiveScanner::getFirmwareVersionAsInt() const
{
    return withScanner<UINT16>(0, [](UmboZEL3ServiceAdapter& s) { return s.getFirmwareVersionAsInt(); });
}

std::string UmboZEL3LiveScanner::getFPGAVersion() const
{
    return withScanner<std::string>({}, [](UmboZEL3ServiceAdapter& s) { return s.getFPGAVersion(); });
}

ZEL3ServiceScanner::UINT16 UmboZEL3LiveScanner::getFirmwareSVN() const
{
    return withScanner<UINT16>(kUnanswered, [](UmboZEL3ServiceAdapter& s) { return s.getFirmwareSVN(); });
}

float UmboZEL3LiveScanner::getScanFrequency() const
{
    return withScanner<float>(NAN, [](UmboZEL3ServiceAdapter& s) { return s.getScanFrequency(); });
}

float UmboZEL3LiveScanner::getScanStartAngle() const
{
    return withScanner<float>(NAN, [](UmboZEL3ServiceAdapter& s) { return s.getScanStartAngle(); });
}

float UmboZEL3LiveScanner::getScanEndAngle() const
{
    return withScanner<float>(NAN, [](UmboZEL3ServiceAdapter& s) { return s.getScanEndAngle(); });
}

bool UmboZEL3LiveScanner::measure()
{
    return withScanner<bool>(false, [](UmboZEL3ServiceAdapter& s) { return s.measure(); });
}

bool UmboZEL3LiveScanner::idle()
{
    return withScanner<bool>(false, [](UmboZEL3ServiceAdapter& s) { return s.idle(); });
}

bool UmboZEL3LiveScanner::setMode(UINT16 mode, float frequency, float startAngle, float endAngle)
{
    return withScanner<bool>(false, [&](UmboZEL3ServiceAdapter& s) {
        return s.setMode(mode, frequency, startAngle, endAngle);
    });
}

bool UmboZEL3LiveScanner::setNTPTimestamp(const vard::research::ptime& time)
{
    return withScanner<bool>(false, [&](UmboZEL3ServiceAdapter& s) { return s.setNTPTimestamp(time); });
}

bool UmboZEL3LiveScanner::setConfig()
{
    return withScanner<bool>(false, [](UmboZEL3ServiceAdapter& s) { return s.setConfig(); });
}

bool UmboZEL3LiveScanner::saveConfig()
{
    return withScanner<bool>(false, [](UmboZEL3ServiceAdapter& s) { return s.saveConfig(); });
}

bool UmboZEL3LiveScanner::readConfig()
{
    return withScanner<bool>(false, [](UmboZEL3ServiceAdapter& s) { return s.readConfig(); });
}

bool UmboZEL3LiveScanner::configExportBinary(std::ostream& out)
{
    return withScanner<bool>(false, [&](UmboZEL3ServiceAdapter& s) { return s.configExportBinary(out); });
}

bool UmboZEL3LiveScanner::configImportBinary(std::istream& in)
{
    return withScanner<bool>(false, [&](UmboZEL3ServiceAdapter& s) { return s.configImportBinary(in); });
}

std::vector<std::unique_ptr<ConfigBase>> UmboZEL3LiveScanner::createConfigBlocks() const
{
    using Blocks = std::vector<std::unique_ptr<ConfigBase>>;
    return withScanner<Blocks>(Blocks{}, [](UmboZEL3ServiceAdapter& s) { return s.createConfigBlocks(); });
}
