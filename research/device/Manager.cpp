/*
 * Builds devices and interfaces from configuration blocks, runs, stops and destroys them, and
 * answers commands from network clients. Blocks pass through initBlocks() to addObjectAndInit(),
 * which asks both factories and hands the object on to be initialised, registered and listed. Only
 * after that has succeeded may runDevices() and stopDevices() be called. The command server calls
 * receiveCommand(), which reads the body and creates the reply. m_driveMutex serialises running,
 * stopping and removing devices; it is taken before m_deviceListMutex, which guards the lists and
 * the last error and is not held while a device runs or stops.
 */
#include "research/device/Manager.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/device/ArrivalWatchdog.hpp"
#include "research/device/ConfigManager.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/comm/Interface.hpp"
#include "research/device/InterfaceFactory.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/device/SystemStateGenerator.hpp"
#include "research/runtime/Trace.hpp"
#include "research/device/VardResearchAcceptor.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "2.3.0";
// The messages of the command protocol trace with their own version.
constexpr const char* kMessagesModuleVersion = "1.0.0";
constexpr const char* kManagerOwner = "Umbo-API Manager";

// Only an empty name is replaced by the text for the id; a name given by the caller is kept
// unchanged.
std::string nameOrDefault(UINT16 id, const std::string& name)
{
    return name.empty() ? commandIDToString(static_cast<CommandID>(id)) : name;
}
} // namespace

// --- payload forms of the values -----------------------------------------------

namespace detail {
// One name for every value type, although their own write() functions differ: AllConfigValues
// needs two further arguments. The read overloads below mirror this, and the extra number passed
// for AllConfigValues has to stay the same on both sides.
void writeManagerValue(std::ostream& os, const DataTypeFilter& value) { value.write(os); }
void writeManagerValue(std::ostream& os, const AllConfigValues& value) { value.write(os, "", 1); }
void writeManagerValue(std::ostream& os, const AllConfigInfos& value) { value.write(os); }
void writeManagerValue(std::ostream& os, const FileConfigValues& value) { value.write(os); }
void writeManagerValue(std::ostream& os, const SystemState& value) { value.write(os); }
void writeManagerValue(std::ostream& os, const SerializableFactoryInfo& value) { value.write(os); }
void readManagerValue(std::istringstream& is, DataTypeFilter& value) { value.read(is); }
// Only a blank text is the empty set; text that yields no block is unreadable
// (the block reader passes over words it does not know).
void readManagerValue(std::istringstream& is, AllConfigValues& value)
{
    is >> std::ws;
    // Skipping white space up to the end sets the end-of-file bit. Clearing it lets the caller see
    // a successful read; value is left as it was passed in.
    if (is.eof()) {
        is.clear();
        return;
    }
    value.read(is, 1);
    if (value.empty()) {
        is.setstate(std::ios::failbit);
    }
}
void readManagerValue(std::istringstream& is, AllConfigInfos& value) { value.read(is); }
void readManagerValue(std::istringstream& is, FileConfigValues& value) { value.read(is); }
void readManagerValue(std::istringstream& is, SystemState& value) { value.read(is); }
void readManagerValue(std::istringstream& is, SerializableFactoryInfo& value) { value.read(is); }

// Only writes the trace line; refusing the payload is left to the caller. TraceBuf is used
// directly so that the line can carry kMessagesModuleVersion.
void traceOversizedPayload(const std::string& owner, const std::string& name, INT64 size)
{
    TraceBuf(TLError, __FILE__, kMessagesModuleVersion, __LINE__) << owner << ": payload of " << name << " announces " << size
                        << " bytes, more than the limit of " << Manager::MaxPayloadSize << std::endl;
}
} // namespace detail

// --- messages ------------------------------------------------------------------

Manager::ManagerCommand::ManagerCommand(UINT16 id, const std::string& name)
    : Command(id, nameOrDefault(id, name), kManagerOwner)
{
}

// Consumes nothing and leaves the stream state alone, so a failure that happened earlier stays
// visible to the caller.
std::istream& Manager::ManagerCommand::read(std::istream& is, const UmboDataHeader&)
{
    return is;
}

Manager::ManagerReply::ManagerReply(UINT16 id, const std::string& name)
    : Reply(id, nameOrDefault(id, name), kManagerOwner)
{
}

// An ordinary reply is finished after the base part. For an error reply the line up to the newline
// is turned into m_error, and every path from there leaves an error set, so that a refused command
// cannot pass for a successful one.
std::istream& Manager::ManagerReply::read(std::istream& is, const UmboDataHeader& header)
{
    Reply::read(is, header);
    if (is.fail() || !isErrorReply()) {
        return is;
    }
    // The mnemonic line, never beyond the body nor beyond a sane length.
    const INT64 bodyLeft = static_cast<INT64>(header.getSizeOfThisMsg()) - 2;
    // The body size includes the 2 bytes of the id, so a size of 20 leaves 18 characters, newline
    // included. With a size below 2 the signed difference is negative, the loop does not run and
    // the reply counts as incomplete. The added 1 makes room for the newline after a line of the
    // greatest length.
    const INT64 limit = std::min<INT64>(bodyLeft, MaxMnemonicLineLength + 1);
    std::string line;
    bool complete = false;
    for (INT64 i = 0; i < limit; ++i) {
        const int c = is.get();
        if (c == std::char_traits<char>::eof()) {
            break;
        }
        if (c == '\n') {
            complete = true;
            break;
        }
        line += static_cast<char>(c);
    }
    // No newline within the limit means a cut or overlong line. Its text is discarded, and the
    // stream is marked as failed besides the error being set.
    if (!complete) {
        m_error.set(OKZ_COMMAND_FAILED);
        is.setstate(std::ios::failbit);
        return is;
    }
    m_error.set(line);
    // The line was complete but its text yielded no error. The general failure takes its place;
    // the stream stays good because the reply itself was well formed.
    if (!m_error) {
        m_error.set(OKZ_COMMAND_FAILED);
    }
    return is;
}

// Writes just the id; ErrorReply::write() calls this first and then appends its own text.
std::ostream& Manager::ManagerReply::write(std::ostream& os) const
{
    return research::write(os, m_id);
}

// The flag or-ed into the id marks the reply as an error while keeping the command recognisable.
// "Run" becomes "RunError"; the empty name used for unknown commands becomes "Error", which is not
// empty, so nameOrDefault() keeps it.
Manager::ErrorReply::ErrorReply(UINT16 commandId, const std::string& commandName, const Error& error)
    : ManagerReply(static_cast<UINT16>(commandId | kErrorReplyFlag), commandName + "Error")
{
    m_error = error;
    // The device error passed in by a failed Run or Stop may hold no error at all. An error reply
    // must name a cause, hence the replacement.
    if (!m_error) {
        m_error.set(OKZ_COMMAND_FAILED);
    }
}

// Objects of this class are made for sending only. Without assertions a caller that reads into one
// gets a failed stream and unchanged contents.
std::istream& Manager::ErrorReply::read(std::istream& is, const UmboDataHeader&)
{
    assert(false && "ErrorReply::read: error replies are read through ManagerReply");
    is.setstate(std::ios::failbit);
    return is;
}

// The layout is the id, the mnemonic and a newline, which is what ManagerReply::read() expects.
// getSerializedSize() has to be changed along with it.
std::ostream& Manager::ErrorReply::write(std::ostream& os) const
{
    ManagerReply::write(os);
    const std::string mnemonic = m_error.mnemonic();
    os.write(mnemonic.data(), static_cast<std::streamsize>(mnemonic.size()));
    os.put('\n');
    return os;
}

UINT32 Manager::ErrorReply::getSerializedSize() const
{
    // Id, text and newline: a mnemonic of 18 characters gives 2 + 18 + 1 = 21 bytes.
    return static_cast<UINT32>(2 + m_error.mnemonic().size() + 1);
}

// --- manager ---------------------------------------------------------------------

namespace {
std::string commandIdHex(UINT16 id)
{
    return hex(id, 4, true);
}

} // namespace

Manager::Manager(UINT16 port, const CommandServerOptions& serverOptions)
    : m_interfaceFactory(std::make_unique<InterfaceFactory>()), m_deviceFactory(std::make_unique<DeviceFactory>())
{
    construct(port, serverOptions);
}

Manager::Manager(std::unique_ptr<InterfaceFactory> interfaceFactory, std::unique_ptr<DeviceFactory> deviceFactory,
                 UINT16 port, const CommandServerOptions& serverOptions)
    : m_interfaceFactory(std::move(interfaceFactory)), m_deviceFactory(std::move(deviceFactory))
{
    // A null factory is replaced by a default one, so a caller can supply just one of the two and
    // later code can use both pointers without checking them.
    if (!m_interfaceFactory) {
        m_interfaceFactory = std::make_unique<InterfaceFactory>();
    }
    if (!m_deviceFactory) {
        m_deviceFactory = std::make_unique<DeviceFactory>();
    }
    construct(port, serverOptions);
}

void Manager::construct(UINT16 port, const CommandServerOptions& serverOptions)
{
    m_configManager = std::make_unique<ConfigManager>();
    m_systemState = std::make_unique<SystemStateMutexed>();
    m_arrivalWatchdog = std::make_unique<ArrivalWatchdog>(this);
    // The generator gets its device list through m_infoSource, which locks m_deviceListMutex for
    // each query. The list is still empty at this point.
    m_systemStateGenerator =
        std::make_unique<SystemStateGenerator>(&m_infoSource, SystemStateGenerator::DefaultPeriodMilliseconds);
    // Last, so that no command reaches a manager whose parts are not all
    // there; when it throws, the members built so far are destroyed again
    // (the generator's thread first).
    m_commandServer = std::make_unique<VardResearchAcceptor>(
        &m_serializer,
        [this](UINT16 id, const UmboDataHeader* header, std::istream* body, ManagerReply** reply,
               ResearchTcpIpInterface::pointer connection) {
            return receiveCommand(id, header, body, reply, std::move(connection));
        },
        port, serverOptions);
    // The server object exists even without an acceptor, so the calls on m_commandServer elsewhere
    // need no null check.
    if (!m_commandServer->hasAcceptor()) {
        VARD_TRACE(TLNote) << "Acceptor socket disabled! Umbo-API will not accept connection requests" << std::endl;
    }
}

// The acceptor closes first, so that no new client arrives during the teardown. shutdownSystem()
// follows while all parts still exist, because it uses the command server, the watchdog, the
// configuration manager and the system state.
Manager::~Manager()
{
    VARD_TRACE(TLDebug) << "Try to close Acceptors." << std::endl;
    m_commandServer->closeAcceptor();
    VARD_TRACE(TLDebug) << "Try to shutdown devices and interfaces." << std::endl;
    shutdownSystem();
    VARD_TRACE(TLDebug) << "Umbo-API manager deleted" << std::endl;
    // The explicit resets fix the order regardless of how the members are declared. The server
    // goes first because its callback calls into this manager; the generator and the watchdog go
    // before the system state and the configuration manager.
    m_commandServer.reset();
    m_systemStateGenerator.reset();
    m_arrivalWatchdog.reset();
    m_systemState.reset();
    m_configManager.reset();
    m_deviceFactory.reset();
    m_interfaceFactory.reset();
}

// --- system life cycle -----------------------------------------------------------

bool Manager::initSystem(std::istream& blocks, bool throwOnError)
{
    // Blocks are read one at a time: a device is created and initialised before the next block is
    // taken from the stream. The end of the input or an empty type ends the sequence without an
    // error, so input without blocks gives a running system with no devices.
    return initBlocks(
        [&blocks](std::string& type, std::string& name, ConfigValues& block) {
            if (!Configurable::findNextBlock(blocks, type, name) || type.empty()) {
                return false;
            }
            block = ConfigValues(type, name);
            block.read(blocks, 1);
            return true;
        },
        throwOnError);
}

bool Manager::initSystem(const AllConfigValues& blocks, bool throwOnError)
{
    // The iterator lives in this function and is captured by reference. That works because
    // initBlocks() calls the function object only before it returns.
    auto next = blocks.begin();
    return initBlocks(
        [&](std::string& type, std::string& name, ConfigValues& block) {
            if (next == blocks.end()) {
                return false;
            }
            type = next->second.getType();
            name = next->second.getName();
            block = next->second;
            // The mark is set on the copy; the caller's set is constant and stays as it was.
            block.setHasBeenAccessed(true);
            ++next;
            return true;
        },
        throwOnError);
}

// Stops at the first block that fails. Objects made from earlier blocks stay in the lists until
// shutdownSystem() removes them. With throwOnError the exception leaves before finishInit() is
// reached, so the system does not count as up.
bool Manager::initBlocks(const NextBlock& nextBlock, bool throwOnError)
{
    if (isSystemUp()) {
        VARD_TRACE(TLError) << "System is initialized already, call Manager::shutdownSystem() first" << std::endl;
        return false;
    }
    bool ok = true;
    std::string type;
    std::string name;
    try {
        ConfigValues block;
        while (ok) {
            // Cleared for each block, and declared outside the try, so that the trace line in the
            // handler cannot name the previous block when fetching the next one throws.
            type.clear();
            name.clear();
            if (!nextBlock(type, name, block)) {
                break;
            }
            // The object is initialised but not run; runDevices() does that in a separate step
            // once all blocks are done.
            ok = addObjectAndInit(block, false);
        }
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Caught an exception while creating " << type << " '" << name << "': " << e.what()
                            << std::endl;
        ok = false;
        if (throwOnError) {
            throw;
        }
    }
    finishInit(ok);
    return isSystemUp();
}

// Also called with false after a failure that was not rethrown. The serializer is connected and
// the watchdog started in that case too; only the flag tells the difference.
void Manager::finishInit(bool ok)
{
    m_systemUp.store(ok);
    m_systemState->setSerializer(&m_serializer);
    // A partly built system may be initialised again after a failure; the
    // watchdog then starts afresh.
    m_arrivalWatchdog->stop();
    m_arrivalWatchdog->start();
}

// A block does not say whether it describes a device or an interface, so both factories are asked
// and at most one may answer. The smart pointers own the objects until release() passes them to
// the matching add method, which takes ownership whether it succeeds or not. A type unknown to
// both gives false, which ends initBlocks().
bool Manager::addObjectAndInit(const ConfigValues& block, bool runIt)
{
    const std::string& type = block.getType();
    Device::Ptr device(m_deviceFactory->create(type, block.getName(), static_cast<DeviceContext&>(*this), block));
    std::unique_ptr<Interface> interface(m_interfaceFactory->create(type, block.getName(), block));
    if (device && interface) {
        VARD_TRACE(TLError) << "Oops: For type name '" << type
                            << "' both an Interface *and* a Device have been found! That must never happen!"
                            << std::endl;
        assert(false && "the factories' type names overlap");
        return false;
    }
    if (device) {
        return addDeviceAndInit(device.release(), runIt);
    }
    if (interface) {
        return addInterfaceAndInit(interface.release());
    }
    VARD_TRACE(TLError) << "Unknown device/interface type '" << type << "'!" << std::endl;
    return false;
}

// Owns the device from the start. If initialising or registering fails, the device is destroyed
// here. Once it is in the list it stays there even when running it fails, so false with runIt set
// does not mean that the device is gone: stopAndRemoveDevice() or shutdownSystem() still has to
// remove it.
bool Manager::addDeviceAndInit(Device* device, bool runIt)
{
    assert(device);
    // A driver built with this manager as its context reports into the
    // system state already; connecting it again would move a scanner to the
    // next slot.
    if (auto* adapter = dynamic_cast<DeviceStateAdapter*>(device)) {
        if (adapter->getSystemState() != m_systemState.get()) {
            adapter->setSystemState(m_systemState.get());
        }
    }
    // From here on the device may have started threads or opened sockets: on
    // every failure path it is shut down properly before it is deleted.
    try {
        if (!initDevice(device)) {
            discardInitialisedDevice(device);
            return false;
        }
    } catch (...) {
        discardInitialisedDevice(device);
        throw;
    }
    try {
        // Registered before it is listed, so that a refused registration never leaves a device in
        // the list that is about to be destroyed.
        m_configManager->registerConfig(device);
    } catch (...) {
        discardInitialisedDevice(device);
        throw;
    }
    {
        // The lock covers just the insertion. Initialising, which may take long, has happened
        // without it, and it is released again before m_driveMutex is taken below, which keeps the
        // order of the two mutexes.
        std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
        m_deviceList.push_back(device);
    }
    if (runIt) {
        std::lock_guard<std::recursive_mutex> drive(m_driveMutex);
        if (!isSystemUp()) {
            VARD_TRACE(TLError) << "Can only add and run a device after system is up, so we failed to run device "
                                << device->getLongName() << "!" << std::endl;
            return false;
        }
        if (!device->callRun()) {
            VARD_TRACE(TLError) << "Failed to run device " << device->getLongName() << "!" << std::endl;
            return false;
        }
    }
    return true;
}

// A required device that fails makes this throw, and initBlocks() or addAndRunDevice() traces the
// text. An optional device that fails gives only a warning and counts as initialised, so it is
// registered and listed like the others.
bool Manager::initDevice(Device* device)
{
    const std::string& longName = device->getLongName();
    VARD_TRACE(TLDebug) << "Initializing device " << longName << " ..." << std::endl;
    if (device->callInit()) {
        VARD_TRACE(TLDebug) << "Device " << longName << " successfully initialized" << std::endl;
    } else if (!device->isOptionalAtStartup()) {
        VARD_TRACE(TLError) << "Failed to initialize device " << longName << std::endl;
        throw std::runtime_error("Failed to initialize device " + longName);
    } else {
        VARD_TRACE(TLWarning) << "Device " << longName
                              << " could not be started at the beginning; we will try again every few seconds."
                              << std::endl;
    }
    // Signalled after a failed start of an optional device as well, since startup is over for it
    // too.
    if (auto* watchdog = dynamic_cast<DeviceStateWatchdog*>(device)) {
        watchdog->signalStartupCompleted();
    }
    return true;
}

// Takes the device out of the configuration first, so that it cannot be reached there while it
// goes down. This also runs when initialising failed, so unregisterConfig() has to accept a device
// that was never registered. Exceptions from the shutdown are swallowed: callers rethrow the
// original one afterwards, and the device must still be destroyed.
void Manager::discardInitialisedDevice(Device* device)
{
    m_configManager->unregisterConfig(device);
    if (auto* watchdog = dynamic_cast<DeviceStateWatchdog*>(device)) {
        watchdog->signalShutdown();
    }
    try {
        device->callShutdown();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Exception while shutting down device " << device->getLongName() << ": " << e.what()
                            << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << "Unknown exception while shutting down device " << device->getLongName()
                            << std::endl;
    }
    Device::destroy(device);
}

bool Manager::addInterfaceAndInit(Interface* interface)
{
    assert(interface);
    // Ownership is taken before anything can fail, so every early exit below deletes the
    // interface. It is given up only on insertion into the list.
    std::unique_ptr<Interface> owned(interface);
    const std::string longName = interface->getLongName();
    if (!interface->open()) {
        VARD_TRACE(TLError) << "Failed to initialize interface " << longName << std::endl;
        return false;
    }
    VARD_TRACE(TLNote) << "Interface " << longName << " successfully initialized" << std::endl;
    try {
        m_configManager->registerConfig(interface);
    } catch (...) {
        // The interface is open by now, so it is closed before the exception travels on and owned
        // deletes it.
        interface->close();
        throw;
    }
    std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
    m_interfaceList.push_back(owned.release());
    return true;
}

// A failure does not end the loop. If the first and second of three devices fail, the third is
// still started, the result is false and m_lastError holds the error of the second. Optional
// devices may fail without affecting the result. Calling this while the system is down throws,
// which receiveCommand() turns into an error reply.
bool Manager::runDevices()
{
    if (!isSystemUp()) {
        throw std::invalid_argument(
            "Manager::runDevices() called but the Manager is not initialized (isSystemUp() is false).");
    }
    bool result = true;
    // A run may wait for a restart in progress: the device list stays free
    // meanwhile for the system-state generator and the arrival watchdog.
    std::lock_guard<std::recursive_mutex> drive(m_driveMutex);
    // Works on a copy of the pointers. They stay valid because removal and shutdown need
    // m_driveMutex, which is held here, before they destroy a device.
    for (Device* device : copyDeviceList()) {
        if (!device->callRun() && !device->isOptionalAtStartup()) {
            VARD_TRACE(TLError) << "Failed to run device " << device->getLongName() << std::endl;
            std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
            m_lastError = device->getLastError();
            result = false;
        }
    }
    return result;
}

bool Manager::stopDevices()
{
    if (!isSystemUp()) {
        throw std::invalid_argument(
            "Manager::stopDevices() called but the Manager is not initialized (isSystemUp() is false).");
    }
    bool result = true;
    std::lock_guard<std::recursive_mutex> drive(m_driveMutex);
    const DeviceList devices = copyDeviceList();
    // Runs through the list backwards, so the device added last is stopped first. Unlike in
    // runDevices(), a failing optional device also makes the result false.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
        Device* device = *it;
        VARD_TRACE(TLNote) << "Try to stop device " << device->getLongName() << std::endl;
        if (!device->callStop()) {
            VARD_TRACE(TLError) << "Failed to stop device " << device->getLongName() << std::endl;
            std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
            m_lastError = device->getLastError();
            result = false;
        }
        VARD_TRACE(TLNote) << "Device " << device->getLongName() << " stopped." << std::endl;
    }
    return result;
}

// Copies pointers, not devices. A caller that uses them after this returns must hold m_driveMutex,
// or another thread may destroy a device meanwhile.
Manager::DeviceList Manager::copyDeviceList() const
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
    return m_deviceList;
}

void Manager::shutdownSystem()
{
    // Carries on even when the system is not up, because a failed initSystem() may have left
    // devices and interfaces in the lists.
    if (!isSystemUp()) {
        VARD_TRACE(TLNote) << "System Manager was not correctly initialized. Shutting down anyway." << std::endl;
    }
    VARD_TRACE(TLDebug) << "Initiating system shutdown" << std::endl;
    // Done before m_driveMutex is taken: a Run or Stop command still in progress needs that mutex
    // to finish, so waiting for it while holding the mutex would block both sides.
    m_commandServer->closeConnections();
    m_arrivalWatchdog->stop();

    // A run or stop of the devices under way on another thread ends first.
    std::lock_guard<std::recursive_mutex> drive(m_driveMutex);
    DeviceList devices;
    InterfaceList interfaces;
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
        // Swapping empties the lists for all other threads in one step, so nobody finds a device
        // that is being destroyed. A second call finds nothing left to do.
        devices.swap(m_deviceList);
        interfaces.swap(m_interfaceList);
    }
    // A separate pass over all devices: each one is out of the configuration and has been told of
    // the shutdown before the first is taken down.
    for (Device* device : devices) {
        m_configManager->unregisterConfig(device);
        if (auto* watchdog = dynamic_cast<DeviceStateWatchdog*>(device)) {
            watchdog->signalShutdown();
        }
    }
    for (Device* device : devices) {
        // Copied, because the last trace line needs the name after the device has been destroyed.
        const std::string longName = device->getLongName();
        VARD_TRACE(TLDebug) << "Shutting down device " << longName << " ..." << std::endl;
        // An exception is traced and dropped so that this device is still destroyed and the
        // remaining ones get their turn.
        try {
            device->callShutdown();
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "Exception while shutting down device " << longName << ": " << e.what()
                                << std::endl;
        } catch (...) {
            VARD_TRACE(TLError) << "Unknown exception while shutting down device " << longName << std::endl;
        }
        Device::destroy(device);
        VARD_TRACE(TLDebug) << "Device " << longName << " is shut down (and deleted)." << std::endl;
    }
    VARD_TRACE(TLDebug) << "All devices shut down (and deleted)." << std::endl;
    // Interfaces go after the devices, so that none disappears while a device is still shutting
    // down.
    for (Interface* interface : interfaces) {
        const std::string longName = interface->getLongName();
        m_configManager->unregisterConfig(interface);
        VARD_TRACE(TLDebug) << "Closing interface " << longName << " ..." << std::endl;
        delete interface;
        VARD_TRACE(TLDebug) << "Interface " << longName << " closed" << std::endl;
    }
    VARD_TRACE(TLDebug) << "All interfaces closed" << std::endl;
    m_systemState->reset();
    m_systemState->setSerializer(nullptr);
    // Cleared at the very end: as long as a running system is being taken down, isSystemUp() stays
    // true and initSystem() refuses to start a new one.
    m_systemUp.store(false);
    VARD_TRACE(TLNote) << "System successfully shut down" << std::endl;
}

// Adds one object to a system that is up and, if it is a device, runs it at once; for an interface
// the run request has no effect. An exception, such as a required device failing to initialise,
// becomes false unless throwOnError is set.
bool Manager::addAndRunDevice(const ConfigValues& block, bool throwOnError)
{
    if (!isSystemUp()) {
        VARD_TRACE(TLError) << "addAndRunDevice(): System is not initialized yet, call Manager::initSystem first."
                            << std::endl;
        return false;
    }
    try {
        return addObjectAndInit(block, true);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Caught an exception while creating " << block.getType() << " '" << block.getName()
                            << "': " << e.what() << std::endl;
        if (throwOnError) {
            throw;
        }
        return false;
    }
}

bool Manager::stopAndRemoveDevice(UINT8 deviceId)
{
    if (!isSystemUp()) {
        VARD_TRACE(TLError)
            << "stopAndRemoveDevice(): System is not initialized yet, call Manager::initSystem first." << std::endl;
        return false;
    }
    TraceBuf(TLNote, __FILE__, "", __LINE__) << "Manager::stopAndRemoveDevice(): Called for id "
                                             << static_cast<unsigned>(deviceId) << "." << std::endl;
    Device* device = nullptr;
    // Held to the end of the method. A runDevices() or stopDevices() on another thread therefore
    // cannot be working on a copy of the list that contains the device being destroyed.
    std::lock_guard<std::recursive_mutex> drive(m_driveMutex);
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
        const auto it = std::find_if(m_deviceList.begin(), m_deviceList.end(),
                                     [deviceId](const Device* d) { return d->getDeviceID() == deviceId; });
        // No device with this id: nothing has been changed so far, and false is returned without
        // an error line.
        if (it == m_deviceList.end()) {
            return false;
        }
        device = *it;
        VARD_TRACE(TLDebug) << "Manager::stopAndRemoveDevice(): Unregistering device with id "
                            << static_cast<unsigned>(deviceId) << " - " << device->getLongName() << std::endl;
        // Unregistering and erasing happen under one list lock, so other threads see the device
        // either fully present or gone. The slower stop and shutdown follow after that lock has
        // been released.
        m_configManager->unregisterConfig(device);
        if (auto* watchdog = dynamic_cast<DeviceStateWatchdog*>(device)) {
            watchdog->signalShutdown();
        }
        m_deviceList.erase(it);
    }
    const std::string longName = device->getLongName();
    try {
        VARD_TRACE(TLDebug) << "Stopping device " << longName << " ..." << std::endl;
        // The result is ignored, since the device is removed whether or not it stops properly.
        device->callStop();
        VARD_TRACE(TLDebug) << "Shutting down device " << longName << " ..." << std::endl;
        device->callShutdown();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Exception while removing device " << longName << ": " << e.what() << std::endl;
    }
    VARD_TRACE(TLDebug) << "Deleting device " << longName << " ..." << std::endl;
    Device::destroy(device);
    VARD_TRACE(TLDebug) << "Device " << longName << " is stopped and deleted." << std::endl;
    return true;
}

// False has two meanings, no such device or a system that is not up; only the trace line tells
// them apart.
bool Manager::hasDeviceWithId(UINT8 deviceId) const
{
    if (!isSystemUp()) {
        VARD_TRACE(TLError) << "hasDeviceWithId(): System is not initialized yet, call Manager::initSystem first."
                            << std::endl;
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
    return std::any_of(m_deviceList.begin(), m_deviceList.end(),
                       [deviceId](const Device* d) { return d->getDeviceID() == deviceId; });
}

// --- access ----------------------------------------------------------------------

Serializer::HandlerId Manager::registerMessageHandler(const Serializer::Handler& handler,
                                                      const DataTypeFilter& filter, const std::string& name)
{
    return m_serializer.registerMessageHandler(handler, filter, name);
}

// Gives the error stored by the last device that failed in runDevices() or stopDevices(). A
// successful run or stop does not clear it.
Error Manager::getLastError() const
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceListMutex);
    return m_lastError;
}

// Returns a snapshot, so the caller's object does not change while devices go on reporting.
SystemState Manager::getSystemState() const
{
    return SystemState(*m_systemState);
}

// The list stays locked for the whole loop, which keeps each device in existence while it is
// asked, because devices leave the list before they are destroyed. Devices that are not alive are
// left out.
void Manager::InfoSource::appendDeviceInfos(DeviceInfoList& list) const
{
    std::lock_guard<std::recursive_mutex> lock(m_manager.m_deviceListMutex);
    for (const Device* device : m_manager.m_deviceList) {
        if (device && device->isAlive()) {
            list.push_back(device->getDeviceInfo());
        }
    }
}

// --- command service -------------------------------------------------------------

bool Manager::receiveCommand(UINT16 id, const UmboDataHeader* header, std::istream* body, ManagerReply** reply,
                             ResearchTcpIpInterface::pointer connection)
{
    // The result tells only whether the id is known: a known command that fails still returns
    // true, with an ErrorReply. The reply is a new object for the caller to take over; it stays
    // null for id 0x0000.
    assert(body && "body");
    assert(reply && "reply");
    assert(header && "header");
    *reply = nullptr;
    VARD_TRACE(TLDebug) << "Received command id " << commandIdHex(id) << " in Manager. Reading and processing the command."
                        << std::endl;

    // The commands without payload read nothing; a body stream that failed
    // already is answered with the error reply.
    auto readEmpty = [&](auto command) {
        command.read(*body, *header);
        return !body->fail();
    };
    // Also used when a value was read properly but could not be applied or collected, so this
    // error does not prove a damaged command.
    auto notReceived = [&](UINT16 commandId, const char* name) {
        *reply = new ErrorReply(commandId, name, Error(OKZ_COMMAND_NOT_RECVD));
    };
    // Run and Stop while the system is not up are a caller's error; the
    // reply then names a failed command rather than a stale device error.
    auto runOrStop = [&](UINT16 commandId, const char* name, bool (Manager::*action)()) {
        bool ok = false;
        Error error(OKZ_COMMAND_FAILED);
        try {
            ok = (this->*action)();
            // Reached only when the action returned normally. If it threw, the general failure set
            // above remains. A device error is used only when ok is false.
            error = getLastError();
        } catch (const std::exception& e) {
            VARD_TRACE(TLWarning) << "Command " << name << " refused: " << e.what() << std::endl;
        }
        // The command id is a template argument, so the two replies are unrelated types, and the
        // casts give the conditional expression a common one.
        if (ok) {
            *reply = commandId == CmdManagerRun
                         ? static_cast<ManagerReply*>(new ManagerCmdReplyEmpty<ManagerReply, CmdManagerRun>())
                         : static_cast<ManagerReply*>(new ManagerCmdReplyEmpty<ManagerReply, CmdManagerStop>());
        } else {
            *reply = new ErrorReply(commandId, name, error);
        }
    };
    auto setValues = [&](auto command, UINT16 commandId, const char* name, bool save, ManagerReply* success) {
        // The caller builds the success reply because its type depends on the command. Holding it
        // here deletes it on every path that ends in an error reply.
        std::unique_ptr<ManagerReply> ok(success);
        command.read(*body, *header);
        bool applied = false;
        if (!body->fail()) {
            try {
                // A false result and an exception both lead to the error reply. With save set, the
                // same call is also asked to store the values.
                applied = m_configManager->setAllValues(command.getValue(), save);
            } catch (const std::exception& e) {
                VARD_TRACE(TLError) << "Command " << name << " failed: " << e.what() << std::endl;
            }
        }
        if (applied) {
            *reply = ok.release();
        } else {
            notReceived(commandId, name);
        }
    };
    // A value taken at the moment of the command; an exception while it is
    // taken gives the error reply.
    auto valueReply = [&](auto command, UINT16 commandId, const char* name, const auto& take) {
        // The body is checked before take() runs, so nothing is collected for a command that could
        // not be read.
        if (!readEmpty(command)) {
            notReceived(commandId, name);
            return;
        }
        try {
            *reply = take();
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "Command " << name << " failed: " << e.what() << std::endl;
            notReceived(commandId, name);
        }
    };

    switch (id) {
    // Accepted silently: the body is not read and no reply is created.
    case 0x0000:
        return true;
    case CmdManagerRun:
        runOrStop(CmdManagerRun, "Run", &Manager::runDevices);
        return true;
    case CmdManagerStop:
        runOrStop(CmdManagerStop, "Stop", &Manager::stopDevices);
        return true;
    case CmdManagerSetFilter: {
        ManagerCmdReplyValue<ManagerCommand, CmdManagerSetFilter, DataTypeFilter> command;
        command.read(*body, *header);
        if (body->fail()) {
            notReceived(CmdManagerSetFilter, "SetFilter");
        } else {
            // The filter is set for the connection that sent the command, not for all clients. If
            // reading fails, this line is not reached and the filter in force is kept.
            m_commandServer->setFilter(connection, command.getValue());
            *reply = new ManagerCmdReplyEmpty<ManagerReply, CmdManagerSetFilter>();
        }
        return true;
    }
    case CmdManagerSetConfigValues:
        setValues(ManagerCmdReplyValue<ManagerCommand, CmdManagerSetConfigValues, AllConfigValues>(),
                  CmdManagerSetConfigValues, "SetConfigValues", false,
                  new ManagerCmdReplyEmpty<ManagerReply, CmdManagerSetConfigValues>());
        return true;
    case CmdManagerSetAndSaveConfigValues:
        setValues(ManagerCmdReplyValue<ManagerCommand, CmdManagerSetAndSaveConfigValues, AllConfigValues>(),
                  CmdManagerSetAndSaveConfigValues, "SetAndSaveConfigValues", true,
                  new ManagerCmdReplyEmpty<ManagerReply, CmdManagerSetAndSaveConfigValues>());
        return true;
    case CmdManagerGetConfigValues:
        valueReply(ManagerCmdReplyEmpty<ManagerCommand, CmdManagerGetConfigValues>(), CmdManagerGetConfigValues,
                   "GetConfigValues", [&] {
                       return new ManagerCmdReplyValue<ManagerReply, CmdManagerGetConfigValues, AllConfigValues>(
                           m_configManager->getAllValues());
                   });
        return true;
    case CmdManagerGetConfigInfos:
        valueReply(ManagerCmdReplyEmpty<ManagerCommand, CmdManagerGetConfigInfos>(), CmdManagerGetConfigInfos,
                   "GetConfigInfos", [&] {
                       return new ManagerCmdReplyValue<ManagerReply, CmdManagerGetConfigInfos, AllConfigInfos>(
                           m_configManager->getAllInfos());
                   });
        return true;
    case CmdManagerGetFileConfig:
        valueReply(ManagerCmdReplyEmpty<ManagerCommand, CmdManagerGetFileConfig>(), CmdManagerGetFileConfig,
                   "GetFileConfig", [&] {
                       return new ManagerCmdReplyValue<ManagerReply, CmdManagerGetFileConfig, FileConfigValues>(
                           m_configManager->getFileConfigValues());
                   });
        return true;
    case CmdManagerGetSystemState:
        valueReply(ManagerCmdReplyEmpty<ManagerCommand, CmdManagerGetSystemState>(), CmdManagerGetSystemState,
                   "GetSystemState", [&] {
                       // The cast makes sure that the constant getSystemState() is called, the one
                       // that returns a copy.
                       return new ManagerCmdReplyValue<ManagerReply, CmdManagerGetSystemState, SystemState>(
                           static_cast<const Manager&>(*this).getSystemState());
                   });
        return true;
    case CmdManagerGetSerializableInfo:
        valueReply(ManagerCmdReplyEmpty<ManagerCommand, CmdManagerGetSerializableInfo>(),
                   CmdManagerGetSerializableInfo, "GetSerializableInfo", [&] {
                       return new ManagerCmdReplyValue<ManagerReply, CmdManagerGetSerializableInfo,
                                                       SerializableFactoryInfo>(
                           SerializableFactory().getFactoryInfo());
                   });
        return true;
    // Answered without consulting a device or the state of the system, so the reply is the same
    // before and after initSystem().
    case CmdZelGetStatus:
        // The version a multi-layer scanner client appends.
        body->ignore(2);
        *reply = new detail::ManagerReplyZeros<CmdZelGetStatus, 30>();
        return true;
    default: {
        const UINT32 size = header->getSizeOfThisMsg();
        // The size includes the 2 bytes of the id, which have been read already: a size of 10
        // skips 8 bytes. The check keeps the unsigned subtraction from wrapping round for sizes
        // below 2.
        if (size > 2) {
            body->ignore(static_cast<std::streamsize>(size - 2));
        }
        VARD_TRACE(TLWarning) << "Unknown command id " << commandIdHex(id) << " received in Manager. Sending an error reply."
                              << std::endl;
        *reply = new ErrorReply(id, "", Error(OKZ_COMMAND_UNKNOWN));
        // The one path that returns false, although a reply has been created here too.
        return false;
    }
    }
}

// --- helpers ---------------------------------------------------------------------

void skipConfigBlock(std::istream& is)
{
    // The first word that is exactly END closes the block, wherever it stands on its line;
    // "ENDING" does not. If the input runs out first, the stream is left in the failed state.
    std::string word;
    while (is >> word) {
        if (word == "END") {
            break;
        }
    }
    // Drops whatever follows END on the same line, so that the next read starts on a new line.
    std::string rest;
    std::getline(is, rest);
}

} // namespace vard::research
