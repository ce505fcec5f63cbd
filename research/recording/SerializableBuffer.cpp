/*
 * Chooses the object that the next incoming message is read into. The entry registered for the
 * identifier comes first, then the refusal check, and last the blob object under identifier 0. The
 * base class registry keeps ownership, so a caller must not delete what it gets.
 */
#include "research/recording/SerializableBuffer.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

Serializable* SerializableBuffer::getBuffer(DataType type)
{
    const UINT16 key = static_cast<UINT16>(type);
    if (Serializable* object = getStorageObject(key)) {
        return object;
    }
    // Asked only after the lookup failed. Without this check a refused identifier would fall
    // through to the blob object below.
    if (traceRefusedType(key)) {
        return nullptr;
    }
    VARD_TRACE(TLNote) << "We have read a message with data type " << hex(key, 4, true)
                       << ", but the SerializableBuffer does not contain a storage variable for this. Either the "
                          "software on the sender side is newer than we are, or the type needs to be added to "
                          "SerializableFactory? The message bytes are stored in an UmrBlobMessage so that the data "
                          "is not lost."
                       << std::endl;
    // All unregistered identifiers share this one object, so two unknown messages of different
    // types overwrite each other.
    Serializable* blob = getStorageObject(DataTypeUndefined);
    if (blob == nullptr) {
        VARD_TRACE(TLError) << "The SerializableBuffer holds no UmrBlobMessage; the message of data type "
                            << hex(key, 4, true) << " is dropped." << std::endl;
    }
    return blob;
}

} // namespace vard::research
