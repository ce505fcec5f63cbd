// The colour mapper without a display: modes, tables, device numbering,
// filters and settings, and lookups outside the tables.
#include "common/ColorMapper.hpp"

#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vard::research;

namespace {

// Gives each test a fresh mapper and its own settings file in a temporary directory, so no stored
// preference leaks from one test into another.
class ColorMapperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("mapper.ini")), QSettings::IniFormat);
    }

    // Stores the values, then calls the settings slot directly in place of a signal. Values stay
    // in m_settings between calls within a test, so a later call, even with an empty list,
    // presents the earlier keys again.
    void apply(std::initializer_list<std::pair<const char*, QVariant>> values)
    {
        for (const auto& [key, value] : values) {
            m_settings->setValue(QLatin1String(key), value);
        }
        m_mapper.sl_settingsUpdated(m_settings.get());
    }

    // The echo is stored as the subchannel. Device 1 is the default because scanOf() registers its
    // record under that ID; another ID gives a point without scanner information.
    static ScanPoint point(int channel, int echo, UINT8 device = 1)
    {
        ScanPoint p;
        p.setCartesian(10.0f, 0.0f, 0.0f, true);
        p.setChannel(static_cast<UINT8>(channel));
        p.setSubchannel(static_cast<UINT8>(echo));
        p.setDeviceID(device);
        return p;
    }

    // A scan of one device; an 8-layer scanner gets two records (front and
    // rear tilt) of one device.
    static Scan scanOf(UINT8 type, bool rearSide = false)
    {
        ScannerInfo info;
        info.setDeviceID(1);
        info.setScannerType(type);
        info.setScanFlags(rearSide ? ScannerInfo::FlagRearMirrorSide : 0u);
        Scan scan(4);
        scan.setScannerInfos(ScannerInfoVector{info});
        return scan;
    }

    // Declared before m_settings so that it is destroyed after it: QSettings writes pending
    // changes in its destructor and needs the directory to be there still.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    ColorMapper m_mapper;
};

} // namespace

TEST_F(ColorMapperTest, SegmentsModeGroundForNoSegmentAndHuesRepeatEveryEight)
{
    // The keyword exactly, as the preferences window reads it.
    apply({{"view/scan", "Segments"}});
    // The capitalised word matches no mode, so the mapper is still in the layers mode it started
    // with.
    EXPECT_EQ(m_mapper.getScanMode(), ColorMapper::ScanLayers);
    apply({{"view/scan", "segments"}});
    EXPECT_EQ(m_mapper.getScanMode(), ColorMapper::ScanSegments);
    ScanPoint none = point(0, 0);
    none.setSegmentId(0xFFFF);
    EXPECT_EQ(m_mapper.getScanPointColor(none), m_mapper.getGroundColor());
    ScanPoint one = point(0, 0);
    one.setSegmentId(1);
    ScanPoint nine = point(0, 0);
    nine.setSegmentId(9);
    // Eight hues share the 360 degree circle, 45 degrees apart. Segment 1 gets 45, and segment 9
    // gets the same because 9 mod 8 is 1.
    EXPECT_EQ(m_mapper.getScanPointColor(one).hue(), 45);
    EXPECT_EQ(m_mapper.getScanPointColor(nine), m_mapper.getScanPointColor(one));
    // A word that matches no mode keeps the mode.
    apply({{"view/scan", "rainbow"}});
    EXPECT_EQ(m_mapper.getScanMode(), ColorMapper::ScanSegments);
}

TEST_F(ColorMapperTest, LayersModeWithoutScanColoursBySegment)
{
    apply({});
    ScanPoint p = point(0, 0);
    p.setSegmentId(2);
    EXPECT_EQ(m_mapper.getScanPointColor(p), m_mapper.getSegmentIdColor(2));
}

TEST_F(ColorMapperTest, DeviceNumbersLastAndFollowTheTable)
{
    // Asking for a colour is what registers a device. Device 10 comes first, the loop adds 11 to
    // 17 and fills the eight rows, and 18 wraps round. Asking for 10 again must not give it a new
    // row.
    const QColor first = m_mapper.getDeviceIDColor(10);
    for (UINT8 id = 11; id < 18; ++id) {
        m_mapper.getDeviceIDColor(id);
    }
    EXPECT_EQ(m_mapper.getDeviceIDColor(18), first) << "the ninth device takes the first one's row";
    EXPECT_EQ(m_mapper.getDeviceIDColor(10), first);
    EXPECT_EQ(first, m_mapper.getScanPointColor(1, 0));
    const Scan scan8 = scanOf(detail::TypeUmboZEL3_8Lines);
    m_mapper.setScan(&scan8);
    // The device keeps its row number, not its colour: once an 8-layer scan switches the table,
    // the same row yields that table's entry.
    EXPECT_EQ(m_mapper.getDeviceIDColor(10), QColor::fromRgbF(1, 0.5f, 0)) << "row 1 of the 8-layer table";
    m_mapper.setScan(nullptr);
    EXPECT_TRUE(m_mapper.getShow8LayerScanner()) << "a null scan keeps the table";
}

TEST_F(ColorMapperTest, ObjectClassesAboveElevenCountAsUnclassified)
{
    // Only the lowest filter bit is set. Class 15 passes because it is treated as unclassified and
    // tested against that bit; class 5 is tested against its own bit, which is clear.
    apply({{"view3d/enableObjectFilter", 1}, {"view3d/objectFilterFlags", 1u}, {"view3d/objectColorFromClassification", 1}});
    EXPECT_TRUE(m_mapper.isPassingObjectFilter(static_cast<Object::ObjectClassification>(15)));
    EXPECT_FALSE(m_mapper.isPassingObjectFilter(static_cast<Object::ObjectClassification>(5)));
    EXPECT_EQ(m_mapper.getObjectIdColor(3, static_cast<Object::ObjectClassification>(15)).hue(), 90);
}

TEST_F(ColorMapperTest, TransparentColourAndProcessingFilter)
{
    EXPECT_EQ(m_mapper.getScanPointTransparentColor(1, true), QColor::fromRgbF(0.6f, 0.6f, 1, 1));
    // Valid points only (the clutter switch is on by default).
    apply({{"view3d/scanClutter", 0}});
    ScanPoint rain = point(0, 0);
    rain.setFlags(ScanPoint::FlagRain);
    ScanPoint ground = point(0, 0);
    ground.setFlags(ScanPoint::FlagGround);
    ScanPoint reflector = point(0, 0);
    reflector.setReflector(true);
    EXPECT_FALSE(m_mapper.isPassingProcessingFlagFilter(rain));
    EXPECT_FALSE(m_mapper.isPassingProcessingFlagFilter(ground));
    // With clutter off, rain and ground points are dropped, but being a reflector does not make a
    // point invalid.
    EXPECT_TRUE(m_mapper.isPassingProcessingFlagFilter(reflector));
}

TEST_F(ColorMapperTest, LayerEchoFilterOnlyWhenEnabled)
{
    const Scan scan4 = scanOf(detail::TypeUmboZEL3);
    m_mapper.setScan(&scan4);
    // Channel 6 lies outside a 4-layer scan, yet it passes while the matrix filter is off, since
    // no range is checked then.
    EXPECT_TRUE(m_mapper.isPassingLayerEchoFilter(point(6, 0)));
    // The value -1 has all bits set, so a rejection below comes from the range check and not from
    // a cleared matrix bit. Layer 3 with echo 3 is the last valid pair.
    apply({{"view3d/scanLayerEchoMatrixEnabled", 1}, {"view3d/scanLayerEchoMatrix", -1}});
    EXPECT_FALSE(m_mapper.isPassingLayerEchoFilter(point(6, 0)));
    EXPECT_TRUE(m_mapper.isPassingLayerEchoFilter(point(3, 3)));
    EXPECT_FALSE(m_mapper.isPassingLayerEchoFilter(point(3, 4)));
}

TEST_F(ColorMapperTest, OutsideTheTablesIsTheGroundColour)
{
    struct Case {
        const char* mode;
        UINT8 scannerType;
        bool rearSide;
        int channel;
        int echo;
    };
    // Each row steps outside in one direction: a channel just past the end or far past it, or an
    // echo just past the end or far past it. The value 255 is the largest a UINT8 holds.
    const Case cases[] = {
        {"layers", detail::TypeUmboZEL3, false, 8, 0},
        {"layers", detail::TypeUmboZEL3, false, 255, 0},
        {"layers", detail::TypeUmboZEL3, false, 0, 4},
        {"layers", detail::TypeUmboZEL3, false, 2, 255},
        // Rear side of an 8-layer scanner with four layers: rows 4 to 7, so
        // channel 4 would be row 8.
        {"layers", detail::TypeUmboZEL3_8Lines, true, 4, 0},
        {"transparency", detail::TypeUmboZEL3, false, 8, 0},
    };
    for (const Case& c : cases) {
        apply({{"view/scan", c.mode}});
        const Scan scan = scanOf(c.scannerType, c.rearSide);
        m_mapper.setScan(&scan);
        EXPECT_EQ(m_mapper.getScanPointColor(point(c.channel, c.echo)), m_mapper.getGroundColor())
            << c.mode << " channel " << c.channel << " echo " << c.echo;
        // The scan is local to this pass, so it is detached before it is destroyed; the next
        // apply() then runs with no scan set.
        m_mapper.setScan(nullptr);
    }
    // This overload takes the table row and echo directly, without a point or a mirror side. Rows
    // run from 0 to 7 and echoes from 0 to 3, so 8 and 4 are the first values outside.
    EXPECT_EQ(m_mapper.getScanPointColor(8, 0), m_mapper.getGroundColor());
    EXPECT_EQ(m_mapper.getScanPointColor(0, 4), m_mapper.getGroundColor());
    EXPECT_EQ(m_mapper.getScanPointTransparentColor(200, false), m_mapper.getGroundColor());
    // Inside the table, on the rear side: row channel + 4.
    apply({{"view/scan", "layers"}});
    const Scan rear = scanOf(detail::TypeUmboZEL3_8Lines, true);
    m_mapper.setScan(&rear);
    // The rear side is found through the record of device 1, which point() uses by default, so
    // channel 1 reads row 1 + 4 = 5.
    EXPECT_EQ(m_mapper.getScanPointColor(point(1, 0)), m_mapper.getScanPointColor(5, 0));
}

TEST_F(ColorMapperTest, NoScannerInformationIsTheGroundColourWhereTheMirrorSideCounts)
{
    const Scan scan8 = scanOf(detail::TypeUmboZEL3_8Lines);
    const Scan scan4 = scanOf(detail::TypeUmboZEL3);
    apply({{"view/scan", "mirrorside"}});
    m_mapper.setScan(&scan8);
    EXPECT_EQ(m_mapper.getScanPointColor(point(0, 0, 1)), m_mapper.getMirrorFrontColor());
    EXPECT_EQ(m_mapper.getScanPointColor(point(0, 0, 7)), m_mapper.getGroundColor()) << "device 7 has no record";
    apply({{"view/scan", "layers"}});
    m_mapper.setScan(&scan8);
    // In an 8-layer scan the mirror side decides between the lower and upper four rows. Without a
    // record for device 7 no row can be chosen, hence the ground colour.
    EXPECT_EQ(m_mapper.getScanPointColor(point(0, 0, 7)), m_mapper.getGroundColor());
    // A 4-layer scan does not ask for the side: the table entry.
    m_mapper.setScan(&scan4);
    EXPECT_EQ(m_mapper.getScanPointColor(point(1, 0, 7)), QColor::fromRgbF(0, 0, 1));
}

TEST_F(ColorMapperTest, DeinterlaceNeedsAnEightLayerScanBeforeTheBroadcast)
{
    apply({{"view/deinterlaceMethod", "Deinterlace"}});
    // The method alone is not enough: no 8-layer scan has been set when these settings arrive.
    EXPECT_FALSE(m_mapper.deinterlaceLastPreviousScan());
    const Scan scan8 = scanOf(detail::TypeUmboZEL3_8Lines);
    m_mapper.setScan(&scan8);
    m_mapper.setScan(nullptr);
    // The null scan leaves the 8-layer table in place, and the empty list sends the stored
    // "Deinterlace" again. Setting the scan comes first because the decision is made when the
    // settings arrive.
    apply({});
    EXPECT_TRUE(m_mapper.deinterlaceLastPreviousScan());
    apply({{"view/deinterlaceMethod", "None"}});
    EXPECT_FALSE(m_mapper.deinterlaceLastPreviousScan());
}
