// Frames for viewer tests, built from the messages given.
#pragma once

#include "research/recording/Frame.hpp"
#include "research/messages/Serializable.hpp"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <initializer_list>

namespace testsupport {

// Messages are added in the order given, and an empty list gives a frame without any. Frames made
// without a number all carry 0, so pass one where a test must tell them apart.
inline boost::shared_ptr<const vard::research::Frame>
makeGuiFrame(std::initializer_list<boost::shared_ptr<vard::research::Serializable>> messages,
             vard::research::UINT32 number = 0)
{
    auto frame = boost::make_shared<vard::research::Frame>();
    frame->setFrameNumber(number);
    for (const auto& message : messages) {
        frame->addSerializable(message);
    }
    return frame;
}

} // namespace testsupport
