// The OpenGL scene of the 3D view (compatibility profile, OpenGL 1.x display
// lists). A frame handed to the widget is compiled into display lists when
// the widget is rebuilt; a paint only sets up the camera and calls the lists.
//
// This first cut draws the scan of the current frame (list 1) as points in
// the colour mapper's colours. The camera: a scene point p is drawn at
// scale(s) . translate(transX, transY, -10) . Rx . Ry . Rz . p under an
// orthographic projection of half height 1 (the aspect ratio widens it), so
// at the start (view from above, transY -100, scale 0.01) a point 100 m
// ahead is at the centre of the view.
#pragma once

#include "research/Frame.hpp"

#include <QColor>
#include <QOpenGLWidget>

#include <boost/shared_ptr.hpp>

#include <mutex>

class LabeledObjectMap;

namespace vard::research {
class ColorMapper;
class Scan;
} // namespace vard::research

class GLWidget2 : public QOpenGLWidget
{
    Q_OBJECT

public:
    enum PlaneMode { PlaneTop = 0, PlaneSide = 1, PlaneBottom = 2 };
    enum ListOffset { ListScan = 1, ListCount = 23 };

    using FramePtr = boost::shared_ptr<const vard::research::Frame>;

    GLWidget2(vard::research::ColorMapper* colorMapper, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~GLWidget2() override;

    QSize sizeHint() const override { return {640, 400}; }
    QSize minimumSizeHint() const override { return {100, 100}; }

    void newFrame(const FramePtr& frame);
    void setCurrentFrame(const FramePtr& frame);
    FramePtr getCurrentFrame() const;
    // Recompiles the lists from the current frame (dynamic) and the options
    // (static) at the next paint, and schedules it.
    void rebuild(bool staticLists, bool dynamicLists);
    void reset();

    void setBackgroundColor(const QColor& color);
    const QColor& getBackgroundColor() const { return m_backgroundColor; }
    void setPlaneMode(PlaneMode mode);
    void setCurrentLabeledObjectMap(LabeledObjectMap* map) { m_labeledObjectMap = map; }

    bool zoomin();
    bool zoomout();
    void setScale(double scale) { m_scale = scale; }
    double getScale() const { return m_scale; }
    void refocus();
    // How often list 1 was compiled (rebuilds that reached the GPU).
    int getScanListCompilations() const { return m_scanCompilations; }

public slots:
    void sl_refocus() { refocus(); }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void compileDynamicLists();
    void generateScanGlList(unsigned list, const vard::research::Scan* scan);

    vard::research::ColorMapper* m_colorMapper;
    mutable std::mutex m_frameMutex;
    FramePtr m_currentFrame;
    QColor m_backgroundColor = Qt::black;
    double m_rotX = 0;
    double m_rotY = 0;
    double m_rotZ = 90;
    double m_transX = 0;
    double m_transY = -100;
    double m_scale = 0.01;
    double m_aspect = 1.0;
    double m_viewHalfHeight = 1.0;
    PlaneMode m_planeMode = PlaneTop;
    unsigned m_listBase = 0;
    bool m_glInitialized = false;
    bool m_dynamicDirty = true;
    int m_scanCompilations = 0;
    LabeledObjectMap* m_labeledObjectMap = nullptr;
};
