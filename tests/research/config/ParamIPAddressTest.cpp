/*
 * Checks a parameter that reads a host into a bound IP address and accepts no port. Names go to
 * the FakeParamResolver in scope, but only for a parameter built with a name; the form that takes
 * just the variable reads numeric text alone. The tests also cover the constant flag, defaults and
 * typed access.
 */
#include "research/config/ParamIPAddress.hpp"

#include "research/config/ParamEndPoint.hpp"
#include "support/FakeParamResolver.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using boost::asio::ip::address;
using boost::asio::ip::make_address;
using testsupport::FakeParamResolver;
using testsupport::TraceCapture;

namespace {

TEST(ParamIPAddressTest, ReadsAHostWithoutPort)
{
    FakeParamResolver resolver;
    resolver.host("camera.test", "192.0.2.33");
    struct Case
    {
        std::string text;
        bool ok;
        std::string value;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"192.168.0.10", true, "192.168.0.10", ""},
        {"  0.0.0.0", true, "0.0.0.0", ""},
        {"camera.test", true, "192.0.2.33", ""},
        {"192.168.0.10:80", false, "10.9.9.9",
         "Invalid IP Address string '192.168.0.10:80' (colon is not allowed) in parameter 'IP'"},
        {"::1", false, "10.9.9.9", "Invalid IP Address string '::1' (colon is not allowed) in parameter 'IP'"},
        {"unknown.test", false, "10.9.9.9", "Failed to resolve ip address 'unknown.test': "},
        {"300.1.1.1", false, "10.9.9.9", "Failed to resolve ip address '300.1.1.1': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        address value = make_address("10.9.9.9");
        ParamIPAddress param("IP", value, "", "");
        TraceCapture trace;
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_EQ(value.to_string(), c.value);
        EXPECT_EQ(param.isGiven(), c.ok);
        if (c.ok) {
            EXPECT_EQ(param.get(), c.value);
            // Success must be silent, so any traced message fails the case.
            EXPECT_EQ(trace.text(), "");
        } else {
            EXPECT_TRUE(trace.contains("Error\t" + c.trace)) << trace.text();
        }
    }
}

TEST(ParamIPAddressTest, ConstGuardDefaultAndTypedAccess)
{
    address value;
    ParamIPAddress param("IP", value, "", "0.0.0.0");
    EXPECT_FALSE(param.isGiven());
    EXPECT_EQ(param.get(), "0.0.0.0");
    param.setConstFlag();
    // The default did not count as given, so the constant parameter still takes one value.
    ASSERT_TRUE(param.set("10.0.0.1"));
    TraceCapture trace;
    EXPECT_FALSE(param.set("10.0.0.2"));
    EXPECT_EQ(value, make_address("10.0.0.1"));
    EXPECT_TRUE(trace.contains("Error\tAttempt to modify constant IPAddress parameter 'IP'"));
    EXPECT_EQ(param.getAs<address>(), value);

    boost::asio::ip::tcp::endpoint endPoint;
    ParamEndPoint other(endPoint);
    EXPECT_THROW(other.getAs<address>(), std::invalid_argument);
    // The colon rule holds for defaults too, where it makes the constructor throw.
    EXPECT_THROW(ParamIPAddress("IP", value, "", "1.2.3.4:5"), std::runtime_error);
}

TEST(ParamIPAddressTest, UnnamedFormLooksNothingUp)
{
    FakeParamResolver resolver;
    resolver.host("camera.test", "192.0.2.33");
    address value;
    ParamIPAddress param(value);
    TraceCapture trace;
    // The fake knows this name, so the refusal comes from lookups being off.
    EXPECT_FALSE(param.set("camera.test"));
    EXPECT_TRUE(param.set("192.0.2.1"));
    EXPECT_EQ(resolver.calls(), 0);
}

} // namespace
