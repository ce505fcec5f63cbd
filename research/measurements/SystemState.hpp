// The health record of a running system: for each of 14 fixed device
// categories a state value and the identifier of the device that reports for
// the category. It travels as message 0x6300 and packs into one CAN message.
#pragma once

#include "research/measurements/CANMessage.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vard::research {

class SystemState : public SerializableMembuf
{
public:
    // Index into both tables; laser scanner i is category LASERSCANNER + i.
    enum DeviceCategory : UINT8 {
        CANBUS = 0,
        CAMERA = 1,
        GPS = 2,
        HOSTMOTION = 3,
        ECU = 4,
        LASERSCANNER = 5,
        IODEVICE = 13
    };

    // Values above RUNNING may come from the wire; they are kept as they are.
    enum StateValue : UINT8 { UNUSED = 0, NOT_CONNECTED = 1, TEMPORARY_MISSING_DATA = 2, RUNNING = 3 };

    static constexpr unsigned NumCategories = 14;
    static constexpr unsigned NumLaserscanners = 8;
    // The device identifier of a category that no device reports for.
    static constexpr UINT8 NoDevice = 255;

    // 14 categories, all UNUSED, all identifiers NoDevice.
    SystemState();
    // Copies both tables of `other`, under its lock when it has one.
    SystemState(const SystemState& other);
    SystemState& operator=(const SystemState& other);
    ~SystemState() override = default;

    using SerializableMembuf::read;
    // Writes a snapshot, so that the size announced and the bytes written
    // agree even while other threads change the record.
    std::ostream& write(std::ostream& os) const override;
    using SerializableMembuf::write;

    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeSystemState; }

    // Throws std::invalid_argument for a category not below size().
    virtual StateValue get(DeviceCategory category) const;
    // True when every category is UNUSED or RUNNING.
    virtual bool allOk() const;
    // Compares the state tables only; the identifiers are not compared.
    virtual bool operator==(const SystemState& other) const;
    bool operator!=(const SystemState& other) const { return !(*this == other); }
    // Throws std::invalid_argument for a category out of range, and the
    // std::runtime_error of stateValueToString for an invalid value; nothing
    // is stored then.
    virtual void set(DeviceCategory category, StateValue value);
    // `set` on the category that the device reports for; nothing when none
    // does. NoDevice never names a category.
    virtual void setByDeviceID(UINT8 deviceId, StateValue value);
    // The 14 states as CAN message 0x540 of 4 bytes, 2 bits per state. A
    // record of 13 categories (an older form) packs the input/output device
    // category as UNUSED.
    virtual CANMessage toCANMessage() const;
    // Reads a body held in a string stream: the whole content of the stream
    // is the body.
    virtual std::istream& read(std::istringstream& is);

    // Refills both tables with 14 UNUSED states and identifiers NoDevice.
    void reset();
    std::size_t size() const;
    std::size_t getNumDevices() const { return size(); }

    // UNUSED when no category carries the identifier (always for NoDevice).
    StateValue getByDeviceID(UINT8 deviceId) const;
    // Scanner i of 0..7; any other i throws std::invalid_argument.
    StateValue getLaserscanner(unsigned i) const;
    void setLaserscanner(unsigned i, StateValue value);

    // An index out of range is traced and thrown as std::invalid_argument.
    UINT8 getDeviceIDOfCategory(DeviceCategory category) const;
    void setDeviceIDOfCategory(DeviceCategory category, UINT8 deviceId);
    // The lowest category that carries the identifier; NumCategories when
    // none does, and always for NoDevice.
    unsigned getCategoryOfDeviceID(UINT8 deviceId) const;
    // How many of the laser scanners 0..7 are not UNUSED.
    unsigned getNumLaserscannerUsed() const;

    static bool isOk(StateValue value) { return value == UNUSED || value == RUNNING; }
    // Invalid values are traced and thrown as std::runtime_error.
    static std::string deviceIndexToString(DeviceCategory category);
    static std::string stateValueToString(StateValue value);
    // A fresh 14-category record with the states packed by toCANMessage; the
    // message's identifier and length are not looked at.
    static SystemState fromCANMessage(const CANMessage& msg);

protected:
    // The lock that guards the tables; none here. Records shared between
    // threads return theirs. Nothing traces, publishes or calls back while
    // holding it.
    virtual std::unique_lock<std::mutex> lockTables() const { return {}; }

    // A copy of the tables; the caller holds the lock.
    SystemState copyUnlocked() const;

    // A body whose size is none of the known forms is traced and throws
    // exception::FormatException; the record is then unchanged.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

    static void traceStateChange(DeviceCategory category, StateValue value);

    std::vector<StateValue> m_status;
    std::vector<UINT8> m_deviceIds;
};

} // namespace vard::research
