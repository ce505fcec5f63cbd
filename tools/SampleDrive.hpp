// A synthetic recording that shows what the workbench does: a short drive of
// a vehicle along a winding road between walls and reflector posts, behind a
// car that speeds up and brakes, past oncoming cars and pedestrians, through a
// rain shower. Each frame holds
//  - one scan fused from two four-layer scanners at the front corners, whose
//    rays hit the walls, posts, targets and the ground (points flagged as
//    ground, rain and reflector),
//  - the object list of the targets and the same objects as tracked 3D
//    objects,
//  - the vehicle state and the WGS84 position of the vehicle,
//  - a JPEG camera image, a simple rendered view ahead,
// and a few frames carry log messages. The recording ends with the frame
// index the writer appends.
//
// Everything is computed from the frame number alone, so the recording is
// the same at every run.
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <memory>
#include <string>
#include <vector>

class SampleDrive
{
public:
    // Device identifiers in the recording.
    static constexpr vard::research::UINT8 kLeftScanner = 1;
    static constexpr vard::research::UINT8 kRightScanner = 2;
    static constexpr vard::research::UINT8 kCamera = 3;
    static constexpr vard::research::UINT8 kVehicle = 4;
    static constexpr vard::research::UINT8 kGps = 5;
    // The camera image's size.
    static constexpr vard::research::UINT16 kImageWidth = 320;
    static constexpr vard::research::UINT16 kImageHeight = 240;

    // One record of the recording: the message, the device that sent it and
    // the host time of its header.
    struct Record
    {
        std::shared_ptr<vard::research::Serializable> message;
        vard::research::UINT8 deviceId = 0;
        vard::research::ptime time;
    };

    // `numPoints`: the rays of one frame's scan, shared by both scanners and
    // their four layers (at least one ray per layer); rays that hit nothing
    // within the range give no point, rain echoes give extra points.
    explicit SampleDrive(vard::research::UINT32 numPoints);
    ~SampleDrive();
    SampleDrive(const SampleDrive&) = delete;
    SampleDrive& operator=(const SampleDrive&) = delete;

    // The records of frame `number`, in recording order; the scan comes
    // first and opens the frame.
    std::vector<Record> frame(vard::research::UINT32 number) const;

    // The host time of the first frame's scan start.
    static vard::research::ptime startTime();
    // Frames follow every 80 ms.
    static vard::research::time_duration framePeriod();

    // Writes `numFrames` frames to `fileName`; false when it could not be
    // written.
    static bool write(const std::string& fileName, vard::research::UINT32 numFrames,
                      vard::research::UINT32 numPoints);

private:
    class World;
    std::unique_ptr<World> m_world;
    vard::research::UINT32 m_raysPerLayer;
};
