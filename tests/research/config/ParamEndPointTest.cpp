/*
 * Checks parsing of host and port text into a bound TCP endpoint, and the text written back. The
 * tests that involve names construct a FakeParamResolver first; it is not handed to the parameter,
 * but it answers the lookups made while it is in scope and counts them. The named constructor
 * resolves host and service names, whereas the one that takes only the variable accepts numeric
 * text until name resolution is switched on.
 */
#include "research/config/ParamEndPoint.hpp"

#include "research/config/ParamIPAddress.hpp"
#include "support/FakeParamResolver.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using testsupport::FakeParamResolver;
using testsupport::TraceCapture;

namespace {

TEST(ParamEndPointTest, ReadsHostAndOptionalPort)
{
    FakeParamResolver resolver;
    resolver.host("scanner.test", "192.0.2.10").service("http", 80);
    struct Case
    {
        std::string text;
        bool ok;
        std::string address;
        unsigned short port;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"10.0.0.5", true, "10.0.0.5", 12002, "10.0.0.5:12002"},
        {"10.0.0.5:2111", true, "10.0.0.5", 2111, "10.0.0.5:2111"},
        {"10.0.0.5:0", true, "10.0.0.5", 0, "10.0.0.5"},
        {"10.0.0.5:http", true, "10.0.0.5", 80, "10.0.0.5:80"},
        {"scanner.test", true, "192.0.2.10", 12002, "192.0.2.10:12002"},
        {"scanner.test:65535", true, "192.0.2.10", 65535, "192.0.2.10:65535"},
        {"unknown.test", false, "127.0.0.9", 9, ""},
        {"10.0.0.5:65536", false, "127.0.0.9", 9, ""},
        {"10.0.0.5:nosuchservice", false, "127.0.0.9", 9, ""},
        {":2111", false, "127.0.0.9", 9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The starting endpoint differs from every successful result, so an untouched variable can
        // be told from a parsed one.
        tcp::endpoint value(make_address("127.0.0.9"), 9);
        ParamEndPoint param("Addr", value, "", "");
        TraceCapture trace;
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_EQ(value.address().to_string(), c.address);
        EXPECT_EQ(value.port(), c.port);
        EXPECT_EQ(param.isGiven(), c.ok);
        if (c.ok) {
            EXPECT_EQ(param.get(), c.written);
        } else {
            EXPECT_TRUE(trace.contains("Error\tFailed to resolve end-point '" + c.text + "': ")) << trace.text();
            EXPECT_TRUE(trace.contains(" in parameter 'Addr'"));
        }
    }
}

TEST(ParamEndPointTest, PortZeroIsWrittenWithoutPortAndReadsBackAsTheDefaultPort)
{
    tcp::endpoint value(make_address("10.1.2.3"), 0);
    ParamEndPoint param("Addr", value, "", "");
    EXPECT_EQ(param.get(), "10.1.2.3");
    ASSERT_TRUE(param.set(param.get()));
    EXPECT_EQ(value.port(), 12002);
    EXPECT_EQ(param.get(), "10.1.2.3:12002");
}

TEST(ParamEndPointTest, NumericTextNeedsNoLookup)
{
    FakeParamResolver resolver;
    tcp::endpoint value;
    ParamEndPoint param("Addr", value, "", "192.168.0.1:12002");
    ASSERT_TRUE(param.set("10.0.0.1:80"));
    // Both the default parsed by the constructor and the later set ran with the resolver in place,
    // so a count of zero covers the two of them.
    EXPECT_EQ(resolver.calls(), 0);
}

// The unnamed form parses what devices send over the network: names there
// must not make this thread look anything up.
TEST(ParamEndPointTest, UnnamedFormTakesNumericTextOnly)
{
    FakeParamResolver resolver;
    resolver.host("evil.test", "192.0.2.66").service("http", 80);
    tcp::endpoint value(make_address("10.0.0.1"), 1);
    ParamEndPoint param(value);
    EXPECT_FALSE(param.resolvesNames());
    ASSERT_TRUE(param.set("192.168.1.20"));
    EXPECT_EQ(value, tcp::endpoint(make_address("192.168.1.20"), 12002));

    // Both texts would resolve through the fake, as it knows the host and the service. They fail
    // because lookups are off, and the endpoint stored by the earlier set must survive.
    TraceCapture trace;
    EXPECT_FALSE(param.set("evil.test"));
    EXPECT_FALSE(param.set("192.168.1.20:http"));
    EXPECT_EQ(resolver.calls(), 0);
    EXPECT_EQ(value, tcp::endpoint(make_address("192.168.1.20"), 12002));
    EXPECT_TRUE(trace.contains("Failed to resolve end-point 'evil.test': ")) << trace.text();

    param.setResolveNames(true);
    ASSERT_TRUE(param.set("evil.test"));
    // The count goes from 0 to 1 only now, which shows that the same text was refused earlier
    // without asking the resolver.
    EXPECT_EQ(resolver.calls(), 1);
}

TEST(ParamEndPointTest, ConstantRefusesOnceGiven)
{
    tcp::endpoint value;
    ParamEndPoint param("Addr", value, "", "");
    param.setConstFlag();
    ASSERT_TRUE(param.set("10.0.0.1:100"));
    TraceCapture trace;
    EXPECT_FALSE(param.set("10.0.0.2:200"));
    EXPECT_EQ(value, tcp::endpoint(make_address("10.0.0.1"), 100));
    EXPECT_TRUE(trace.contains("Error\tAttempt to modify constant end point parameter 'Addr'"));
}

TEST(ParamEndPointTest, DefaultAndTypedAccess)
{
    tcp::endpoint value;
    ParamEndPoint param("Addr", value, "", "10.0.0.7");
    EXPECT_EQ(value, tcp::endpoint(make_address("10.0.0.7"), 12002));
    // A default fills the variable and makes the parameter optional, but does not count as given.
    EXPECT_FALSE(param.isGiven());
    EXPECT_TRUE(param.isOptional());
    EXPECT_EQ(param.getAs<tcp::endpoint>(), value);

    FakeParamResolver resolver;
    TraceCapture trace;
    try {
        ParamEndPoint bad("Addr", value, "", "nowhere.test");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parameter \"Addr\" could not correctly parse the given default value "
                               "\"nowhere.test\" - please fix the default value!");
    }

    boost::asio::ip::address address;
    // Typed access is checked against the kind of parameter, so asking an address parameter for an
    // endpoint throws instead of converting.
    ParamIPAddress ip("IP", address, "", "");
    try {
        ip.getAs<tcp::endpoint>();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Not a EndPoint Param in Param::getAs.");
    }
}

} // namespace
