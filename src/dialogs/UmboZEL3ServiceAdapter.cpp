/*
 * Forwards the service window's scanner interface to a driver that is reached only through
 * m_access. Each query or command wraps one driver call in a lambda and hands it to withDriver(),
 * which returns the driver's answer or, when the driver cannot be reached, the fallback named in
 * that method. Those fallbacks matter to the callers, which tell a missing answer by them.
 * createConfigBlocks() takes the same path but returns new blocks that the caller owns.
 */
#include "dialogs/UmboZEL3ServiceAdapter.hpp"

#include "research/zel/ConfigCANparserZEL3.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "research/zel/UmboZEL3.hpp"

#include <cmath>
#include <optional>

using vard::research::zel::ConfigBase;
using Driver = vard::research::zel::UmboZEL3;

namespace {
// What the status and firmware queries give while no driver answers.
constexpr ZEL3ServiceScanner::UINT16 kUnanswered = 0xFFFF;

// Empty blocks of the kinds and versions the driver holds.
std::vector<std::unique_ptr<ConfigBase>> freshConfigBlocks(Driver& driver)
{
    namespace zel = vard::research::zel;
    std::vector<std::unique_ptr<ConfigBase>> made;
    // One block is made for each of the driver's, in the same order, so the result can be matched
    // with the driver's list by position.
    for (const ConfigBase* block : driver.getConfigBlocks()) {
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
        // Every type not named above becomes a general block, so a new kind of block needs a case
        // of its own here.
        default:
            fresh = std::make_unique<zel::ConfigGeneralZEL3>(nullptr);
            break;
        }
        // Only the kind and the version are taken over; the driver's own contents are not copied.
        fresh->setVersion(block->getVersion());
        fresh->clear();
        made.push_back(std::move(fresh));
    }
    return made;
}

} // namespace

UmboZEL3ServiceAdapter::UmboZEL3ServiceAdapter(Driver& driver)
    : m_access([&driver](const DriverCall& call) {
          // The driver is held by reference and must outlive this adapter. Access through this
          // constructor always succeeds, so the fallbacks of the methods below are not used with
          // it.
          call(driver);
          return true;
      })
{
}

// R is named at each call because a fallback such as {} or 0 would not give the wanted type. The
// lambdas capture the callers' arguments by reference, so m_access has to run the call before it
// returns.
template <class R, class F>
R UmboZEL3ServiceAdapter::withDriver(R missing, F&& call) const
{
    // The optional records whether the call really ran, and it spares R a default constructor. The
    // fallback is returned if m_access reports failure or if no result was stored.
    std::optional<R> result;
    if (!m_access([&](Driver& driver) { result.emplace(call(driver)); }) || !result) {
        return missing;
    }
    // The move is required for the list of unique_ptr blocks, which cannot be copied.
    return std::move(*result);
}

bool UmboZEL3ServiceAdapter::hasDriver() const
{
    // The call itself does nothing, so the answer is just whether m_access reaches a driver at
    // this moment.
    return withDriver<bool>(false, [](Driver&) { return true; });
}

bool UmboZEL3ServiceAdapter::isAlive() const
{
    return withDriver<bool>(false, [](Driver& d) { return d.isAlive(); });
}

bool UmboZEL3ServiceAdapter::isOpen() const
{
    return withDriver<bool>(false, [](Driver& d) { return d.isConnected(); });
}

std::string UmboZEL3ServiceAdapter::getScannerTypeAsString() const
{
    return withDriver<std::string>({}, [](Driver& d) { return d.getScannerTypeAsString(); });
}

bool UmboZEL3ServiceAdapter::getStatus(UINT32& status, vard::research::Error& error, float& temperature,
                                       std::string& text)
{
    // Without a driver the call is not run and the four outputs keep what the caller put there, so
    // callers should preset them; the dialog starts its temperature at NAN for this.
    return withDriver<bool>(false, [&](Driver& d) { return d.getStatus(status, error, temperature, text); });
}

ZEL3ServiceScanner::UINT16 UmboZEL3ServiceAdapter::getRawTemperature() const
{
    // The fallback equals the dialog's kZel3RawUnknown, which makes it show the temperature as not
    // available.
    return withDriver<UINT16>(kUnanswered, [](Driver& d) { return d.getStatusRecord().getTemperature(); });
}

bool UmboZEL3ServiceAdapter::getParameter(UINT16 index, UINT32& value)
{
    // On false, value may be unchanged, so the result has to be tested before value is used.
    return withDriver<bool>(false, [&](Driver& d) { return d.getParameter(index, value); });
}

bool UmboZEL3ServiceAdapter::setParameter(UINT16 index, UINT32 value)
{
    return withDriver<bool>(false, [&](Driver& d) { return d.setParameter(index, value); });
}

std::string UmboZEL3ServiceAdapter::getSerialNumber() const
{
    return withDriver<std::string>({}, [](Driver& d) { return d.getSerialNumber(); });
}

std::string UmboZEL3ServiceAdapter::getFirmwareVersion() const
{
    return withDriver<std::string>({}, [](Driver& d) { return d.getFirmwareVersion(); });
}

ZEL3ServiceScanner::UINT16 UmboZEL3ServiceAdapter::getFirmwareVersionAsInt() const
{
    // 0 lies below every firmware limit, so features that need a minimum version stay off without
    // a driver.
    return withDriver<UINT16>(0, [](Driver& d) { return d.getFirmwareVersionAsInt(); });
}

std::string UmboZEL3ServiceAdapter::getFPGAVersion() const
{
    return withDriver<std::string>({}, [](Driver& d) { return d.getFPGAVersion(); });
}

ZEL3ServiceScanner::UINT16 UmboZEL3ServiceAdapter::getFirmwareSVN() const
{
    return withDriver<UINT16>(kUnanswered, [](Driver& d) { return d.getFirmwareSVN(); });
}

float UmboZEL3ServiceAdapter::getScanFrequency() const
{
    // NAN cannot be mistaken for a real setting, as 0 could be; the two angles below use it for
    // the same reason.
    return withDriver<float>(NAN, [](Driver& d) { return d.getScanFrequency(); });
}

float UmboZEL3ServiceAdapter::getScanStartAngle() const
{
    return withDriver<float>(NAN, [](Driver& d) { return d.getScanStartAngle(); });
}

float UmboZEL3ServiceAdapter::getScanEndAngle() const
{
    return withDriver<float>(NAN, [](Driver& d) { return d.getScanEndAngle(); });
}

bool UmboZEL3ServiceAdapter::measure()
{
    return withDriver<bool>(false, [](Driver& d) { return d.measure(); });
}

bool UmboZEL3ServiceAdapter::idle()
{
    return withDriver<bool>(false, [](Driver& d) { return d.idle(); });
}

bool UmboZEL3ServiceAdapter::setMode(UINT16 mode, float frequency, float startAngle, float endAngle)
{
    return withDriver<bool>(false, [&](Driver& d) { return d.setMode(mode, frequency, startAngle, endAngle); });
}

bool UmboZEL3ServiceAdapter::setNTPTimestamp(const vard::research::ptime& time)
{
    return withDriver<bool>(false, [&](Driver& d) { return d.setNTPTimestamp(time); });
}

bool UmboZEL3ServiceAdapter::setConfig()
{
    return withDriver<bool>(false, [](Driver& d) { return d.setConfig(); });
}

bool UmboZEL3ServiceAdapter::saveConfig()
{
    return withDriver<bool>(false, [](Driver& d) { return d.saveConfig(); });
}

bool UmboZEL3ServiceAdapter::readConfig()
{
    return withDriver<bool>(false, [](Driver& d) { return d.readConfig(); });
}

bool UmboZEL3ServiceAdapter::configExportBinary(std::ostream& out)
{
    // Without a driver nothing is written to the stream, and false is the only sign of it.
    return withDriver<bool>(false, [&](Driver& d) { return d.configExportBinary(out); });
}

bool UmboZEL3ServiceAdapter::configImportBinary(std::istream& in)
{
    return withDriver<bool>(false, [&](Driver& d) { return d.configImportBinary(in); });
}

std::vector<std::unique_ptr<ConfigBase>> UmboZEL3ServiceAdapter::createConfigBlocks() const
{
    using Blocks = std::vector<std::unique_ptr<ConfigBase>>;
    // The blocks are built during the access but are separate objects, so they stay valid after it
    // ends. Without a driver the list is empty.
    return withDriver<Blocks>(Blocks{}, [](Driver& driver) { return freshConfigBlocks(driver); });
}
