// The headers of a recording file, in file order: data type and device
// identifier of every record up to and including the trailer.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/runtime/Types.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <string>
#include <vector>

namespace testsupport {

struct RecordingHeader
{
    vard::research::UINT16 type = 0;
    vard::research::UINT8 deviceId = 0;
};

// Throws what UMRFileIn throws for a file that is no complete recording.
inline std::vector<RecordingHeader> readRecordingHeaders(const std::string& fileName)
{
    std::vector<RecordingHeader> headers;
    vard::research::UMRFileIn in(fileName, false);
    for (const vard::research::UmboDataHeader* h = in.firstMsg(); h != nullptr; h = in.skipMsg(true)) {
        headers.push_back({static_cast<vard::research::UINT16>(h->getDataType()), h->getDeviceID()});
        if (h->getDataType() == vard::research::DataTypeUMRTrailer) {
            break;
        }
    }
    return headers;
}

} // namespace testsupport
