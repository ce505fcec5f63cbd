// make-sample-recording FILE [SCANS [POINTS]]: writes a synthetic recording
// of scans (default 100 scans of 2000 points) for the converter.
#include "SampleRecording.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 4) {
        std::cerr << "Usage: make-sample-recording <file.umr> [scans] [points per scan]\n";
        return 1;
    }
    const unsigned long scans = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const unsigned long points = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 2000;
    if (scans == 0 || scans > 65536 || points > 1000000) {
        std::cerr << "make-sample-recording: 1 to 65536 scans of at most 1000000 points\n";
        return 1;
    }
    if (!SampleRecording::write(argv[1], static_cast<unsigned>(scans), static_cast<unsigned>(points))) {
        std::cerr << "make-sample-recording: could not write " << argv[1] << "\n";
        return 1;
    }
    std::cout << "Wrote " << scans << " scans of " << points << " points to " << argv[1] << "\n";
    return 0;
}
