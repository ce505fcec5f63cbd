// The model reader against hand-made model files (malformed ones refused with
// their messages, the vertex limit, the bounds and colour rules), the car's
// wheel animation, and models drawn in a scene by their pixels.
#include "GlModelContext.hpp"
#include "GlScene.hpp"
#include "GuiFrames.hpp"
#include "TraceCapture.hpp"
#include "scene/CarAnimatedModel.hpp"
#include "scene/GL3DModel.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/data/ObjectList.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using namespace vard::research;

namespace {

// One part of a model file, with every piece that a fixture can spoil.
struct ModelPartXml {
    // The number of points and also of normals written. The counts in the file's attributes follow
    // it unless a declared count below replaces them, which is how a fixture makes a file
    // contradict itself.
    int vertices = 3;
    QString vertexType = QStringLiteral("Point3D List");
    // Declared counts; -1: the real count.
    int declaredVertices = -1;
    int declaredNormals = -1;
    int declaredTriangles = -1;
    QString indexType = QStringLiteral("Triangle Index List");
    // Replaces the xyz text of the second point.
    QString secondPoint;
    // One triangle element is written whatever declaredTriangles says.
    QString triangle = QStringLiteral("0 1 2");
    // These pieces are nested: without the material there is no texture, and without the texture
    // no colour parameter, whatever the inner flags say.
    bool surface = true;
    bool material = true;
    bool texture = true;
    bool colorParameter = true;
    QString colorType = QStringLiteral("RGB");
    QString colorValue = QStringLiteral("0.5 0.25 1");
    // Points at z = 1, x from the offset.
    float xOffset = 0;

    // Returns a fragment without the XML header and the scene element, so the text of several
    // parts can be joined before modelFile wraps it.
    QString toString() const
    {
        QString s = QStringLiteral("<Object Type=\"Model\" Identifier=\"./Part\">\n");
        if (surface) {
            s += QStringLiteral("<Object Type=\"Surface\" Identifier=\"./Part/Surface\">\n"
                                "<Parameter Name=\"Smoothing\" Type=\"Bool\" Value=\"1\"/>\n");
            // A negative count stands for the real one, so 0 is a declared count of its own; the
            // "no points" case depends on that.
            s += QStringLiteral("<Parameter Name=\"Vertex List\" Type=\"%1\" Value=\"%2\">\n")
                     .arg(vertexType)
                     .arg(declaredVertices < 0 ? vertices : declaredVertices);
            // The first three points form a triangle of 1 m sides.
            for (int i = 0; i < vertices; ++i) {
                // The points repeat every three: (0, 0), (1, 0), (0, 1), each moved by xOffset in
                // x. A part therefore spans 1 m in x and y however many vertices it has. The test
                // is isNull, not isEmpty, so an empty but non-null text would replace the second
                // point too.
                const QString xyz = i == 1 && !secondPoint.isNull()
                                        ? secondPoint
                                        : QStringLiteral("%1 %2 1").arg(xOffset + (i % 3 == 1 ? 1 : 0)).arg(i % 3 == 2 ? 1 : 0);
                s += QStringLiteral("<P xyz=\"%1\"/>\n").arg(xyz);
            }
            s += QStringLiteral("</Parameter>\n<Parameter Name=\"Normal List\" Type=\"Point3D List\" Value=\"%1\">\n")
                     .arg(declaredNormals < 0 ? vertices : declaredNormals);
            for (int i = 0; i < vertices; ++i) {
                s += QStringLiteral("<P xyz=\"0 0 1\"/>\n");
            }
            s += QStringLiteral("</Parameter>\n<Parameter Name=\"Index List\" Type=\"%1\" Value=\"%2\">\n"
                                "<F ijk=\"%3\"/>\n</Parameter>\n</Object>\n")
                     .arg(indexType)
                     .arg(declaredTriangles < 0 ? 1 : declaredTriangles)
                     .arg(triangle);
        }
        if (material) {
            s += QStringLiteral("<Object Type=\"Material\" Identifier=\"./Part/Material\">\n");
            if (texture) {
                s += QStringLiteral("<Object Type=\"Texture\" Identifier=\"./Diffuse/Constant Texture\" "
                                    "Label=\"Constant Texture\">\n");
                if (colorParameter) {
                    s += QStringLiteral("<Parameter Name=\"Color\" Type=\"%1\" Value=\"%2\"/>\n")
                             .arg(colorType, colorValue);
                }
                s += QStringLiteral("</Object>\n");
            }
            s += QStringLiteral("</Object>\n");
        }
        return s + QStringLiteral("</Object>\n");
    }
};

// Wraps the parts in a scene and returns the path. Opening for writing truncates, so a name can be
// used again for the next case. The file object closes on return, which puts the whole text on
// disk before a caller reads it. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
QString modelFile(const QTemporaryDir& dir, const QString& name, const QString& parts)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("<?xml version=\"1.0\"?>\n<Scene Type=\"Scene\">\n" + parts + "</Scene>\n").toUtf8());
    return path;
}

// Turns the reader's exception into text that can be compared. A file that loads gives "accepted",
// so a refusal that fails to happen shows up as a plain mismatch; exceptions of other types pass
// through to the test framework.
std::string refusal(const QString& path)
{
    try {
        VBOBufferList::readFromXml(path, false, false, QColor());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "accepted";
}

// Gives access to the parts behind the general model interface. A model of another class makes the
// cast throw std::bad_cast, and the reference is valid only as long as the model lives.
const VBOBufferList& asList(const std::unique_ptr<GL3DModel>& model)
{
    return dynamic_cast<const VBOBufferList&>(*model);
}

class GL3DModelTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests can count on the GL
    // context. Models are local to the test bodies and are destroyed before the fixture's context.
    void SetUp() override { ASSERT_TRUE(gl.ok); }
    testsupport::GlModelContext gl;
    QTemporaryDir dir;
};

TEST_F(GL3DModelTest, MalformedFilesAreRefusedWithTheirMessages)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*spoil)(ModelPartXml&);
        const char* message;
    };
    // Each row spoils a part that is otherwise valid, so the message also shows which check caught
    // it. The text before the colon names the reading step that refused.
    const Case cases[] = {
        {"no surface", [](ModelPartXml& p) { p.surface = false; }, "readVBOFromModel: !foundSurface"},
        {"no material", [](ModelPartXml& p) { p.material = false; }, "readVBOFromModel: material.isNull"},
        {"no colour", [](ModelPartXml& p) { p.colorParameter = false; }, "readVBOFromModel: param.isNull"},
        {"colour type", [](ModelPartXml& p) { p.colorType = QStringLiteral("RGBA"); },
         "readVBOFromModel: !(param.attribute(\"Type\") == \"RGB\")"},
        {"two colour numbers", [](ModelPartXml& p) { p.colorValue = QStringLiteral("0.1 0.2"); },
         "readVBOFromModel: !(rgb.size() == 3)"},
        {"four colour numbers", [](ModelPartXml& p) { p.colorValue = QStringLiteral("0.1 0.2 0.3 1"); },
         "readVBOFromModel: !(rgb.size() == 3)"},
        {"vertex list type", [](ModelPartXml& p) { p.vertexType = QStringLiteral("Point2D List"); },
         "readPoint3DList: !(paramType == \"Point3D List\")"},
        {"index list type", [](ModelPartXml& p) { p.indexType = QStringLiteral("Quad Index List"); },
         "readPoint3DList: !(paramType == \"Triangle Index List\")"},
        {"two numbers", [](ModelPartXml& p) { p.secondPoint = QStringLiteral("1 2"); },
         "xmlToBuffer: !(num == numValues)"},
        {"four numbers", [](ModelPartXml& p) { p.secondPoint = QStringLiteral("1 2 3 4"); },
         "xmlToBuffer: !(num == numValues)"},
        {"two indices", [](ModelPartXml& p) { p.triangle = QStringLiteral("0 1"); },
         "xmlToBuffer: !(num == numValues)"},
        {"fewer points than declared", [](ModelPartXml& p) { p.declaredVertices = 4; },
         "xmlToBuffer: !(numElems == numNodes)"},
        {"more points than declared",
         [](ModelPartXml& p) {
             // The normal count is lowered along with the vertex count and the triangle uses
             // indices 0 and 1 alone. Otherwise the checks on unequal counts or on the index range
             // could be the ones to object, instead of the one on the third point.
             p.declaredVertices = 2;
             p.declaredNormals = 2;
             p.triangle = QStringLiteral("0 1 1");
         },
         "xmlToBuffer: !(numElems == numNodes)"},
        {"no triangles", [](ModelPartXml& p) { p.declaredTriangles = 0; },
         "readIndexList: the triangle count is not positive"},
        {"no points", [](ModelPartXml& p) { p.declaredVertices = 0; },
         "readPoint3DList: the point count is not positive"},
        {"normals of another count", [](ModelPartXml& p) { p.declaredNormals = 2; },
         "readVBOFromModel: the normal count differs from the vertex count"},
        {"index past the vertices", [](ModelPartXml& p) { p.triangle = QStringLiteral("0 1 3"); },
         "readIndexList: a triangle index lies outside the vertex list"},
        {"negative index", [](ModelPartXml& p) { p.triangle = QStringLiteral("0 -1 2"); },
         "readIndexList: a triangle index lies outside the vertex list"},
    };
    for (const Case& c : cases) {
        // A fresh part for each case, so that changes do not add up.
        ModelPartXml part;
        c.spoil(part);
        EXPECT_EQ(refusal(modelFile(dir, QStringLiteral("bad.xml"), part.toString())), c.message) << c.name;
    }
    const QString missing = dir.filePath(QStringLiteral("missing.xml"));
    EXPECT_EQ(refusal(missing), "VBOBufferList::readFromXml: Cannot open file " + missing.toStdString());
    // A part element of another type reached directly.
    QXmlStreamReader reader(QByteArray("<Object Type=\"Thing\"/>"));
    // The reader function expects to stand on the part's start element, which this call moves to.
    // Going through a file would not reach the check: the file reader passes over elements of
    // other types, as the "Light" file further down shows.
    reader.readNextStartElement();
    VBOBufferNames part;
    EXPECT_THROW(
        {
            try {
                readVBOFromModel(reader, part);
            } catch (const std::runtime_error& e) {
                // The message is checked inside and the exception thrown on, so that the outer
                // macro can still check its type, and fails if nothing was thrown.
                EXPECT_STREQ(e.what(), "readVBOFromModel: !(model.attribute(\"Type\") == \"Model\")");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(GL3DModelTest, TheVertexLimitOfSixteenBitIndices)
{
    ModelPartXml part;
    // 65534 is 0xFFFE, the largest count that passes the check for less than 0xFFFF. The extra
    // points repeat the first three and the index list still holds a single triangle.
    part.vertices = 65534;
    const auto loaded = VBOBufferList::readFromXml(modelFile(dir, QStringLiteral("max.xml"), part.toString()), false,
                                                   false, QColor());
    ASSERT_EQ(asList(loaded).size(), 1);
    EXPECT_EQ(asList(loaded).front().vertexSize, 65534);
    EXPECT_EQ(asList(loaded).front().m_indexCount, 3);
    // One more vertex makes 0xFFFF itself, which is already refused.
    part.vertices = 65535;
    EXPECT_EQ(refusal(modelFile(dir, QStringLiteral("over.xml"), part.toString())),
              "readVBOFromModel: !(result.vertexSize < 0xFFFF)");
}

TEST_F(GL3DModelTest, NumbersBoundsColoursAndEmptyFiles)
{
    ModelPartXml spaced;
    spaced.secondPoint = QStringLiteral("1  2 3"); // an empty piece is dropped
    spaced.colorValue = QStringLiteral("0.0392156862745098 0.0392156862745098 0.0392156862745098");
    const auto model =
        VBOBufferList::readFromXml(modelFile(dir, QStringLiteral("a.xml"), spaced.toString()), false, false, QColor());
    EXPECT_EQ(asList(model).front().m_color, QColor(Qt::black)) << "10/255 grey is drawn black";

    // Bounds start at 0 for the maximum and at 100 for the minimum.
    ModelPartXml below;
    // The x values run from -50 to -49. None exceeds the starting maximum of 0, so the maximum
    // stays 0 and does not become -49.
    below.xOffset = -50;
    ModelPartXml above;
    // The mirror case: x runs from 200 to 201, never falls below the starting minimum of 100, and
    // the minimum stays 100. In y and z the points lie inside the starting bounds, so those come
    // out true.
    above.xOffset = 200;
    const auto low =
        VBOBufferList::readFromXml(modelFile(dir, QStringLiteral("b.xml"), below.toString()), false, false, QColor());
    EXPECT_EQ(asList(low).front().m_maxX, 0.0f);
    EXPECT_FLOAT_EQ(asList(low).front().m_minX, -50.0f);
    const auto high =
        VBOBufferList::readFromXml(modelFile(dir, QStringLiteral("c.xml"), above.toString()), false, false, QColor());
    EXPECT_EQ(asList(high).front().m_minX, 100.0f);
    EXPECT_EQ(asList(high).front().m_minZ, 1.0f);
    EXPECT_EQ(asList(high).front().m_maxY, 1.0f);

    // No model element: no parts, sizes 0.
    const auto empty = VBOBufferList::readFromXml(
        modelFile(dir, QStringLiteral("d.xml"), QStringLiteral("<Object Type=\"Light\"/>")), true, true, QColor());
    EXPECT_TRUE(asList(empty).isEmpty());
    EXPECT_EQ(empty->getSizeX(), 0.0f);
    EXPECT_EQ(empty->getSizeY(), 0.0f);
    // Drawing a model without parts has to be harmless; there is nothing to compare, the call just
    // has to return.
    empty->drawElements(QColor(Qt::red));

    // A syntax error is logged; the parts before it stay.
    testsupport::TraceCapture trace;
    // The second part breaks off inside a tag, so the XML itself is at fault. That is treated
    // differently from a well-formed file with wrong content, which throws: here the load succeeds
    // with the one complete part.
    const auto broken = VBOBufferList::readFromXml(
        modelFile(dir, QStringLiteral("e.xml"), ModelPartXml().toString() + QStringLiteral("<Object Type=\"Model\"><Obj")),
        false, false, QColor());
    EXPECT_EQ(asList(broken).size(), 1);
    EXPECT_NE(trace.text().find("Error on reading file "), std::string::npos);
}

TEST_F(GL3DModelTest, TheKeyColourSelectsTheRecolouredParts)
{
    ModelPartXml first;
    first.colorValue = QStringLiteral("0 0 1");
    ModelPartXml second;
    second.colorValue = QStringLiteral("0 1 0");
    // Moves the green part to x from 2 to 3, clear of the blue one at 0 to 1, so both stay visible
    // from above.
    second.xOffset = 2;
    const QString path = modelFile(dir, QStringLiteral("two.xml"), first.toString() + second.toString());
    auto model = VBOBufferList::readFromXml(path, true, false, QColor());
    EXPECT_EQ(model->getDefaultColor(), QColor(0, 0, 255));
    // The two parts span x from 0 to 3. Centring moves that to -1.5 to 1.5, which puts the rear
    // 1.5 behind the origin.
    EXPECT_FLOAT_EQ(model->getSizeX(), 3.0f);
    EXPECT_FLOAT_EQ(model->getRearAxleToVehicleRear(), 1.5f) << "centred in x";
    // The first part's colour is the key: drawn red after setColor, the
    // green part stays green.
    model->setColor(QColor(Qt::red));
    gl.beginTopView(200, 100, 0.0, 0.5, 2.0);
    // Lighting would shade the colours, and the exact comparisons with pure red and green below
    // would fail.
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    // The invalid colour leaves the choice to the one set by setColor.
    model->drawElements(QColor());
    const QImage image = gl.endView();
    image.save(testsupport::shotPath(QStringLiteral("model-key-colour")));
    int red = 0;
    int green = 0;
    int blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            red += c == qRgb(255, 0, 0);
            green += c == qRgb(0, 255, 0);
            // Counts a pixel with any blue in it, not just pure blue, so a partly recoloured key
            // part would be noticed as well.
            blue += qBlue(c) > 0;
        }
    }
    EXPECT_GT(red, 0);
    EXPECT_GT(green, 0);
    EXPECT_EQ(blue, 0);
}

// The built-in BMW: its right wheel file sits at the front right wheel.
std::unique_ptr<CarAnimatedModel> builtInCar()
{
    // The body, the right wheel, the left wheel and the default colour, in this order. The red
    // share is 61 / 255, which is why the body's pixel is expected as (61, 0, 0) in the steering
    // test.
    return CarAnimatedModel::createCar(QStringLiteral(":Resources/3dmodels/BMW_5er/BMW_5er_ohne_Raeder.xml"),
                                       QStringLiteral(":Resources/3dmodels/BMW_5er/Rad_vorne_rechts.xml"),
                                       QStringLiteral(":Resources/3dmodels/BMW_5er/Rad_vorne_links.xml"),
                                       QColor::fromRgbF(0.23921568627451f, 0, 0));
}

TEST_F(GL3DModelTest, TheCarsWheelsTurnWithTheDistanceAlongItsCourse)
{
    const auto car = builtInCar();
    const float c = car->getWheelCircumference();
    // A wheel of 0.68 m diameter rolls about 2.136 m in one turn; the distances driven below are
    // fractions of this.
    EXPECT_NEAR(c, 0.68f * static_cast<float>(PI), 1e-4f);
    EXPECT_NEAR(car->getFrontAxleX(), 2.97f, 1e-4f);
    EXPECT_NEAR(car->getWheelY(), 0.795f, 1e-4f);
    EXPECT_NEAR(car->getSizeX(), 4.91f, 1e-4f);
    EXPECT_NEAR(car->getRearAxleToVehicleRear(), 1.05f, 1e-4f);
    const QColor none;
    // A quarter of the circumference forward: a quarter turn; a whole one: back
    // to where it began.
    car->draw(none, 0, c / 4, 0, 0);
    // The first draw is already measured from the origin: a quarter of the circumference gives 2
    // pi / 4. The angle comes from the change in position between draws, so the order of the calls
    // in this test matters.
    EXPECT_NEAR(car->getWheelAngle(), PI / 2, 1e-4);
    car->draw(none, 0, c / 4 + c, 0, 0);
    EXPECT_NEAR(car->getWheelAngle(), PI / 2, 1e-3);
    // Turns the car on the spot. The position is unchanged, so the wheels do not roll, and the
    // next move is measured along the new heading.
    car->draw(none, 0, c / 4 + c, 0, static_cast<float>(PI / 2));
    // Heading along y now: a move along y is forward, one along x sideways.
    car->draw(none, 0, c / 4 + c, c / 4, static_cast<float>(PI / 2));
    // The quarter turn from before plus another quarter make pi. The absolute value is taken
    // because half a turn may be reported as pi or as -pi.
    EXPECT_NEAR(std::fabs(car->getWheelAngle()), PI, 1e-3);
    const float before = car->getWheelAngle();
    // Three metres in x are at right angles to the heading, so their share along the course is
    // zero and the wheels stand still.
    car->draw(none, 0, c / 4 + c + 3, c / 4, static_cast<float>(PI / 2));
    EXPECT_NEAR(car->getWheelAngle(), before, 1e-4);
}

TEST_F(GL3DModelTest, ANaNSteeringAngleLeavesTheFrontWheelsStraight)
{
    const auto car = builtInCar();
    // The three renders share one car and the same position and heading. The wheels do not roll
    // between them, which leaves the steering value as the one difference between the images.
    const auto render = [&](float steer, const char* name) {
        gl.beginTopView(300, 200, 1.5, 0.0, 3.0);
        // Without lighting the body keeps its exact colour, which the last check compares.
        glDisable(GL_LIGHTING);
        car->draw(QColor(), steer, 0, 0, 0);
        const QImage image = gl.endView();
        image.save(testsupport::shotPath(QStringLiteral("car-%1").arg(QLatin1String(name))));
        return image;
    };
    const QImage straight = render(0.0f, "straight");
    const QImage unsteered = render(NaN, "nan");
    const QImage steered = render(0.5f, "steered");
    EXPECT_TRUE(straight == unsteered);
    // The counter-check: steering does show in this view, so the equality above is not just a
    // picture in which the front wheels cannot be seen.
    EXPECT_FALSE(straight == steered);
    // The body is drawn in the colour given at loading.
    EXPECT_EQ(straight.pixel(straight.width() / 2, straight.height() / 2), qRgb(61, 0, 0));
}

TEST(GL3DModelSceneTest, ACarModelColoursThePixelsAtTheObjectsPlace)
{
    testsupport::GlScene scene({{"view/showObject3DModel", 1}, {"view3d/objectColorFromClassification", 0}});
    ASSERT_TRUE(scene.exposed);
    // Sets the switch and hands the settings to the widget explicitly, in the same way as the
    // switching off further down.
    scene.settings->setValue(QStringLiteral("view/showObject3DModel"), 1);
    scene.widget->settingsUpdated(scene.settings.get());
    auto objects = boost::make_shared<ObjectList>();
    Object car;
    car.setObjectId(7);
    car.setClassification(Object::Car);
    car.setCenterPoint(Point2D(100, 0));
    car.setObjectBox(Point2D(4.5f, 1.8f));
    objects->push_back(car);
    scene.show(testsupport::makeGuiFrame({objects}));
    // Lets queued events such as repaints run before the image is taken; the short waits give
    // later ones time to arrive.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    // In this format each pixel reads back with full alpha, as qRgb produces it, so whole pixel
    // values can be compared.
    const QImage image = scene.widget->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    image.save(testsupport::shotPath(QStringLiteral("scene-car-model")));
    // The object sits at the view's centre (100 m ahead, seen from above).
    const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    EXPECT_NE(centre, qRgb(0, 0, 0));
    // Switched off, the model goes.
    scene.settings->setValue(QStringLiteral("view/showObject3DModel"), 0);
    scene.widget->settingsUpdated(scene.settings.get());
    scene.widget->update();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    const QImage off = scene.widget->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    // Asks for a different pixel rather than a black one: with the model off, the object may still
    // be drawn in another form.
    EXPECT_NE(off.pixel(off.width() / 2, off.height() / 2), centre);
}

} // namespace
