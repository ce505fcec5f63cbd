// An OpenGL context for model tests, current on an offscreen surface, in the
// share group of the scene widgets; with an optional framebuffer to draw a
// model into and read back.
#pragma once

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>

#include <memory>

namespace testsupport {

class GlModelContext
{
public:
    GlModelContext()
    {
        surface.setFormat(QSurfaceFormat::defaultFormat());
        surface.create();
        context.setFormat(QSurfaceFormat::defaultFormat());
        context.setShareContext(QOpenGLContext::globalShareContext());
        ok = context.create() && context.makeCurrent(&surface);
    }
    ~GlModelContext()
    {
        fbo.reset();
        context.doneCurrent();
    }
    GlModelContext(const GlModelContext&) = delete;
    GlModelContext& operator=(const GlModelContext&) = delete;

    // A w x h target looking down at the plane z = 0 from above, x to the
    // right, y up, `halfWidth` metres from the centre (cx, cy) to each side.
    void beginTopView(int w, int h, double cx, double cy, double halfWidth)
    {
        context.makeCurrent(&surface);
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        fbo = std::make_unique<QOpenGLFramebufferObject>(w, h, format);
        fbo->bind();
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const double halfHeight = halfWidth * h / w;
        glOrtho(cx - halfWidth, cx + halfWidth, cy - halfHeight, cy + halfHeight, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    QImage endView()
    {
        glFinish();
        QImage image = fbo->toImage().convertToFormat(QImage::Format_RGB32);
        fbo->release();
        return image;
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    bool ok = false;
};

} // namespace testsupport
