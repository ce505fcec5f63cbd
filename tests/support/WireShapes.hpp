// The writes by which a fake peer puts a run of telegrams onto a stream
// connection in the end-to-end tests of the drivers: the first telegram in
// one write, the second in pieces of a few bytes, the rest joined into one
// stream that is cut in the middle of its last telegram into two writes.
// The receiver then meets a whole telegram, a telegram split over many
// reads and several telegrams in one read with one completed by the next.
// Works for byte vectors and strings alike; each fake sends the writes with
// its own call (piece size 0: one write).
#pragma once

#include <cstddef>
#include <vector>

namespace testsupport {

template <class Buffer>
struct WireWrite
{
    Buffer bytes;
    std::size_t pieceSize = 0;
};

template <class Buffer>
std::vector<WireWrite<Buffer>> wireShapes(const std::vector<Buffer>& telegrams, std::size_t pieces = 6)
{
    std::vector<WireWrite<Buffer>> writes;
    if (!telegrams.empty()) {
        writes.push_back({telegrams[0], 0});
    }
    if (telegrams.size() > 1) {
        const std::size_t size = telegrams[1].size();
        writes.push_back({telegrams[1], size / pieces + 1});
    }
    if (telegrams.size() > 2) {
        Buffer joined;
        for (std::size_t i = 2; i < telegrams.size(); ++i) {
            joined.insert(joined.end(), telegrams[i].begin(), telegrams[i].end());
        }
        const std::size_t cut = joined.size() - telegrams.back().size() / 2;
        writes.push_back({Buffer(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(cut)), 0});
        writes.push_back({Buffer(joined.begin() + static_cast<std::ptrdiff_t>(cut), joined.end()), 0});
    }
    return writes;
}

} // namespace testsupport
