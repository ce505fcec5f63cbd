// One time-stamped list of received WiFi beacons (data type 0x8000), known only
// to the converter's registry. The beacon fields are carried as they are:
// read, stored, copied and written, never interpreted.
//
// Body, big-endian: UINT16 beacon count n; n times a UINT32 beacon size and the
// beacon's bytes; the time stamp as NTP seconds and fraction (UINT32 each).
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/messages/SerializableVector.hpp"
#include "research/runtime/Timestamped.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <string>
#include <vector>

namespace vard::research {

namespace vardwifi {

// A record nested in every beacon, written after a UINT32 size of its own (7).
class BeaconExtension
{
public:
    static constexpr UINT32 kSerializedSize = 7;

    BeaconExtension() = default;

    UINT8 getByte1() const { return m_byte1; }
    void setByte1(UINT8 v) { m_byte1 = v; }
    UINT8 getByte2() const { return m_byte2; }
    void setByte2(UINT8 v) { m_byte2 = v; }
    UINT32 getWord() const { return m_word; }
    void setWord(UINT32 v) { m_word = v; }
    // Travels as its low byte.
    UINT32 getCode() const { return m_code; }
    void setCode(UINT32 v) { m_code = v; }

    UINT32 getSerializedSize() const { return kSerializedSize; }
    void write(UINT8*& p) const;
    // Reads the 7 bytes; the reader is bounded to the record's own size.
    void read(BodyReader& in, const UmboDataHeader& header);

    bool operator==(const BeaconExtension&) const = default;

private:
    UINT8 m_byte1 = 0;
    UINT8 m_byte2 = 0;
    UINT32 m_word = 0;
    UINT32 m_code = 0;
};

// One received beacon.
//
// The format bounds texts to 65535 bytes and each list to 255 items; longer
// content is written cut to those bounds (with a Warning line), and the size
// always counts what is written.
class Beacon
{
public:
    static constexpr std::size_t kMaxTextLength = 65535;
    static constexpr std::size_t kMaxListItems = 255;
    // Everything but the texts and the list items.
    static constexpr UINT32 kFixedSize = 47;

    Beacon() = default;

    UINT32 getNumber() const { return m_number; }
    void setNumber(UINT32 v) { m_number = v; }
    INT32 getValue1() const { return m_value1; }
    void setValue1(INT32 v) { m_value1 = v; }
    INT32 getValue2() const { return m_value2; }
    void setValue2(INT32 v) { m_value2 = v; }
    INT32 getValue3() const { return m_value3; }
    void setValue3(INT32 v) { m_value3 = v; }
    // Travels as its low byte.
    UINT32 getKind() const { return m_kind; }
    void setKind(UINT32 v) { m_kind = v; }
    double getReal() const { return m_real; }
    void setReal(double v) { m_real = v; }
    bool getFlag() const { return m_flag; }
    void setFlag(bool v) { m_flag = v; }
    const std::string& getText1() const { return m_text1; }
    void setText1(const std::string& v) { m_text1 = v; }
    const std::string& getText2() const { return m_text2; }
    void setText2(const std::string& v) { m_text2 = v; }
    const std::string& getText3() const { return m_text3; }
    void setText3(const std::string& v) { m_text3 = v; }
    const std::string& getText4() const { return m_text4; }
    void setText4(const std::string& v) { m_text4 = v; }
    const std::vector<UINT32>& getNumbers() const { return m_numbers; }
    std::vector<UINT32>& getNumbers() { return m_numbers; }
    const std::vector<std::string>& getTexts() const { return m_texts; }
    std::vector<std::string>& getTexts() { return m_texts; }
    const BeaconExtension& getExtension() const { return m_extension; }
    BeaconExtension& getExtension() { return m_extension; }

    UINT32 getSerializedSize() const;
    void write(UINT8*& p) const;
    // Reads one beacon from a reader bounded to its announced size; throws
    // exception::TruncatedDataException when a field runs past it and
    // exception::FormatException when the fields do not fill it exactly.
    // The lists are replaced.
    void read(BodyReader& in, const UmboDataHeader& header);
    // The same over the header's size of this message at p; p moves past it.
    void read(const BYTE*& p, const UmboDataHeader& header);

    bool operator==(const Beacon&) const = default;

private:
    UINT32 m_number = 0;
    INT32 m_value1 = -1;
    INT32 m_value2 = -1;
    INT32 m_value3 = -1;
    UINT32 m_kind = 0;
    double m_real = -1.0;
    bool m_flag = false;
    std::string m_text1;
    std::string m_text2;
    std::string m_text3;
    std::string m_text4;
    std::vector<UINT32> m_numbers;
    std::vector<std::string> m_texts;
    BeaconExtension m_extension;
};

} // namespace vardwifi

class WiFiScan : public Timestamped<SerializableVector<vardwifi::Beacon, 0x8000>>
{
public:
    using Base = Timestamped<SerializableVector<vardwifi::Beacon, 0x8000>>;

    // No beacons, time stamp not a date and time.
    WiFiScan() = default;
    WiFiScan(const WiFiScan&) = default;
    WiFiScan& operator=(const WiFiScan&) = default;
    ~WiFiScan() override = default;

    // The list's size plus the 8 bytes of the time stamp.
    UINT32 getSerializedSize() const override;

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;
};

} // namespace vard::research
