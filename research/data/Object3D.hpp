// A simple three-dimensional object given by its position, orientation and
// three diameters, and the message that carries a list of them with one
// timestamp and the producing device. Values travel unscaled.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timestamped.hpp"
#include "research/runtime/Types.hpp"
#include "research/geometry/transformation/PositionVector.hpp"
#include "research/geometry/transformation/Quaternion.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace vard::research {

class BodyReader;

// Wire form, big-endian, 44 bytes: the four position components, the
// quaternion (w, x, y, z), the diameters in x, y and z, all as floats.
class Object3D
{
public:
    using Position = transformation::PositionVector<float>;
    using Orientation = transformation::Quaternion<float>;

    // Everything 0; the orientation is the all-zero quaternion, not the identity.
    Object3D() = default;

    // The spelling is kept for the callers that use it.
    Position getPositon() const { return m_position; }
    Position getPosition() const { return m_position; }
    void setPosition(const Position& position) { m_position = position; }
    Orientation getOrientation() const { return m_orientation; }
    void setOrientation(const Orientation& orientation) { m_orientation = orientation; }
    float getDiameterX() const { return m_diameterX; }
    void setDiameterX(float d) { m_diameterX = d; }
    float getDiameterY() const { return m_diameterY; }
    void setDiameterY(float d) { m_diameterY = d; }
    float getDiameterZ() const { return m_diameterZ; }
    void setDiameterZ(float d) { m_diameterZ = d; }

    static constexpr std::size_t getSerializedSize()
    {
        return Position::getSerializedSize() + Orientation::getSerializedSize() + 12;
    }
    void write(UINT8*& p) const;
    // The caller provides the 44 bytes; the header is not consulted.
    void read(const UINT8*& p, const UmboDataHeader& header);
    // Bounded form: TruncatedDataException, changing nothing, when fewer
    // than 44 bytes are left.
    void read(BodyReader& in);

    // "Position: (x,y,z), orientation: <quaternion text with its line
    // break>, Diameter: (dx,dy,dz)" and a line break.
    std::string toString() const;

    // Diameters, quaternion and position x, y, z exactly equal (NaN never
    // is); the fourth position component is not compared.
    bool operator==(const Object3D& other) const;
    bool operator!=(const Object3D& other) const { return !(*this == other); }

private:
    Position m_position;
    Orientation m_orientation;
    float m_diameterX = 0.0f;
    float m_diameterY = 0.0f;
    float m_diameterZ = 0.0f;
};

// Body, big-endian: the NTP list timestamp (all ones when unset), the UINT8
// device identifier, a UINT16 record count n, then n records of 44 bytes.
class Object3DList : public Timestamped<std::vector<Object3D>>, public SerializableMembuf
{
public:
    // The count travels in 16 bits: a longer list is written as its first
    // 65535 records, with a Warning line.
    static constexpr std::size_t kMaxRecords = 65535;

    Object3DList() = default;
    Object3DList(const Object3DList&) = default;
    Object3DList& operator=(const Object3DList&) = default;
    ~Object3DList() override = default;

    // 11 + 44 per record written.
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeObject3DList; }

    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }

    // "DevId: <id>, TS: <time>" and a line break, then per record
    // "Obj3D#<i>: <record text>" and a line break.
    std::string toString() const;

    bool operator==(const Object3DList& other) const;
    bool operator!=(const Object3DList& other) const { return !(*this == other); }

protected:
    // The count is checked against the body before anything is reserved; a
    // damaged body leaves the list unchanged.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    std::size_t recordsWritten() const;

    UINT8 m_deviceId = 0;
};

} // namespace vard::research
