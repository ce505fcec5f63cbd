/*
 * Checks the keyed store of labeled objects and its per-frame container against small hand-made
 * boxes. The tests cover which object survives a repeated key, when a point counts as inside a
 * rotated box, and which box wins where two overlap. They also pin what callers may rely on: a
 * miss leaves the output coordinates alone, and a map keeps its address while other frames are
 * added.
 */
#include "common/LabeledObjectMap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vard::research::LabeledObject;

namespace {

LabeledObject labelMapObject(vard::research::UINT16 id, float x, float y, float height, float width,
                             float rotation = 0.0f)
{
    LabeledObject o;
    o.tracking_id = id;
    o.x = x;
    o.y = y;
    o.height = height;
    o.width = width;
    o.rotation = rotation;
    return o;
}

} // namespace

TEST(LabeledObjectMapTest, AddKeepsTheStoredObjectAndDeleteReportsMissingKeys)
{
    LabeledObjectMap map;
    const LabeledObject first = labelMapObject(5, 1, 2, 3, 4);
    EXPECT_EQ(*map.addObject(5, first), first);
    // The key is taken, so the values 9 are dropped and the pointer returned leads to the object
    // stored first.
    const LabeledObject* kept = map.addObject(5, labelMapObject(5, 9, 9, 9, 9));
    EXPECT_EQ(*kept, first);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.delObject(5));
    EXPECT_FALSE(map.delObject(5));
    EXPECT_EQ(map.findObject(5), nullptr);
}

TEST(LabeledObjectMapTest, HitTestTable)
{
    const float halfPi = static_cast<float>(M_PI / 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        LabeledObject object;
        double x, y;
        bool hit;
    };
    // Height runs along x and width along y before rotation: 4 by 2 at the origin reaches x = 2
    // and y = 1. A quarter turn swaps them, so around (10, 20) the offset 1.9 hits along y but
    // misses along x, where only 1 is left.
    const Case cases[] = {
        {labelMapObject(1, 0, 0, 4, 2), 2.0, 1.0, true},        // corner, borders included
        {labelMapObject(1, 0, 0, 4, 2), 2.001, 0.0, false},
        {labelMapObject(1, 0, 0, 4, 2, 5e-7f), 1.99, 0.99, true}, // tested axis-aligned
        {labelMapObject(1, 10, 20, 4, 2, halfPi), 10.0, 21.9, true},
        {labelMapObject(1, 10, 20, 4, 2, halfPi), 11.9, 20.0, false},
        {labelMapObject(1, 0, 0, nan, 2), 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        LabeledObjectMap map;
        map.addObject(1, c.object);
        // 77 is a marker no hit test sets here, so a miss that wrote to u or v would show.
        double u = 77;
        double v = 77;
        const LabeledObject* found = map.findObjectAt(c.x, c.y, u, v, true);
        EXPECT_EQ(found != nullptr, c.hit) << c.x << "," << c.y;
        if (!c.hit) {
            EXPECT_EQ(u, 77);
            EXPECT_EQ(v, 77);
        }
    }
}

TEST(LabeledObjectMapTest, OverlappingBoxesGiveTheSmallerKeyAndFrameMapsAreMadeOnDemand)
{
    LabeledObjectMap map;
    // The boxes span x from -2 to 2 and from -1 to 3, so 0.5 lies in both. Key 9 goes in first to
    // show that the key decides, not the order of adding. The winner's centre is at 1, hence u =
    // 0.5 - 1 = -0.5.
    map.addObject(9, labelMapObject(9, 0, 0, 4, 4));
    map.addObject(3, labelMapObject(3, 1, 0, 4, 4));
    double u = 0;
    double v = 0;
    ASSERT_NE(map.findObjectAt(0.5, 0, u, v), nullptr);
    EXPECT_EQ(map.findObjectAt(0.5, 0, u, v)->tracking_id, 3);
    EXPECT_DOUBLE_EQ(u, -0.5);

    LabeledObjectFrameMap frames;
    EXPECT_EQ(frames.findMap(4), nullptr);
    LabeledObjectMap* made = frames.getMap(4);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->alreadyMerged());
    made->addObject(2, labelMapObject(2, 0, 0, 1, 1));
    // Adding a second frame must not move the map of frame 4, whose pointer is still held.
    frames.getMap(1);
    EXPECT_EQ(frames.getMap(4), made) << "maps keep their address";
    EXPECT_NE(frames.findObject(4, 2), nullptr);
    EXPECT_EQ(frames.findObject(5, 2), nullptr);
    frames.clear();
    EXPECT_EQ(frames.findMap(4), nullptr);
}
