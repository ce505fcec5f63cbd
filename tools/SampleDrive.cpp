/*
 * Computes a made-up drive frame by frame and stores it as a recording. Distances along the road
 * and speeds are closed formulas of the time, so a frame follows from its number and the ray count
 * alone, and frames can be asked for in any order. A frame places the vehicle on a road table,
 * gathers the walls, posts and targets near it into two shape lists, and casts the scanner and
 * camera rays against those same lists. Object list, vehicle state and GPS fix come from the same
 * pose directly, without rays. The world is built once by the constructor and only read
 * afterwards; the writer walks the frames in rising order and stops at the first failure.
 */
#include "SampleDrive.hpp"

#include "research/data/Image.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/ScannerType.hpp"
#include "research/data/TrackedObject3D.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace vard::research;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Must stay equal to the 80000 microseconds in frameStart() and the 80 ms of framePeriod(): the
// world is moved by this value, the records are stamped by the other two.
constexpr double kFramePeriodSeconds = 0.08;
constexpr double kScanSeconds = 0.04;
// Metres. A scan ray whose nearest hit lies this far away or farther gives no point; the cull
// distance is derived from it, so it grows along.
constexpr double kMaxRange = 80.0;
// Shapes farther from the vehicle than this are left out of a frame's world.
constexpr double kCullDistance = kMaxRange + 10.0;

// The road: its heading swings with the distance driven, so the vehicle
// drives an S-curve of about 55 m radius at its tightest.
constexpr double kCurveAmplitude = 0.9;
constexpr double kCurveWavelength = 320.0;
// The lookup table of the road's centre line of the vehicle's lane.
constexpr double kPathStep = 0.5;
// The table begins 150 m behind the start of the drive and ends at s = 2350 m. Walls and posts
// start at -100 m and stop before 2200 m, so the positions they are built from lie inside the
// table.
constexpr double kPathStart = -150.0;
constexpr double kPathLength = 2500.0;

// Lateral offsets from the vehicle's lane (left positive).
constexpr double kLeftWall = 9.5;
constexpr double kRightWall = -7.0;
constexpr double kLeftPosts = 6.0;
constexpr double kRightPosts = -4.2;
constexpr double kOncomingLane = 3.5;
constexpr double kSidewalk = -5.6;

// Reproducible noise: a hash of the numbers given, in [0, 1).
double noise(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0)
{
    // The added 1 keeps three zero inputs from giving z = 0, which the mixing steps below would
    // leave at 0. The products wrap around modulo 2^64, which is well defined for unsigned
    // numbers.
    std::uint64_t z = a * 0x9E3779B97F4A7C15ull + b * 0xBF58476D1CE4E5B9ull + c * 0x94D049BB133111EBull + 1;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the upper 53 bits, as many as a double holds exactly, so the quotient can come close
    // to 1 but is not rounded up to it.
    return static_cast<double>(z >> 11) / static_cast<double>(1ull << 53);
}

// A point or a direction in the plane, in metres. World coordinates have x to the east and y to
// the north; in vehicle coordinates x points ahead and y to the left.
struct Vec
{
    double x = 0.0;
    double y = 0.0;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double f) { return {a.x * f, a.y * f}; }
// Positive when b points to the left of a, zero when the two are parallel; castRay() relies on the
// zero.
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
Vec direction(double angle) { return {std::cos(angle), std::sin(angle)}; }

// `p` in the frame at `origin` turned by `heading`.
Vec toLocal(Vec p, Vec origin, double heading)
{
    // Turns the difference back by the heading. With the origin at zero and a heading of 90
    // degrees, the point (0, 5) becomes (5, 0): five metres ahead. A velocity is passed with a
    // zero origin, so that it is only turned and not shifted.
    const Vec d = p - origin;
    const double c = std::cos(heading);
    const double s = std::sin(heading);
    return {c * d.x + s * d.y, -s * d.x + c * d.y};
}

// Brings an angle into [-pi, pi), one full turn per pass: 1.5 pi becomes -0.5 pi, and pi itself
// becomes -pi. Needed because oncoming targets have pi added to the road's heading.
double wrapAngle(double a)
{
    while (a >= kPi) {
        a -= 2.0 * kPi;
    }
    while (a < -kPi) {
        a += 2.0 * kPi;
    }
    return a;
}

// What a ray can hit.
enum class Material { Wall, Post, Car, Person };

// An upright surface over the line from a to b, standing on the ground and `height` metres tall.
// Walls and the four sides of vehicles are made of these.
struct Edge
{
    Vec a;
    Vec b;
    double height;
    Material material;
};

struct Disc
{
    Vec centre;
    double radius;
    double height;
    Material material;
};

// Result of a ray. An infinite range means that nothing was hit, and the material then still holds
// its default, so the range has to be checked first. With `ground` set, the material may be that
// of a shape farther away and must not be used.
struct Hit
{
    double range = std::numeric_limits<double>::infinity();
    Material material = Material::Wall;
    bool ground = false;
};

// A moving target at one instant.
struct Target
{
    UINT16 id;
    Object::ObjectClassification classification;
    Vec centre;
    double heading;
    // Metres per second along `heading`; the direction of travel is not stored separately, so a
    // target that walks backwards along the road needs its heading turned.
    double speed;
    double length;
    double width;
    double height;
    // How long the target has been followed; the object's age in frames, its tracking duration and
    // its path length are derived from it.
    double trackedSeconds;
};

struct Pose
{
    Vec position;
    double heading = 0.0;
};

// A scanner at the vehicle's front: its pose in vehicle coordinates.
struct Mount
{
    // Lengths in metres, yaw in radians counter-clockwise, and timeOffset in seconds after the
    // start of the frame.
    UINT8 deviceId;
    double x;
    double y;
    double z;
    double yaw;
    double timeOffset;
};

// Each scanner is turned outwards by 0.35 rad, about 20 degrees. With 60 degrees to either side,
// the left one covers about +80 to -40 degrees of the vehicle's view and the right one the mirror
// image, so they overlap in the middle. The right one starts 10 ms later.
constexpr std::array<Mount, 2> kScanners{{
    {SampleDrive::kLeftScanner, 3.7, 0.75, 0.45, 0.35, 0.0},
    {SampleDrive::kRightScanner, 3.7, -0.75, 0.45, -0.35, 0.01},
}};
// Each scanner sees from +60 to -60 degrees; four layers below and near the
// horizon (upwards positive here; a scan point's vertical angle counts
// downwards).
constexpr double kScanHalfAngle = 60.0 * kDegree;
// From a height of 0.45 m the three falling layers reach the ground after about 12.9 m, 21.5 m and
// 64.5 m, all within the maximum range. The rising layer never meets the ground; at 80 m it is
// about 1 m high, still below the top of a post.
constexpr std::array<double, 4> kLayerAngles{-2.0 * kDegree, -1.2 * kDegree, -0.4 * kDegree, 0.4 * kDegree};

// The camera behind the windscreen.
constexpr double kCameraX = 1.4;
constexpr double kCameraZ = 1.3;
constexpr double kCameraHorizontalAngle = 60.0 * kDegree;

} // namespace

// The road, the fixed shapes along it and the movement of vehicle and targets. The functions of
// time are static or const, so one World serves all frames.
class SampleDrive::World
{
public:
    World()
    {
        // One entry more than there are steps, so that both ends of the road are in the table:
        // 2500 / 0.5 + 1 = 5001.
        const std::size_t n = static_cast<std::size_t>(kPathLength / kPathStep) + 1;
        m_path.reserve(n);
        Pose pose;
        for (std::size_t i = 0; i < n; ++i) {
            const double s = kPathStart + kPathStep * static_cast<double>(i);
            // Adds up the road from short straight steps: each entry is stored first, then the
            // position moves on along that entry's heading. The positions have no simple formula,
            // which is why they are tabulated while the heading is not.
            pose.heading = headingAt(s);
            m_path.push_back(pose);
            pose.position = pose.position + direction(pose.heading) * kPathStep;
        }
        // Shift so that s = 0 lies at the origin.
        const Vec zero = at(0.0, 0.0).position;
        // `zero` is a copy taken before the loop, so shifting the entries does not change the
        // amount they are shifted by.
        for (Pose& p : m_path) {
            p.position = p.position - zero;
        }
        // Has to come after the shift: the shapes store finished world positions and would
        // otherwise stay behind while the road moves.
        buildStatic();
    }

    // Radians, counter-clockwise from the x axis. The road starts straight along x at s = 0 and is
    // turned furthest, by 0.9 rad, at s = 80, a quarter of the wavelength.
    static double headingAt(double s) { return kCurveAmplitude * std::sin(2.0 * kPi * s / kCurveWavelength); }
    static double curvatureAt(double s)
    {
        // The derivative of headingAt() by s, so curvature times speed is the yaw rate. At s = 0
        // it is 0.9 * 2 pi / 320, about 0.0177 per metre. Change both functions together.
        return kCurveAmplitude * 2.0 * kPi / kCurveWavelength * std::cos(2.0 * kPi * s / kCurveWavelength);
    }

    // The point `lateral` metres left of the lane's centre at distance s.
    Pose at(double s, double lateral) const
    {
        // The position in the table, in steps: s = 0.25 gives 300.5, halfway between entries 300
        // and 301. Beyond the table's ends the position stays at the last entry, while the heading
        // below still follows s.
        const double f = std::clamp((s - kPathStart) / kPathStep, 0.0, static_cast<double>(m_path.size() - 1));
        // Stops one entry early so that i + 1 exists; at the very end of the table the weight w
        // becomes 1 instead.
        const std::size_t i = std::min(static_cast<std::size_t>(f), m_path.size() - 2);
        const double w = f - static_cast<double>(i);
        const Pose& p0 = m_path[i];
        const Pose& p1 = m_path[i + 1];
        Pose result;
        result.position = p0.position * (1.0 - w) + p1.position * w;
        result.heading = headingAt(s);
        // The offset goes at right angles to the exact heading at s, to the left for positive
        // values, so shapes with equal offsets run parallel to the lane.
        result.position = result.position + direction(result.heading + kPi / 2.0) * lateral;
        return result;
    }

    // The vehicle's distance along the road and its speed at time t: it
    // drives at about 36 km/h, a little faster and slower by turns.
    static double egoDistance(double t) { return 10.0 * t + 12.0 * (1.0 - std::cos(t / 6.0)); }
    // The derivative of egoDistance(), between 8 and 12 m/s, and therefore never backwards. A
    // change to one of the three formulas needs the matching change in the others, or the reported
    // speed no longer fits the positions.
    static double egoSpeed(double t) { return 10.0 + 2.0 * std::sin(t / 6.0); }
    static double egoAcceleration(double t) { return 2.0 / 6.0 * std::cos(t / 6.0); }

    // The moving targets at time t, in world coordinates and without regard to whether they can be
    // seen; shapesNear() and frame() select from them. The identifiers depend on the pass or index
    // alone, so a target keeps its own from frame to frame.
    std::vector<Target> targets(double t) const
    {
        std::vector<Target> result;
        const double ego = egoDistance(t);
        // The car ahead keeps 14 to 30 m, braking and speeding up.
        {
            const double gap = 22.0 + 8.0 * std::sin(t / 3.5);
            const double s = ego + gap;
            // The vehicle's speed plus the derivative of the gap, so that the speed reported
            // agrees with the movement between frames.
            const double speed = egoSpeed(t) + 8.0 / 3.5 * std::cos(t / 3.5);
            const Pose p = at(s, 0.0);
            result.push_back({10, Object::Car, p.position, p.heading, speed, 4.6, 1.9, 1.5, t});
        }
        // Oncoming cars, one every 9 s, at 50 km/h.
        {
            const double period = 9.0;
            // At t = 20 s this is pass 2, begun at 18 s, so `since` is 2 s and the car has come 28
            // m closer from its start 140 m ahead of where the vehicle was at 18 s. After 9 s it
            // has driven 126 m and the vehicle at least 72 m, so it lies at least 58 m back along
            // the road when the next one replaces it.
            const int pass = static_cast<int>(std::floor(t / period));
            const double since = t - period * pass;
            const double s = egoDistance(period * pass) + 140.0 - 14.0 * since;
            const Pose p = at(s, kOncomingLane);
            // Every third pass is a truck, beginning with pass 2; the length, width and height
            // below follow from this.
            const bool truck = pass % 3 == 2;
            result.push_back({static_cast<UINT16>(20 + pass), truck ? Object::Truck : Object::Car, p.position,
                              p.heading + kPi, 14.0, truck ? 9.0 : 4.4, truck ? 2.5 : 1.8, truck ? 3.2 : 1.4,
                              since});
        }
        // Pedestrians walking along the right side walk.
        for (int k = 0; k < 6; ++k) {
            const double s0 = 60.0 + 75.0 * k;
            const double walkSpeed = k % 2 == 0 ? 1.4 : -1.2;
            // Even indices walk along with the vehicle, odd ones towards it. Adding k to the
            // swaying below keeps them out of step; its 0.4 m leaves them between the right posts
            // at -4.2 m and the wall at -7 m.
            const double s = s0 + walkSpeed * t;
            const Pose p = at(s, kSidewalk + 0.4 * std::sin(t / 2.0 + k));
            result.push_back({static_cast<UINT16>(40 + k), Object::Pedestrian, p.position,
                              walkSpeed > 0 ? p.heading : p.heading + kPi, std::fabs(walkSpeed), 0.5, 0.5, 1.8, t});
        }
        return result;
    }

    // The shapes near `centre` at time t: the fixed ones and the targets.
    void shapesNear(Vec centre, const std::vector<Target>& targets, std::vector<Edge>& segments,
                    std::vector<Disc>& circles) const
    {
        // The caller's vectors are emptied first, so they can be reused. The time enters through
        // `targets` alone, which must belong to the same instant as `centre`.
        segments.clear();
        circles.clear();
        const double limit = kCullDistance * kCullDistance;
        // Compares squared distances and so needs no square root. A wall piece counts when either
        // end is near, which is enough because the pieces are just 4 m long.
        auto near = [&](Vec p) {
            const Vec d = p - centre;
            return dot(d, d) < limit;
        };
        for (const Edge& s : m_walls) {
            if (near(s.a) || near(s.b)) {
                segments.push_back(s);
            }
        }
        for (const Disc& c : m_posts) {
            if (near(c.centre)) {
                circles.push_back(c);
            }
        }
        for (const Target& target : targets) {
            if (!near(target.centre)) {
                continue;
            }
            if (target.classification == Object::Pedestrian) {
                // A pedestrian is round for the rays, with a radius of 0.3 m, though its object
                // record carries a square box.
                circles.push_back({target.centre, 0.3, target.height, Material::Person});
                continue;
            }
            const std::array<Vec, 4> c = corners(target);
            for (std::size_t i = 0; i < 4; ++i) {
                // The modulo closes the outline: the last side runs from corner 3 back to corner
                // 0.
                segments.push_back({c[i], c[(i + 1) % 4], target.height, Material::Car});
            }
        }
    }

    static std::array<Vec, 4> corners(const Target& target)
    {
        // The corners run round the outline: front left, front right, rear right, rear left.
        // shapesNear() joins neighbours into sides, so the order must stay a walk round the box.
        const Vec forward = direction(target.heading) * (target.length / 2.0);
        const Vec left = direction(target.heading + kPi / 2.0) * (target.width / 2.0);
        const Vec c = target.centre;
        return {c + forward + left, c + forward - left, c - forward - left, c - forward + left};
    }

private:
    void buildStatic()
    {
        // Walls in 4 m pieces with a gap (a drive way) every 100 m; reflector
        // posts every 20 m on both sides.
        for (double s = -100.0; s < kPathLength - 300.0; s += 4.0) {
            // Two neighbouring pieces are left out per 25, which makes gaps of 8 m: on the left
            // from 28 to 36 m, on the right from 76 to 84 m, then again every 100 m. For negative
            // s the remainder is zero or negative, so there are no gaps before the start.
            const int piece = static_cast<int>(std::floor(s / 4.0));
            if (piece % 25 != 7 && piece % 25 != 8) {
                m_walls.push_back({at(s, kLeftWall).position, at(s + 4.0, kLeftWall).position, 2.5, Material::Wall});
            }
            if (piece % 25 != 19 && piece % 25 != 20) {
                m_walls.push_back(
                    {at(s, kRightWall).position, at(s + 4.0, kRightWall).position, 2.0, Material::Wall});
            }
        }
        for (double s = -100.0; s < kPathLength - 300.0; s += 20.0) {
            m_posts.push_back({at(s, kLeftPosts).position, 0.08, 1.1, Material::Post});
            // Shifted by half the spacing, so that left and right posts alternate every 10 m.
            m_posts.push_back({at(s + 10.0, kRightPosts).position, 0.08, 1.1, Material::Post});
        }
    }

    std::vector<Pose> m_path;
    std::vector<Edge> m_walls;
    std::vector<Disc> m_posts;
};

namespace {

// The nearest hit of the ray from `origin` along `angle` (world frame). With
// `tanV` the ray rises by tanV per metre from height h0: shapes are hit only
// between their foot and top, and a falling ray hits the ground. Without it
// (the camera) the heights do not count.
Hit castRay(Vec origin, double angle, const std::vector<Edge>& segments, const std::vector<Disc>& circles,
            double h0, const double* tanV)
{
    Hit hit;
    const Vec d = direction(angle);
    // A shape that fails this test is skipped and does not end the search, so a ray can pass over
    // a low shape and still hit a taller one behind it.
    auto heightOk = [&](double range, double height) {
        if (tanV == nullptr) {
            return true;
        }
        const double z = h0 + range * *tanV;
        return z >= 0.0 && z <= height;
    };
    for (const Edge& s : segments) {
        const Vec e = s.b - s.a;
        const double denom = cross(d, e);
        // The ray runs parallel to the side, where the divisions below would have no usable
        // result.
        if (std::fabs(denom) < 1e-12) {
            continue;
        }
        const Vec w = s.a - origin;
        // Solves origin + range * d = a + u * e by cross products: `range` is the distance along
        // the ray, as d has length 1, and `u` the place along the side, from 0 at a to 1 at b. The
        // lower limit of 5 cm drops hits at or behind the origin.
        const double range = cross(w, e) / denom;
        const double u = cross(w, d) / denom;
        if (range > 0.05 && range < hit.range && u >= 0.0 && u <= 1.0 && heightOk(range, s.height)) {
            hit.range = range;
            hit.material = s.material;
        }
    }
    for (const Disc& c : circles) {
        const Vec w = c.centre - origin;
        const double along = dot(w, d);
        if (along <= 0.0) {
            continue;
        }
        // Squared distance by which the ray misses the centre. For a disc of radius 0.3 m with its
        // centre 10 m along the ray and 0.1 m beside it, that is 0.01, and the near side lies at
        // 10 - sqrt(0.09 - 0.01), about 9.72 m.
        const double miss2 = dot(w, w) - along * along;
        const double r2 = c.radius * c.radius;
        if (miss2 > r2) {
            continue;
        }
        const double range = along - std::sqrt(r2 - miss2);
        if (range > 0.05 && range < hit.range && heightOk(range, c.height)) {
            hit.range = range;
            hit.material = c.material;
        }
    }
    // Comes last, because the ground counts only if no shape is nearer. A falling ray from height
    // h0 drops by -tanV per metre and so meets the ground after h0 / -tanV metres.
    if (tanV != nullptr && *tanV < 0.0) {
        const double ground = h0 / -*tanV;
        if (ground < hit.range) {
            hit.range = ground;
            hit.ground = true;
        }
    }
    return hit;
}

// Red, green and blue from 0 to 255, as doubles so that the haze can be mixed in before rounding.
std::array<double, 3> materialColour(Material m)
{
    switch (m) {
    case Material::Wall:
        return {150.0, 78.0, 60.0};
    case Material::Post:
        return {235.0, 235.0, 225.0};
    case Material::Car:
        return {40.0, 80.0, 190.0};
    case Material::Person:
        return {40.0, 160.0, 60.0};
    }
    return {0.0, 0.0, 0.0};
}

ptime frameStart(UINT32 number)
{
    // Counts in whole microseconds, so no rounding error builds up over the frames. The number is
    // widened before the product, which would overflow 32 bits from frame 53688 on.
    return SampleDrive::startTime() + boost::posix_time::microseconds(static_cast<INT64>(number) * 80000);
}

ptime at(const ptime& base, double seconds)
{
    // Rounds to the nearest microsecond; plain truncation could lose one where a decimal fraction
    // is stored slightly too small.
    return base + boost::posix_time::microseconds(static_cast<INT64>(std::llround(seconds * 1e6)));
}

time_duration deviceClock(double seconds)
{
    // The devices' clocks started an hour before the drive.
    return boost::posix_time::microseconds(static_cast<INT64>(std::llround((seconds + 3600.0) * 1e6)));
}

} // namespace

// The points asked for are shared out over two scanners with four layers each: 10000 gives 1250
// rays per layer, and fewer than 8 still give one. It is a number of rays: a ray without a hit
// adds no point, and rain can add a second.
SampleDrive::SampleDrive(UINT32 numPoints)
    : m_world(std::make_unique<World>()),
      m_raysPerLayer(std::max<UINT32>(1, numPoints / static_cast<UINT32>(kScanners.size() * kLayerAngles.size())))
{
}

// Defined here, where World is a complete type, because destroying the owned World requires that.
SampleDrive::~SampleDrive() = default;

// A fixed time, not the clock's, so that the same arguments give the same time stamps in every
// run.
ptime SampleDrive::startTime()
{
    return ptime(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
}

time_duration SampleDrive::framePeriod()
{
    return boost::posix_time::milliseconds(80);
}

// The returned records are in order of time: they are stamped 1 to 7 ms after the end of the fused
// scan. The scanners finish 40 and 50 ms into the frame of 80 ms, which leaves room before the
// next frame begins.
std::vector<SampleDrive::Record> SampleDrive::frame(UINT32 number) const
{
    const World& world = *m_world;
    const double t = kFramePeriodSeconds * number;
    const ptime start = frameStart(number);
    const double s = World::egoDistance(t);
    const Pose ego = world.at(s, 0.0);
    const double speed = World::egoSpeed(t);
    // Radians per second, positive in a left turn; about 0.18 at the start, where the road bends
    // most and the speed is 10 m/s.
    const double yawRate = World::curvatureAt(s) * speed;
    const std::vector<Target> targets = world.targets(t);
    std::vector<Edge> segments;
    std::vector<Disc> circles;
    world.shapesNear(ego.position, targets, segments, circles);
    // Rain falls from 14 s to 24 s of the drive.
    const bool raining = t >= 14.0 && t < 24.0;

    std::vector<Record> records;

    // The scan: both scanners, each in its own coordinates first, then fused
    // in vehicle coordinates.
    auto fused = std::make_shared<Scan>();
    // Keeps the low 16 bits, so the number starts again at 0 after 65535.
    const UINT16 scanNumber = static_cast<UINT16>(number);
    for (const Mount& mount : kScanners) {
        const ptime scanStart = at(start, mount.timeOffset);
        const ptime scanEnd = at(scanStart, kScanSeconds);
        Scan scan(m_raysPerLayer * 4 + 64);
        ScannerInfo info;
        info.setDeviceID(mount.deviceId);
        info.setScannerType(detail::TypeUmboZEL3);
        info.setScanNumber(scanNumber);
        info.setScannerStatus(0x0300);
        info.setStartAngle(static_cast<float>(kScanHalfAngle));
        info.setEndAngle(static_cast<float>(-kScanHalfAngle));
        info.setScanFrequency(12.5f);
        info.setTimestamps(scanStart, scanEnd);
        // The angle between neighbouring rays, 0.1 degrees for 1200 rays per layer. It is told to
        // readers in the resolution map and used for the rays below, so both must come from this
        // value.
        const double step = 2.0 * kScanHalfAngle / m_raysPerLayer;
        ScannerInfo::ResolutionMap resolutions;
        resolutions.emplace_back(static_cast<float>(kScanHalfAngle), static_cast<float>(step));
        info.setResolutionMap(resolutions);
        info.setMountingPosition(MountingPosition(static_cast<float>(mount.yaw), 0.0f, 0.0f,
                                                  static_cast<float>(mount.x), static_cast<float>(mount.y),
                                                  static_cast<float>(mount.z)));
        info.setScanFlags(Scan::FlagGroundLabeled | Scan::FlagRainLabeled | Scan::FlagReflectorLabeled);
        scan.setScannerInfos(ScannerInfoVector{info});
        scan.setScanNumber(scanNumber);
        scan.setStartTimestamp(DeviceSpecificTime(deviceClock(t + mount.timeOffset), scanStart));
        scan.setEndTimestamp(DeviceSpecificTime(deviceClock(t + mount.timeOffset + kScanSeconds), scanEnd));
        scan.setFlags(Scan::FlagGroundLabeled | Scan::FlagRainLabeled | Scan::FlagReflectorLabeled);
        scan.calculateMidTimestamp();

        // The scanner's place in the world: mount.x ahead of the vehicle's origin and mount.y to
        // its left. The points themselves are stored relative to the scanner.
        const Vec origin =
            ego.position + direction(ego.heading) * mount.x + direction(ego.heading + kPi / 2.0) * mount.y;
        for (std::size_t layer = 0; layer < kLayerAngles.size(); ++layer) {
            const double tanV = std::tan(kLayerAngles[layer]);
            for (UINT32 ray = 0; ray < m_raysPerLayer; ++ray) {
                // From left to right, each ray in the middle of its step, so that none lies
                // exactly on the edge of the view: with 1200 rays the first is at 59.95 degrees.
                const double angle = kScanHalfAngle - step * (ray + 0.5);
                // Ray, layer and device take separate bits, so each ray has its own key. The last
                // argument of noise() then selects an independent draw: 1 whether there is a drop,
                // 2 its range, 3 the range error, 4 the echo width. A new random quantity needs a
                // new number.
                const std::uint64_t key = (static_cast<std::uint64_t>(mount.deviceId) << 40) ^
                                          (static_cast<std::uint64_t>(layer) << 32) ^ ray;
                // Counts the echoes of one ray. In rain, about 4 of 100 rays get a drop as echo 0,
                // and the shape or ground behind it becomes echo 1; otherwise that hit is echo 0.
                UINT8 echo = 0;
                if (raining && noise(number, key, 1) < 0.04) {
                    ScanPoint& drop = scan.addNewPoint();
                    drop.setPolar(static_cast<float>(1.0 + 9.0 * noise(number, key, 2)), static_cast<float>(angle),
                                  static_cast<float>(-kLayerAngles[layer]));
                    drop.setFlags(ScanPoint::FlagRain);
                    drop.setEchoWidth(0.3f);
                    drop.setDeviceID(mount.deviceId);
                    drop.setChannel(static_cast<UINT8>(layer));
                    drop.setSubchannel(echo++);
                }
                const Hit hit = castRay(origin, ego.heading + mount.yaw + angle, segments, circles, mount.z, &tanV);
                // Written as a negation so that the infinite range of a miss is dropped too. A
                // drop added above stays.
                if (!(hit.range < kMaxRange)) {
                    continue;
                }
                ScanPoint& point = scan.addNewPoint();
                // Up to 1.5 cm of error either way, added after the range check, so a stored range
                // can exceed the maximum by that much.
                const double range = hit.range + 0.03 * (noise(number, key, 3) - 0.5);
                point.setPolar(static_cast<float>(range), static_cast<float>(angle),
                               static_cast<float>(-kLayerAngles[layer]));
                UINT16 flags = 0;
                float width = static_cast<float>(1.0 + 0.5 * noise(number, key, 4));
                // Ground is tested before the material, since a ground hit can carry the material
                // of a shape behind it. Walls, cars and persons keep a flag value of 0.
                if (hit.ground) {
                    flags = ScanPoint::FlagGround;
                    width = 0.4f;
                } else if (hit.material == Material::Post) {
                    flags = ScanPoint::FlagReflector;
                    width = 3.5f;
                }
                point.setFlags(flags);
                point.setEchoWidth(width);
                point.setDeviceID(mount.deviceId);
                point.setChannel(static_cast<UINT8>(layer));
                point.setSubchannel(echo);
            }
        }
        scan.transformToVehicleCoordinates();
        fused->addScan(scan);
    }
    fused->setScanNumber(scanNumber);
    const ptime scanEnd = fused->getEndTimestamp().getEquivalentUTC();
    records.push_back({fused, kLeftScanner, at(scanEnd, 0.001)});

    // The targets the tracker sees: ahead of the vehicle, within 60 m.
    auto objects = std::make_shared<ObjectList>();
    objects->setDeviceID(kLeftScanner);
    objects->setTimestamp(fused->getMidTimestamp());
    const DeviceSpecificTime objectTime(deviceClock(t + kScanSeconds / 2.0), fused->getMidTimestamp());
    const Vec egoVelocity = direction(ego.heading) * speed;
    for (const Target& target : targets) {
        const Vec local = toLocal(target.centre, ego.position, ego.heading);
        const double distance = std::hypot(local.x, local.y);
        // The 80 degrees match the outer edge of the scanners' view, 60 degrees plus about 20 of
        // mounting yaw. The centre alone decides, and a target hidden behind another is still
        // reported.
        if (local.x < 0.0 || distance > 60.0 || std::fabs(std::atan2(local.y, local.x)) > 80.0 * kDegree) {
            continue;
        }
        const double course = wrapAngle(target.heading - ego.heading);
        const Vec velocityWorld = direction(target.heading) * target.speed;
        // Both velocities are given along the vehicle's axes; they differ by the vehicle's own
        // movement. On a straight road at 10 m/s, an oncoming car at 14 m/s has the absolute
        // velocity (-14, 0) and the relative one (-24, 0).
        const Vec absolute = toLocal(velocityWorld, Vec{}, ego.heading);
        const Vec relative = toLocal(velocityWorld - egoVelocity, Vec{}, ego.heading);
        Object object;
        object.setObjectId(target.id);
        object.setTimestamp(objectTime);
        // Age in whole frames, rounded down: 1 s gives 12.
        const UINT32 age = static_cast<UINT32>(target.trackedSeconds / kFramePeriodSeconds);
        object.setObjectAge(age);
        object.setHiddenStatusAge(0);
        object.setClassification(target.classification);
        object.setClassificationAge(age);
        object.setClassificationQuality(0.9f);
        object.setCenterPoint(Point2D(static_cast<float>(local.x), static_cast<float>(local.y)));
        object.setCenterPointSigma(Point2D(0.1f, 0.1f));
        object.setCourseAngle(static_cast<float>(course));
        object.setCourseAngleSigma(0.02f);
        object.setAbsoluteVelocity(Point2D(static_cast<float>(absolute.x), static_cast<float>(absolute.y)));
        object.setAbsoluteVelocitySigma(Point2D(0.2f, 0.2f));
        object.setRelativeVelocity(Point2D(static_cast<float>(relative.x), static_cast<float>(relative.y)));
        object.setObjectBox(Point2D(static_cast<float>(target.length), static_cast<float>(target.width)));
        object.setObjectBoxSigma(Point2D(0.1f, 0.1f));
        object.setObjectHeight(static_cast<float>(target.height));
        Polygon2D contour;
        // The start values lie far outside the 60 m limit, so the first corner replaces them all.
        double minX = 1e9;
        double maxX = -1e9;
        double minY = 1e9;
        double maxY = -1e9;
        Point2D closest;
        double closestDistance = 1e9;
        // The object box above lies along the target's own axes, the bounding box along the
        // vehicle's: a car of 4.6 by 1.9 m standing across gives a bounding box of 1.9 by 4.6 m.
        // The closest point is the nearest corner, even if a side comes nearer between two
        // corners.
        for (const Vec& corner : World::corners(target)) {
            const Vec c = toLocal(corner, ego.position, ego.heading);
            contour.push_back(Point2D(static_cast<float>(c.x), static_cast<float>(c.y)));
            minX = std::min(minX, c.x);
            maxX = std::max(maxX, c.x);
            minY = std::min(minY, c.y);
            maxY = std::max(maxY, c.y);
            if (std::hypot(c.x, c.y) < closestDistance) {
                closestDistance = std::hypot(c.x, c.y);
                closest = Point2D(static_cast<float>(c.x), static_cast<float>(c.y));
            }
        }
        object.setContourPoints(contour);
        object.setClosestPoint(closest);
        object.setBoundingBoxCenter(Point2D(static_cast<float>((minX + maxX) / 2.0), static_cast<float>((minY + maxY) / 2.0)));
        object.setBoundingBox(Point2D(static_cast<float>(maxX - minX), static_cast<float>(maxY - minY)));
        object.setTotalTrackingDuration(static_cast<float>(target.trackedSeconds));
        object.setTotalTrackedPathLength(static_cast<float>(target.trackedSeconds * target.speed));
        objects->push_back(object);
    }
    records.push_back({objects, kLeftScanner, at(scanEnd, 0.002)});
    // Converted from the finished list, so it has to follow the loop and holds the same targets.
    records.push_back({std::make_shared<TrackedObject3DList>(*objects), kLeftScanner, at(scanEnd, 0.003)});

    // The vehicle state in world coordinates of the drive.
    auto state = std::make_shared<VehicleStateBasic>(kVehicle, scanNumber);
    const ptime stateTime = at(start, kScanSeconds / 2.0);
    const double wheelBase = 2.8;
    // The front wheels' angle for a vehicle of this wheel base on a curve: atan(2.8 * 0.0177) is
    // about 0.05 rad at the start. The factor 15 below and the 1/15 in the ratio coefficients
    // belong together. Speed times yaw rate is the sideways acceleration, about 1.8 m/s^2 there.
    const double steer = std::atan(wheelBase * World::curvatureAt(s));
    state->set(stateTime, ego.position.x, ego.position.y, 0.0, static_cast<float>(ego.heading),
               static_cast<float>(speed), static_cast<float>(yawRate), static_cast<float>(steer * 15.0),
               static_cast<float>(speed * yawRate));
    state->setSteerAngle(static_cast<float>(steer));
    state->setVehicleWidth(1.85f);
    state->setMinTurningCircle(11.5f);
    state->setVehicleFrontToFrontAxle(0.9f);
    state->setFrontAxleToRearAxle(static_cast<float>(wheelBase));
    state->setRearAxleToVehicleRear(1.0f);
    state->setRearAxleToOrigin(0.0f);
    state->setSteerRatioCoeff(0.0f, 1.0f / 15.0f, 0.0f, 0.0f);
    records.push_back({state, kVehicle, at(scanEnd, 0.004)});

    // The GPS fix: east and north of the drive's origin.
    {
        PositionWGS84 origin;
        origin.setLatitudeInDeg(48.1351);
        origin.setLongitudeInDeg(11.5820);
        origin.setAltitudeInMeterMSL(519.0);
        auto position = std::make_shared<PositionWGS84>();
        // North comes first and east second, hence y before x.
        position->transformFromTangentialPlane(ego.position.y, ego.position.x, 0.0, origin);
        position->setDeviceID(kGps);
        position->setDeviceSpecificTime(DeviceSpecificTime(deviceClock(t), at(start, 0.0)));
        position->setAltitudeInMeterMSL(519.0);
        position->setLatitudeSigmaInMeter(0.8);
        position->setLongitudeSigmaInMeter(0.8);
        position->setAltitudeSigmaInMeterMSL(1.5);
        // The course is counted counter-clockwise from north, as the GPS
        // drivers store it (the heading counter-clockwise from east).
        position->setCourseAngleInRad(ego.heading - kPi / 2.0);
        position->setCourseAngleSigmaInRad(0.01);
        position->setYawAngleInRad(ego.heading);
        position->setPitchAngleInRad(0.0);
        position->setRollAngleInRad(0.0);
        position->setSource(PositionWGS84::GPS_SBAS);
        records.push_back({position, kGps, at(scanEnd, 0.005)});
    }

    // The camera's view ahead: walls, posts and targets over a chequered
    // ground under the sky.
    {
        std::vector<UINT8> rgb(static_cast<std::size_t>(kImageWidth) * kImageHeight * 3);
        // Focal length in pixels: the half width is seen under half the opening angle, 30 degrees,
        // which makes it about 0.87 times the width. Used for rows as well, so pixels are square.
        const double focal = (kImageWidth / 2.0) / std::tan(kCameraHorizontalAngle / 2.0);
        const double horizon = kImageHeight / 2.0;
        const Vec camera = ego.position + direction(ego.heading) * kCameraX;
        for (UINT16 column = 0; column < kImageWidth; ++column) {
            // One ray per column is enough because the shapes stand upright. The angle is taken at
            // the pixel's centre and is positive in the left half, as in the world.
            const double alpha = std::atan((kImageWidth / 2.0 - column - 0.5) / focal);
            const double angle = ego.heading + alpha;
            // Without heights the nearest shape fills its column, and nothing taller shows behind
            // it.
            const Hit hit = castRay(camera, angle, segments, circles, kCameraZ, nullptr);
            double top = horizon;
            double bottom = horizon;
            double height = 0.0;
            if (hit.range < 200.0) {
                // Distance along the viewing axis, 8.66 m for a range of 10 m at 30 degrees. Using
                // the range itself would make straight walls look bent.
                const double perpendicular = hit.range * std::cos(alpha);
                switch (hit.material) {
                case Material::Wall:
                    height = 2.5;
                    break;
                case Material::Post:
                    height = 1.1;
                    break;
                case Material::Car:
                    height = 1.5;
                    break;
                case Material::Person:
                    height = 1.8;
                    break;
                }
                // Rows count downwards, so what is taller than the camera ends above the horizon.
                // With a focal length of 500 pixels, a post of 1.1 m at 10 m reaches from 10 to 65
                // rows below it.
                top = horizon - focal * (height - kCameraZ) / perpendicular;
                bottom = horizon + focal * kCameraZ / perpendicular;
            }
            const std::array<double, 3> base = materialColour(hit.material);
            // The share of the shape's own colour; the rest is light grey. At 90 m about 37
            // percent is left.
            const double fog = hit.range < 200.0 ? std::exp(-hit.range / 90.0) : 0.0;
            for (UINT16 row = 0; row < kImageHeight; ++row) {
                const double y = row + 0.5;
                std::array<double, 3> c{};
                if (hit.range < 200.0 && y >= top && y <= bottom) {
                    c = base;
                    // A reflector band on the posts; windows on the cars.
                    if (hit.material == Material::Post && (y - top) / (bottom - top) < 0.15) {
                        c = {250.0, 200.0, 30.0};
                    } else if (hit.material == Material::Car && (y - top) / (bottom - top) < 0.3) {
                        c = {30.0, 40.0, 60.0};
                    }
                    for (double& v : c) {
                        v = v * fog + 170.0 * (1.0 - fog);
                    }
                } else if (y < horizon) {
                    const double f = y / horizon;
                    c = {110.0 + 80.0 * f, 150.0 + 60.0 * f, 220.0 + 20.0 * f};
                } else {
                    // The row gives the distance along the viewing axis, and the cosine turns it
                    // into the range along the column's ray: 100 rows below the horizon with a
                    // focal length of 500 pixels is 6.5 m straight ahead.
                    const double range = focal * kCameraZ / (y - horizon) / std::cos(alpha);
                    const Vec p = camera + direction(angle) * range;
                    // Squares of 3 m fixed in the world, so they move past as the vehicle drives.
                    // The lowest bit tells odd from even for negative sums as well.
                    const bool dark = ((static_cast<long>(std::floor(p.x / 3.0)) +
                                        static_cast<long>(std::floor(p.y / 3.0))) & 1) != 0;
                    const double g = dark ? 80.0 : 120.0;
                    const double f = std::exp(-range / 120.0);
                    c = {g * f + 170.0 * (1.0 - f), g * f + 170.0 * (1.0 - f), (g + 10.0) * f + 175.0 * (1.0 - f)};
                }
                UINT8* px = &rgb[(static_cast<std::size_t>(row) * kImageWidth + column) * 3];
                for (std::size_t k = 0; k < 3; ++k) {
                    // Limited first, since converting a double outside the range of a byte is
                    // undefined.
                    px[k] = static_cast<UINT8>(std::clamp(c[k], 0.0, 255.0));
                }
            }
        }
        auto image = std::make_shared<Image>();
        image->setRGB24(rgb.data(), kImageWidth, kImageHeight, DeviceSpecificTime(deviceClock(t), start));
        image->setDeviceID(kCamera);
        image->setCamMountingPosition(MountingPosition(0.0f, 0.0f, 0.0f, static_cast<float>(kCameraX), 0.0f,
                                                       static_cast<float>(kCameraZ)));
        image->setCamHorizontalOpeningAngle(kCameraHorizontalAngle);
        image->setCamVerticalOpeningAngle(2.0 * std::atan(horizon / focal));
        records.push_back({image, kCamera, at(scanEnd, 0.006)});
    }

    // A few log messages along the way.
    const char* text = nullptr;
    TraceLevel level = TLNote;
    switch (number) {
    case 0:
        text = "Sample drive: two scanners at the front corners, camera, vehicle state and GPS";
        break;
    case 40:
        text = "Entering the S-curve";
        break;
    // Frames 175 and 300 are 14 s and 24 s at 0.08 s each, the limits of `raining`; move them
    // together.
    case 175:
        text = "Rain: the scanners see drops close to the vehicle";
        level = TLWarning;
        break;
    case 300:
        text = "Rain has stopped";
        break;
    case 450:
        text = "The car ahead brakes";
        break;
    default:
        // Frames 100, 225, 350 and so on, every 10 s; none of them is one of the cases above.
        if (number % 125 == 100) {
            text = "Object list holds the car ahead, oncoming traffic and pedestrians";
            level = TLDebug;
        }
        break;
    }
    if (text != nullptr) {
        records.push_back({std::make_shared<LogMsg>(text, level), kLeftScanner, at(scanEnd, 0.007)});
    }
    return records;
}

bool SampleDrive::write(const std::string& fileName, UINT32 numFrames, UINT32 numPoints)
{
    // Built outside the try block, like the stream, so an exception from either constructor
    // reaches the caller. Inside it, an exception or a failed write gives false, and close() is
    // then not called.
    const SampleDrive drive(numPoints);
    UMRStreamOut out(fileName);
    try {
        for (UINT32 i = 0; i < numFrames; ++i) {
            for (const Record& record : drive.frame(i)) {
                if (!out.write(*record.message, record.deviceId, record.time)) {
                    return false;
                }
            }
        }
    } catch (...) {
        return false;
    }
    // The end time is the start of the frame after the last one, so the final frame keeps its full
    // period; with no frames it is the start time.
    return out.close(frameStart(numFrames));
}
