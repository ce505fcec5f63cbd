// Loads the messages of one frame of a recording: the records from the
// frame's position in the frame index up to the next frame's position. Only
// the bytes the frame spans are fetched from the file, so frames loaded in
// any order cost what they hold. Records that cannot be read are passed over
// and counted; the records after them in the frame are loaded.
#pragma once

#include "research/messages/UmboDataHeader.hpp"
#include "research/recording/Frame.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/runtime/Types.hpp"

#include <functional>

namespace vard::research {

class FrameIndex;
class SerializableFactory;
class UMRFileIn;

class FrameLoader
{
public:
    // Called with each message loaded and its header, before it is added to
    // the frame.
    using MessageHook = std::function<void(const Frame::SerializablePtr& msg, const UmboDataHeader& header)>;

    // The reader and the factory must outlive the loader.
    FrameLoader(UMRFileIn& reader, const SerializableFactory& factory);

    void setMessageHook(MessageHook hook) { m_hook = std::move(hook); }

    // Adds the messages of the records from `start` up to `end` (exclusive;
    // 0: up to the end of the recording) to `frame` and sets its file
    // position. Frame index records belong to no frame; records of a type
    // the factory does not know are passed over with an Error line. False when the file cannot be read at all
    // (the reader has traced why); what was loaded stays in the frame.
    bool load(INT64 start, INT64 end, Frame& frame);
    // Frame k of `index`, numbered k.
    bool load(const FrameIndex& index, std::size_t k, Frame& frame);

    // What the loads so far have passed over (a frame loaded twice counts twice).
    const RecordingDamage& getDamage() const { return m_damage; }

private:
    UMRFileIn& m_reader;
    const SerializableFactory& m_factory;
    MessageHook m_hook;
    RecordingDamage m_damage;
};

} // namespace vard::research
