// A named bit of a device's digital port: the common part of the input and
// output signals carried by BitInputSignalList and BitOutputSignalList.
//
// Own wire part, big-endian: UINT32 name length, the name bytes without
// terminator, UINT8 bit number (the mask follows from it).
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vard::research {

class BitSignal
{
public:
    BitSignal();
    BitSignal(UINT8 bit, const std::string& name);
    BitSignal(const BitSignal&) = default;
    BitSignal& operator=(const BitSignal&) = default;
    virtual ~BitSignal() = default;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    UINT8 getBit() const { return m_bit; }
    // Bits 0 to 31; the mask of a higher bit is 0.
    void setBit(UINT8 bit);
    UINT32 getMask() const { return m_mask; }

    // A name longer than the stream holds fails the stream without reserving
    // memory for it.
    std::istream& read(std::istream& is);
    // Throws exception::TruncatedDataException when the part runs past the reader's end.
    void read(BodyReader& in);
    std::ostream& write(std::ostream& os) const;
    UINT32 getSerializedSize() const { return static_cast<UINT32>(m_name.size() + 5); }

private:
    std::string m_name;
    UINT8 m_bit;
    UINT32 m_mask;
};

namespace detail {
// Reads the header's body size of bytes for a bit-signal list into `body`,
// growing it as the bytes arrive; false, with the stream failed and an Error
// line, when the stream ends first (`body` then holds the bytes that came)
// or the size is beyond the body limit (`body` is then empty).
bool readBitSignalListBody(std::istream& is, const UmboDataHeader& header, std::vector<UINT8>& body);
// The Error line and failed stream of a list body that does not decode.
void failBitSignalListBody(std::istream& is, const UmboDataHeader& header, const char* what);
} // namespace detail

// The timestamped list of signals that is one message. List body, big-endian:
// NTP time (the timestamp's equivalent UTC), UINT8 carried value, UINT32
// signal count, then per signal its BitSignal part and the signal's own tail
// (SignalT::readTail / writeTail, SignalT::kTailSize bytes).
template <class SignalT, DataType TypeId>
class BitSignalList : public Serializable, public std::vector<SignalT>
{
public:
    // The wire size of a signal with an empty name.
    static constexpr std::size_t kMinSignalSize = 5 + SignalT::kTailSize;

    // A header of another data type reads nothing. Otherwise the signals of
    // the body replace those held (a reader may reuse one list for every
    // message). A body that ends early, does not decode or is not consumed
    // exactly fails the stream with an Error line and keeps the signals read
    // before the damage; a signal cut short is left out. The header's body
    // size of bytes is taken either way.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override
    {
        if (header.getDataType() != TypeId || is.fail()) {
            return is;
        }
        this->clear();
        std::vector<UINT8> body;
        const bool whole = detail::readBitSignalListBody(is, header, body);
        try {
            BodyReader in(body);
            const ptime utc = NTPTime::readNTP64(in);
            m_timestamp = DeviceSpecificTime(time_duration(boost::posix_time::not_a_date_time), utc);
            m_carriedValue = in.read<UINT8>();
            const UINT32 count = in.read<UINT32>();
            // Room only for what the body can hold: the count is the peer's.
            this->reserve(std::min<std::size_t>(count, in.remaining() / kMinSignalSize));
            for (UINT32 i = 0; i < count; ++i) {
                SignalT signal;
                signal.BitSignal::read(in);
                signal.readTail(in);
                this->push_back(std::move(signal));
            }
            if (!in.atEnd()) {
                throw exception::FormatException(std::to_string(in.remaining()) +
                                                 " bytes after the last signal");
            }
        } catch (const std::exception& e) {
            // A body the stream cut short has had its Error line.
            if (whole) {
                detail::failBitSignalListBody(is, header, e.what());
            }
        }
        return is;
    }
    std::ostream& write(std::ostream& os) const override
    {
        NTPTime::writeNTP64(os, m_timestamp.equivalentUTC());
        vard::research::write(os, m_carriedValue);
        vard::research::write(os, static_cast<UINT32>(this->size()));
        for (const SignalT& signal : *this) {
            signal.BitSignal::write(os);
            signal.writeTail(os);
        }
        return os;
    }

    UINT32 getSerializedSize() const override
    {
        std::size_t size = 13;
        for (const SignalT& signal : *this) {
            size += signal.getSerializedSize() + SignalT::kTailSize;
        }
        return static_cast<UINT32>(size);
    }

    DataType getDataType() const override { return TypeId; }

    const DeviceSpecificTime& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const DeviceSpecificTime& t) { m_timestamp = t; }

private:
    UINT8 m_carriedValue = 0;
    DeviceSpecificTime m_timestamp;
};

} // namespace vard::research
