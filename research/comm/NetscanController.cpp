/*
 * Finds devices by broadcasting a scan request over UDP and collecting the answers in a table
 * keyed by serial number, and sends changed IP settings out the same way. asyncScan clears the
 * table, opens the interfaces, sets the handlers and broadcasts; an answer then passes through
 * handleDatagram and handleScanReply into the table until the interfaces are closed. Three mutexes
 * divide the shared state: m_targetMutex guards the target and the interfaces, m_mutex the table
 * and the counters, m_handlerMutex the handlers and the events. New settings go out only for a
 * device that is in the table, so a scan has to come first.
 */
#include "research/comm/NetscanController.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ConfigInfos.hpp"
#include "research/runtime/Exception.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/runtime/StringUtil.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";
constexpr const char* kOwner = "Umbo-API Netscan";
// Set in the first byte of an answer: a scan request starts with 0x10, its answer with 0x90.
constexpr UINT8 kReplyBit = 0x80;

using EndPoint = boost::asio::ip::tcp::endpoint;

// One generator for every controller, seeded at program start with the time
// of day in microseconds.
class TelegramNumbers
{
public:
    // The cast keeps the low 32 bits of the microseconds, since a whole day (86,400,000,000) does
    // not fit. The distribution yields 31-bit numbers, so the top bit of a telegram number is
    // always clear.
    TelegramNumbers()
        : m_generator(static_cast<UINT32>(universalTime().time_of_day().total_microseconds())),
          m_distribution(0, 0x7FFFFFFF)
    {
    }
    UINT32 next()
    {
        // Drawing a number changes the generator, which controllers on different threads share.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_distribution(m_generator);
    }

private:
    std::mutex m_mutex;
    boost::random::mt19937 m_generator;
    boost::random::uniform_int_distribution<UINT32> m_distribution;
};

TelegramNumbers g_telegramNumbers;

// The stream's next `header size` bytes, or all that is left when the size
// is 0. False (stream failed) when they are not there.
bool readBody(std::istream& is, const UmboDataHeader& header, std::vector<UINT8>& bytes)
{
    const UINT32 n = header.getSizeOfThisMsg();
    if (n == 0) {
        bytes.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
        return true;
    }
    // Checked before anything is read, so a size taken from a header cannot make the buffer grow
    // past MaxBodySize.
    if (n > UmboDataHeader::MaxBodySize) {
        is.setstate(std::ios::failbit);
        return false;
    }
    return readGrowing(is, bytes, n);
}

// Takes the value through a temporary of its parameter kind; the field keeps
// its value unless the whole text was read.
bool setString(std::string& field, const std::string& value)
{
    std::string parsed;
    ParamString param(parsed);
    if (!param.set("\"" + value + "\"")) {
        return false;
    }
    field = parsed;
    return true;
}

bool setAddress(EndPoint& field, const std::string& value)
{
    EndPoint parsed;
    // The unnamed form takes numeric text only.
    ParamEndPoint param(parsed);
    param.setResolveNames(false);
    if (!param.set(value)) {
        return false;
    }
    field = parsed;
    return true;
}

// Accepts 0 to 65535, unlike a port in a target text, where 0 is refused. IPConfigDuration is read
// through here too and so has the same range.
bool setPort(UINT16& field, const std::string& value)
{
    UINT16 parsed = 0;
    ParamInteger<unsigned short, Param::IntegerUINT16> param(parsed, 0, 65535);
    if (!param.set(value) || !param.validate()) {
        return false;
    }
    field = parsed;
    return true;
}

// Reads exactly six bytes from the pointer; the caller must have made sure that they are there.
std::string macText(const UINT8* bytes)
{
    std::string text;
    for (int i = 0; i < 6; ++i) {
        if (i != 0) {
            text += ':';
        }
        text += hex(bytes[i], 2, false);
    }
    return text;
}

// A port of a target text: 1 to 65535, decimal digits only.
bool parseTargetPort(const std::string& text, UINT16& port)
{
    // The limit of five digits also keeps std::stoul from throwing on overflow. "00080" is taken
    // as 80, while "99999" passes here and is refused by the range check below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<UINT16>(value);
    return true;
}

// Cuts blanks and tabs at both ends only: for "  eth0 " begin is 2 and end is 5, which gives the 4
// characters of "eth0". A text of nothing but blanks becomes empty.
std::string trimBlanks(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The value of an environment variable, when it is set and not empty.
std::optional<std::string> netscanEnvironment(const char* name)
{
    // An empty variable counts as not set, so readNetscanTarget falls back to the setting.
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

// ---------------------------------------------------------------- NetscanTarget

bool NetscanTarget::parseTarget(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t colon = text.find(':', begin);
        parts.push_back(text.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin));
        if (colon == std::string::npos) {
            break;
        }
        begin = colon + 1;
    }
    boost::system::error_code ec;
    // With more than three parts the address is not parsed at all; the count alone refuses the
    // text below.
    const boost::asio::ip::address_v4 parsedAddress =
        parts.size() <= 3 ? boost::asio::ip::make_address_v4(parts[0], ec) : boost::asio::ip::address_v4();
    UINT16 parsedPort = DefaultPort;
    UINT16 parsedLocalPort = DefaultPort;
    if (parts.size() > 3 || ec || (parts.size() > 1 && !parseTargetPort(parts[1], parsedPort)) ||
        (parts.size() > 2 && !parseTargetPort(parts[2], parsedLocalPort))) {
        problem = "the target \"" + text + "\" is not ADDRESS[:PORT[:LOCALPORT]] with a numeric IPv4 address";
        return false;
    }
    // Assigned only after every part has passed, so a refused text leaves the old address and
    // ports in place and sets just the problem.
    address = parsedAddress;
    port = parsedPort;
    localPort = parsedLocalPort;
    return true;
}

// A blank text gives an empty list, which stands for all interfaces. "eth0, eth1" gives two names,
// and "eth0," is refused because the part after the comma is empty. The old list stays unless
// every name passes.
bool NetscanTarget::parseInterfaces(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t begin = 0;
    const std::string all = trimBlanks(text);
    // The text does not change in the loop, so this condition only keeps a blank text out; the
    // loop ends through the break after the last name or the return on a bad one.
    while (!all.empty()) {
        const std::size_t comma = all.find(',', begin);
        const std::string name =
            trimBlanks(all.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        // What the kernel takes as an interface name: 1 to 15 bytes, no
        // blank and no slash.
        if (name.empty() || name.size() > 15 || name.find_first_of(" \t/:") != std::string::npos) {
            problem = "\"" + text + "\" is not a list of network interface names separated by commas";
            return false;
        }
        names.push_back(name);
        if (comma == std::string::npos) {
            break;
        }
        begin = comma + 1;
    }
    interfaces = names;
    return true;
}

std::string NetscanTarget::toString() const
{
    std::string text = address.to_string() + ":" + std::to_string(port) + ":" + std::to_string(localPort) + " on ";
    if (interfaces.empty()) {
        return text + "all interfaces";
    }
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        text += (i == 0 ? "" : ",") + interfaces[i];
    }
    return text;
}

// The problem text is compared too, so a target that failed to parse differs from a good one with
// the same address and ports.
bool NetscanTarget::operator==(const NetscanTarget& other) const
{
    return address == other.address && port == other.port && localPort == other.localPort &&
           interfaces == other.interfaces && problem == other.problem;
}

// The environment variable wins over the setting, and this is decided separately for the target
// and for the interfaces. An unusable text does not throw: it is traced with its source, and the
// reason stays in the returned target.
NetscanTarget readNetscanTarget(const NetscanSettingLookup& settings)
{
    NetscanTarget target;
    const auto take = [&](const char* key, const char* variable) {
        std::optional<std::string> value = netscanEnvironment(variable);
        std::string source = variable;
        // The lookup may be an empty function; then only the environment counts.
        if (!value && settings) {
            value = settings(key);
            source = std::string("setting ") + key;
        }
        return std::make_pair(value, source);
    };
    const auto [targetText, targetSource] = take("netscan/target", "RANGORAM_NETSCAN_TARGET");
    if (targetText && !target.parseTarget(*targetText)) {
        VARD_TRACE(TLError) << "Network scan target of " << targetSource << " not usable: " << target.problem
                            << std::endl;
        // Returns before the interfaces are parsed, so their problem cannot overwrite the reason
        // the target was refused.
        return target;
    }
    const auto [interfacesText, interfacesSource] = take("netscan/interfaces", "RANGORAM_NETSCAN_INTERFACES");
    if (interfacesText && !target.parseInterfaces(*interfacesText)) {
        VARD_TRACE(TLError) << "Network scan interfaces of " << interfacesSource << " not usable: "
                            << target.problem << std::endl;
    }
    return target;
}

// ---------------------------------------------------------------- DeviceIPConfig

std::istream& DeviceIPConfig::read(std::istream& is, const UmboDataHeader& header)
{
    if (is.fail()) {
        return is;
    }
    std::vector<UINT8> bytes;
    if (!readBody(is, header, bytes)) {
        VARD_TRACE(TLError) << "Cannot read a net-scan result of " << header.getSizeOfThisMsg() << " bytes"
                            << std::endl;
        return is;
    }
    // Called without a report function, so the problems of this document go straight to the trace.
    if (!readDocument(std::string(bytes.begin(), bytes.end()))) {
        is.setstate(std::ios::failbit);
    }
    return is;
}

// Fills the fields from a NetScanResult document. False means that the result cannot be used,
// either for an XML error or for an unusable IPAddress; another bad item is reported and its field
// keeps its value. Fields set before a failure stay set, so the object should be discarded then.
// The report function lets a scan limit its trace lines through reportReplyProblem.
bool DeviceIPConfig::readDocument(const std::string& xml, const ProblemReport& report)
{
    const auto problem = [&report](TraceLevel level, const std::string& text) {
        if (report) {
            report(level, text);
        } else {
            VARD_TRACE(level) << text << std::endl;
        }
    };
    ticpp::Document document;
    document.Parse(xml, false);
    const tinyxml2::XMLDocument* parsed = document.getPtr();
    if (parsed->Error()) {
        // tinyxml2 reports the line of an error, not its column.
        problem(TLError, "Error on parsing ConfigInfos XML document at row " + std::to_string(parsed->ErrorLineNum()) +
                             " column 0: " + parsed->ErrorStr());
        return false;
    }
    ticpp::Element* result = document.FirstChildElement("NetScanResult", false);
    if (result == nullptr) {
        // A document without this element changes nothing and still counts as read. In a scan the
        // fresh object then has no serial number, so handleScanReply drops it at
        // hasValidConfiguration.
        return true;
    }
    // The MAC address is an attribute of the result and not an item, so it has no readonly flag of
    // its own; "true" marks it as read-only every time.
    setParameter("MACAddr", result->GetAttribute("MACAddr"), "true");

    for (ticpp::Element* item = result->FirstChildElement(false); item != nullptr;
         item = item->NextSiblingElement("Item", false)) {
        const std::string key = item->GetAttribute("key");
        const std::string value = item->GetAttribute("value");
        const std::string readonly = item->GetAttributeOrDefault("readonly", "FALSE");
        if (!setParameter(key, value, readonly)) {
            problem(TLWarning, "Net-scan result item \"" + quoteForTrace(key) + "\" has an unusable value \"" +
                                   quoteForTrace(value) + "\"; ignored");
            if (key == "IPAddress") {
                // A device whose address is not known cannot be listed.
                return false;
            }
        }
    }
    return true;
}

// Stores one item by its key and returns false when the value does not parse. The read-only mark
// is recorded before the value is looked at, so it holds even for an unusable value or an unknown
// key. Lower-casing makes "TRUE" and "true" equal, and a flag that is no boolean adds no mark.
bool DeviceIPConfig::setParameter(const std::string& key, const std::string& value, const std::string& readonly)
{
    bool isReadOnlyItem = false;
    ParamBool flag(isReadOnlyItem);
    if (flag.set(toLower(readonly)) && isReadOnlyItem) {
        m_readOnly.insert(key);
    }

    if (key == "MACAddr") {
        return setString(m_macAddress, value);
    }
    if (key == "IPAddress") {
        return setAddress(m_ipAddress, value);
    }
    if (key == "HostPortAPI") {
        return setPort(m_portAPI, value);
    }
    if (key == "HostPortNo") {
        return setPort(m_portSRT, value);
    }
    if (key == "IPMask") {
        return setAddress(m_ipMask, value);
    }
    if (key == "IPGateway") {
        return setAddress(m_gateway, value);
    }
    if (key == "DeviceType") {
        return setString(m_deviceType, value);
    }
    if (key == "SerialNumber") {
        return setString(m_serialNumber, value);
    }
    if (key == "FirmwareVersion") {
        return setString(m_firmwareVersion, value);
    }
    if (key == "OrderNumber") {
        return setString(m_orderNumber, value);
    }
    if (key == "IPConfigDuration") {
        return setPort(m_configDuration, value);
    }
    if (key == "UserText") {
        return setString(m_userText, value);
    }
    // An unknown key is not an error, so readDocument passes over such an item without a warning.
    return true;
}

// Builds the document that a SetIP request carries. The MACAddr attribute names the device that is
// meant, since the telegram header in front is addressed to every device. Only these four items
// are sent; a change to another field, such as the user text, does not reach the device.
std::string DeviceIPConfig::toDocument() const
{
    ticpp::Document document;
    ticpp::Declaration declaration("1.0", "UTF-8", "");
    document.LinkEndChild(&declaration);
    ticpp::Element root("IPconfig");
    root.SetAttribute("MACAddr", m_macAddress);
    const std::array<std::pair<const char*, std::string>, 4> items{{
        {"IPAddress", m_ipAddress.address().to_string()},
        {"IPMask", m_ipMask.address().to_string()},
        {"IPGateway", m_gateway.address().to_string()},
        {"HostPortAPI", std::to_string(m_portAPI)},
    }};
    for (const auto& [key, value] : items) {
        ticpp::Element item("Item");
        item.SetAttribute("key", std::string(key));
        item.SetAttribute("value", value);
        root.LinkEndChild(&item);
    }
    document.LinkEndChild(&root);

    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Accept(&printer);
    // CStrSize counts the terminating zero, which must not become part of the telegram.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

std::ostream& DeviceIPConfig::write(std::ostream& os) const
{
    return os << toDocument();
}

// Refuses, and changes nothing, when a result read into this object marked the item read-only. The
// key has to be spelled as in setParameter, because the marks are stored under the item keys;
// setTCPPort and setNetmask follow the same rule.
bool DeviceIPConfig::setIpAddress(const EndPoint& address)
{
    if (isReadOnly("IPAddress")) {
        return false;
    }
    m_ipAddress = address;
    return true;
}

bool DeviceIPConfig::setTCPPort(UINT16 port)
{
    if (isReadOnly("HostPortAPI")) {
        return false;
    }
    m_portAPI = port;
    return true;
}

bool DeviceIPConfig::setNetmask(const EndPoint& netmask)
{
    if (isReadOnly("IPMask")) {
        return false;
    }
    m_ipMask = netmask;
    return true;
}

bool DeviceIPConfig::hasValidConfiguration() const
{
    return !m_serialNumber.empty() && !m_macAddress.empty();
}

// The order of the columns has to match the heading line in devicesToString.
std::string DeviceIPConfig::info() const
{
    std::ostringstream os;
    os << m_deviceType << '\t' << m_serialNumber << '\t' << m_ipAddress.address().to_string() << ':' << m_portAPI
       << '\t' << m_ipMask.address().to_string() << '\t' << m_macAddress << '\t' << m_firmwareVersion;
    return os.str();
}

// Decides in sendNewIPconfig whether there is anything to send. Only the address part of the three
// endpoints counts, not their port; the user text and the read-only marks are left out, so a
// configuration that differs in nothing else is taken as unchanged.
bool DeviceIPConfig::operator==(const DeviceIPConfig& other) const
{
    return m_macAddress == other.m_macAddress && m_ipAddress.address() == other.m_ipAddress.address() &&
           m_portAPI == other.m_portAPI && m_portSRT == other.m_portSRT &&
           m_ipMask.address() == other.m_ipMask.address() && m_gateway.address() == other.m_gateway.address() &&
           m_deviceType == other.m_deviceType && m_serialNumber == other.m_serialNumber &&
           m_firmwareVersion == other.m_firmwareVersion && m_orderNumber == other.m_orderNumber &&
           m_configDuration == other.m_configDuration;
}

// ---------------------------------------------------------------- telegrams

template <UINT16 Id>
NetscanController::NetscanCmdReplyEmpty<Id>::NetscanCmdReplyEmpty(const std::string& name)
    : m_name(name.empty() ? commandIDToString(static_cast<CommandID>(Id)) : name), m_owner(kOwner)
{
}

// Collects the whole body first and then lets decode interpret it. A refusal by decode and an
// exception from it both end as failbit, so a caller needs to check only the stream.
template <UINT16 Id>
std::istream& NetscanController::NetscanCmdReplyEmpty<Id>::read(std::istream& is, const UmboDataHeader& header)
{
    if (is.fail()) {
        return is;
    }
    std::vector<UINT8> bytes;
    if (!readBody(is, header, bytes)) {
        VARD_TRACE(TLError) << m_owner << " cannot read a telegram of " << header.getSizeOfThisMsg() << " bytes"
                            << std::endl;
        return is;
    }
    BodyReader in(bytes);
    try {
        if (!decode(in)) {
            is.setstate(std::ios::failbit);
        }
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << m_owner << " cannot decode " << m_name << ": " << e.what() << std::endl;
        is.setstate(std::ios::failbit);
    }
    return is;
}

// Byte 0 is the low byte of the identifier (0xF010 gives 0x10), bytes 4 to 9 are the device
// address, and bytes 10 to 13 hold the telegram number with its upper half first: 0x12345678 is
// written as 0x1234, then 0x5678. The other bytes stay 0. Each call draws a new number, so the
// object itself does not know which one was sent.
template <UINT16 Id>
std::ostream& NetscanController::NetscanCmdReplyEmpty<Id>::write(std::ostream& os) const
{
    std::array<UINT8, TelegramHeaderSize> bytes{};
    bytes[0] = static_cast<UINT8>(Id & 0xFF);
    for (std::size_t i = 4; i < 10; ++i) {
        bytes[i] = 0xFF; // every device
    }
    const UINT32 number = genTeleID();
    UINT8* p = bytes.data() + 10;
    memwrite(p, static_cast<UINT16>(number >> 16));
    memwrite(p, static_cast<UINT16>(number & 0xFFFF));
    return os.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The reader must stand behind the command byte, as handleScanReply sets it up. From there 1 + 2 +
// 6 + 4 + 2 = 15 bytes are consumed, which leaves the reader at the first byte of the document.
// The members are set after the last read, so an exception on the way leaves them as they were.
template <UINT16 Id>
bool NetscanController::NetscanCmdReplyEmpty<Id>::decode(BodyReader& in)
{
    in.skip(1);
    const UINT16 field = in.read<UINT16>();
    const UINT8* mac = in.take(6);
    in.skip(4); // the telegram number: replies are not matched to requests
    in.skip(2);
    m_field = field;
    m_senderMac = macText(mac);
    return true;
}

template <UINT16 Id, class ValueT>
std::ostream& NetscanController::NetscanCmdReplyValue<Id, ValueT>::write(std::ostream& os) const
{
    // The header has to come first; the value's document follows it directly, with no length field
    // between them.
    NetscanCmdReplyEmpty<Id>::write(os);
    return m_value->write(os);
}

template <UINT16 Id, class ValueT>
bool NetscanController::NetscanCmdReplyValue<Id, ValueT>::decode(BodyReader& in)
{
    if (!NetscanCmdReplyEmpty<Id>::decode(in)) {
        return false;
    }
    // The document has no length of its own, so everything behind the telegram header belongs to
    // it. The data header built below passes that length on to the value's read.
    const std::size_t rest = in.remaining();
    const UINT8* bytes = in.take(rest);
    std::string text(reinterpret_cast<const char*>(bytes), rest);
    std::istringstream is(text);
    const UmboDataHeader header(0, static_cast<UINT32>(rest), 0, 0);
    m_value->read(is, header);
    return !is.fail();
}

// The member templates are defined in this source file, so other sources can link only against the
// forms instantiated here. A telegram with a new identifier or value type needs its own line.
template class NetscanController::NetscanCmdReplyEmpty<CmdNetscanGeneral>;
template class NetscanController::NetscanCmdReplyEmpty<CmdNetscan>;
template class NetscanController::NetscanCmdReplyEmpty<CmdNetscanSetIP>;
template class NetscanController::NetscanCmdReplyValue<CmdNetscan, DeviceIPConfig>;
template class NetscanController::NetscanCmdReplyValue<CmdNetscanSetIP, DeviceIPConfig>;

UINT32 NetscanController::genTeleID()
{
    return g_telegramNumbers.next();
}

// ---------------------------------------------------------------- controller

NetscanController::NetscanController() : NetscanController(readNetscanTarget()) {}

// The interfaces are made without taking m_targetMutex, since no other thread can know the object
// yet.
NetscanController::NetscanController(const NetscanTarget& target) : m_target(target)
{
    makeInterfacesLocked();
}

NetscanController::~NetscanController()
{
    // Ends the I/O threads before the map and the handlers go.
    {
        std::lock_guard<std::mutex> lock(m_targetMutex);
        m_udp.clear();
    }
    // Returns both events, so a monitor that is still attached must outlive the controller;
    // otherwise detach it first with setEventMonitor(nullptr).
    setEventMonitor(nullptr);
}

// Replaces all interfaces without opening them; outside the constructor the caller holds
// m_targetMutex. An empty name list gives one interface bound to no device, otherwise there is one
// for each name. The list is therefore never empty afterwards, which asyncScan relies on when it
// calls m_udp.front().
void NetscanController::makeInterfacesLocked()
{
    m_udp.clear();
    if (m_target.interfaces.empty()) {
        m_udp.push_back(ResearchUdpIpInterface::create("NetscanInterface", m_target.localPort));
    }
    for (const std::string& device : m_target.interfaces) {
        auto udp = ResearchUdpIpInterface::create("NetscanInterface-" + device, m_target.localPort);
        udp->setBindDevice(device);
        m_udp.push_back(udp);
    }
    for (const auto& udp : m_udp) {
        udp->setBroadcastAddress(m_target.address);
    }
}

// Closes the interfaces but keeps the objects, so the next scan or configuration request can open
// them again. The caller holds m_targetMutex.
void NetscanController::closeInterfacesLocked()
{
    for (const auto& udp : m_udp) {
        udp->close();
    }
}

// One failing interface makes the result false even though others may have sent the message, so
// false does not mean that no device got it. The caller holds m_targetMutex.
bool NetscanController::broadcastLocked(const Serializable& message)
{
    if (!m_target.isUsable()) {
        VARD_TRACE(TLError) << "Network scan target not usable, nothing sent: " << m_target.problem << std::endl;
        return false;
    }
    bool sent = true;
    for (const auto& udp : m_udp) {
        // Each interface is tried, so the trace tells every one that failed.
        if (!udp->broadcastMessage(m_target.port, message)) {
            sent = false;
        }
    }
    return sent;
}

// Ends a running scan. With m_scanning cleared, a time-out that still fires returns at once and
// reports nothing. The devices found so far stay in the table until the next asyncScan.
void NetscanController::setTarget(const NetscanTarget& target)
{
    std::lock_guard<std::mutex> lock(m_targetMutex);
    closeInterfacesLocked();
    m_scanning = false;
    m_target = target;
    makeInterfacesLocked();
}

NetscanTarget NetscanController::getTarget() const
{
    std::lock_guard<std::mutex> lock(m_targetMutex);
    return m_target;
}

void NetscanController::setScanFinishedHandler(ScanFinishedHandler handler)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_scanFinishedHandler = std::move(handler);
}

void NetscanController::setDeviceFoundHandler(DeviceFoundHandler handler)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_deviceFoundHandler = std::move(handler);
}

// Takes two events from the new monitor and gives those of the old one back. Passing the same
// monitor again keeps the events, so masks a caller has fetched stay valid from scan to scan.
// Without a monitor both masks are 0. The monitor is not owned and has to live until it is
// replaced or the controller is gone.
void NetscanController::setEventMonitor(EventMonitor* monitor)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (monitor == m_monitor) {
        return;
    }
    if (m_monitor != nullptr) {
        m_monitor->releaseEvent(m_scanFinishedEvent);
        m_monitor->releaseEvent(m_deviceFoundEvent);
    }
    m_monitor = monitor;
    m_scanFinishedEvent = 0;
    m_deviceFoundEvent = 0;
    if (m_monitor != nullptr) {
        m_scanFinishedEvent = m_monitor->newEvent();
        m_deviceFoundEvent = m_monitor->newEvent();
    }
}

EventMonitor::Mask NetscanController::getScanFinishedEvent() const
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    return m_scanFinishedEvent;
}

EventMonitor::Mask NetscanController::getDeviceFoundEvent() const
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    return m_deviceFoundEvent;
}

bool NetscanController::asyncScan(UINT8 seconds, EventMonitor* monitor)
{
    return asyncScan(boost::posix_time::seconds(seconds), monitor);
}

// Starts a scan and returns as soon as the request is out; answers arrive later on the message
// handler. Without a monitor no time-out is set, so the scan-finished handler is not called and
// the caller has to end the scan with reset, as scan does. False means that an interface could not
// send; getLastScanFailure then has the reason.
bool NetscanController::asyncScan(const time_duration& duration, EventMonitor* monitor)
{
    // Set before the time-out is armed, because onScanTimeout does nothing while this is false.
    m_scanning = true;
    {
        // Table and counters start again together under one lock, so the limits on traced problems
        // and the dropped count apply to each scan.
        std::lock_guard<std::mutex> lock(m_mutex);
        clear();
        m_numDroppedDevices = 0;
        m_numUnreadable = 0;
        m_numTracedProblems = 0;
        m_numUntracedProblems = 0;
        m_summaryDue = false;
    }
    setEventMonitor(monitor);

    // Held until the return, so the target and the interfaces cannot change in between. The code
    // behind the datagram and time-out callbacks takes only m_mutex and m_handlerMutex. Keep it
    // so: the destructor ends the I/O threads while it holds this mutex, and a callback waiting
    // for it would block that.
    std::lock_guard<std::mutex> lock(m_targetMutex);
    std::string failure;
    if (m_target.isUsable()) {
        for (const auto& udp : m_udp) {
            // An interface still open from the last scan is used as it is.
            if (!udp->isOpen() && !udp->open() && failure.empty()) {
                // Only the first failure is worded. The test for an empty text comes last in the
                // condition, so the remaining interfaces are still opened.
                const std::string port = std::to_string(m_target.localPort);
                const std::string where =
                    udp->getBindDevice().empty() ? std::string() : " on interface " + udp->getBindDevice();
                failure = udp->getLastError().code() == OKZ_ASIO_ADDRESS_IN_USE
                              ? "UDP port " + port + " is in use by another program" + where + "."
                              : "UDP port " + port + " cannot be opened" + where + ": " +
                                    udp->getLastError().shortDesc() + ".";
            }
        }
    } else {
        failure = "The network scan target cannot be used: " + m_target.problem;
    }
    if (monitor != nullptr && m_target.isUsable()) {
        // A negative duration becomes 0, and one too long for 32 bits is cut to 0xFFFFFFFF ms; 5
        // seconds give 5000.
        const INT64 ms = duration.is_negative() ? 0 : duration.total_milliseconds();
        // One timer covers the whole scan, so only the first interface gets it, however many there
        // are.
        m_udp.front()->setTimeout(static_cast<UINT32>(std::min<INT64>(ms, 0xFFFFFFFF)),
                                  [this](const Error&) { onScanTimeout(); });
    }
    // The handlers are set before the request is broadcast, so an answer that comes at once
    // already finds them.
    for (const auto& udp : m_udp) {
        if (udp->isOpen()) {
            // Replies after the time-out are still stored and reported until
            // reset closes the interface; the device table bounds them.
            udp->setMessageHandler([this](const Error&, std::istream& is, UINT32 count,
                                          ResearchUdpIpInterface::Ptr) {
                std::array<UINT8, ResearchUdpIpInterface::ReceiveSize> bytes;
                const std::size_t n = std::min<std::size_t>(count, bytes.size());
                is.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
                handleDatagram(bytes.data(), static_cast<std::size_t>(is.gcount()));
                return true;
            });
        }
    }

    const ScanRequest request("");
    const bool sent = broadcastLocked(request);
    if (sent) {
        m_lastScanFailure.clear();
    } else {
        // A failure to open explains more than the failed send that follows from it, so it takes
        // precedence.
        m_lastScanFailure = !failure.empty() ? failure
                                             : "The scan request could not be sent to " + m_target.toString() + ".";
        VARD_TRACE(TLError) << "Network scan failed: " << m_lastScanFailure << std::endl;
    }
    // Undoes the start: the time-out and the message handlers are removed before the interfaces
    // are closed, and a failed scan leaves none of them behind.
    if (!sent) {
        m_scanning = false;
        m_udp.front()->setTimeout(0, ResearchUdpIpInterface::TimeoutHandler());
        for (const auto& udp : m_udp) {
            if (udp->isOpen()) {
                udp->setMessageHandler(ResearchUdpIpInterface::MessageHandler());
            }
        }
        closeInterfacesLocked();
    }
    return sent;
}

std::string NetscanController::getLastScanFailure() const
{
    std::lock_guard<std::mutex> lock(m_targetMutex);
    return m_lastScanFailure;
}

// Blocks the calling thread for the whole time. Passing no monitor detaches one set earlier and
// arms no time-out, so the sleep is what measures the scan. The devices found can be read from the
// table afterwards.
bool NetscanController::scan(UINT8 seconds)
{
    if (!asyncScan(seconds, nullptr)) {
        reset();
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    reset();
    m_scanning = false;
    return true;
}

// Stops reception but keeps the device table, which sendNewIPconfig and devicesToString still
// need. Clearing m_scanning here also keeps a late time-out from reporting the scan as finished.
void NetscanController::reset()
{
    {
        std::lock_guard<std::mutex> lock(m_targetMutex);
        closeInterfacesLocked();
        m_scanning = false;
    }
    traceScanSummary();
}

std::size_t NetscanController::getNumDroppedDevices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_numDroppedDevices;
}

std::size_t NetscanController::getNumUnreadableReplies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_numUnreadable;
}

// Traces the first TracedReplyProblems problems of a scan one by one and only counts the rest, so
// a flood of bad answers cannot flood the trace. The line is written after the lock is released.
// Do not call this with m_mutex held, since it takes that mutex itself.
void NetscanController::reportReplyProblem(TraceLevel level, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_numTracedProblems >= TracedReplyProblems) {
            ++m_numUntracedProblems;
            m_summaryDue = true;
            return;
        }
        ++m_numTracedProblems;
    }
    VARD_TRACE(level) << text << std::endl;
}

// Runs at the time-out and again at reset. The flag keeps the second call quiet unless an answer
// in between was dropped or went untraced. The counts are totals since the scan started, so a
// second summary includes those of the first.
void NetscanController::traceScanSummary()
{
    std::size_t untraced = 0;
    std::size_t unreadable = 0;
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_summaryDue) {
            return;
        }
        m_summaryDue = false;
        untraced = m_numUntracedProblems;
        unreadable = m_numUnreadable;
        dropped = m_numDroppedDevices;
    }
    if (untraced > 0) {
        VARD_TRACE(TLWarning) << "Network scan: " << untraced
                              << " further problems with replies were not traced one by one; " << unreadable
                              << " replies in all could not be read and were dropped" << std::endl;
    }
    if (dropped > 0) {
        VARD_TRACE(TLWarning) << "Network scan: " << dropped
                              << " answering devices were not listed, the device table holds at most "
                              << MaxDevices << " devices" << std::endl;
    }
}

void NetscanController::onScanTimeout()
{
    // Cleared first, so whoever the event or the handler wakes sees the scan
    // finished.
    if (!m_scanning.exchange(false)) {
        // reset, setTarget or a failed start has already ended the scan.
        return;
    }
    traceScanSummary();
    EventMonitor* monitor = nullptr;
    EventMonitor::Mask event = 0;
    ScanFinishedHandler handler;
    {
        // Copied under the lock and used outside it, so the handler may itself call
        // setScanFinishedHandler or setEventMonitor without blocking on this mutex. onDeviceFound
        // reports in handleScanReply follow the same pattern.
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        monitor = m_monitor;
        event = m_scanFinishedEvent;
        handler = m_scanFinishedHandler;
    }
    std::size_t count = 0;
    {
        // A separate lock for the table, taken after m_handlerMutex is released, so the two are
        // not held together here.
        std::lock_guard<std::mutex> lock(m_mutex);
        count = size();
    }
    if (monitor != nullptr) {
        monitor->signal(event);
    }
    if (handler) {
        handler(static_cast<int>(count));
    }
}

void NetscanController::handleDatagram(const UINT8* data, std::size_t size)
{
    if (data == nullptr || size == 0) {
        return;
    }
    const UINT8 command = data[0];
    if ((command & kReplyBit) == 0) {
        return; // a request, among them our own broadcast
    }
    // Compares the lower seven bits: a scan answer 0x90 gives 0x10, as does CmdNetscan (0xF010).
    // An answer to a SetIP request would be 0x91, gives 0x11 and is ignored.
    if ((command & 0x7F) == (CmdNetscan & 0x7F)) {
        handleScanReply(data, size);
    }
}

// Turns one answer into a table entry and announces the device once. The steps are header, XML
// document, check for serial number and MAC address, then insertion under m_mutex. Tracing, events
// and the handler come after the lock is released, partly because reportReplyProblem takes the
// same mutex.
void NetscanController::handleScanReply(const UINT8* data, std::size_t size)
{
    const auto report = [this](TraceLevel level, const std::string& text) { reportReplyProblem(level, text); };
    const auto unreadable = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_numUnreadable;
    };
    // The header as the empty form reads it, then the document.
    ScanRequest header;
    // Skips the command byte, which handleDatagram has already evaluated; it also made sure that
    // size is at least 1, so the subtraction cannot wrap.
    BodyReader in(data + 1, size - 1);
    DeviceIPConfig config;
    try {
        header.decode(in);
    } catch (const std::exception& e) {
        unreadable();
        report(TLWarning, "Dropped a net-scan reply of " + std::to_string(size) + " bytes: " + e.what());
        return;
    }
    const std::size_t rest = in.remaining();
    const std::string document(reinterpret_cast<const char*>(in.take(rest)), rest);
    // readDocument has already reported the cause, so the answer is only counted here.
    if (!config.readDocument(document, report)) {
        unreadable();
        return;
    }
    if (!config.hasValidConfiguration()) {
        // Readable but without a serial number or MAC address: dropped without being counted as
        // unreadable.
        return;
    }
    const std::string& serial = config.getSerialNumber();

    bool stored = false;
    bool full = false;
    std::string storedMac;
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looked up before the limit is checked, so a repeated answer from a listed device is
        // handled as a duplicate even when the table is full, and does not count as a dropped
        // device.
        const auto found = find(serial);
        if (found != end()) {
            storedMac = found->second.getMacAddress();
        } else if (this->size() >= MaxDevices) {
            // True only for the first device dropped in a scan, which gets the trace line below;
            // the second makes the count 2 and returns silently. The summary gives the total
            // later.
            full = ++m_numDroppedDevices == 1;
            m_summaryDue = true;
            if (!full) {
                return;
            }
        } else {
            try {
                emplace(serial, config);
                stored = true;
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
    }
    if (full) {
        VARD_TRACE(TLWarning) << "Network scan: the device table is full with " << MaxDevices
                              << " devices; further devices are dropped" << std::endl;
        return;
    }
    if (!failure.empty()) {
        VARD_TRACE(TLError) << "Exception during inserting device ipconfig into device map: " << failure
                            << std::endl;
        return;
    }
    // The serial number was already listed, and the first entry is kept. With the same MAC address
    // it is one device answering again, for example through two interfaces; with a different one,
    // two devices share the number, and both addresses are reported.
    if (!stored) {
        report(TLWarning, "Duplicate serial number: " + quoteForTrace(serial));
        if (storedMac != config.getMacAddress()) {
            report(TLWarning, "Two devices with same serial number " + quoteForTrace(serial) + " detected." +
                                  " MAC1: " + quoteForTrace(storedMac) + " MAC2: " +
                                  quoteForTrace(config.getMacAddress()));
        }
        return;
    }

    EventMonitor* monitor = nullptr;
    EventMonitor::Mask event = 0;
    DeviceFoundHandler handler;
    {
        // Reached only for a newly stored device, so duplicates neither signal the event nor call
        // the handler.
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        monitor = m_monitor;
        event = m_deviceFoundEvent;
        handler = m_deviceFoundHandler;
    }
    if (monitor != nullptr) {
        monitor->signal(event);
    }
    if (handler) {
        handler(serial);
    }
}

// Returns 0 both when nothing was sent and when the device gave a duration of 0; sendNewIPconfig
// keeps the two apart.
UINT16 NetscanController::setNewIPconfig(const DeviceIPConfig& config)
{
    return sendNewIPconfig(config).value_or(0);
}

// Broadcasts the new settings of one device and returns its IPConfigDuration. An empty result
// means that nothing was sent or an interface failed. No answer is awaited, so a value shows only
// that the request went out, not that the device took it.
std::optional<UINT16> NetscanController::sendNewIPconfig(const DeviceIPConfig& config)
{
    if (!config.hasValidConfiguration()) {
        VARD_TRACE(TLError) << "Given IP configuration is nor valid nor complete: " << config.info() << std::endl;
        return std::nullopt;
    }
    bool known = false;
    bool unchanged = false;
    {
        // Only the two findings leave the lock, so neither tracing nor sending holds up answers
        // being stored.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = find(config.getSerialNumber());
        if (found != end()) {
            known = true;
            // Compared with what the device reported in the scan. The entry is not updated after
            // sending, so the same new settings can be sent again, and a new scan is needed to see
            // them in the table.
            unchanged = found->second == config;
        }
    }
    if (!known) {
        VARD_TRACE(TLError) << "Device is not found in previously performed scan:" << config.info() << std::endl;
        return std::nullopt;
    }
    if (unchanged) {
        VARD_TRACE(TLWarning) << "Device IP config has not been modified, configuration has not been set:"
                              << config.info() << std::endl;
        return std::nullopt;
    }

    const SetIPRequest request(config);
    std::lock_guard<std::mutex> lock(m_targetMutex);
    if (m_target.isUsable()) {
        for (const auto& udp : m_udp) {
            if (!udp->isOpen()) {
                // The result is not checked here; whether the request went out is decided by
                // broadcastLocked.
                udp->open();
            }
        }
    }
    const bool sent = broadcastLocked(request);
    // Closes all interfaces whether or not sending worked, those of a scan still running included,
    // which then receives no more answers.
    closeInterfacesLocked();
    if (!sent) {
        return std::nullopt;
    }
    return config.getConfigDuration();
}

std::string NetscanController::devicesToString() const
{
    std::string text = std::string("DeviceIdent\t") + "Serial Number\t" + "IP-Address:Port\t\t" + "Netmask\t\t" +
                       "MAC-Address\t\t" + "Firmware Version" + "\n";
    // Held for the whole loop, because an answer that arrives meanwhile may insert into the table.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [serial, config] : *this) {
        text += config.info();
        text += '\n';
    }
    return text;
}

} // namespace vard::research
