// One point of a point cloud: the position and the per-point attributes of
// the scan point it was made from.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <string>

namespace vard::research {

// The plain position record: x, y, z and a fourth component (1 by default)
// that nothing reads or writes, kept for alignment with the cloud's consumers.
struct _PointXYZIf
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
};

class PointXYZIf : public _PointXYZIf
{
public:
    PointXYZIf() = default;
    template <ScanPointLike SP>
    explicit PointXYZIf(const SP& p)
    {
        fromScanPoint(p);
    }

    float getX() const { return x; }
    float getY() const { return y; }
    float getZ() const { return z; }
    void setXYZ(float newX, float newY, float newZ)
    {
        x = newX;
        y = newY;
        z = newZ;
    }
    // The echo width stands for the point's intensity.
    float getEchoWidth() const { return m_echoWidth; }
    void setEchoWidth(float v) { m_echoWidth = v; }
    UINT16 getFlags() const { return m_flags; }
    void setFlags(UINT16 v) { m_flags = v; }
    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 v) { m_deviceId = v; }
    UINT8 getChannel() const { return m_channel; }
    void setChannel(UINT8 v) { m_channel = v; }
    UINT8 getSubchannel() const { return m_subchannel; }
    void setSubchannel(UINT8 v) { m_subchannel = v; }
    UINT16 getSegmentId() const { return m_segmentId; }
    void setSegmentId(UINT16 v) { m_segmentId = v; }

    template <ScanPointLike SP>
    void fromScanPoint(const SP& p)
    {
        x = static_cast<float>(p.getX());
        y = static_cast<float>(p.getY());
        z = static_cast<float>(p.getZ());
        m_echoWidth = static_cast<float>(p.getEchoWidth());
        m_flags = static_cast<UINT16>(p.getFlags());
        m_deviceId = static_cast<UINT8>(p.getDeviceID());
        m_channel = static_cast<UINT8>(p.getChannel());
        m_subchannel = static_cast<UINT8>(p.getSubchannel());
        m_segmentId = static_cast<UINT16>(p.getSegmentId());
    }

    // Other attributes of the scan point stay as they were.
    template <class SP>
    void toScanPoint(SP& p, bool updatePolar) const
    {
        p.setCartesian(x, y, z, updatePolar);
        p.setEchoWidth(m_echoWidth);
        p.setFlags(m_flags);
        p.setDeviceID(m_deviceId);
        p.setChannel(m_channel);
        p.setSubchannel(m_subchannel);
        p.setSegmentId(m_segmentId);
    }

    // 23 bytes, big-endian, whatever the version; the fourth component is not
    // written and a read leaves it as it was.
    static constexpr std::size_t getSerializedSize(UINT32 /*version*/ = 0) { return 23; }
    void read(const BYTE*& buf, UINT32 version = 0);
    void read(BodyReader& in, UINT32 version = 0);
    void write(BYTE*& buf, UINT32 version = 0) const;

    // "[x,y,z:intensity]", the intensity (echo width) as a whole number.
    std::string toString() const;

private:
    float m_echoWidth = 0.0f;
    UINT16 m_flags = 0;
    UINT8 m_deviceId = 0;
    UINT8 m_channel = 0;
    UINT8 m_subchannel = 0;
    UINT16 m_segmentId = 0;
};

} // namespace vard::research
