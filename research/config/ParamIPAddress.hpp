// A parameter bound to an IP address. The text is a host without port (a
// colon is refused, so IPv6 text is too); host names are resolved to their
// first IPv4 address when the parameter allows it.
#pragma once

#include "research/config/Param.hpp"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace vard::research {

class ParamIPAddress : public Param
{
public:
    using value_type = boost::asio::ip::address;

    // Host names given to this form are resolved.
    ParamIPAddress(const std::string& name, boost::asio::ip::address& value, const std::string& description,
                   const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "");
    // Unnamed, for parsing one address; numeric text only.
    explicit ParamIPAddress(boost::asio::ip::address& value);
    ~ParamIPAddress() override;

    bool validate() const override { return true; }
    std::istream& operator>>(std::istream& is) override;
    std::ostream& operator<<(std::ostream& os) const override;

    boost::asio::ip::address getValue() const { return m_value; }

    // Whether host names are looked up (else only numeric text is taken).
    void setResolveNames(bool resolve) { m_resolveNames = resolve; }
    bool resolvesNames() const { return m_resolveNames; }

private:
    boost::asio::ip::address& m_value;
    bool m_resolveNames;
};

template <>
boost::asio::ip::address Param::getAs<boost::asio::ip::address>() const;

} // namespace vard::research
