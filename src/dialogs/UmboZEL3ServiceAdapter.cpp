#include "dialogs/UmboZEL3ServiceAdapter.hpp"

#include "research/zel/ConfigCANparserZEL3.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "research/zel/UmboZEL3.hpp"

using vard::research::zel::ConfigBase;

bool UmboZEL3ServiceAdapter::isAlive() const
{
    return m_driver.isAlive();
}

bool UmboZEL3ServiceAdapter::isOpen() const
{
    return m_driver.isConnected();
}

std::string UmboZEL3ServiceAdapter::getScannerTypeAsString() const
{
    return m_driver.getScannerTypeAsString();
}

bool UmboZEL3ServiceAdapter::getStatus(UINT32& status, vard::research::Error& error, float& temperature,
                                       std::string& text)
{
    return m_driver.getStatus(status, error, temperature, text);
}

ZEL3ServiceScanner::UINT16 UmboZEL3ServiceAdapter::getRawTemperature() const
{
    return m_driver.getStatusRecord().getTemperature();
}

bool UmboZEL3ServiceAdapter::getParameter(UINT16 index, UINT32& value)
{
    return m_driver.getParameter(index, value);
}

bool UmboZEL3ServiceAdapter::setParameter(UINT16 index, UINT32 value)
{
    return m_driver.setParameter(index, value);
}

std::string UmboZEL3ServiceAdapter::getSerialNumber() const
{
    return m_driver.getSerialNumber();
}

std::string UmboZEL3ServiceAdapter::getFirmwareVersion() const
{
    return m_driver.getFirmwareVersion();
}

ZEL3ServiceScanner::UINT16 UmboZEL3ServiceAdapter::getFirmwareVersionAsInt() const
{
    return m_driver.getFirmwareVersionAsInt();
}

std::string UmboZEL3ServiceAdapter::getFPGAVersion() const
{
    return m_driver.getFPGAVersion();
}

ZEL3ServiceScanner::UINT16 UmboZEL3ServiceAdapter::getFirmwareSVN() const
{
    return m_driver.getFirmwareSVN();
}

float UmboZEL3ServiceAdapter::getScanFrequency() const
{
    return m_driver.getScanFrequency();
}

float UmboZEL3ServiceAdapter::getScanStartAngle() const
{
    return m_driver.getScanStartAngle();
}

float UmboZEL3ServiceAdapter::getScanEndAngle() const
{
    return m_driver.getScanEndAngle();
}

bool UmboZEL3ServiceAdapter::measure()
{
    return m_driver.measure();
}

bool UmboZEL3ServiceAdapter::idle()
{
    return m_driver.idle();
}

bool UmboZEL3ServiceAdapter::setMode(UINT16 mode, float frequency, float startAngle, float endAngle)
{
    return m_driver.setMode(mode, frequency, startAngle, endAngle);
}

bool UmboZEL3ServiceAdapter::setNTPTimestamp(const vard::research::ptime& time)
{
    return m_driver.setNTPTimestamp(time);
}

bool UmboZEL3ServiceAdapter::setConfig()
{
    return m_driver.setConfig();
}

bool UmboZEL3ServiceAdapter::saveConfig()
{
    return m_driver.saveConfig();
}

bool UmboZEL3ServiceAdapter::readConfig()
{
    return m_driver.readConfig();
}

bool UmboZEL3ServiceAdapter::configExportBinary(std::ostream& out)
{
    return m_driver.configExportBinary(out);
}

bool UmboZEL3ServiceAdapter::configImportBinary(std::istream& in)
{
    return m_driver.configImportBinary(in);
}

std::vector<std::unique_ptr<ConfigBase>> UmboZEL3ServiceAdapter::createConfigBlocks() const
{
    namespace zel = vard::research::zel;
    std::vector<std::unique_ptr<ConfigBase>> made;
    for (const ConfigBase* block : m_driver.getConfigBlocks()) {
        std::unique_ptr<ConfigBase> fresh;
        switch (block->getType()) {
        case zel::ConfigFlexRes::kType:
            fresh = std::make_unique<zel::ConfigFlexRes>(nullptr);
            break;
        case zel::ConfigAPDOffsets::kType:
            fresh = std::make_unique<zel::ConfigAPDOffsets>(nullptr);
            break;
        case zel::ConfigCustom::kType:
            fresh = std::make_unique<zel::ConfigCustomZEL3>(nullptr);
            break;
        case zel::ConfigDebugZEL3::kType:
            fresh = std::make_unique<zel::ConfigDebugZEL3>(nullptr);
            break;
        case zel::ConfigCANparserZEL3::kType:
            fresh = std::make_unique<zel::ConfigCANparserZEL3>(nullptr);
            break;
        default:
            fresh = std::make_unique<zel::ConfigGeneralZEL3>(nullptr);
            break;
        }
        fresh->setVersion(block->getVersion());
        fresh->clear();
        made.push_back(std::move(fresh));
    }
    return made;
}
