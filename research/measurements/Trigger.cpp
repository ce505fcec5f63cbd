#include "research/measurements/Trigger.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

} // namespace

std::istream& Trigger::read(std::istream& is, const UmboDataHeader& header)
{
    const UINT32 size = header.getSizeOfThisMsg();
    if (size < kSerializedSize) {
        // A short body gives what it holds and 0 for the rest; the bytes
        // after it belong to the next message.
        VARD_TRACE(TLError) << "Trigger message of " << size << " bytes is shorter than " << kSerializedSize
                            << " bytes" << std::endl;
        char bytes[kSerializedSize] = {};
        is.read(bytes, static_cast<std::streamsize>(size));
        m_deviceId = is.gcount() >= 1 ? static_cast<UINT8>(bytes[0]) : 0;
        m_number = 0;
        is.setstate(std::ios::failbit);
        return is;
    }
    try {
        m_deviceId = vard::research::read<UINT8>(is);
        vard::research::read<UINT8>(is); // reserved
        m_number = vard::research::read<UINT32>(is);
    } catch (const std::invalid_argument& e) {
        VARD_TRACE(TLError) << "Exception while reading trigger message: " << e.what() << std::endl;
    }
    // Bytes a later form may carry after the fields are passed over, so that
    // the stream stands at the next message.
    if (header.getSizeOfThisMsg() > kSerializedSize && is.good()) {
        is.ignore(static_cast<std::streamsize>(header.getSizeOfThisMsg() - kSerializedSize));
    }
    return is;
}

std::ostream& Trigger::write(std::ostream& os) const
{
    vard::research::write<UINT8>(os, m_deviceId);
    vard::research::write<UINT8>(os, 0);
    vard::research::write<UINT32>(os, m_number);
    return os;
}

void Trigger::read(const UINT8*& p, const UmboDataHeader& header)
{
    BodyReader in(p, header.getSizeOfThisMsg());
    in.require(kSerializedSize);
    m_deviceId = in.read<UINT8>();
    in.skip(1);
    m_number = in.read<UINT32>();
    p += kSerializedSize;
}

void Trigger::write(UINT8*& p) const
{
    memwrite<UINT8>(p, m_deviceId);
    memwrite<UINT8>(p, 0);
    memwrite<UINT32>(p, m_number);
}

std::string Trigger::toString() const
{
    return "DeviceID=" + std::to_string(m_deviceId) + ", Number=" + std::to_string(m_number);
}

} // namespace vard::research
