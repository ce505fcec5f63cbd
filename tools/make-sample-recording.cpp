// make-sample-recording [--scans-only] FILE [FRAMES [POINTS]]: writes a
// synthetic recording (default 100 frames of 2000 scan rays); --help or -h
// prints the usage.
//
// By default it is a short drive that shows the workbench at work: a vehicle
// on a winding road with two scanners, tracked objects, vehicle state, GPS
// positions, camera images and log messages (SampleDrive). With
// --scans-only it holds scans of one scanner and nothing else, each of
// exactly POINTS points (SampleRecording), as the converter's measurements
// use them.
#include "SampleDrive.hpp"
#include "SampleRecording.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

const char* const kUsage = "Usage: make-sample-recording [--scans-only] <file.umr> [frames] [points per scan]\n";

int usage()
{
    std::cerr << kUsage;
    return 1;
}

bool parseCount(const char* text, unsigned long& value)
{
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && text[0] != '-';
}

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
    }
    int first = 1;
    bool scansOnly = false;
    if (argc > 1 && std::strcmp(argv[1], "--scans-only") == 0) {
        scansOnly = true;
        first = 2;
    }
    // An unknown option is no file name.
    if (first < argc && argv[first][0] == '-') {
        std::cerr << "make-sample-recording: unknown option " << argv[first] << "\n";
        return usage();
    }
    const int given = argc - first;
    if (given < 1 || given > 3) {
        return usage();
    }
    unsigned long scans = 100;
    unsigned long points = 2000;
    if ((given > 1 && !parseCount(argv[first + 1], scans)) || (given > 2 && !parseCount(argv[first + 2], points))) {
        return usage();
    }
    if (scans == 0 || scans > 65536 || points > 1000000 || (!scansOnly && points == 0)) {
        std::cerr << "make-sample-recording: 1 to 65536 frames of at most 1000000 points\n";
        return 1;
    }
    const char* file = argv[first];
    const bool written = scansOnly
                             ? SampleRecording::write(file, static_cast<unsigned>(scans), static_cast<unsigned>(points))
                             : SampleDrive::write(file, static_cast<unsigned>(scans), static_cast<unsigned>(points));
    if (!written) {
        std::cerr << "make-sample-recording: could not write " << file << "\n";
        return 1;
    }
    if (scansOnly) {
        std::cout << "Wrote " << scans << " scans of " << points << " points to " << file << "\n";
    } else {
        std::cout << "Wrote a drive of " << scans << " frames (" << points << " scan rays each) to " << file << "\n";
    }
    return 0;
}
