// A scripted second-generation multi-layer scanner behind the service
// window's scanner interface: scripted status, identity, parameters and
// per-call failures, the driver's real configuration blocks (general,
// flexible resolution, APD offsets, custom, debug) with their real bytes, a
// connection that can drop, and a log of every call that reaches it (queries
// of the kept state are counted in `queries`, commands logged in `calls`).
#pragma once

#include "dialogs/ZEL3ServiceScanner.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/zel/ConfigCustomZEL3.hpp"
#include "research/zel/ConfigDebugZEL3.hpp"
#include "research/zel/ConfigFlexRes.hpp"
#include "research/zel/ConfigGeneralZEL3.hpp"
#include "research/zel/UmboZELCommands.hpp"

#include <cmath>
#include <cstdio>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Getters return the scripted fields and raise queries, while commands append a text to calls
// first and only then let answer() decide between true and false, so a refused command is logged
// as well. The blocks member is what export, import and setBlockWord work on. getStatus decides
// whether the scanner counts as answered, and the raw temperature and SVN getters depend on that
// until the next getStatus.
class FakeUmboZEL3 final : public ZEL3ServiceScanner
{
public:
    using ConfigBlocks = std::vector<std::unique_ptr<vard::research::zel::ConfigBase>>;

    FakeUmboZEL3() : blocks(makeBlocks()) {}

    // The order is a contract: export and import walk the blocks by position, and setBlockWord
    // takes an index into it, with 0 for general, 1 for flexible resolution, 2 for APD offsets, 3
    // for custom and 4 for debug.
    static ConfigBlocks makeBlocks()
    {
        namespace zel = vard::research::zel;
        ConfigBlocks made;
        made.push_back(std::make_unique<zel::ConfigGeneralZEL3>(nullptr));
        made.push_back(std::make_unique<zel::ConfigFlexRes>(nullptr));
        made.push_back(std::make_unique<zel::ConfigAPDOffsets>(nullptr));
        made.push_back(std::make_unique<zel::ConfigCustomZEL3>(nullptr));
        made.push_back(std::make_unique<zel::ConfigDebugZEL3>(nullptr));
        for (auto& block : made) {
            block->setNewestVersion();
            block->clear();
            // Comes last so that the checksum is taken over the cleared content and not over what
            // was there before.
            block->updateChecksum();
        }
        return made;
    }

    // --- the script ---------------------------------------------------------
    bool alive = true;
    // While false, answer() refuses every command that asks it and getParameter fails. getStatus
    // and configExportBinary do not look at it.
    bool open = true;
    std::string scannerType = "TypeUmboZEL3";
    // Empty: the status request goes unanswered.
    std::optional<UINT32> statusWord = 0;
    UINT16 rawTemperature = 434; // about 40 degrees Celsius
    // An index missing here makes getParameter fail; a successful setParameter adds it.
    std::map<UINT16, UINT32> parameters{{0x3500, 90}};
    std::string serialNumber = "09 24 0815";
    std::string firmwareText = "3.0.30 2025-03-14 09:26";
    UINT16 firmwareInt = 0x3030;
    std::string fpgaText = "1.2.03 2024-11-02 17:45";
    UINT16 svn = 812;
    float frequency = 12.5f;
    float startAngle = 0.8f;
    float endAngle = -0.8f;
    // Names of commands that answer false ("setConfig", "idle", ...).
    std::set<std::string> failing;

    // Drops the connection: from now on the driver reports it closed.
    void dropConnection() { open = false; }

    // --- what reached the fake ----------------------------------------------
    std::vector<std::string> calls;
    // Mutable because the const getters count themselves. getStatus raises it too, through its
    // call of getRawTemperature.
    mutable int queries = 0;
    std::optional<vard::research::ptime> timestamp;
    ConfigBlocks blocks;

    // The bytes the export would write now.
    std::string exportedBytes()
    {
        // Goes straight to writeBlocks, so it leaves no entry in calls and ignores a scripted
        // export failure. The checksums of the blocks are still refreshed.
        std::ostringstream out;
        writeBlocks(out);
        return out.str();
    }
    // Changes a 16-bit word of a block's body through its own decoder (as a
    // scanner reply would); false when the block refuses it.
    bool setBlockWord(std::size_t index, std::size_t byteOffset, UINT16 value)
    {
        // The offset counts from the start of the block's body; the two size bytes that the export
        // puts in front are not part of it. An index out of range throws from at().
        std::ostringstream out;
        blocks.at(index)->write(out);
        std::string bytes = out.str();
        // Both bytes of the word must fit: in a body of 10 bytes, offset 8 is the last one
        // accepted.
        if (byteOffset + 1 >= bytes.size()) {
            return false;
        }
        // Low byte first: 0x1234 at offset 4 puts 0x34 at 4 and 0x12 at 5.
        bytes[byteOffset] = static_cast<char>(value & 0xFF);
        bytes[byteOffset + 1] = static_cast<char>(value >> 8);
        vard::research::BodyReader reader(reinterpret_cast<const vard::research::UINT8*>(bytes.data()), bytes.size());
        vard::research::zel::GetStatusReply reply("fake");
        // The length has to be known to the block before read() decodes the body.
        blocks[index]->setReceivedLength(static_cast<UINT16>(bytes.size()));
        const bool ok = blocks[index]->read(reader, reply, "fake");
        // The patched word has made the old checksum stale.
        blocks[index]->updateChecksum();
        return ok;
    }

    // --- the interface --------------------------------------------------------
    bool isAlive() const override { return ++queries, alive; }
    bool isOpen() const override { return ++queries, open; }
    std::string getScannerTypeAsString() const override { return ++queries, scannerType; }
    bool getStatus(UINT32& status, vard::research::Error& error, float& temperature, std::string& text) override
    {
        calls.push_back("getStatus");
        error = vard::research::Error();
        // Must be set before getRawTemperature is called below, which returns 0xFFFF for an
        // unanswered request.
        m_answered = statusWord.has_value();
        status = m_answered ? *statusWord : 0xFFFF;
        const UINT16 raw = getRawTemperature();
        // Raw 434 gives 1.4 V and so about 39.9 degrees. 1568 gives about -273 degrees, the last
        // raw value above absolute zero; anything higher, including the 0xFFFF of an unanswered
        // request, becomes NAN.
        temperature = raw <= 1568 ? static_cast<float>((1.8663 - raw * 3.3 / 1023.0) / 0.01169) : NAN;
        text = "FW " + firmwareText + ", FPGA " + fpgaText;
        return true;
    }
    UINT16 getRawTemperature() const override { return ++queries, m_answered ? rawTemperature : UINT16(0xFFFF); }
    bool getParameter(UINT16 index, UINT32& value) override
    {
        calls.push_back("getParameter " + hex(index));
        const auto found = parameters.find(index);
        // On failure the caller's value stays untouched. The set of failing commands is not
        // consulted here.
        if (!open || found == parameters.end()) {
            return false;
        }
        value = found->second;
        return true;
    }
    bool setParameter(UINT16 index, UINT32 value) override
    {
        calls.push_back("setParameter " + hex(index) + " " + std::to_string(value));
        // The value is stored only if the command is accepted, and the comma makes the result true
        // even when the value is 0.
        return answer("setParameter") && (parameters[index] = value, true);
    }
    std::string getSerialNumber() const override { return ++queries, serialNumber; }
    std::string getFirmwareVersion() const override { return ++queries, firmwareText; }
    UINT16 getFirmwareVersionAsInt() const override { return ++queries, firmwareInt; }
    std::string getFPGAVersion() const override { return ++queries, fpgaText; }
    UINT16 getFirmwareSVN() const override { return ++queries, m_answered ? svn : UINT16(0xFFFF); }
    float getScanFrequency() const override { return ++queries, frequency; }
    float getScanStartAngle() const override { return ++queries, startAngle; }
    float getScanEndAngle() const override { return ++queries, endAngle; }

    bool measure() override { return command("measure"); }
    bool idle() override { return command("idle"); }
    bool setMode(UINT16 mode, float hz, float start, float end) override
    {
        std::ostringstream s;
        // A call with mode 0x0010, 12.5, 0.8 and -0.8 is logged as "setMode 0x0010 12.5 0.8 -0.8".
        // The scripted frequency and angles do not follow the call.
        s << "setMode " << hex(mode) << ' ' << hz << ' ' << start << ' ' << end;
        calls.push_back(s.str());
        return answer("setMode");
    }
    bool setNTPTimestamp(const vard::research::ptime& time) override
    {
        calls.push_back("setNTPTimestamp");
        // Kept even when the command is then refused.
        timestamp = time;
        return answer("setNTPTimestamp");
    }
    bool setConfig() override { return command("setConfig"); }
    bool saveConfig() override { return command("saveConfig"); }
    bool readConfig() override { return command("readConfig"); }
    bool configExportBinary(std::ostream& out) override
    {
        calls.push_back("configExportBinary");
        if (failing.count("configExportBinary") != 0) {
            // The stream breaks after the first block.
            std::ostringstream first;
            writeBlock(first, *blocks.front());
            out << first.str();
            return false;
        }
        return writeBlocks(out);
    }
    bool configImportBinary(std::istream& in) override
    {
        calls.push_back("configImportBinary");
        bool ok = true;
        for (auto& block : blocks) {
            // Every block is cleared, even when the stream has already ended, so a block without
            // data does not keep its old content.
            block->clear();
            if (in.bad() || in.eof()) {
                ok = false;
                continue;
            }
            unsigned char size[2] = {0, 0};
            in.read(reinterpret_cast<char*>(size), 2);
            // The size prefix is little-endian, matching writeBlock: bytes 0x23 0x01 mean 0x0123.
            block->setReceivedLength(static_cast<UINT16>(size[0] | (size[1] << 8)));
            vard::research::zel::GetStatusReply reply("fake");
            block->read(in, reply, "fake");
        }
        for (auto& block : blocks) {
            block->updateChecksum();
        }
        return ok && answer("configImportBinary");
    }
    // Fresh default blocks owned by the caller; changing them does not touch the blocks kept here.
    ConfigBlocks createConfigBlocks() const override { return ++queries, makeBlocks(); }

private:
    static std::string hex(UINT16 v)
    {
        // Two characters of prefix, four digits and the terminator need 7 bytes.
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(v));
        return text;
    }
    bool answer(const std::string& name) const { return open && failing.count(name) == 0; }
    bool command(const std::string& name)
    {
        calls.push_back(name);
        return answer(name);
    }
    static void writeBlock(std::ostream& out, vard::research::zel::ConfigBase& block)
    {
        // The checksum must be current before the body is written, or the export would carry a
        // stale one.
        block.updateChecksum();
        const UINT16 size = block.getSerializedSize();
        out.put(static_cast<char>(size & 0xFF));
        out.put(static_cast<char>(size >> 8));
        block.write(out);
    }
    bool writeBlocks(std::ostream& out)
    {
        bool ok = true;
        for (auto& block : blocks) {
            // Checked before each block, so once the stream is broken the remaining blocks are
            // skipped and the result is false.
            if (out.bad() || out.eof()) {
                ok = false;
                continue;
            }
            writeBlock(out, *block);
        }
        return ok;
    }

    // Starts true, so the raw temperature and SVN are available before the first getStatus.
    bool m_answered = true;
};

} // namespace testsupport
