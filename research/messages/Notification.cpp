/*
 * Sends an error as a level byte, its mnemonic and a NUL byte, and restores it by handing the
 * mnemonic back to the Error object. Reading works directly on the stream, with the body size from
 * the header as its limit, and changes the level only once the NUL byte has been found.
 */
#include "research/messages/Notification.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

} // namespace

Notification::Notification() = default;

Notification::Notification(Error error, TraceLevel level) : m_error(error), m_level(level) {}

std::istream& Notification::read(std::istream& is, const UmboDataHeader& header)
{
    // The shared way out for failures: the error becomes OKZ_UNKNOWN, while m_level keeps its
    // former value.
    const auto fail = [this, &is]() -> std::istream& {
        m_error.set(OKZ_UNKNOWN);
        VARD_TRACE(TLError) << "Failed to read a notification" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    };
    if (header.getDataType() != DataTypeNotification) {
        // Only the factory's 0x2030 entry creates notifications.
        return fail();
    }
    // The level byte, the mnemonic and its NUL byte, all within the body.
    const UINT32 size = header.getSizeOfThisMsg();
    // The shortest body is an empty mnemonic: one level byte and one NUL byte.
    if (is.fail() || size < 2) {
        return fail();
    }
    const int levelByte = is.get();
    if (levelByte == std::char_traits<char>::eof()) {
        return fail();
    }
    std::string mnemonic;
    bool terminated = false;
    // The level byte is already taken. For a mnemonic of 5 characters the size is 7, so 6 reads
    // cover the characters and the NUL byte.
    for (UINT32 left = size - 1; left > 0; --left) {
        const int c = is.get();
        if (c == std::char_traits<char>::eof()) {
            break;
        }
        if (c == 0) {
            terminated = true;
            break;
        }
        mnemonic.push_back(static_cast<char>(c));
    }
    if (!terminated) {
        return fail();
    }
    if (levelByte > TLDebug) {
        VARD_TRACE(TLWarning) << "Notification with trace level " << levelByte << " read as Debug." << std::endl;
        m_level = TLDebug;
    } else {
        m_level = static_cast<TraceLevel>(levelByte);
    }
    m_error.set(mnemonic);
    return is;
}

std::ostream& Notification::write(std::ostream& os) const
{
    const std::string mnemonic = m_error.mnemonic();
    // The qualified name is needed because the member write hides the free function here.
    vard::research::write<UINT8>(os, static_cast<UINT8>(m_level));
    os.write(mnemonic.data(), static_cast<std::streamsize>(mnemonic.size()));
    os.put('\0');
    return os;
}

UINT32 Notification::getSerializedSize() const
{
    return static_cast<UINT32>(m_error.mnemonic().size() + 2);
}

} // namespace vard::research
