/*
 * Builds scanner telegrams byte by byte for tests. Both telegram builders append their fields to a
 * byte vector and finish with a checksum over what is already there, so the order of the appends
 * is the wire layout. Overrides and damage flags change single fields and leave the rest
 * consistent.
 */
#include "support/SerialTelegrams.hpp"

#include <boost/crc.hpp>

namespace testsupport {

namespace {
void putLE16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putBE16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
} // namespace

std::uint16_t referenceCrc16(const std::uint8_t* data, std::size_t length)
{
    boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> crc;
    crc.process_bytes(data, length);
    return static_cast<std::uint16_t>(crc.checksum());
}

// The 12 are the six header words that build() writes before the values. For version 0x0102 the
// size also covers block number, size, address, version and CRC, 10 bytes more. Two values give a
// body of 16, so 13 words, or 8 for other versions. An odd trailing byte is rounded away.
std::uint16_t G420TelegramBuilder::fittingSizeWord() const
{
    const std::size_t body = 12 + 2 * values.size() + extraBody.size();
    if (version == 0x0102) {
        return static_cast<std::uint16_t>((body + 10) / 2);
    }
    return static_cast<std::uint16_t>(body / 2);
}

Bytes G420TelegramBuilder::build() const
{
    Bytes out = {0, 0, 0, 0};
    putBE16(out, dataBlockNumber);
    putBE16(out, sizeWord ? *sizeWord : fittingSizeWord());
    putBE16(out, address);
    putLE16(out, version);
    putLE16(out, headWord0);
    // Low word first: 0x00012345 goes out as 45 23 01 00.
    putLE16(out, static_cast<std::uint16_t>(scanCounter & 0xFFFF));
    putLE16(out, static_cast<std::uint16_t>(scanCounter >> 16));
    putLE16(out, scanNumber);
    putLE16(out, headWord8);
    putLE16(out, headWord10);
    for (const std::uint16_t v : values) {
        putLE16(out, v);
    }
    out.insert(out.end(), extraBody.begin(), extraBody.end());
    // The four leading zero bytes stay outside the CRC.
    std::uint16_t crc = referenceCrc16(out.data() + 4, out.size() - 4);
    if (badCrc) {
        // Flips one bit in each CRC byte, so both are wrong.
        crc = static_cast<std::uint16_t>(crc ^ 0x0101);
    }
    putLE16(out, crc);
    return out;
}

std::uint16_t referenceKrt32Checksum(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0;
    std::uint32_t word = 0; // previous byte and current byte
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte enters twice, first as the low half, then as the high half: 02 80 gives the
        // words 0x0002 and 0x0280, and a checksum of 0x0284.
        word = ((word << 8) | data[i]) & 0xFFFF;
        // Read before the shift, whose mask drops this bit.
        const bool carry = (crc & 0x8000) != 0;
        crc = (crc << 1) & 0xFFFF;
        if (carry) {
            crc ^= 0x8005;
        }
        crc ^= word;
    }
    return static_cast<std::uint16_t>(crc);
}

Bytes krt32Telegram(std::uint8_t address, const Bytes& data, bool badChecksum, std::optional<std::uint16_t> lengthField)
{
    Bytes out = {0x02, address};
    putLE16(out, lengthField ? *lengthField : static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // Covers the length as written, so a telegram with a replaced length still has a matching
    // checksum.
    std::uint16_t crc = referenceKrt32Checksum(out.data(), out.size());
    if (badChecksum) {
        crc = static_cast<std::uint16_t>(crc + 1);
    }
    putLE16(out, crc);
    return out;
}

Bytes krt32MeasuredValues(std::uint16_t countWord, const std::vector<std::uint16_t>& values, std::uint8_t scanNumber)
{
    Bytes data = {0xB0};
    // Not compared with values.size(), so a test can send a count that does not fit.
    putLE16(data, countWord);
    for (const std::uint16_t v : values) {
        putLE16(data, v);
    }
    data.push_back(scanNumber);
    return krt32Telegram(0x80, data);
}

std::string asString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace testsupport
