// A store of one reusable message object per data type, so that a receiving
// device allocates its message objects once instead of once per message. It
// is the type factory with its storage objects: every registered identifier,
// obsolete ones included, has an object of its own, and identifier 0 holds the
// UmrBlobMessage that takes every message without a class.
//
// Used by one reading thread; it takes no lock. An object handed out is
// overwritten by the next message of its type: listeners copy what they keep.
#pragma once

#include "research/recording/SerializableFactory.hpp"

namespace vard::research {

class SerializableBuffer : public SerializableFactory
{
public:
    SerializableBuffer() = default;

    // The object into which the next message of `type` is read; the caller
    // reads the message with the object's stream read and drops it when it
    // gets null. Null, with a trace line, for the identifiers no class can
    // read (0x2600, 0x2800, 0x2221); the blob object, with a Note line, for
    // any other unregistered identifier.
    Serializable* getBuffer(DataType type);
};

} // namespace vard::research
