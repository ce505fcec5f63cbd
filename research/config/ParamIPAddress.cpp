/*
 * Reads, prints and hands out an IP address held in the caller's variable. The stream reader takes
 * one word, refuses a colon, resolves the rest and writes the variable only after each step has
 * succeeded, so failed input leaves the old address in place. The getAs specialisation reaches the
 * same value through the Param base.
 */
#include "research/config/ParamIPAddress.hpp"

#include "research/config/ParamEndPoint.hpp"
#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "";
}

ParamIPAddress::ParamIPAddress(const std::string& name, boost::asio::ip::address& value,
                               const std::string& description, const std::string& defaultValue, int accessLevel,
                               const std::string& groupName)
    : Param(IPAddress, name, description, defaultValue, accessLevel, groupName), m_value(value), m_resolveNames(true)
{
    if (!defaultValue.empty()) {
        if (!set(defaultValue) || !validate()) {
            throwBadDefault(name, defaultValue);
        }
        // Reading the default marked the parameter as given; clearing the mark keeps a default
        // apart from real input.
        setGivenFlag(false);
    }
}

ParamIPAddress::ParamIPAddress(boost::asio::ip::address& value)
    : Param(0, IPAddress, "<unnamed>"), m_value(value), m_resolveNames(false)
{
}

ParamIPAddress::~ParamIPAddress() = default;

std::istream& ParamIPAddress::operator>>(std::istream& is)
{
    if (refusesModification(&is)) {
        return is;
    }
    std::string word;
    if (!(is >> word)) {
        return is;
    }
    if (word.find(':') != std::string::npos) {
        VARD_TRACE(TLError) << "Invalid IP Address string '" << word << "' (colon is not allowed) in parameter '"
                            << getName() << "'" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    boost::asio::ip::tcp::endpoint result;
    // The helper yields a full endpoint, so "0" stands in for the port that the text cannot carry,
    // and only the address is kept.
    const boost::system::error_code ec = resolveParamEndPoint(word, "0", m_resolveNames, result);
    if (ec) {
        VARD_TRACE(TLError) << "Failed to resolve ip address '" << word << "': " << ec.message() << " in parameter '"
                            << getName() << "'" << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    m_value = result.address();
    setGivenFlag(true);
    return is;
}

std::ostream& ParamIPAddress::operator<<(std::ostream& os) const
{
    return os << m_value.to_string();
}

template <>
boost::asio::ip::address Param::getAs<boost::asio::ip::address>() const
{
    // Testing the kind first turns a mismatch into std::invalid_argument rather than the
    // std::bad_cast of the reference cast below.
    if (getType() != IPAddress) {
        throw std::invalid_argument("Not a IPAddress Param in Param::getAs.");
    }
    return dynamic_cast<const ParamIPAddress&>(*this).getValue();
}

} // namespace vard::research
