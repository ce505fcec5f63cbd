// The frame-data inspector under a heavy frame: a 10,000-point cloud, an
// object list of 100 objects, 50 CAN messages of one device and a scan with 8
// scanner informations, shown again and again (every top item is rebuilt, as
// at 25 frames per second), against the frame period of 40 ms and against
// inserting the same number of tree items into a shown tree with one
// addChildren per top item. Both are painted (offscreen) after every frame.
#include "BenchRatio.hpp"

#include "viewers/ViewerFrameData.hpp"

#include "research/measurements/CANMessage.hpp"
#include "research/recording/Frame.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"

#include <QApplication>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <vector>

using namespace vard::research;

namespace {

constexpr int kFrameBenchPoints = 10000;
constexpr int kFrameBenchObjects = 100;
constexpr int kFrameBenchCan = 50;
constexpr int kFrameBenchInfos = 8;

ConstFramePtr frameBenchHeavyFrame()
{
    auto frame = boost::make_shared<Frame>();
    auto cloud = boost::make_shared<PointXYZCloud>();
    for (int i = 0; i < kFrameBenchPoints; ++i) {
        PointXYZIf point;
        point.setXYZ(0.01f * i, -0.5f * (i % 100), 0.25f);
        point.setSegmentId(static_cast<UINT16>(i % 300));
        cloud->addPoint(point);
    }
    frame->addSerializable(cloud);

    auto objects = boost::make_shared<ObjectList>();
    objects->setDeviceID(2);
    for (int i = 0; i < kFrameBenchObjects; ++i) {
        Object object;
        object.setObjectId(static_cast<UINT16>(i + 1));
        object.setAbsoluteVelocity(Point2D(1.0f + i, 2.0f));
        object.setCenterPoint(Point2D(10.0f, 0.1f * i));
        object.setClassification(Object::Car);
        objects->push_back(object);
    }
    frame->addSerializable(objects);

    for (int i = 0; i < kFrameBenchCan; ++i) {
        auto can = boost::make_shared<CANMessage>(static_cast<UINT32>(0x100 + i), CANMessage::TypeStandard, 8);
        can->setDeviceID(4);
        frame->addSerializable(can);
    }

    auto scan = boost::make_shared<Scan>();
    ScannerInfoVector infos;
    for (int i = 0; i < kFrameBenchInfos; ++i) {
        ScannerInfo info;
        info.setDeviceID(static_cast<UINT8>(i + 1));
        info.setScanFrequency(12.5f);
        info.setAdditionalDescriptionText("scanner");
        infos.push_back(info);
    }
    scan->setScannerInfos(infos);
    scan->resize(1000, ScanPoint());
    frame->addSerializable(scan);
    return frame;
}

int frameBenchCountItems(const QTreeWidgetItem* item)
{
    int n = item->childCount();
    for (int i = 0; i < item->childCount(); ++i) {
        n += frameBenchCountItems(item->child(i));
    }
    return n;
}

// Rows built for one showing of the frame: those the tree holds afterwards
// and those of the CAN messages replaced by the last one.
int g_frameBenchRows = 0;

void BM_FrameDataNewFrame(benchmark::State& state)
{
    ViewerFrameData viewer(nullptr, "FrameData", nullptr);
    viewer.resize(874, 526);
    viewer.show();
    const ConstFramePtr frame = frameBenchHeavyFrame();
    viewer.newFrame(frame, Viewer::HintNormal);
    QApplication::processEvents();
    QTreeWidget* tree = viewer.getTreeWidget();
    int rows = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        rows += frameBenchCountItems(tree->topLevelItem(i));
    }
    g_frameBenchRows = rows + (kFrameBenchCan - 1) * 5;
    for (auto _ : state) {
        viewer.newFrame(frame, Viewer::HintNormal);
        QApplication::processEvents();
    }
    state.counters["rows"] = g_frameBenchRows;
}

// The same number of items, with two texts each, built and inserted below one
// top item of a shown tree with one addChildren, the old ones deleted first.
void BM_TreeAddChildren(benchmark::State& state)
{
    QTreeWidget tree;
    tree.setColumnCount(4);
    tree.setSortingEnabled(true);
    tree.resize(874, 526);
    tree.show();
    auto* top = new QTreeWidgetItem();
    top->setText(1, "PointXYZCloud");
    tree.addTopLevelItem(top);
    const int rows = g_frameBenchRows > 0 ? g_frameBenchRows : kFrameBenchPoints;
    for (auto _ : state) {
        qDeleteAll(top->takeChildren());
        QList<QTreeWidgetItem*> items;
        items.reserve(rows);
        for (int i = 0; i < rows; ++i) {
            auto* item = new QTreeWidgetItem();
            item->setText(1, QStringLiteral("p[%1]").arg(i));
            item->setText(2, QStringLiteral("[1,2,3:4]"));
            items.append(item);
        }
        tree.setSortingEnabled(false);
        top->addChildren(items);
        tree.setSortingEnabled(true);
        QApplication::processEvents();
    }
    state.counters["rows"] = rows;
}

} // namespace

BENCHMARK(BM_FrameDataNewFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeAddChildren)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchratio::addRatio("BM_FrameDataNewFrame", "BM_TreeAddChildren", false);
    std::printf("Frame period: 40 ms\n");
    return benchratio::runAll(argc, argv);
}
