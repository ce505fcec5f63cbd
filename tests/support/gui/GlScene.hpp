// A shown 3D scene for the OpenGL tests: a scene widget of 400 x 300 without
// a grid, on a colour mapper that read the given settings (every other key
// at its default).
#pragma once

#include "common/ColorMapper.hpp"
#include "scene/GLWidget2.hpp"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <utility>

namespace testsupport {

struct GlScene {
    explicit GlScene(std::initializer_list<std::pair<const char*, QVariant>> values = {})
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("scene.ini")), QSettings::IniFormat);
        for (const auto& [key, value] : values) {
            settings->setValue(QLatin1String(key), value);
        }
        mapper.sl_settingsUpdated(settings.get());
        widget = std::make_unique<GLWidget2>(&mapper);
        widget->setGridMode(GLWidget2::GridNone);
        widget->resize(400, 300);
        widget->show();
        exposed = QTest::qWaitForWindowExposed(widget.get());
    }
    // Hands the frame to the scene and compiles its lists.
    void show(const GLWidget2::FramePtr& frame)
    {
        widget->newFrame(frame);
        widget->rebuild(false, true);
    }
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    vard::research::ColorMapper mapper;
    std::unique_ptr<GLWidget2> widget;
    bool exposed = false;
};

} // namespace testsupport
