// Golden telegrams of the serial-line scanners, built independently of the
// drivers (the CRCs here are Boost.CRC and a bitwise form of the KRT32
// checksum), also deliberately damaged: a wrong CRC, a size or length field
// that does not fit the bytes.
//
//     G420TelegramBuilder t; t.scanCounter = 7; t.values = {100, 0x2000};
//     Bytes line = t.build();
//     Bytes ack = krt32Telegram(0x80, {0xB0, 0x01, 0x00, 0xD2, 0x04, 0x09});
#pragma once

#include "support/TelegramBuilder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/CCITT-FALSE through Boost.CRC.
std::uint16_t referenceCrc16(const std::uint8_t* data, std::size_t length);

// One G420/G4200 telegram: RK512 start, header, body, CRC.
struct G420TelegramBuilder
{
    std::uint16_t dataBlockNumber = 0;
    std::uint16_t address = 0xFF07;
    std::uint16_t version = 0x0102;
    // Derived from the body (for the version) when not set.
    std::optional<std::uint16_t> sizeWord;
    std::uint16_t headWord0 = 0x1111;
    std::uint32_t scanCounter = 0;
    std::uint16_t scanNumber = 0;
    std::uint16_t headWord8 = 0x2222;
    std::uint16_t headWord10 = 0x3333;
    std::vector<std::uint16_t> values;
    bool badCrc = false;
    // Body bytes after the values (an odd trailing byte, for example).
    Bytes extraBody;

    // The size word that fits the body for the version.
    std::uint16_t fittingSizeWord() const;
    Bytes build() const;
};

// A KRT32 telegram: 02, address, length of `data` little-endian, data,
// checksum of the rest little-endian (plus one when `badChecksum`).
// `lengthField` replaces the length written (not the data).
Bytes krt32Telegram(std::uint8_t address, const Bytes& data, bool badChecksum = false,
                    std::optional<std::uint16_t> lengthField = std::nullopt);
// A measured-values telegram from the scanner: reply 0xB0, count word,
// values, scan number.
Bytes krt32MeasuredValues(std::uint16_t countWord, const std::vector<std::uint16_t>& values,
                          std::uint8_t scanNumber);
// The KRT32 checksum, bit by bit.
std::uint16_t referenceKrt32Checksum(const std::uint8_t* data, std::size_t length);

std::string asString(const Bytes& bytes);

} // namespace testsupport
