#include "research/runtime/AliveCheck.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <new>

using namespace vard::research;
using testsupport::TraceCapture;

namespace alivechecktest {

struct Watched : AliveCheck<Watched> {
    int value = 7;
};
struct OtherWatched : AliveCheck<OtherWatched> {
};

} // namespace alivechecktest

using alivechecktest::OtherWatched;
using alivechecktest::Watched;

TEST(AliveCheckTest, SignaturesCountUpAndAvoidTheReservedValues)
{
    const UINT32 a = SignatureGenerator::createSignature();
    const UINT32 b = SignatureGenerator::createSignature();
    EXPECT_EQ(b, a + 1);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, 0xDEAD00u);

    const UINT32 w = AliveCheck<Watched>::getTypeSpecificSignature();
    EXPECT_EQ(AliveCheck<Watched>::getTypeSpecificSignature(), w);
    EXPECT_NE(AliveCheck<OtherWatched>::getTypeSpecificSignature(), w);
}

TEST(AliveCheckTest, TokenExpiresWhenTheObjectIsDestroyed)
{
    std::weak_ptr<void> token;
    std::weak_ptr<void> copyToken;
    {
        auto object = std::make_unique<Watched>();
        EXPECT_TRUE(object->isAlive());
        token = object->getAliveToken();
        EXPECT_FALSE(token.expired());
        {
            // A copy is an object of its own: its end leaves the original alive.
            Watched copy(*object);
            copyToken = copy.getAliveToken();
            EXPECT_TRUE(copy.isAlive());
            copy = *object;
            EXPECT_FALSE(copyToken.expired());
        }
        EXPECT_TRUE(copyToken.expired());
        EXPECT_FALSE(token.expired());
        EXPECT_TRUE(object->isAlive());
    }
    // Tested without touching the freed object.
    EXPECT_TRUE(token.expired());
}

// Out of line, so the optimiser does not see the storage of a destroyed
// object being read: that read is what the check is about.
[[gnu::noinline]] static void destroyWatched(Watched* object) { object->~Watched(); }

TEST(AliveCheckTest, SecondDestructionIsReported)
{
    alignas(Watched) unsigned char storage[sizeof(Watched)];
    Watched* object = new (storage) Watched;
    TraceCapture trace;
    destroyWatched(object);
    EXPECT_FALSE(object->isAlive());
    EXPECT_EQ(trace.text(), "");
    destroyWatched(object);
    EXPECT_EQ(trace.text(), "Error\tObject of type 'alivechecktest::Watched' deleted twice!\n");
}
