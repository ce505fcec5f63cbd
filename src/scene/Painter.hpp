// A drawing plug-in of the 3D scene: the scene widget calls every painter it
// was given from its own set-up, settings, frame, rebuild, paint and reset
// steps, in the order the painters were added. The base draws nothing.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/recording/Frame.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <QObject>

#include <boost/shared_ptr.hpp>

class GLWidget2;
class QSettings;
class Viewer3D;

class Painter : public QObject
{
    Q_OBJECT

public:
    Painter(Viewer3D* viewer, GLWidget2* widget) : m_viewer(viewer), m_glWidget(widget) {}
    ~Painter() override = default;

    virtual void initGL() {}
    virtual void settingsUpdated(QSettings* /*settings*/) {}
    virtual void newFrame(boost::shared_ptr<const vard::research::Frame> /*frame*/) {}
    virtual void newMessage(boost::shared_ptr<const vard::research::Serializable> /*message*/,
                            vard::research::UINT8 /*deviceId*/)
    {
    }
    virtual bool isInterestedInType(vard::research::DataType /*type*/) { return false; }
    virtual void rebuild(bool /*staticLists*/) {}
    virtual void paint() {}
    virtual void reset() {}

    void updateGlWidget();

protected:
    Viewer3D* m_viewer;
    GLWidget2* m_glWidget;
};
