// The base of every message type, and the base of the message types whose
// bodies are written and read through a memory buffer.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vard::research {

class Serializable
{
public:
    Serializable() = default;
    Serializable(const Serializable&) = default;
    Serializable& operator=(const Serializable&) = default;

    // Reads the body that `header` announces.
    virtual std::istream& read(std::istream& is, const UmboDataHeader& header) = 0;
    virtual std::ostream& write(std::ostream& os) const = 0;
    virtual UINT32 getSerializedSize() const = 0;
    virtual DataType getDataType() const = 0;
    // "DataType: <name> (0x<8 hex digits>) "
    virtual std::string getInfo() const;
    virtual ~Serializable() = default;
};

// Reads exactly the body that `header` announces from `is` and hands it to
// `decode` as a stream that ends where the body ends, so a decoder that asks
// for more bytes than the body holds fails instead of reading into the next
// message. A body that does not arrive whole, that the decoder fails on or
// leaves bytes of, writes an Error trace line naming `what` and fails `is`;
// `is` has moved past the body's bytes either way. Exceptions of `decode`
// fail `is` and travel on.
std::istream& readBoundedBody(std::istream& is, const UmboDataHeader& header, std::string_view what,
                              const std::function<void(std::istream& body)>& decode);

// A message whose body is written into a buffer of exactly its serialized size
// and read from a buffer of exactly the size its header gives. Bodies are
// decoded through a BodyReader bounded by that size, so a damaged body fails
// the read instead of reading past its end.
class SerializableMembuf : public Serializable
{
public:
    // Reads the body bytes announced by the header, then decodes them. A body
    // that does not decode, or whose size the type does not consume exactly,
    // writes an Error trace line and fails the stream; no exception leaves it.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Encodes the body and writes it at once. A body writer that does not
    // fill exactly getSerializedSize() bytes writes nothing: an Error trace
    // line, then exception::Exception.
    std::ostream& write(std::ostream& os) const override;

    // Decodes the header's body size of bytes at p and advances p past them.
    // Throws exception::FormatException (or TruncatedDataException) when the
    // body does not decode or is not consumed exactly; the caller guarantees
    // that the bytes are there.
    void read(const UINT8*& p, const UmboDataHeader& header);
    // Writes the body at p and advances p by getSerializedSize().
    void write(UINT8*& p) const;

protected:
    // Decodes the body; reads past the reader's end throw.
    virtual void readBody(BodyReader& in, const UmboDataHeader& header) = 0;
    // Writes exactly getSerializedSize() bytes at p, advancing it.
    virtual void writeBody(UINT8*& p) const = 0;
};

} // namespace vard::research
