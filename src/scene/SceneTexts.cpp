// The texts of the 3D scene: the two text lists, the number format, the
// fixed texts of a paint, the grid labels and the scene font.
#include "common/ColorMapper.hpp"
#include "scene/GLWidget2.hpp"

#include "research/data/Segment.hpp"
#include "research/runtime/Trace.hpp"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Collects texts and draws them in two ways, depending on whether they carry scene or window
// coordinates. Scene texts become glyph display lists through print, which needs initFont to have
// run. Window texts are queued in m_paintTexts, and paintWindowTexts paints and empties that
// queue, so it has to follow the GL drawing. redrawTexts handles the scene texts, segment ids and
// grid labels, redrawTextsLocal the local and label texts.
const char* const kModuleVersion = "1.0.0";

// The polar labels and each axis of the cartesian ones stop after this many.
constexpr int kSceneMaxGridLabels = 20;

} // namespace

// Q_INIT_RESOURCE names a function in the global namespace.
static void initSceneFontResource()
{
    // The static initialiser runs on the first call and is skipped after that. Resources linked in
    // from a static library need this explicit registration.
    static const bool done = [] {
        Q_INIT_RESOURCE(scenefont);
        return true;
    }();
    (void)done;
}

const char* const GLWidget2::kFontResource = ":/Resources/new/font.ttf";

// --- Text ----------------------------------------------------------------------------------------

GLWidget2::Text::Text(int x, int y, const QString& text, const QColor& color)
    : m_useSceneCoords(false), m_widgetX(x), m_widgetY(y), m_string(text), m_color(color)
{
}

// The flag set here makes drawText send the text through print instead of queueing it for the
// painter.
GLWidget2::Text::Text(double x, double y, double z, const QString& text, const QColor& color)
    : m_useSceneCoords(true), m_sceneX(x), m_sceneY(y), m_sceneZ(z), m_string(text), m_color(color)
{
}

void GLWidget2::addText(int x, int y, const QString& text, const QColor& color)
{
    m_sceneTexts.append(Text(x, y, text, color));
}

void GLWidget2::addText(double x, double y, double z, const QString& text, const QColor& color)
{
    m_sceneTexts.append(Text(x, y, z, text, color));
}

// Local texts are drawn by redrawTextsLocal, in one batch with the label texts.
void GLWidget2::addTextLocal(double x, double y, double z, const QString& text, const QColor& color)
{
    m_localTexts.append(Text(x, y, z, text, color));
}

void GLWidget2::addTextLocal(int x, int y, const QString& text, const QColor& color)
{
    m_localTexts.append(Text(x, y, text, color));
}

void GLWidget2::clearTextList()
{
    // m_labelTexts is left alone here; it is cleared when the label lists are rebuilt.
    m_sceneTexts.clear();
    m_localTexts.clear();
}

QString GLWidget2::num(double v) const
{
    // Values within 0.00001 of a whole number get no decimals, others get one: 5.000001 gives 5,
    // and 2.5 gives 2,5 in metric units or 2.5 otherwise, followed by the suffix. The comma
    // replacement runs after the suffix is added and so covers it too.
    const double r = std::round(v);
    const int precision = std::fabs(r - v) < 0.00001 ? 0 : 1;
    QString text = QString::number(v, 'f', precision) + m_options.unitSuffix;
    if (m_options.metricUnits) {
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    return text;
}

// --- font ----------------------------------------------------------------------------------------

void GLWidget2::initFont()
{
    if (m_fontInitialized) {
        return;
    }
    // The resource has to be registered before its path can be opened.
    initSceneFontResource();
    QFile file(QString::fromLatin1(kFontResource));
    if (!file.open(QIODevice::ReadOnly)) {
        VARD_TRACE(vard::research::TLError) << "Font file \"" << kFontResource
                                            << "\" cannot be opened! Font rendering is broken!" << std::endl;
        // A missing or empty font ends the program rather than leaving the scene without text.
        std::abort();
    }
    const QByteArray content = file.readAll();
    if (content.isEmpty()) {
        VARD_TRACE(vard::research::TLError) << "Empty font. Font rendering is broken." << std::endl;
        std::abort();
    }
    m_font.init(content.constData(), static_cast<unsigned int>(content.size()),
                static_cast<unsigned int>(std::max(1, m_options.fontSize)));
    m_fontInitialized = true;
}

void GLWidget2::finiFont()
{
    if (!m_fontInitialized) {
        return;
    }
    m_font.clean();
    m_fontInitialized = false;
}

void GLWidget2::setFontSize(int size)
{
    if (size == m_options.fontSize) {
        return;
    }
    // Without a GL context there is no font to rebuild; the stored size is used when initFont runs
    // later.
    if (!m_glInitialized) {
        m_options.fontSize = size;
        return;
    }
    // The font's GL objects need the current context. The old font must go first, because initFont
    // returns early while m_fontInitialized is set.
    makeCurrent();
    finiFont();
    m_options.fontSize = size;
    initFont();
    doneCurrent();
    update();
}

void GLWidget2::print(double x, double y, double z, const char* text)
{
    if (!m_fontInitialized || text == nullptr) {
        return;
    }
    // Only codes 0 to 127 have glyph lists; the names after them belong to
    // the scene's own lists, so other bytes are dropped here.
    m_printBuffer.clear();
    for (const char* p = text; *p != '\0'; ++p) {
        // The cast matters where char is signed: bytes from 128 up would be negative there and
        // pass the comparison.
        if (static_cast<unsigned char>(*p) < freetype::font_data::kGlyphCount) {
            m_printBuffer.push_back(*p);
        }
    }
    if (m_printBuffer.empty()) {
        return;
    }
    // Inside a batch the state is already set and is left alone; a single print sets it up and
    // takes it down itself.
    const bool ownState = !m_textStateSet;
    if (ownState) {
        beginTextState();
    }
    glPushMatrix();
    glTranslated(x, y, z);
    // Turns the text against the view's rotation so that it stays readable as the scene is
    // rotated.
    if (m_options.planeMode == PlaneSide) {
        glRotated(m_rotX, 0, 1, 0);
        glRotated(-90, 0, 0, 1);
    } else {
        glRotated(-m_rotZ, 0, 0, 1);
    }
    // The factor shrinks as m_scale or the widget height grows. Height 600 and scale 0.05 give 150
    // / 3000 = 0.05. The lower bound of 1 prevents a division by zero for a widget without height.
    const double s = 150.0 / (std::max(1, height()) * m_scale * 100.0);
    glScalef(static_cast<GLfloat>(s), static_cast<GLfloat>(s), static_cast<GLfloat>(s));
    // Each byte is added to the list base set in beginTextState, so the character code selects its
    // glyph list.
    glCallLists(static_cast<GLsizei>(m_printBuffer.size()), GL_UNSIGNED_BYTE, m_printBuffer.data());
    glPopMatrix();
    if (ownState) {
        endTextState();
    }
}

void GLWidget2::beginTextState()
{
    // Saves what the lines below change: enables, matrix mode, list base and blend function, plus
    // the current colour. It needs exactly one endTextState, or the attribute stack grows.
    glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_LIST_BIT | GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glListBase(m_font.list_base);
    m_textStateSet = true;
}

void GLWidget2::endTextState()
{
    glPopAttrib();
    m_textStateSet = false;
}

// --- drawing the texts ---------------------------------------------------------------------------

void GLWidget2::drawText(const Text& text)
{
    if (text.useSceneCoords()) {
        const QColor& c = text.getColor();
        glColor4f(c.redF(), c.greenF(), c.blueF(), c.alphaF());
        // The named array keeps the bytes alive for print, which takes just a pointer.
        const QByteArray bytes = text.getString().toLocal8Bit();
        print(text.getSceneX(), text.getSceneY(), text.getSceneZ(), bytes.constData());
    } else {
        // Window texts are painted over the GL pass, each in its colour.
        m_paintTexts.push_back(text);
    }
}

void GLWidget2::redrawTexts()
{
    double a0 = 0;
    double b0 = 0;
    double a1 = 0;
    double b1 = 0;
    translateWinCoords(0, 0, a0, b0);
    translateWinCoords(width() - 1, height() - 1, a1, b1);
    const QColor& grid = m_options.gridColor;

    if (m_options.gridMode == GridPolar || m_options.gridMode == GridCartesian) {
        const QString scale = tr("Scale: ") + num(getLocalizedStepSize());
        // Measured with the widget's font, the one paintWindowTexts uses, so the text ends 10
        // pixels from the right edge: width 800 and text width 90 start at x = 700.
        const int textWidth = QFontMetrics(font()).horizontalAdvance(scale);
        m_paintTexts.emplace_back(width() - textWidth - 10, 20, scale, grid);
    }
    printLegend();
    if (isFullScreen()) {
        m_paintTexts.emplace_back(10, 40, tr("Press F11 to leave fullscreen mode"), QColor(Qt::red));
    }
    if (m_options.segmentBoxes && m_currentFrame) {
        if (const vard::research::SegmentList* segments = m_currentFrame->getSegments()) {
            for (const vard::research::Segment& segment : *segments) {
                const QColor colour = m_colorMapper != nullptr ? m_colorMapper->getSegmentIdColor(segment.getSegmentId())
                                                               : grid;
                const vard::research::Point2D& c = segment.getCenterOfGravity();
                drawText(Text(static_cast<double>(c.getX()), static_cast<double>(c.getY()), 0.0,
                              tr("Id: %1").arg(segment.getSegmentId()), colour));
            }
        }
    }
    for (const Text& text : m_sceneTexts) {
        drawText(text);
    }
    // drawGridLabels calls print directly and sets no colour itself, so the grid colour has to be
    // current by now.
    glColor4f(grid.redF(), grid.greenF(), grid.blueF(), grid.alphaF());
    drawGridLabels();
}

void GLWidget2::drawGridLabels()
{
    const double step = getStepSize();
    const double range = m_options.drawingRange;
    // Written in this form it also rejects NaN. A step of 0 would keep the loops below from
    // advancing.
    if (!(step > 0)) {
        return;
    }
    const bool metric = m_options.metricUnits;
    // Steps and positions stay in scene units; the division by m_footFactor affects just the
    // printed number.
    const auto label = [this, metric](double v) { return num(metric ? v : v / m_footFactor).toLocal8Bit(); };

    if (m_options.gridMode == GridPolarWithLabels) {
        // Labels lie on a ray at -50 degrees: radius 10 lands near (6.4, -7.7).
        const float angle = -50.0f * 3.14159265358979f / 180.0f;
        int drawn = 0;
        for (double r = step; r < range; r += step) {
            print(r * std::cos(angle), r * std::sin(angle), 0, label(r).constData());
            if (++drawn > kSceneMaxGridLabels) {
                break;
            }
        }
        return;
    }
    if (m_options.gridMode != GridCartesianWithLabels) {
        return;
    }
    double a0 = 0;
    double b0 = 0;
    double a1 = 0;
    double b1 = 0;
    translateWinCoords(0, 0, a0, b0);
    translateWinCoords(width() - 1, height() - 1, a1, b1);
    const bool side = m_options.planeMode == PlaneSide;

    // One walk outwards from the origin and one inwards; the counter is the
    // axis's and shared by both.
    const auto walk = [&](const auto& draw) {
        int counter = 0;
        for (double v = step; v < range; v += step) {
            // Steps outside the window return false and are not counted, so they do not use up the
            // label limit.
            if (draw(v) && ++counter > kSceneMaxGridLabels) {
                break;
            }
        }
        for (double v = -step; v > -range; v -= step) {
            if (draw(v) && ++counter > kSceneMaxGridLabels) {
                break;
            }
        }
    };
    // Lines of constant y (z in the side view) are labelled along the bottom
    // edge, lines of constant x (y in the side view) along the left edge.
    for (const bool bottom : {true, false}) {
        const auto at = [&](double v, double& x, double& y, double& z) {
            if (bottom) {
                x = side ? 0 : a1;
                y = v;
                z = side ? a1 : 0;
            } else {
                x = side ? 0 : v;
                y = b0;
                z = side ? v : 0;
            }
        };
        double x = 0;
        double y = 0;
        double z = 0;
        at(0, x, y, z);
        // Zero is printed without the visibility test, since the walks start one step away from
        // it.
        print(x, y, z, label(0).constData());
        walk([&](double v) {
            // Window coordinates run against the scene axes, so the top left corner holds the
            // larger values. With b0 = 20 and b1 = -20, a bottom label at 15 is inside and one at
            // 25 is not.
            const bool inside = bottom ? (b1 <= v && v <= b0 && a1 <= a0) : (a1 <= v && v <= a0 && b1 <= b0);
            if (!inside) {
                return false;
            }
            at(v, x, y, z);
            print(x, y, z, label(v).constData());
            return true;
        });
    }
}

void GLWidget2::redrawTextsLocal()
{
    // One set-up of the text state for all of them: the state changes of a
    // text each cost more than its glyphs.
    beginTextState();
    for (const Text& text : m_localTexts) {
        drawText(text);
    }
    // The label texts outlive a switched-off option, so they are held back here.
    if (m_options.labeledObjects) {
        for (const Text& text : m_labelTexts) {
            drawText(text);
        }
    }
    endTextState();
}

void GLWidget2::paintWindowTexts()
{
    if (m_paintTexts.empty()) {
        return;
    }
    QPainter painter(this);
    // For a widget text, y is the baseline, and the font matches the one used to measure the scale
    // text.
    painter.setFont(font());
    for (const Text& text : m_paintTexts) {
        painter.setPen(text.getColor());
        painter.drawText(text.getWidgetX(), text.getWidgetY(), text.getString());
    }
    painter.end();
    // Without this the window texts of one paint would be painted again in the next.
    m_paintTexts.clear();
}
