/*
 * Checks that a wrapper adding a timestamp to a container still behaves as that container and
 * keeps the stamp when copied or assigned. A plain vector and a serialisable message vector serve
 * as bases.
 */
#include "research/runtime/Timestamped.hpp"

#include "research/messages/SerializableVector.hpp"

#include "support/TimeFixtures.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vard::research;

namespace {

struct ByteRecord
{
    UINT8 value = 0;
    UINT32 getSerializedSize() const { return 1; }
    // Must advance the caller's pointer by exactly what getSerializedSize() returns, here one
    // byte.
    void write(UINT8*& p) const { *p++ = value; }
    void read(BodyReader& in, const UmboDataHeader&) { value = in.read<UINT8>(); }
};

using ByteList = SerializableVector<ByteRecord, 0x6815>;

TEST(TimestampedTest, KeepsItsTimestampThroughCopies)
{
    Timestamped<std::vector<int>> list;
    EXPECT_TRUE(list.getTimestamp().is_not_a_date_time());
    EXPECT_TRUE(list.empty());
    list.push_back(4);
    list.setTimestamp(testsupport::at(2020, 1, 2, 3, 4, 5));
    const Timestamped<std::vector<int>> copy(list);
    EXPECT_EQ(copy.getTimestamp(), list.getTimestamp());
    EXPECT_EQ(copy.size(), 1u);
    Timestamped<std::vector<int>> assigned;
    assigned = list;
    EXPECT_EQ(assigned.getTimestamp(), list.getTimestamp());

    // Over a message vector it stays a message of the vector's type.
    Timestamped<ByteList> message;
    message.setTimestamp(testsupport::at(2020, 1, 2, 3, 4, 5));
    message.push_back(ByteRecord{1});
    // Access through the base reference shows that the wrapper still is a message. One record
    // gives 1 of the 7 bytes; the other 6 do not come from the record.
    const Serializable& base = message;
    EXPECT_EQ(base.getDataType(), 0x6815);
    EXPECT_EQ(base.getSerializedSize(), 7u);
    const Timestamped<ByteList> messageCopy(message);
    EXPECT_EQ(messageCopy.getTimestamp(), message.getTimestamp());
}

} // namespace
