// A timestamped list of vehicle states that one device produced: a path of the
// vehicle through time. Message DataTypeTrajectory (0x2330), body big-endian:
//     NTP64 timestamp, UINT8 device ID, UINT32 number of states k,
//     k vehicle-state bodies in the current vehicle-state form (0x2809).
// It can also be read from a text file of one state per line and printed as
// text, one state per line.
//
// The class is a template over the vehicle-state type, which belongs to the
// measurement data; the system's trajectory is
//     using Trajectory = BasicTrajectory<VehicleStateBasic>;
// What the state type offers: default and copy construction, operator==,
// getSerializedSize() const, write(UINT8*&) const, read(const UINT8*&, const
// UmboDataHeader&), toString(), getTimestamp() (ptime), getX/getY/getZ
// (double), getYawAngle/getPitchAngle/getRollAngle, getVelocity, getYawRate
// (float), getCorrespondingScanNumber() (UINT32) and the setters setTimestamp,
// setX, setY, setZ, setOrientation(roll, pitch, yaw), setVelocity, setYawRate,
// setCorrespondingScanNumber and setDeviceID.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timestamped.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vard::research {

namespace detail {
// The non-template parts: the trace lines and the texts of the errors.
[[noreturn]] void throwUnknownTrajectoryDataType(UINT16 dataType);
void traceTrajectoryState(const std::string& stateText);
void traceEmptyTrajectory();
} // namespace detail

template <class VehicleState>
class BasicTrajectory : public Timestamped<std::vector<VehicleState>>, public SerializableMembuf
{
public:
    using StateList = Timestamped<std::vector<VehicleState>>;

    BasicTrajectory() = default;
    BasicTrajectory(const BasicTrajectory&) = default;
    BasicTrajectory& operator=(const BasicTrajectory&) = default;
    ~BasicTrajectory() override = default;

    UINT8 getDeviceID() const { return m_deviceID; }
    void setDeviceID(UINT8 id) { m_deviceID = id; }

    DataType getDataType() const override { return DataTypeTrajectory; }
    UINT32 getSerializedSize() const override
    {
        UINT32 size = 13;
        for (const VehicleState& s : *this) {
            size += static_cast<UINT32>(s.getSerializedSize());
        }
        return size;
    }

    // Equal timestamps, device IDs and states (pairwise, in order).
    bool operator==(const BasicTrajectory& other) const
    {
        return this->getTimestamp() == other.getTimestamp() && m_deviceID == other.m_deviceID &&
               static_cast<const std::vector<VehicleState>&>(*this) ==
                   static_cast<const std::vector<VehicleState>&>(other);
    }

    // One line per state: the time since the first state as a basic ISO
    // duration, then x, y, z, yaw, pitch, roll, velocity, yaw rate and the
    // corresponding scan number, separated by blanks. An empty trajectory
    // gives the empty text and an Error line.
    static std::string toString(const BasicTrajectory& trajectory);

    // One state from a text line of blank-separated numbers: seconds since
    // base (truncated to whole seconds), x, y, z, yaw, and optionally pitch,
    // roll, velocity, yaw rate and scan number (0 when missing); further
    // tokens are ignored. A missing one of the first five tokens, or a token
    // that is not a number of its kind (a carriage return belongs to the last
    // token), throws boost::bad_lexical_cast.
    static VehicleState lineToVSB(const std::string& line, UINT8 deviceID, const ptime& base);

    // A trajectory of one state per line; lines shorter than 2 characters are
    // skipped. std::runtime_error when the file cannot be opened; the errors
    // of lineToVSB end the reading.
    static BasicTrajectory readFromFile(std::string path, UINT8 deviceID, const ptime& base);

protected:
    // The header's data type must be 0x2330 (std::runtime_error otherwise,
    // the trajectory unchanged). A state count that does not fit the body is
    // refused before the list is resized.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    UINT8 m_deviceID = 0;
};

// --- implementation -----------------------------------------------------------

template <class VehicleState>
void BasicTrajectory<VehicleState>::writeBody(UINT8*& p) const
{
    NTPTime::writeNTP64(p, this->getTimestamp());
    memwrite<UINT8>(p, m_deviceID);
    memwrite<UINT32>(p, static_cast<UINT32>(this->size()));
    for (const VehicleState& s : *this) {
        s.write(p);
    }
}

template <class VehicleState>
void BasicTrajectory<VehicleState>::readBody(BodyReader& in, const UmboDataHeader& header)
{
    if (header.getDataType() != DataTypeTrajectory) {
        detail::throwUnknownTrajectoryDataType(header.getDataType());
    }
    const ptime timestamp = NTPTime::readNTP64(in);
    const UINT8 deviceID = in.read<UINT8>();
    const UINT32 count = in.read<UINT32>();
    // Every state travels in the current form, whose size a default state has.
    const std::size_t stateSize = VehicleState().getSerializedSize();
    in.requireCount(count, stateSize, "vehicle states");
    std::vector<VehicleState> states(count);
    const UmboDataHeader stateHeader(header.getSizeOfPrevMsg(), header.getSizeOfThisMsg(), header.getDeviceID(),
                                     DataTypeVehicleStateBasic, UmboDataHeader::MagicWordCurrent);
    for (VehicleState& s : states) {
        const UINT8* start = in.take(stateSize);
        const UINT8* p = start;
        s.read(p, stateHeader);
        if (p != start + stateSize) {
            throw exception::FormatException("a vehicle state of the trajectory took " + std::to_string(p - start) +
                                             " bytes instead of " + std::to_string(stateSize));
        }
    }
    this->setTimestamp(timestamp);
    m_deviceID = deviceID;
    static_cast<std::vector<VehicleState>&>(*this).swap(states);
}

template <class VehicleState>
std::string BasicTrajectory<VehicleState>::toString(const BasicTrajectory& trajectory)
{
    if (trajectory.empty()) {
        detail::traceEmptyTrajectory();
        return std::string();
    }
    const ptime t0 = trajectory.front().getTimestamp();
    std::string text;
    for (const VehicleState& s : trajectory) {
        text += vard::research::to_iso_string(time_duration(s.getTimestamp() - t0));
        text += ' ' + vard::research::toString(static_cast<double>(s.getX()));
        text += ' ' + vard::research::toString(static_cast<double>(s.getY()));
        text += ' ' + vard::research::toString(static_cast<double>(s.getZ()));
        text += ' ' + vard::research::toString(static_cast<float>(s.getYawAngle()));
        text += ' ' + vard::research::toString(static_cast<float>(s.getPitchAngle()));
        text += ' ' + vard::research::toString(static_cast<float>(s.getRollAngle()));
        text += ' ' + vard::research::toString(static_cast<float>(s.getVelocity()));
        text += ' ' + vard::research::toString(static_cast<float>(s.getYawRate()));
        text += ' ' + std::to_string(static_cast<UINT32>(s.getCorrespondingScanNumber()));
        text += '\n';
    }
    return text;
}

template <class VehicleState>
VehicleState BasicTrajectory<VehicleState>::lineToVSB(const std::string& line, UINT8 deviceID, const ptime& base)
{
    std::vector<std::string> tokens;
    tokenize(line, tokens, " ");
    // A missing token converts as the empty text, which fails for the five
    // required ones.
    const auto token = [&tokens](std::size_t i) -> const std::string& {
        static const std::string kNone;
        return i < tokens.size() ? tokens[i] : kNone;
    };
    const auto optionalFloat = [&](std::size_t i) {
        return i < tokens.size() ? static_cast<float>(boost::lexical_cast<double>(tokens[i])) : 0.0f;
    };

    const double seconds = boost::lexical_cast<double>(token(0));
    const double x = boost::lexical_cast<double>(token(1));
    const double y = boost::lexical_cast<double>(token(2));
    const double z = boost::lexical_cast<double>(token(3));
    const float yaw = static_cast<float>(boost::lexical_cast<double>(token(4)));
    const float pitch = optionalFloat(5);
    const float roll = optionalFloat(6);
    const float velocity = optionalFloat(7);
    const float yawRate = optionalFloat(8);
    const UINT32 scanNumber = tokens.size() > 9 ? boost::lexical_cast<UINT32>(tokens[9]) : 0;

    VehicleState state;
    state.setTimestamp(base + boost::posix_time::seconds(detail::truncateInto<long>(seconds)));
    state.setX(x);
    state.setY(y);
    state.setZ(z);
    state.setOrientation(roll, pitch, yaw);
    state.setVelocity(velocity);
    state.setYawRate(yawRate);
    state.setCorrespondingScanNumber(scanNumber);
    state.setDeviceID(deviceID);
    return state;
}

template <class VehicleState>
BasicTrajectory<VehicleState> BasicTrajectory<VehicleState>::readFromFile(std::string path, UINT8 deviceID,
                                                                          const ptime& base)
{
    std::ifstream file(path.c_str());
    if (!file) {
        throw std::runtime_error("Trajectory::readFromFile(): Unable to open file: " + path);
    }
    BasicTrajectory trajectory;
    std::string line;
    while (std::getline(file, line)) {
        if (line.size() < 2) {
            continue;
        }
        trajectory.push_back(lineToVSB(line, deviceID, base));
        detail::traceTrajectoryState(trajectory.back().toString());
    }
    if (!trajectory.empty()) {
        trajectory.setTimestamp(trajectory.back().getTimestamp());
    }
    trajectory.setDeviceID(deviceID);
    return trajectory;
}

// The system's trajectory. VehicleStateBasic compares its floats exactly, so
// states with unset (NaN) values make a trajectory unequal even to itself.
using Trajectory = BasicTrajectory<VehicleStateBasic>;

} // namespace vard::research
