/*
 * Turns "host:service" text into an IPv4 TCP end point and writes it back in numeric form.
 * operator>> splits the word and passes both halves to resolveParamEndPoint(), which answers
 * numeric text itself and turns to a resolver only when names are allowed. That resolver is shared
 * by the whole process and guarded by a mutex; while none is installed, the system's is used. The
 * bound end point changes only after the whole text has been resolved.
 */
#include "research/config/ParamEndPoint.hpp"

#include "research/runtime/Trace.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <istream>
#include <mutex>
#include <ostream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.9.1";

using boost::asio::ip::tcp;

// Looks the name up synchronously: the call blocks its thread, and the local io_context never has
// to be run.
boost::system::error_code systemResolve(const std::string& host, const std::string& service, tcp::endpoint& result)
{
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    // IPv4 only: the text forms of end points and addresses cannot carry IPv6.
    const tcp::resolver::results_type results =
        resolver.resolve(tcp::v4(), host, service, tcp::resolver::address_configured, ec);
    if (ec) {
        return ec;
    }
    // Dereferencing begin() of an empty result would be undefined, so a success without entries is
    // turned into an error.
    if (results.empty()) {
        return boost::asio::error::host_not_found;
    }
    result = results.begin()->endpoint();
    return {};
}

// A function-local static is built on first use, so the lock also works when it is needed during
// another file's static initialisation.
std::mutex& resolverMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hold resolverMutex() for as long as the returned reference is used. An empty function stands for
// the system's resolver.
ParamHostResolver& installedResolver()
{
    static ParamHostResolver resolver;
    return resolver;
}

bool isDecimalPort(const std::string& service, unsigned short& port)
{
    // Five digits are at most 99999, so the sum below cannot overflow; 65536 to 99999 are refused
    // afterwards. Signs and blanks are refused, leading zeros are not: "00080" gives 80. On false,
    // port keeps its value.
    if (service.empty() || service.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (const char c : service) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) {
        return false;
    }
    port = static_cast<unsigned short>(value);
    return true;
}

class NamesNotResolvedCategory : public boost::system::error_category
{
public:
    const char* name() const noexcept override { return "research.param"; }
    std::string message(int) const override { return "Only numeric addresses and ports are accepted here"; }
};

const boost::system::error_category& namesNotResolvedCategory()
{
    // An error_code keeps a pointer to its category, so the category must be a single object that
    // outlives the codes made from it.
    static const NamesNotResolvedCategory category;
    return category;
}

} // namespace

void setParamHostResolver(ParamHostResolver resolver)
{
    const std::lock_guard<std::mutex> lock(resolverMutex());
    installedResolver() = std::move(resolver);
}

boost::system::error_code resolveParamEndPoint(const std::string& host, const std::string& service,
                                               bool resolveNames, tcp::endpoint& result)
{
    boost::system::error_code ec;
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(host, ec);
    unsigned short port = 0;
    const bool numericPort = isDecimalPort(service, port);
    if (!ec && numericPort) {
        result = tcp::endpoint(address, port);
        return {};
    }
    if (host.empty()) {
        return boost::asio::error::host_not_found;
    }
    if (!resolveNames) {
        // The value has to be non-zero, because an error_code of 0 tests as success.
        return boost::system::error_code(1, namesNotResolvedCategory());
    }
    ParamHostResolver resolver;
    {
        // The function is copied under the lock and called outside it. A slow lookup therefore
        // does not hold up other threads, and replacing the resolver meanwhile does not destroy
        // the one that is running.
        const std::lock_guard<std::mutex> lock(resolverMutex());
        resolver = installedResolver();
    }
    return resolver ? resolver(host, service, result) : systemResolve(host, service, result);
}

ParamEndPoint::ParamEndPoint(const std::string& name, tcp::endpoint& value, const std::string& description,
                             const std::string& defaultValue, int accessLevel, const std::string& groupName)
    : Param(EndPoint, name, description, defaultValue, accessLevel, groupName), m_value(value), m_resolveNames(true)
{
    if (!defaultValue.empty()) {
        // Names are allowed at this point, so a default with a host name is looked up during
        // construction; it may block, and a failed lookup throws.
        if (!set(defaultValue) || !validate()) {
            throwBadDefault(name, defaultValue);
        }
        setGivenFlag(false);
    }
}

ParamEndPoint::ParamEndPoint(tcp::endpoint& value)
    : Param(0, EndPoint, "<unnamed>"), m_value(value), m_resolveNames(false)
{
}

ParamEndPoint::~ParamEndPoint() = default;

std::istream& ParamEndPoint::operator>>(std::istream& is)
{
    if (isConst() && isGiven()) {
        traceConstRefusal("end point");
        is.setstate(std::ios::failbit);
        return is;
    }
    std::string word;
    // Empty text has already put the stream into the failed state; the bound value and Given stay
    // as they were.
    if (!(is >> word)) {
        return is;
    }
    const std::size_t colon = word.find(':');
    const std::string host = word.substr(0, colon);
    const std::string service = colon == std::string::npos ? std::string(kDefaultPort) : word.substr(colon + 1);
    tcp::endpoint result;
    const boost::system::error_code ec = resolveParamEndPoint(host, service, m_resolveNames, result);
    if (ec) {
        VARD_TRACE(TLError) << "Failed to resolve end-point '" << word << "': " << ec.message() << " in parameter '"
                            << getName() << "'" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    m_value = result;
    setGivenFlag(true);
    return is;
}

std::ostream& ParamEndPoint::operator<<(std::ostream& os) const
{
    os << m_value.address().to_string();
    if (m_value.port() != 0) {
        os << ':' << std::to_string(m_value.port());
    }
    return os;
}

template <>
tcp::endpoint Param::getAs<tcp::endpoint>() const
{
    if (getType() != EndPoint) {
        throw std::invalid_argument("Not a EndPoint Param in Param::getAs.");
    }
    // The type is only a number passed to the constructor; the cast checks the object's real
    // class.
    return dynamic_cast<const ParamEndPoint&>(*this).getValue();
}

} // namespace vard::research
