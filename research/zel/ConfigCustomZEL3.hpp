// The custom block of the second-generation scanner (128 bytes, version 1):
// the network settings of the first generation, then the interface (CAN and
// data output), measurement and vehicle settings, with the XML sections
// "Interface", "Measurement" and "Vehicle" below "Custom". Version 0 has no
// layout here (its size would not match the words the block carries), so a
// header of version 0 fails the read.
#pragma once

#include "research/zel/ConfigCustom.hpp"

namespace vard::research::zel {

class ConfigCustomZEL3 : public ConfigCustom
{
public:
    // From CANBaseID to the vehicle's last reserved word, in wire order.
    struct Fields3
    {
        UINT32 CANBaseID;
        UINT16 CANBaudRate;
        UINT16 DataOutputFlags;
        UINT16 MaxObjectsViaCAN;
        UINT16 ContourPointDensity;
        UINT16 ObjectPrioCriterion;
        UINT16 CANObjectDataOptions;
        UINT16 MinObjectAge;
        UINT16 MaxPredictionAge;
        std::array<UINT16, 4> InterfaceReserved; // Reserved1 to Reserved4
        INT16 StartAngle;
        INT16 EndAngle;
        UINT16 ScanFrequency;
        INT16 SyncAngle;
        UINT16 AngularResolutionType;
        UINT16 AngularTicksPerRotation;
        std::array<UINT16, 2> MeasurementReserved; // Reserved0, Reserved1
        INT16 SensorX;
        INT16 SensorY;
        INT16 SensorZ;
        INT16 SensorYaw;
        INT16 SensorPitch;
        INT16 SensorRoll;
        UINT16 VehicleFrontToFrontAxle;
        UINT16 FrontAxleToRearAxle;
        UINT16 RearAxleToVehicleRear;
        UINT16 VehicleWidth;
        UINT16 SteerRatioType;
        UINT16 VehicleReserved0;
        std::array<float, 4> SteerRatioPoly;
        UINT16 VehicleMotionDataFlags;
        std::array<UINT16, 3> VehicleReserved; // Reserved1 to Reserved3
    };
    static_assert(sizeof(Fields3) == 92, "the second generation's custom fields are 92 bytes");

    explicit ConfigCustomZEL3(UmboZEL* zel);
    ~ConfigCustomZEL3() override;

    UINT16 getNewestVersion() const override { return 1; }
    // Version 1; any other throws std::invalid_argument.
    void setVersion(UINT16 version) override;
    void importXML(ticpp::Element* element) override;
    void exportXML(ticpp::Element* element) const override;
    ConfigCustomZEL3& setDefaultValues() override;

    void importXMLInterface(ticpp::Element* element, const std::string& path);
    void importXMLMeasurement(ticpp::Element* element, const std::string& path);
    void importXMLVehicle(ticpp::Element* element, const std::string& path);
    void exportXMLInterface(ticpp::Element* element) const;
    void exportXMLMeasurement(ticpp::Element* element) const;
    void exportXMLVehicle(ticpp::Element* element) const;

    bool hasMeasurementAngles() const;
    bool hasMountingPosition() const;
    bool hasSteerRatioPoly() const;

    Fields3& fields3() { return m_fields3; }
    const Fields3& fields3() const { return m_fields3; }

protected:
    bool hasLayout(UINT16 version) const override { return version == 1; }

private:
    Fields3 m_fields3;
};

} // namespace vard::research::zel
