// A geodetic position on the WGS84 ellipsoid with its uncertainties, the
// vehicle's course and attitude and the source of the fix; the message
// DataTypePositionWGS84 (0x2604). Angles are radians, lengths metres; NaN marks
// a value the source did not provide. Also converts between positions and a
// local metric frame (east, north, altitude difference) around an origin.
#pragma once

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

class PositionWGS84 : public SerializableMembuf
{
public:
    // 32 bits in memory, 16 on the wire; values beyond the table are kept.
    enum SourceType : UINT32 {
        NOT_SET = 0,
        GPS_SPS = 1,
        GPS_PPS = 2,
        GPS_SBAS = 3,
        GPS_OMNISTAR_VBS = 4,
        GPS_OMNISTAR_HP = 5,
        GPS_GBAS = 6,
        GPS_RTK_FLOAT = 7,
        GPS_RTK_INTEGER = 8,
        IMU = 9,
        LANDMARK_POSITIONING = 10,
        MANUAL = 11,
        CAN = 12
    };

    PositionWGS84();
    PositionWGS84(const PositionWGS84&) = default;
    PositionWGS84& operator=(const PositionWGS84&) = default;
    ~PositionWGS84() override = default;

    // Device ID 0, every double NaN, source 0; the time stays.
    void resetToDefault();

    // Writes the current layout (0x2604); reads 0x2604 and the obsolete
    // 0x2601, 0x2602 and 0x2603 layouts, chosen by the header's data type.
    DataType getDataType() const override { return DataTypePositionWGS84; }
    UINT32 getSerializedSize() const override;
    std::string getInfo() const override;

    // Out-of-range latitudes ([-pi/2, pi/2]) and longitudes ([-pi, pi]) are
    // stored all the same and reported by a Warning line.
    void setLatitudeInRad(double v);
    void setLongitudeInRad(double v);
    void setLatitudeInDeg(double v);
    void setLongitudeInDeg(double v);
    // v in the NMEA form dddmm.mmmm; negative for 'S'/'s' (latitude) or
    // 'W'/'w' (longitude).
    void setLatitudeInNMEA(double v, char hemisphere);
    void setLongitudeInNMEA(double v, char hemisphere);
    // Stored in (0, 2pi]: 0 becomes 2pi. NaN stays NaN.
    void setCourseAngleInRad(double v);
    void setCourseAngleInDeg(double v);

    void setAltitudeInMeterMSL(double v) { m_altitudeMSL = v; }
    void setLatitudeSigmaInMeter(double v) { m_latitudeSigma = v; }
    void setLongitudeSigmaInMeter(double v) { m_longitudeSigma = v; }
    void setAltitudeSigmaInMeterMSL(double v) { m_altitudeMSLSigma = v; }
    void setCourseAngleSigmaInRad(double v) { m_courseAngleSigma = v; }
    void setYawAngleInRad(double v) { m_yawAngle = v; }
    void setYawAngleSigmaInRad(double v) { m_yawAngleSigma = v; }
    void setPitchAngleInRad(double v) { m_pitchAngle = v; }
    void setPitchAngleSigmaInRad(double v) { m_pitchAngleSigma = v; }
    void setRollAngleInRad(double v) { m_rollAngle = v; }
    void setRollAngleSigmaInRad(double v) { m_rollAngleSigma = v; }
    void setYawAngleInDeg(double v);
    void setPitchAngleInDeg(double v);
    void setRollAngleInDeg(double v);
    void setSource(SourceType source) { m_source = source; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    void setDeviceSpecificTime(const DeviceSpecificTime& t) { m_deviceSpecificTime = t; }

    double getLatitudeInRad() const { return m_latitude; }
    double getLongitudeInRad() const { return m_longitude; }
    double getCourseAngleInRad() const { return m_courseAngle; }
    double getCourseAngleSigmaInRad() const { return m_courseAngleSigma; }
    double getYawAngleInRad() const { return m_yawAngle; }
    double getYawAngleSigmaInRad() const { return m_yawAngleSigma; }
    double getPitchAngleInRad() const { return m_pitchAngle; }
    double getPitchAngleSigmaInRad() const { return m_pitchAngleSigma; }
    double getRollAngleInRad() const { return m_rollAngle; }
    double getRollAngleSigmaInRad() const { return m_rollAngleSigma; }
    double getLatitudeInDeg() const;
    double getLongitudeInDeg() const;
    double getCourseAngleInDeg() const;
    double getCourseAngleSigmaInDeg() const;
    double getYawAngleInDeg() const;
    double getYawAngleSigmaInDeg() const;
    double getPitchAngleInDeg() const;
    double getPitchAngleSigmaInDeg() const;
    double getRollAngleInDeg() const;
    double getRollAngleSigmaInDeg() const;
    double getAltitudeInMeterMSL() const { return m_altitudeMSL; }
    double getLatitudeSigmaInMeter() const { return m_latitudeSigma; }
    double getLongitudeSigmaInMeter() const { return m_longitudeSigma; }
    double getAltitudeSigmaInMeterMSL() const { return m_altitudeMSLSigma; }
    UINT8 getDeviceID() const { return m_deviceId; }
    const DeviceSpecificTime& getDeviceSpecificTime() const { return m_deviceSpecificTime; }
    // The UTC equivalent of the device-specific time.
    ptime getTimestamp() const { return m_deviceSpecificTime.getEquivalentUTC(); }
    SourceType getSource() const { return m_source; }
    std::string getSourceString() const { return toString(m_source); }

    // Equal times, device IDs and sources; each double equal or NaN on both sides.
    bool operator==(const PositionWGS84& other) const;

    // dddmm.mmmm (degrees times 100 plus minutes) in radians.
    static double NMEA2rad(double v);

    // Metres along the great circle (haversine, sphere of 6372797.560856 m).
    double dist(const PositionWGS84& other) const;
    // Metres in the tangent plane of `other`; NaN when a position is incomplete.
    double distanceToPos(const PositionWGS84& other) const;
    // East, north (and up) of this position in the tangent plane of `origin`.
    // NaN outputs and a Warning line when latitude, longitude or altitude is
    // NaN on either side.
    void transformToTangentialPlane(const PositionWGS84& origin, double& east, double& north, double& up) const;
    void transformToTangentialPlane(const PositionWGS84& origin, double& east, double& north) const;
    // The way back: note the order, north first. Sets this position to the one
    // that lies dn north and de east of `origin` in its tangent plane and du
    // above the origin's altitude (the frame of getCartesianRelPos); the time
    // stays, every other field is reset.
    void transformFromTangentialPlane(double dn, double de, double du, const PositionWGS84& origin);
    void transformFromTangentialPlane(double dn, double de, const PositionWGS84& origin);
    // (east, north, altitude - origin's altitude).
    Point3D getCartesianRelPos(const PositionWGS84& origin) const;

    std::string toString() const;
    static std::string toString(SourceType source);

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    void readCurrent(BodyReader& in, bool withDeviceId);
    void readObsolete2(BodyReader& in);
    void readObsolete1(BodyReader& in);

    DeviceSpecificTime m_deviceSpecificTime;
    UINT8 m_deviceId = 0;
    double m_latitude;
    double m_latitudeSigma;
    double m_longitude;
    double m_longitudeSigma;
    double m_altitudeMSL;
    double m_altitudeMSLSigma;
    double m_courseAngle;
    double m_courseAngleSigma;
    double m_yawAngle;
    double m_yawAngleSigma;
    double m_pitchAngle;
    double m_pitchAngleSigma;
    double m_rollAngle;
    double m_rollAngleSigma;
    SourceType m_source = NOT_SET;
};

} // namespace vard::research
