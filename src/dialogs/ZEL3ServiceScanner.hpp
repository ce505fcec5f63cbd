// What the multi-layer scanner service window calls on a second-generation
// scanner driver: connection and liveness, identity and status, parameters,
// measuring, the time stamp and the configuration blocks as a whole. The
// driver implements it; tests give a scripted one. Every call is synchronous
// and made on the GUI thread.
#pragma once

#include "research/runtime/Error.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vard::research::zel {
class ConfigBase;
} // namespace vard::research::zel

class ZEL3ServiceScanner
{
public:
    using UINT16 = vard::research::UINT16;
    using UINT32 = vard::research::UINT32;

    virtual ~ZEL3ServiceScanner() = default;

    // The device object still exists (its alive check).
    virtual bool isAlive() const = 0;
    // The driver has a connection and it reports itself open.
    virtual bool isOpen() const = 0;

    virtual std::string getScannerTypeAsString() const = 0;
    // Asks the scanner for its status (0xFFFF words when unanswered).
    virtual bool getStatus(UINT32& status, vard::research::Error& error, float& temperature, std::string& text) = 0;
    // The raw temperature word of the last status reply; 0xFFFF after an
    // unanswered request.
    virtual UINT16 getRawTemperature() const = 0;
    virtual bool getParameter(UINT16 index, UINT32& value) = 0;
    virtual bool setParameter(UINT16 index, UINT32 value) = 0;
    virtual std::string getSerialNumber() const = 0;
    virtual std::string getFirmwareVersion() const = 0;
    virtual UINT16 getFirmwareVersionAsInt() const = 0;
    virtual std::string getFPGAVersion() const = 0;
    // The firmware's source revision; 0xFFFF after an unanswered request.
    virtual UINT16 getFirmwareSVN() const = 0;

    // The scan settings the driver keeps (its Laserscanner getters).
    virtual float getScanFrequency() const = 0;
    virtual float getScanStartAngle() const = 0;
    virtual float getScanEndAngle() const = 0;

    virtual bool measure() = 0;
    virtual bool idle() = 0;
    virtual bool setMode(UINT16 mode, float frequency, float startAngle, float endAngle) = 0;
    virtual bool setNTPTimestamp(const vard::research::ptime& time) = 0;
    virtual bool setConfig() = 0;
    virtual bool saveConfig() = 0;
    virtual bool readConfig() = 0;
    virtual bool configExportBinary(std::ostream& out) = 0;
    virtual bool configImportBinary(std::istream& in) = 0;
    // Fresh, empty blocks of the driver's kinds in its block order (the
    // blocks that the binary export writes), to check a backup file against.
    virtual std::vector<std::unique_ptr<vard::research::zel::ConfigBase>> createConfigBlocks() const = 0;
};

// True when `bytes` is a whole binary backup of the scanner's blocks: for each
// of its blocks in order a 16-bit little-endian length equal to the block's
// size, the block reading with its own checks and holding a valid stored
// checksum, and nothing after the last block. Changes nothing on the scanner.
bool isWholeZEL3Backup(const ZEL3ServiceScanner& scanner, const std::string& bytes);
