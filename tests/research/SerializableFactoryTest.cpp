/*
 * Checks how the factory turns a 16-bit identifier into a message object and how it clones an
 * existing one. An identifier leads to one of three results: a concrete message class, a generic
 * blob that keeps the raw bytes, or a null pointer with a trace line. Copying goes by the
 * identifier the source object reports, so its class has to match. Returned objects belong to the
 * caller, hence the unique_ptr around each one.
 */
#include "research/SerializableFactory.hpp"

#include "research/LogMsg.hpp"
#include "research/UmrBlobMessage.hpp"
#include "research/VehicleStateBasic.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <typeinfo>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

TEST(SerializableFactoryTest, CreatesAndCopiesByIdentifier)
{
    const SerializableFactory factory;
    for (UINT16 type : {0x2809, 0x2801, 0x2808}) {
        std::unique_ptr<Serializable> object(factory.getNewObject(static_cast<DataType>(type)));
        ASSERT_NE(dynamic_cast<VehicleStateBasic*>(object.get()), nullptr) << type;
    }
    std::unique_ptr<Serializable> log(factory.getNewObject(DataTypeLogWarning));
    ASSERT_NE(dynamic_cast<LogMsg*>(log.get()), nullptr);

    // Values set here must turn up in the copy, which tells a real copy from a freshly created
    // object.
    VehicleStateBasic state(3, 42);
    state.setY(-7.0);
    std::unique_ptr<Serializable> copy(factory.copyObject(state));
    auto* copied = dynamic_cast<VehicleStateBasic*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getY(), -7.0);
    EXPECT_EQ(copied->getCorrespondingScanNumber(), 42u);
    EXPECT_NE(copied, &state);
}

TEST(SerializableFactoryTest, UnknownIdentifiersBecomeBlobs)
{
    const SerializableFactory factory;
    TraceCapture trace;
    std::unique_ptr<Serializable> blob(factory.getNewObject(static_cast<DataType>(0x1234)));
    ASSERT_NE(dynamic_cast<UmrBlobMessage*>(blob.get()), nullptr);
    std::unique_ptr<Serializable> zero(factory.getNewObject(DataTypeUndefined));
    ASSERT_NE(dynamic_cast<UmrBlobMessage*>(zero.get()), nullptr);
    // Checked after both creations, so neither 0x1234 nor the undefined identifier may trace
    // anything.
    EXPECT_EQ(trace.text(), "");

    std::istringstream is("\xAA\xBB\xCC");
    // The header's 3 matches the three stream bytes, and its 0x1234 is the identifier the copy
    // must still report.
    blob->read(is, UmboDataHeader(0, 3, 0, 0x1234));
    std::unique_ptr<Serializable> copy(factory.copyObject(*blob));
    auto* copied = dynamic_cast<UmrBlobMessage*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getDataType(), 0x1234);
    EXPECT_EQ(copied->getBody(), (std::vector<UINT8>{0xAA, 0xBB, 0xCC}));

    // An object of another class under a registered identifier is refused.
    UmrBlobMessage impostor;
    std::istringstream none("");
    impostor.read(none, UmboDataHeader(0, 0, 0, DataTypeVehicleStateBasic));
    EXPECT_THROW(std::unique_ptr<Serializable>(factory.copyObject(impostor)), std::bad_cast);
}

TEST(SerializableFactoryTest, RefusedIdentifiers)
{
    const SerializableFactory factory;
    for (UINT16 type : {0x2600, 0x2800, 0x2221}) {
        // A new capture per pass keeps the count at one line for each identifier.
        TraceCapture trace;
        Serializable* object = nullptr;
        EXPECT_NO_THROW(object = factory.getNewObject(static_cast<DataType>(type)));
        EXPECT_EQ(object, nullptr) << type;
        EXPECT_EQ(trace.lines().size(), 1u) << type;
    }
}

TEST(SerializableFactoryTest, FactoryInfoListsEveryKey)
{
    const SerializableFactory factory;
    const SerializableFactoryInfo info = factory.getFactoryInfo();
    const auto& names = info.getNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.begin()->first, 0);
    EXPECT_EQ(names.begin()->second, "DataTypeUndefined");
    EXPECT_EQ(names.at(0x2801), "DataTypeVehicleStateBasicObsolete1");
    EXPECT_EQ(names.count(0x2800), 0u);
    // Unknown identifiers also yield blobs, yet the list must not grow towards all 65536 possible
    // values.
    EXPECT_LT(names.size(), 200u);
}

} // namespace
