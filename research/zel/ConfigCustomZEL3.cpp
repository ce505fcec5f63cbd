/*
 * Extends the network block with CAN interface, measurement and vehicle settings, kept in
 * m_fields3 next to the inherited m_fields. Reading and writing rely on the base class going
 * first: it registers its range, imports the network settings or creates the Custom element, and
 * the methods here then add their own part. An import sets defaults before it looks at the
 * sections, so an absent section or element leaves usable values. Fields hold raw device units,
 * with angles in ticks and lengths in centimetres, and are converted only at the XML boundary.
 */
#include "research/zel/ConfigCustomZEL3.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigUnits.hpp"
#include "research/zel/ConfigXml.hpp"

#include <cstring>
#include <functional>
#include <ios>
#include <stdexcept>

namespace vard::research::zel {

namespace {

constexpr const char* kModuleVersion = "1.4.6";

// An integer element into a field of its own type.
bool customImportInt(ticpp::Element* e, const std::string& path, const char* name, UINT16& field)
{
    return configxml::importUInt16(e, path, name, field);
}

// The converter of an angle element: the angle in the owner's ticks.
std::function<bool(const std::string&)> customAngleInto(const ZelUnitConverter& conv, INT16& field)
{
    // The returned function keeps references to the converter and the field, so it must not
    // outlive either. The angle goes through a local first, which leaves the field unchanged when
    // the text does not parse.
    return [&conv, &field](const std::string& text) {
        float angle = 0.0f;
        if (!configxml::parseAngle(text, angle)) {
            return false;
        }
        field = conv.radian2Int(angle, 0);
        return true;
    };
}

} // namespace

ConfigCustomZEL3::ConfigCustomZEL3(UmboZEL* zel) : ConfigCustom(zel)
{
    // The base constructor has already marked the network words as unset; this does the same for
    // the second structure.
    std::memset(&m_fields3, 0xFF, sizeof(m_fields3));
}

ConfigCustomZEL3::~ConfigCustomZEL3() = default;

void ConfigCustomZEL3::setVersion(UINT16 version)
{
    // The check comes before the base call, so a refused version changes neither the stored
    // version nor the registered ranges.
    if (!hasLayout(version)) {
        throw std::invalid_argument("ConfigCustomZEL3: no layout for version " + std::to_string(version));
    }
    ConfigCustom::setVersion(version);
    // The base has just registered its 28 bytes for version 1, and these 92 follow, giving a body
    // of 120 bytes. Swapping the two calls would swap the order in which the ranges are
    // registered.
    addIORange(&m_fields3.CANBaseID, &m_fields3.VehicleReserved.back());
}

// Fills m_fields3 only. Whoever calls this directly and also wants network defaults has to call
// ConfigCustom::setDefaultValues as well.
ConfigCustomZEL3& ConfigCustomZEL3::setDefaultValues()
{
    Fields3& f = m_fields3;
    f.CANBaseID = 0x500;
    f.CANBaudRate = 500;
    f.DataOutputFlags = 0xFFFF;
    f.MaxObjectsViaCAN = 30;
    f.ContourPointDensity = 2;
    f.ObjectPrioCriterion = 0;
    f.CANObjectDataOptions = 0;
    f.MinObjectAge = 0;
    f.MaxPredictionAge = 0;
    f.InterfaceReserved.fill(0xFFFF);
    // With 11520 ticks per rotation there are 32 ticks per degree, so 1600 and -1600 stand for +50
    // and -50 degrees. A change to the tick count below changes what these two numbers mean.
    f.StartAngle = 1600;
    f.EndAngle = -1600;
    f.ScanFrequency = 3200;
    f.SyncAngle = 0;
    f.AngularResolutionType = 0;
    f.AngularTicksPerRotation = 11520;
    f.MeasurementReserved.fill(0xFFFF);
    f.SensorX = f.SensorY = f.SensorZ = 0;
    f.SensorYaw = f.SensorPitch = f.SensorRoll = 0;
    f.VehicleFrontToFrontAxle = 0;
    // Lengths are in centimetres, so this is 1 m.
    f.FrontAxleToRearAxle = 100;
    f.RearAxleToVehicleRear = 0;
    f.VehicleWidth = 0;
    f.SteerRatioType = 1;
    f.VehicleReserved0 = 0xFFFF;
    f.SteerRatioPoly = {0.0f, 0.0f, 0.0f, 1.0f};
    f.VehicleMotionDataFlags = 1;
    f.VehicleReserved.fill(0xFFFF);
    return *this;
}

bool ConfigCustomZEL3::hasMeasurementAngles() const
{
    // One set angle is enough, so a true result does not promise that the other two are usable.
    return isSet(m_fields3.StartAngle) || isSet(m_fields3.EndAngle) || isSet(m_fields3.SyncAngle);
}

bool ConfigCustomZEL3::hasMountingPosition() const
{
    const Fields3& f = m_fields3;
    // As with the angles, a single set coordinate or rotation counts as a mounting position.
    return isSet(f.SensorX) || isSet(f.SensorY) || isSet(f.SensorZ) || isSet(f.SensorYaw) || isSet(f.SensorPitch) ||
           isSet(f.SensorRoll);
}

bool ConfigCustomZEL3::hasSteerRatioPoly() const
{
    for (float c : m_fields3.SteerRatioPoly) {
        // A float whose bytes are all ones is a NaN, which compares unequal even to itself, so the
        // unset test has to go through isSet and not through ==.
        if (isSet(c)) {
            return true;
        }
    }
    return false;
}

// --- XML import ----------------------------------------------------------------------

void ConfigCustomZEL3::importXML(ticpp::Element* element)
{
    const std::string path = element->Value() + "/Custom";
    ConfigCustom::importXML(element);
    // Runs after the base import without undoing it, because this override leaves m_fields alone.
    // It also comes before the check for Custom, so the defaults hold even when that element is
    // missing.
    setDefaultValues();
    ticpp::Element* custom = element->FirstChildElement("Custom", false);
    if (custom == nullptr) {
        return;
    }
    if (ticpp::Element* e = custom->FirstChildElement("Interface", false)) {
        importXMLInterface(e, path + "/Interface");
    }
    if (ticpp::Element* e = custom->FirstChildElement("Measurement", false)) {
        importXMLMeasurement(e, path + "/Measurement");
    }
    if (ticpp::Element* e = custom->FirstChildElement("Vehicle", false)) {
        importXMLVehicle(e, path + "/Vehicle");
    }
}

void ConfigCustomZEL3::importXMLInterface(ticpp::Element* e, const std::string& path)
{
    Fields3& f = m_fields3;
    configxml::importUInt32(e, path, "CANBaseID", f.CANBaseID);
    importXMLParam(e, path, "CANBaudRate", [&](const std::string& text) {
        UINT32 rate = 0;
        if (!configxml::parseBaudRate(text, rate)) {
            return false;
        }
        // The division drops any remainder: 500000 gives 500, and so would 500999. An unset rate
        // comes back as 65535 and is traced without being refused. In both rejected cases the
        // field keeps the value it had, and false is left for text that does not parse.
        const UINT32 kBaud = rate / 1000;
        if (kBaud == 125 || kBaud == 250 || kBaud == 500 || kBaud == 1000) {
            f.CANBaudRate = static_cast<UINT16>(kBaud);
        } else {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid value for " << path
                                           << "/CANBaudRate: Allowed are 125, 250, 500, or 1000 [kBaud]" << std::endl;
            if (kBaud != 0xFFFF) { // not the export of an unset rate
                configxml::refused();
            }
        }
        return true;
    });
    customImportInt(e, path, "DataOutputFlags", f.DataOutputFlags);
    customImportInt(e, path, "MaxObjectsViaCAN", f.MaxObjectsViaCAN);
    customImportInt(e, path, "ContourPointDensity", f.ContourPointDensity);
    customImportInt(e, path, "ObjectPrioCriterion", f.ObjectPrioCriterion);
    customImportInt(e, path, "CANObjectDataOptions", f.CANObjectDataOptions);
    customImportInt(e, path, "MinObjectAge", f.MinObjectAge);
    customImportInt(e, path, "MaxPredictionAge", f.MaxPredictionAge);
    // Two element names feed the same word of the base class. CustomerProcessingSwitch0 is read
    // second and therefore wins when both are present; the export writes only that name.
    customImportInt(e, path, "Reserved0", fields().CustomerProcessingSwitch0);
    customImportInt(e, path, "CustomerProcessingSwitch0", fields().CustomerProcessingSwitch0);
    for (unsigned i = 0; i < 4; ++i) {
        // The names run from Reserved1 to Reserved4 for indexes 0 to 3, since Reserved0 is taken
        // by the word above. The temporary string lives until the call ends, so its c_str() stays
        // valid throughout.
        customImportInt(e, path, ("Reserved" + std::to_string(i + 1)).c_str(), f.InterfaceReserved[i]);
    }
}

void ConfigCustomZEL3::importXMLMeasurement(ticpp::Element* e, const std::string& path)
{
    Fields3& f = m_fields3;
    importXMLParam(e, path, "AngularTicksPerRotation", [&](const std::string& text) {
        // The count is parsed into a local and stored only after AngleTicks::isUsable accepts it,
        // so a rejected number never reaches the field.
        UINT16 ticks = f.AngularTicksPerRotation;
        if (!configxml::parseUInt16(text, ticks)) {
            return false;
        }
        if (!AngleTicks::isUsable(ticks)) {
            VARD_ZEL_CONFIG_TRACE(TLError) << "Invalid value for " << path << "/AngularTicksPerRotation: " << ticks
                                           << " cannot be a number of ticks per rotation" << std::endl;
            if (ticks != 0xFFFF) { // not the export of an unset count
                configxml::refused();
            }
            return true;
        }
        f.AngularTicksPerRotation = ticks;
        return true;
    });
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    const auto angleInto = [&conv](INT16& field) { return customAngleInto(conv, field); };
    importXMLParam(e, path, "StartAngle", angleInto(f.StartAngle));
    importXMLParam(e, path, "EndAngle", angleInto(f.EndAngle));
    importXMLParam(e, path, "ScanFrequency", [&](const std::string& text) {
        // Parsed in hertz and stored in the device's own unit; int2Hertz in the export is the way
        // back.
        float hz = 0.0f;
        if (!configxml::parseFrequency(text, hz)) {
            return false;
        }
        f.ScanFrequency = zel::hertz2Int(hz);
        return true;
    });
    importXMLParam(e, path, "SyncAngle", angleInto(f.SyncAngle));
    // The comparison is reached only when customImportInt reports success, so a missing element
    // does not cause a message.
    if (customImportInt(e, path, "AngularResolutionType", f.AngularResolutionType) && f.AngularResolutionType > 5) {
        VARD_ZEL_CONFIG_TRACE(TLError)
            << "Invalid value for " << path
            << "/AngularResolutionType: Allowed are 0, 1, or 2 (for ZEL3/4), 3, 4 or 5 for TXQ8" << std::endl;
    }
    customImportInt(e, path, "Reserved0", f.MeasurementReserved[0]);
    customImportInt(e, path, "Reserved1", f.MeasurementReserved[1]);
}

void ConfigCustomZEL3::importXMLVehicle(ticpp::Element* e, const std::string& path)
{
    Fields3& f = m_fields3;
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    // Generic because the sensor offsets are signed and the axle distances and width unsigned.
    // decltype(field) is a reference type, so the reference has to be removed before it can serve
    // as the target of the cast. For example, 1.5 m is stored as 150.
    const auto lengthInto = [](auto& field) {
        return [&field](const std::string& text) {
            float metres = 0.0f;
            if (!configxml::parseLength(text, metres)) {
                return false;
            }
            field = static_cast<std::remove_reference_t<decltype(field)>>(meter2cm(metres));
            return true;
        };
    };
    const auto angleInto = [&conv](INT16& field) { return customAngleInto(conv, field); };
    importXMLParam(e, path, "SensorX", lengthInto(f.SensorX));
    importXMLParam(e, path, "SensorY", lengthInto(f.SensorY));
    importXMLParam(e, path, "SensorZ", lengthInto(f.SensorZ));
    importXMLParam(e, path, "SensorYaw", angleInto(f.SensorYaw));
    importXMLParam(e, path, "SensorPitch", angleInto(f.SensorPitch));
    importXMLParam(e, path, "SensorRoll", angleInto(f.SensorRoll));
    importXMLParam(e, path, "VehicleFrontToFrontAxle", lengthInto(f.VehicleFrontToFrontAxle));
    importXMLParam(e, path, "FrontAxleToRearAxle", lengthInto(f.FrontAxleToRearAxle));
    importXMLParam(e, path, "RearAxleToVehicleRear", lengthInto(f.RearAxleToVehicleRear));
    importXMLParam(e, path, "VehicleWidth", lengthInto(f.VehicleWidth));
    customImportInt(e, path, "SteerRatioType", f.SteerRatioType);
    for (unsigned i = 0; i < 4; ++i) {
        // Bound outside the lambda so that each pass captures its own array element and not the
        // loop counter.
        float& coefficient = f.SteerRatioPoly[i];
        importXMLParam(e, path, "SteerRatioPoly" + std::to_string(i),
                       [&coefficient](const std::string& text) { return configxml::parseFloat(text, coefficient); });
    }
    customImportInt(e, path, "VehicleMotionDataFlags", f.VehicleMotionDataFlags);
    // VehicleReserved0 is a separate field because it lies before SteerRatioPoly in wire order,
    // while Reserved1 to Reserved3 follow the motion flags.
    customImportInt(e, path, "Reserved0", f.VehicleReserved0);
    for (unsigned i = 0; i < 3; ++i) {
        customImportInt(e, path, ("Reserved" + std::to_string(i + 1)).c_str(), f.VehicleReserved[i]);
    }
}

// --- XML export ----------------------------------------------------------------------

void ConfigCustomZEL3::exportXML(ticpp::Element* element) const
{
    ConfigCustom::exportXML(element);
    // The three sections go into the element that the base export has just appended, next to
    // NetworkSettings. The lookup takes the first Custom, so the parent should not already hold
    // one. A null here means that the base class no longer creates it, which is a programming
    // error and not bad input.
    ticpp::Element* custom = element->FirstChildElement("Custom", false);
    if (custom == nullptr) {
        throw std::logic_error("ConfigCustomZEL3: no Custom element after the export");
    }
    exportXMLInterface(configxml::appendElement(custom, "Interface"));
    exportXMLMeasurement(configxml::appendElement(custom, "Measurement"));
    exportXMLVehicle(configxml::appendElement(custom, "Vehicle"));
}

namespace {

// Used for flag and reserved words, whose bits are easier to read in hexadecimal. The value is
// captured by copy, and isSet is tested on the raw word.
void customHex(ticpp::Element* e, const std::string& name, UINT16 v)
{
    ConfigBase::exportXMLParam(e, name, ConfigBase::isSet(v), [v] { return ConfigBase::toHexString(v); });
}

void customDec(ticpp::Element* e, const std::string& name, UINT16 v)
{
    ConfigBase::exportXMLParam(e, name, ConfigBase::isSet(v), [v] { return ConfigBase::toDecString(v); });
}

} // namespace

void ConfigCustomZEL3::exportXMLInterface(ticpp::Element* e) const
{
    const Fields3& f = m_fields3;
    // 0x7FF is the largest 11-bit CAN identifier. The default 0x500 is written with three digits,
    // and anything above the limit asks for eight, the full width of the 32-bit field.
    exportXMLParam(e, "CANBaseID", isSet(f.CANBaseID),
                   [&] { return "0x" + hex(f.CANBaseID, f.CANBaseID <= 0x7FF ? 3 : 8, false); });
    exportXMLParam(e, "CANBaudRate", isSet(f.CANBaudRate),
                   [&] { return configxml::baudRateText(UINT32(f.CANBaudRate) * 1000u, "kBaud", 0, 0); });
    customHex(e, "DataOutputFlags", f.DataOutputFlags);
    customDec(e, "MaxObjectsViaCAN", f.MaxObjectsViaCAN);
    customDec(e, "ContourPointDensity", f.ContourPointDensity);
    customDec(e, "ObjectPrioCriterion", f.ObjectPrioCriterion);
    customDec(e, "CANObjectDataOptions", f.CANObjectDataOptions);
    customDec(e, "MinObjectAge", f.MinObjectAge);
    customDec(e, "MaxPredictionAge", f.MaxPredictionAge);
    customHex(e, "CustomerProcessingSwitch0", fields().CustomerProcessingSwitch0);
    for (unsigned i = 0; i < 4; ++i) {
        customHex(e, "Reserved" + std::to_string(i + 1), f.InterfaceReserved[i]);
    }
}

void ConfigCustomZEL3::exportXMLMeasurement(ticpp::Element* e) const
{
    const Fields3& f = m_fields3;
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    const auto angle = [&](const char* name, INT16 v) {
        // int2Radian reverses the radian2Int of the import, so both directions must use the same
        // converter and the same second argument.
        exportXMLParam(e, name, isSet(v), [&] { return configxml::angleText(conv.int2Radian(v, 0), "deg", 5, 2); });
    };
    angle("StartAngle", f.StartAngle);
    angle("EndAngle", f.EndAngle);
    exportXMLParam(e, "ScanFrequency", isSet(f.ScanFrequency),
                   [&] { return configxml::frequencyText(zel::int2Hertz(f.ScanFrequency), 4, 1); });
    angle("SyncAngle", f.SyncAngle);
    customDec(e, "AngularResolutionType", f.AngularResolutionType);
    customDec(e, "AngularTicksPerRotation", f.AngularTicksPerRotation);
    customHex(e, "Reserved0", f.MeasurementReserved[0]);
    customHex(e, "Reserved1", f.MeasurementReserved[1]);
}

void ConfigCustomZEL3::exportXMLVehicle(ticpp::Element* e) const
{
    const Fields3& f = m_fields3;
    const ZelUnitConverter& conv = configxml::blockUnits(*this);
    // The set flag is passed separately because the value arrives already converted to metres,
    // where the unset pattern can no longer be recognised. Callers must take the flag from the raw
    // field.
    const auto length = [&](const char* name, float metres, bool set) {
        exportXMLParam(e, name, set, [&] { return configxml::lengthText(metres, "m", 0, 2); });
    };
    const auto angle = [&](const char* name, INT16 v) {
        exportXMLParam(e, name, isSet(v), [&] { return configxml::angleText(conv.int2Radian(v, 0), "deg", 0, 2); });
    };
    length("SensorX", cm2Meter(f.SensorX), isSet(f.SensorX));
    length("SensorY", cm2Meter(f.SensorY), isSet(f.SensorY));
    length("SensorZ", cm2Meter(f.SensorZ), isSet(f.SensorZ));
    angle("SensorYaw", f.SensorYaw);
    angle("SensorPitch", f.SensorPitch);
    angle("SensorRoll", f.SensorRoll);
    length("VehicleFrontToFrontAxle", cm2Meter(f.VehicleFrontToFrontAxle), isSet(f.VehicleFrontToFrontAxle));
    length("FrontAxleToRearAxle", cm2Meter(f.FrontAxleToRearAxle), isSet(f.FrontAxleToRearAxle));
    length("RearAxleToVehicleRear", cm2Meter(f.RearAxleToVehicleRear), isSet(f.RearAxleToVehicleRear));
    length("VehicleWidth", cm2Meter(f.VehicleWidth), isSet(f.VehicleWidth));
    customDec(e, "SteerRatioType", f.SteerRatioType);
    for (unsigned i = 0; i < 4; ++i) {
        const float c = f.SteerRatioPoly[i];
        // Each coefficient has its own unset test, so a partly filled polynomial is possible.
        // Scientific notation keeps six decimals of the mantissa, which preserves very small
        // coefficients that a fixed format would round to zero.
        exportXMLParam(e, "SteerRatioPoly" + std::to_string(i), isSet(c),
                       [c] { return toFloatString(c, std::ios_base::scientific, 6); });
    }
    customDec(e, "VehicleMotionDataFlags", f.VehicleMotionDataFlags);
    customHex(e, "Reserved0", f.VehicleReserved0);
    for (unsigned i = 0; i < 3; ++i) {
        // The index shift matches importXMLVehicle; changing it on one side only would move the
        // reserved words on a restore.
        customHex(e, "Reserved" + std::to_string(i + 1), f.VehicleReserved[i]);
    }
}

} // namespace vard::research::zel
