// Solid 3D models of vehicles and object classes, read from XML scene
// descriptions into OpenGL buffer objects and drawn with vertex, normal and
// triangle-index arrays.
//
// A model file holds parts: each "Object" of "Type" "Model" carries a surface
// (a vertex list, a normal list of the same length and a triangle index list,
// as "Parameter" elements with "P xyz" and "F ijk" children) and a material
// whose constant diffuse texture gives the part's colour. Coordinates are
// metres, x forward, y to the left, z up; x = 0 of a vehicle is its rear axle.
//
// Models are loaded and drawn on the GUI thread with an OpenGL context
// current; a list's buffers belong to the share group of the context that was
// current at loading, and that group must be current when the list goes.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>

#include <boost/noncopyable.hpp>

#include <memory>

class QXmlStreamReader;

namespace vard::research {

class GL3DModel
{
public:
    virtual ~GL3DModel() = default;
    // By default draw(color, 0, 0, 0, 0); every model overrides this or draw.
    virtual void drawElements(const QColor& color) const;
    // By default drawElements(color).
    virtual void draw(const QColor& color, float steerAngle, double x, double y, float courseAngle);
    // The colour the model is drawn in when the caller passes an invalid one.
    virtual QColor getColor() const = 0;
    // The key colour: the parts of this material colour take the draw colour.
    virtual QColor getDefaultColor() const = 0;
    virtual void setColor(const QColor& color) = 0;

    float getSizeX() const { return m_sizeX; }
    float getSizeY() const { return m_sizeY; }
    float getSizeZ() const { return m_sizeZ; }
    float getRearAxleToVehicleRear() const { return m_rearAxleToVehicleRear; }

    // A car of a body and two wheel models (CarAnimatedModel).
    static std::unique_ptr<GL3DModel> createCar(const QString& body, const QString& wheelRight,
                                                const QString& wheelLeft, const QColor& color);

protected:
    float m_sizeX = 0;
    float m_sizeY = 0;
    float m_sizeZ = 0;
    float m_rearAxleToVehicleRear = 0;
};

// One part of a model. A plain value: copying copies the buffer names, not
// the buffers.
struct VBOBufferNames
{
    unsigned int bufferNameVertex = 0;
    unsigned int bufferNameNormal = 0;
    unsigned int bufferNameIndex = 0;
    int m_indexCount = 0;
    int vertexSize = 0;
    QColor m_color;
    float m_maxX = 0;
    float m_minX = 0;
    float m_maxY = 0;
    float m_minY = 0;
    float m_maxZ = 0;
    float m_minZ = 0;

    void genBuffers();
    void deleteBuffers();
    // In `color` when it is valid, else in the part's own colour.
    void drawElements(const QColor& color) const;
};

// The parts of one model file, in file order; owns their buffers.
class VBOBufferList : public QList<VBOBufferNames>, public GL3DModel, private boost::noncopyable
{
public:
    VBOBufferList() = default;
    ~VBOBufferList() override;

    // Reads one model file; `centerX` / `centerY` move the model's middle to
    // 0 on that axis. A valid `color` becomes the key and drawing colour.
    // Throws std::runtime_error for a malformed file.
    static std::unique_ptr<GL3DModel> readFromXml(const QString& fileName, bool centerX, bool centerY,
                                                  const QColor& color);

    // The parts of the key colour in `color` (converted to RGB) when it is
    // valid, else in the list's colour; every other part in its own colour.
    void drawElements(const QColor& color) const override;
    QColor getColor() const override { return m_color; }
    QColor getDefaultColor() const override { return m_defaultColor; }
    void setColor(const QColor& color) override { m_color = color; }
    void setDefaultColor(const QColor& color) { m_defaultColor = color; }

    // Bounds over all parts, the colours of the first part, and the sizes.
    void calcMinMax();
    // Subtracts (dx, dy, dz) from every vertex and from the bounds.
    void fixVertexOffset(float dx, float dy, float dz);
    void deleteBuffers();

    float m_maxX = 0;
    float m_minX = 0;
    float m_maxY = 0;
    float m_minY = 0;
    float m_maxZ = 0;
    float m_minZ = 0;

private:
    friend class CarAnimatedModel;
    void setSizes(float x, float y, float z, float rearAxleToRear);

    QColor m_defaultColor;
    QColor m_color;
};

// --- the reader -----------------------------------------------------------------------------------
// Appends every part of the file to `list`; throws for a malformed part (the
// parts read before stay) and only logs an XML syntax error.
void readBufferListFromXml(VBOBufferList& list, const QString& fileName);
// The reader on an "Object" of "Type" "Model": reads the part into `part`,
// whose buffers exist already.
void readVBOFromModel(QXmlStreamReader& reader, VBOBufferNames& part);
// The reader on a "Parameter" of type "Point3D List": fills `buffer` with its
// "P" points; returns the declared count.
int readPoint3DList(QXmlStreamReader& reader, unsigned int buffer);
// The reader on a "Parameter" of type "Triangle Index List": fills `buffer`
// with its "F" triangles, each index below `vertexCount`; returns the
// declared triangle count.
int readIndexList(QXmlStreamReader& reader, unsigned int buffer, int vertexCount);
// The numbers of an attribute text, split at single blanks; pieces that do
// not convert are dropped. At most `room` are stored, all are counted.
int fromXYZ(QStringView text, float* out, int room);
int fromIJK(QStringView text, int* out, int room);
// Bounds of a part's vertices; the running maximum starts at 0 and the
// running minimum at 100.
void findVertexScaling(VBOBufferNames& part);
void fixVertexOffset(VBOBufferNames& part, float dx, float dy, float dz);
// The reader inside a material: the constant texture's "Color" parameter.
QColor colorFromTexture(QXmlStreamReader& reader);
// True at the first start element `name` (the current token included); false
// at an end element or the end of the document.
bool readUntilElemOrEnd(QXmlStreamReader& reader, const QString& name);
// True at the first start element `elementName` whose `attributeName` is
// `attributeValue`; false at the end of the document and, with
// `stopAtEndElement`, at the first end element.
bool readUntilElemAttrValue(QXmlStreamReader& reader, const QString& elementName, const QString& attributeName,
                            const QString& attributeValue, bool stopAtEndElement);

} // namespace vard::research
