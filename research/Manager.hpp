// The root of a running device system: it owns the data bus on which every
// device publishes, the devices (in the order of their creation, guarded by
// the device-list lock) and the shared system state.
#pragma once

#include "research/AllConfigInfos.hpp"
#include "research/AllConfigValues.hpp"
#include "research/ByteOrder.hpp"
#include "research/Command.hpp"
#include "research/DataTypeFilter.hpp"
#include "research/Error.hpp"
#include "research/FileConfigValues.hpp"
#include "research/SerializableFactoryInfo.hpp"
#include "research/Serializer.hpp"
#include "research/SystemState.hpp"
#include "research/SystemStateMutexed.hpp"
#include "research/Types.hpp"

#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace vard::research {

class Device;

namespace detail {
// The payload forms of the values that the manager's commands and replies
// carry; each reader gets a stream over exactly the payload bytes.
void writeManagerValue(std::ostream& os, const DataTypeFilter& value);
void writeManagerValue(std::ostream& os, const AllConfigValues& value);
void writeManagerValue(std::ostream& os, const AllConfigInfos& value);
void writeManagerValue(std::ostream& os, const FileConfigValues& value);
void writeManagerValue(std::ostream& os, const SystemState& value);
void writeManagerValue(std::ostream& os, const SerializableFactoryInfo& value);
void readManagerValue(std::istringstream& is, DataTypeFilter& value);
void readManagerValue(std::istringstream& is, AllConfigValues& value);
void readManagerValue(std::istringstream& is, AllConfigInfos& value);
void readManagerValue(std::istringstream& is, FileConfigValues& value);
void readManagerValue(std::istringstream& is, SystemState& value);
void readManagerValue(std::istringstream& is, SerializableFactoryInfo& value);
// The Error line about a payload above Manager::MaxPayloadSize.
void traceOversizedPayload(const std::string& owner, const std::string& name, INT64 size);
} // namespace detail

class Manager
{
public:
    using DeviceList = std::list<Device*>;

    // --- messages of the manager's command protocol ---------------------------

    // Largest command or reply payload read from a connection; a header that
    // announces more fails the read before anything is allocated.
    static constexpr UINT32 MaxPayloadSize = 64u * 1024u * 1024u;
    // Largest error mnemonic line read from an error reply.
    static constexpr UINT32 MaxMnemonicLineLength = 255;

    class ManagerCommand : public Command
    {
    public:
        // An empty name is replaced by the identifier's name.
        ManagerCommand(UINT16 id, const std::string& name);
        // The receiver has consumed the identifier already: nothing to read.
        std::istream& read(std::istream& is, const UmboDataHeader& header) override;
        UINT32 getSerializedSize() const override { return 2; }
    };

    class ManagerReply : public Reply
    {
    public:
        ManagerReply(UINT16 id, const std::string& name);
        // The identifier; for an error reply also the mnemonic line, bounded by
        // the body size. An error reply whose line cannot be read, or that
        // names no failure, reports OKZ_COMMAND_FAILED.
        std::istream& read(std::istream& is, const UmboDataHeader& header) override;
        std::ostream& write(std::ostream& os) const override;
        UINT32 getSerializedSize() const override { return 2; }
        Error getLastError() const override { return m_error; }

    protected:
        Error m_error;
    };

    class ErrorReply : public ManagerReply
    {
    public:
        // Identifier commandId | 0x8000, name commandName + "Error". An error
        // that names no failure is sent as OKZ_COMMAND_FAILED, so no peer
        // takes an error reply for a success.
        ErrorReply(UINT16 commandId, const std::string& commandName, const Error& error);
        // Error replies are read through ManagerReply (assertion).
        std::istream& read(std::istream& is, const UmboDataHeader& header) override;
        // The identifier, the mnemonic and one line feed.
        std::ostream& write(std::ostream& os) const override;
        UINT32 getSerializedSize() const override;
    };

    template <class Base, CommandID id>
    class ManagerCmdReplyEmpty : public Base
    {
    public:
        ManagerCmdReplyEmpty() : Base(id, "") {}
    };

    template <class Base, CommandID id, class ValueT>
    class ManagerCmdReplyValue : public Base
    {
    public:
        ManagerCmdReplyValue() : Base(id, ""), m_value(std::make_unique<ValueT>()) {}
        explicit ManagerCmdReplyValue(const ValueT& value) : Base(id, ""), m_value(std::make_unique<ValueT>(value)) {}

        const ValueT& getValue() const { return *m_value; }

        // Takes exactly the payload that the header announces from the stream,
        // whatever the value's reader consumes of it, so a bad value never
        // desynchronises the connection. A header without payload, or with
        // more than MaxPayloadSize, fails the stream and takes nothing.
        std::istream& read(std::istream& is, const UmboDataHeader& header) override
        {
            Base::read(is, header);
            if (is.fail() || (this->getID() & kErrorReplyFlag) != 0) {
                return is;
            }
            const INT64 n = static_cast<INT64>(header.getSizeOfThisMsg()) -
                            static_cast<INT64>(Base::getSerializedSize());
            if (n <= 0) {
                is.setstate(std::ios::failbit);
                return is;
            }
            if (n > static_cast<INT64>(MaxPayloadSize)) {
                detail::traceOversizedPayload(this->getOwner(), this->getName(), n);
                is.setstate(std::ios::failbit);
                return is;
            }
            std::string payload;
            if (!readGrowing(is, payload, static_cast<std::size_t>(n))) {
                return is;
            }
            auto value = std::make_unique<ValueT>();
            try {
                std::istringstream inner(payload);
                detail::readManagerValue(inner, *value);
                if (inner.fail()) {
                    is.setstate(std::ios::failbit);
                    return is;
                }
            } catch (...) {
                is.setstate(std::ios::failbit);
                return is;
            }
            m_value = std::move(value);
            return is;
        }

        std::ostream& write(std::ostream& os) const override
        {
            Base::write(os);
            detail::writeManagerValue(os, *m_value);
            return os;
        }

        UINT32 getSerializedSize() const override { return Base::getSerializedSize() + m_value->getSerializedSize(); }

    private:
        std::unique_ptr<ValueT> m_value; // never null
    };

    explicit Manager(UINT16 port);
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    // Deletes the devices left in the list (Device::destroy).
    virtual ~Manager();

    Serializer& getSerializer() { return m_serializer; }

    // A copy of the system state, taken under its own lock.
    SystemState getSystemState() const;
    // The owned system state, for the arrival watchdog.
    SystemStateMutexed* getSystemState() { return m_systemState.get(); }

    // Walk it only while holding getDeviceListMutex().
    const DeviceList& getDeviceList() const { return m_deviceList; }
    std::recursive_mutex& getDeviceListMutex() const { return m_deviceListMutex; }

protected:
    Serializer m_serializer;
    // Owned devices.
    DeviceList m_deviceList;
    std::unique_ptr<SystemStateMutexed> m_systemState;
    mutable std::recursive_mutex m_deviceListMutex;
};

namespace detail {
// The reply to the multi-layer scanner's status request: the identifier and
// `count` zero bytes. Used by the manager's command service only.
template <CommandID id, UINT32 count>
class ManagerReplyZeros : public Manager::ManagerReply
{
public:
    ManagerReplyZeros() : Manager::ManagerReply(id, "") {}
    std::ostream& write(std::ostream& os) const override
    {
        Manager::ManagerReply::write(os);
        for (UINT32 i = 0; i < count; ++i) {
            os.put('\0');
        }
        return os;
    }
    UINT32 getSerializedSize() const override { return 2 + count; }
};
} // namespace detail

} // namespace vard::research
