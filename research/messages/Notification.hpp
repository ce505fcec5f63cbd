// Tells the listeners on the data bus that a device met an error: one Error
// of the library's table and the trace level at which it is reported.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/runtime/Error.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>

namespace vard::research {

// Body: the trace level as one byte, then the error's mnemonic and one NUL
// byte. The code and texts are not sent; the reader finds them again by the
// mnemonic in the error table.
class Notification : public Serializable
{
public:
    // OKZ_SUCCESS at level 0.
    Notification();
    Notification(const Notification&) = default;
    Notification& operator=(const Notification&) = default;
    Notification(Error error, TraceLevel level);
    ~Notification() override = default;

    // The mnemonic is looked for within the body the header announces; a
    // mnemonic without a row gives OKZ_UNKNOWN. A body that ends before its
    // NUL byte (or a header of another data type) gives OKZ_UNKNOWN, the Error
    // line "Failed to read a notification" and a failed stream. A level above
    // Debug is read as Debug, with a Warning line.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    // The mnemonic's length + 2.
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeNotification; }

    const Error& getError() const { return m_error; }
    void setError(Error error) { m_error = error; }
    TraceLevel getTraceLevel() const { return m_level; }
    void setTraceLevel(TraceLevel level) { m_level = level; }

private:
    Error m_error;
    TraceLevel m_level = TLOff;
};

} // namespace vard::research
