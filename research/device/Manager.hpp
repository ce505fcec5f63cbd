// The root of a running device system: it owns the data bus on which every
// device publishes, the devices and interfaces (in the order of their
// creation, guarded by the device-list lock), the factories that create them
// from configuration blocks, the configuration manager they are registered
// in, the shared system state, the arrival watchdog, the system-state
// generator and the server of the command protocol.
//
// Lock order, outermost first: the command server's command lock, the
// device-list lock, the configuration manager's lock, an object's own
// configuration lock. Devices are initialised, shut down and deleted only
// after they have left the list, so no walker of the list meets one that is
// being destroyed.
#pragma once

#include "research/config/AllConfigInfos.hpp"
#include "research/config/AllConfigValues.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/comm/Command.hpp"
#include "research/comm/CommandServerOptions.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/DeviceInfoSource.hpp"
#include "research/device/DeviceManagerAbstract.hpp"
#include "research/runtime/Error.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/recording/SerializableFactoryInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace vard::research {

class ArrivalWatchdog;
class ConfigManager;
class Device;
class DeviceFactory;
class Interface;
class InterfaceFactory;
class ResearchTcpIpInterface;
class SystemStateGenerator;
class VardResearchAcceptor;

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

class Manager : public DeviceManagerAbstract, public DeviceContext
{
public:
    using DeviceList = std::list<Device*>;
    using InterfaceList = std::list<Interface*>;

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
        // desynchronises the connection. A header with more than
        // MaxPayloadSize fails the stream and takes nothing.
        std::istream& read(std::istream& is, const UmboDataHeader& header) override
        {
            Base::read(is, header);
            if (is.fail() || (this->getID() & kErrorReplyFlag) != 0) {
                return is;
            }
            const INT64 n = static_cast<INT64>(header.getSizeOfThisMsg()) -
                            static_cast<INT64>(Base::getSerializedSize());
            if (n < 0) {
                is.setstate(std::ios::failbit);
                return is;
            }
            if (n > static_cast<INT64>(MaxPayloadSize)) {
                detail::traceOversizedPayload(this->getOwner(), this->getName(), n);
                is.setstate(std::ios::failbit);
                return is;
            }
            // An empty payload is the value's own business: an empty set of
            // blocks reads from it, a filter does not.
            std::string payload;
            if (n > 0 && !readGrowing(is, payload, static_cast<std::size_t>(n))) {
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

    // Creates its own factories. A port other than 0 opens the command
    // server's listening socket at once; when that fails std::runtime_error
    // is thrown with the short text of the server's error. The server listens
    // on loopback unless `serverOptions` names another address.
    explicit Manager(UINT16 port, const CommandServerOptions& serverOptions = CommandServerOptions());
    // Takes over the factories given (null ones are replaced by new ones).
    Manager(std::unique_ptr<InterfaceFactory> interfaceFactory, std::unique_ptr<DeviceFactory> deviceFactory,
            UINT16 port, const CommandServerOptions& serverOptions = CommandServerOptions());
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    // Closes the listening socket, then shuts the system down.
    ~Manager() override;

    // --- system life cycle ---------------------------------------------------------

    // One device or interface per block, in the order of the text or of the
    // set; true when the system is up afterwards. Any failure ends the
    // initialisation: the objects created before it stay until shutdownSystem.
    bool initSystem(std::istream& blocks, bool throwOnError);
    bool initSystem(const AllConfigValues& blocks, bool throwOnError);
    // Adds one more device (or interface) to a system that is up and runs it.
    bool addAndRunDevice(const ConfigValues& block, bool throwOnError);
    bool stopAndRemoveDevice(UINT8 deviceId);
    bool hasDeviceWithId(UINT8 deviceId) const;
    // Throw std::invalid_argument while the system is not up.
    bool runDevices() override;
    bool stopDevices() override;
    // Allowed in every state; ends with no devices and interfaces.
    void shutdownSystem();
    bool isSystemUp() const { return m_systemUp.load(); }
    // The error of the last failed runDevices or stopDevices, copied under
    // the device-list lock.
    Error getLastError() const;

    // --- access --------------------------------------------------------------------

    // The device context of the drivers the manager creates.
    Serializer& getSerializer() override { return m_serializer; }
    Serializer::HandlerId registerMessageHandler(const Serializer::Handler& handler, const DataTypeFilter& filter,
                                                 const std::string& name);
    ConfigManager& getConfigManager() { return *m_configManager; }
    VardResearchAcceptor& getCommandServer() { return *m_commandServer; }

    // A copy of the system state, taken under its own lock.
    SystemState getSystemState() const override;
    // The owned system state, for the drivers and the arrival watchdog.
    SystemStateMutexed* getSystemState() override { return m_systemState.get(); }

    // Walk it only while holding getDeviceListMutex(), and keep no pointer
    // beyond the lock: stopAndRemoveDevice deletes devices on other threads.
    const DeviceList& getDeviceList() const { return m_deviceList; }
    std::recursive_mutex& getDeviceListMutex() const { return m_deviceListMutex; }

    // The visitors below call `visit(T&)` under the device-list lock, so the
    // device cannot be removed and deleted while it runs; they hand out no
    // pointer that could outlive it. The visit must not wait for another
    // thread that takes the device list (stopAndRemoveDevice, runDevices),
    // and must not remove devices itself.

    // The earliest created device that is a T; false when there is none.
    template <class T, class Visit>
    bool withFirst(Visit&& visit) const
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
        for (Device* device : m_deviceList) {
            if (T* t = dynamic_cast<T*>(device)) {
                visit(*t);
                return true;
            }
        }
        return false;
    }

    // Every device that is a T, in the order of creation; the number visited.
    template <class T, class Visit>
    std::size_t forEachDevice(Visit&& visit) const
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
        std::size_t count = 0;
        for (Device* device : m_deviceList) {
            if (T* t = dynamic_cast<T*>(device)) {
                visit(*t);
                ++count;
            }
        }
        return count;
    }

    // The first device that is a T with exactly this object name
    // (case-sensitive, not the long name); false when there is none.
    template <class T, class Visit>
    bool withDevice(const std::string& name, Visit&& visit) const
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
        for (Device* device : m_deviceList) {
            T* t = dynamic_cast<T*>(device);
            if (t && device->getName() == name) {
                visit(*t);
                return true;
            }
        }
        return false;
    }

    // The command service: answers one command that the command server
    // received on `connection`; false only for an identifier it does not know.
    bool receiveCommand(UINT16 id, const UmboDataHeader* header, std::istream* body, ManagerReply** reply,
                        std::shared_ptr<ResearchTcpIpInterface> connection);

protected:
    Serializer m_serializer;
    // Owned devices, in the order of their creation.
    DeviceList m_deviceList;
    // Owned interfaces, in the order of their creation.
    InterfaceList m_interfaceList;

private:
    // What the system-state generator reads: a part of its own, so the
    // generator's thread never calls through the manager's changing vtable
    // while the manager is built or destroyed.
    class InfoSource : public DeviceInfoSource
    {
    public:
        explicit InfoSource(Manager& manager) : m_manager(manager) {}
        void appendDeviceInfos(DeviceInfoList& list) const override;
        Serializer& getSerializer() override { return m_manager.m_serializer; }

    private:
        Manager& m_manager;
    };

    // Gives the next block with its type and object name (set before the
    // block is read, so that a failure can name them); false at the end.
    using NextBlock = std::function<bool(std::string& type, std::string& name, ConfigValues& block)>;

    void construct(UINT16 port, const CommandServerOptions& serverOptions);
    bool initBlocks(const NextBlock& nextBlock, bool throwOnError);
    bool addObjectAndInit(const ConfigValues& block, bool runIt);
    bool addDeviceAndInit(Device* device, bool runIt);
    bool addInterfaceAndInit(Interface* interface);
    bool initDevice(Device* device);
    // Unregisters, announces the shutdown to its watchdog, shuts it down
    // (exceptions traced) and deletes it; the device is in no list.
    void discardInitialisedDevice(Device* device);
    void finishInit(bool ok);
    // A copy taken under the device-list lock.
    DeviceList copyDeviceList() const;

    // Declared before the parts whose threads walk the list, so it outlives
    // them also when a constructor throws.
    mutable std::recursive_mutex m_deviceListMutex;
    // Held while devices are run, stopped or removed (runDevices,
    // stopDevices, the run of addAndRunDevice, stopAndRemoveDevice,
    // shutdownSystem), so that no device is deleted while another thread
    // drives it; taken before the device-list lock, which is held only to
    // copy or change the list.
    std::recursive_mutex m_driveMutex;
    std::atomic<bool> m_systemUp{false};
    Error m_lastError;
    std::unique_ptr<InterfaceFactory> m_interfaceFactory;
    std::unique_ptr<DeviceFactory> m_deviceFactory;
    std::unique_ptr<ConfigManager> m_configManager;
    std::unique_ptr<SystemStateMutexed> m_systemState;
    std::unique_ptr<ArrivalWatchdog> m_arrivalWatchdog;
    InfoSource m_infoSource{*this};
    std::unique_ptr<SystemStateGenerator> m_systemStateGenerator;
    std::unique_ptr<VardResearchAcceptor> m_commandServer;
};

// Reads whitespace-separated words up to and including "END" (or until the
// stream fails), then discards the rest of that line.
void skipConfigBlock(std::istream& is);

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
