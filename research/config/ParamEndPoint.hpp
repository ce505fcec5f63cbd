// A parameter bound to a TCP end point (address and port). The text is a
// host, optionally followed by a colon and a port or service name; without
// one the port is 12002. Host names are resolved to their first IPv4 address
// when the parameter allows it, so the written form is always numeric.
#pragma once

#include "research/config/Param.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <string>

namespace vard::research {

// Turns a host and a service name into an IPv4 end point, the way the
// address parameters do for names (numeric hosts and ports need no lookup).
// The system's resolver asks only for address families configured on the
// machine and may block for its time-out.
using ParamHostResolver = std::function<boost::system::error_code(
    const std::string& host, const std::string& service, boost::asio::ip::tcp::endpoint& result)>;

// Replaces the resolver the address parameters use (an empty function puts
// the system's back); for tests, which must not look up real names.
void setParamHostResolver(ParamHostResolver resolver);

// Host and service into an end point: numeric forms directly, names through
// the resolver when `resolveNames` is true, else refused.
boost::system::error_code resolveParamEndPoint(const std::string& host, const std::string& service,
                                               bool resolveNames, boost::asio::ip::tcp::endpoint& result);

class ParamEndPoint : public Param
{
public:
    using value_type = boost::asio::ip::tcp::endpoint;

    // Host names given to this form are resolved.
    ParamEndPoint(const std::string& name, boost::asio::ip::tcp::endpoint& value, const std::string& description,
                  const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "");
    // Unnamed, for parsing one end point; it takes numeric text only, since
    // its callers parse what devices send over the network.
    explicit ParamEndPoint(boost::asio::ip::tcp::endpoint& value);
    ~ParamEndPoint() override;

    bool validate() const override { return true; }
    std::istream& operator>>(std::istream& is) override;
    // The address, then ":" and the port unless the port is 0.
    std::ostream& operator<<(std::ostream& os) const override;

    boost::asio::ip::tcp::endpoint getValue() const { return m_value; }

    // Whether host and service names are looked up (else only numeric text is taken).
    void setResolveNames(bool resolve) { m_resolveNames = resolve; }
    bool resolvesNames() const { return m_resolveNames; }

    static constexpr const char* kDefaultPort = "12002";

private:
    boost::asio::ip::tcp::endpoint& m_value;
    bool m_resolveNames;
};

template <>
boost::asio::ip::tcp::endpoint Param::getAs<boost::asio::ip::tcp::endpoint>() const;

} // namespace vard::research
