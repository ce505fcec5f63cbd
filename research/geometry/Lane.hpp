// A driving lane: two boundaries, a lane code and a lane flag that travel
// unchanged, and a timestamp that is copied but not serialised. The message
// DataTypeLane (0x6900): first boundary, second boundary (each in the
// LaneBoundary form), UINT32 lane code, one byte lane flag.
#pragma once

#include "research/geometry/LaneBoundary.hpp"
#include "research/runtime/Time.hpp"

namespace vard::research {

class Lane : public Serializable
{
public:
    Lane() = default;
    Lane(const Lane&) = default;
    Lane& operator=(const Lane&) = default;
    ~Lane() override = default;

    // The header is not consulted. A short stream fails it and leaves the
    // lane unchanged.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeLane; }

    const LaneBoundary& getFirstBoundary() const { return m_firstBoundary; }
    LaneBoundary& getFirstBoundary() { return m_firstBoundary; }
    void setFirstBoundary(const LaneBoundary& b) { m_firstBoundary = b; }
    const LaneBoundary& getSecondBoundary() const { return m_secondBoundary; }
    LaneBoundary& getSecondBoundary() { return m_secondBoundary; }
    void setSecondBoundary(const LaneBoundary& b) { m_secondBoundary = b; }
    UINT32 getLaneCode() const { return m_laneCode; }
    void setLaneCode(UINT32 code) { m_laneCode = code; }
    bool getLaneFlag() const { return m_laneFlag; }
    void setLaneFlag(bool flag) { m_laneFlag = flag; }
    const ptime& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const ptime& t) { m_timestamp = t; }

    // |first boundary - second boundary| at x.
    double getWidth(double x) const;
    // The mean slope dy/dx of the two parabolas at x = 0 (not an angle).
    double getDirection() const;

    // The byte form as a record inside other bodies.
    void read(BodyReader& in);
    std::istream& read(std::istream& is);
    void write(UINT8*& p) const;

private:
    LaneBoundary m_firstBoundary;
    LaneBoundary m_secondBoundary;
    UINT32 m_laneCode = 0;
    bool m_laneFlag = false;
    ptime m_timestamp;
};

} // namespace vard::research
