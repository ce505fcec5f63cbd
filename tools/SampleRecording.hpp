// Synthetic recordings for trying the converter out and for measuring it:
// scans of a 4-layer, 3-echo scanner from +50 to -50 degrees at 0.25 degrees.
#pragma once

#include "research/data/Scan.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <string>

class SampleRecording
{
public:
    // Scan `number` of `numPoints` points spread over the angle range, layers
    // and echoes; it starts `number` x 80 ms after `firstStart`.
    static vard::research::Scan makeScan(vard::research::UINT16 number, vard::research::UINT32 numPoints,
                                         const vard::research::ptime& firstStart);

    // Writes a complete recording of `numScans` such scans; false when it
    // could not be written.
    static bool write(const std::string& fileName, vard::research::UINT32 numScans,
                      vard::research::UINT32 numPoints);
};
