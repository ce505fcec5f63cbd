/*
 * Checks a backup held in memory by walking its length-prefixed records in step with fresh blocks
 * from the scanner, and stops at the first mismatch.
 */
#include "dialogs/ZEL3ServiceScanner.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/zel/UmboZELCommands.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <cstddef>

bool isWholeZEL3Backup(const ZEL3ServiceScanner& scanner, const std::string& bytes)
{
    using vard::research::UINT16;
    using vard::research::UINT8;
    const std::vector<std::unique_ptr<vard::research::zel::ConfigBase>> blocks = scanner.createConfigBlocks();
    // Without blocks the loop would not run and an empty backup would pass as whole.
    if (blocks.empty()) {
        return false;
    }
    const auto* data = reinterpret_cast<const UINT8*>(bytes.data());
    std::size_t pos = 0;
    for (const auto& block : blocks) {
        // pos never exceeds the size, so this unsigned subtraction cannot wrap.
        if (bytes.size() - pos < 2) {
            return false;
        }
        // Low byte first: the bytes 0x34 0x12 give a length of 0x1234.
        const auto length = static_cast<UINT16>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        if (length > bytes.size() - pos) {
            return false;
        }
        vard::research::BodyReader reader(data + pos, length);
        vard::research::zel::GetStatusReply reply("backup file");
        block->setReceivedLength(length);
        if (!block->read(reader, reply, "backup file") || !reader.atEnd() || block->getSerializedSize() != length) {
            return false;
        }
        if (!block->hasChecksum() || block->computeChecksum() != block->getChecksum()) {
            return false;
        }
        pos += length;
    }
    // Bytes left after the last block make the backup invalid.
    return pos == bytes.size();
}
