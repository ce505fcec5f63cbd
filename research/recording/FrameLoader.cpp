/*
 * Turns a stretch of a recording into the messages of one Frame. Loading by index looks up the
 * entry and the one after it, hands the index's copies to the reader and passes both positions to
 * the load by position. That one walks the records under the reader's mutex, has the factory make
 * an object for each type, fills it from the record and adds it to the frame.
 */
#include "research/recording/FrameLoader.hpp"

#include "research/messages/DataType.hpp"
#include "research/data/Scan.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <ios>
#include <memory>
#include <mutex>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

} // namespace

FrameLoader::FrameLoader(UMRFileIn& reader, const SerializableFactory& factory)
    : m_reader(reader), m_factory(factory)
{
}

bool FrameLoader::load(const FrameIndex& index, std::size_t k, Frame& frame)
{
    const FrameIndexEntry* entry = index.getFrame(static_cast<unsigned>(k));
    if (entry == nullptr) {
        VARD_TRACE(TLError) << "Error loading frame " << k << " of " << index.size() << std::endl;
        return false;
    }
    // Null after the last entry: the end is then passed as 0 and the frame runs on to the trailer.
    const FrameIndexEntry* following = index.getFrame(static_cast<unsigned>(k) + 1);
    frame.setFrameNumber(static_cast<UINT32>(k));
    {
        std::lock_guard<std::recursive_mutex> lock(m_reader.getMutex());
        if (m_reader.getKnownCopies() != index.getCopiesPassedOver()) {
            m_reader.setKnownCopies(index.getCopiesPassedOver());
        }
    }
    return load(entry->getFilePos(), following != nullptr ? following->getFilePos() : 0, frame);
}

bool FrameLoader::load(INT64 start, INT64 end, Frame& frame)
{
    std::lock_guard<std::recursive_mutex> lock(m_reader.getMutex());
    frame.setFilePos(start);
    // The reader's damage adds up over its whole use, so only the growth since this snapshot is
    // counted for this load.
    const RecordingDamage before = m_reader.getDamage();
    bool ok = true;
    try {
        // With start 5000 and end 0 the limit is the file size; with end 9000 it is 9000.
        m_reader.setPos(start, end > start ? end : m_reader.getFileSize());
        while (!m_reader.isAtTrailer()) {
            // A copy, because reading the body moves the reader on while the hook and the device
            // ID below still need this record's header.
            const UmboDataHeader header = m_reader.getHeader();
            const INT64 pos = m_reader.getPos();
            if (end > 0 && pos >= end) {
                break;
            }
            // A frame index belongs to no frame: the one a recording stores
            // at its end, and one left in the middle (recordings joined).
            const bool frameIndex = header.getDataType() == DataTypeFrameIndex;
            std::unique_ptr<Serializable> message(
                frameIndex ? nullptr : m_factory.getNewObject(static_cast<DataType>(header.getDataType())));
            if (!message) {
                if (!frameIndex) {
                    VARD_TRACE(TLError) << "Skipping unknown message " << hex(header.getDataType(), 8, true)
                                        << std::endl;
                }
                if (m_reader.skipIntactMsg() == nullptr) {
                    break;
                }
                continue;
            }
            // The two results are independent: a body that could not be read adds nothing, yet the
            // loop goes on while there is a next record.
            const UMRFileIn::IntactRead read = m_reader.readIntactMsg(*message);
            if (read.bodyRead) {
                Frame::SerializablePtr shared(message.release());
                if (m_hook) {
                    m_hook(shared, header);
                }
                // The frame takes its device from its scan; with several scans the last one
                // decides.
                if (dynamic_cast<const Scan*>(shared.get()) != nullptr) {
                    frame.setFromDeviceID(header.getDeviceID());
                }
                frame.addSerializable(shared);
            }
            if (read.next == nullptr) {
                break;
            }
        }
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "File I/O error while loading the frame at " << start << ": " << e.what()
                            << std::endl;
        ok = false;
    }
    // Also reached after an exception, so damage met before the failure is counted.
    m_damage += m_reader.getDamage().since(before);
    return ok;
}

} // namespace vard::research
