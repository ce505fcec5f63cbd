/*
 * Loads solid models from XML files into OpenGL buffers and draws them with the fixed-function
 * pipeline. readFromXml lets readBufferListFromXml walk the file with one forward-only stream
 * reader; for each model object a part is appended, its buffers are generated and readVBOFromModel
 * fills them through mapped memory, the vertices before normals and indices, the material last.
 * Then the bounds of the parts are joined, the vertices shifted and the key colour settled. When
 * drawing, the list picks a colour for each part. Loading and drawing need a current context and
 * leave the buffer bindings at 0.
 */
#include "scene/GL3DModel.hpp"

#include "scene/CarAnimatedModel.hpp"

#include "research/runtime/Trace.hpp"

#include <QFile>
#include <QXmlStreamReader>

// Must come before the GL headers: glext.h declares glGenBuffers, glMapBuffer and the other buffer
// functions only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace vard::research {

namespace gl3dmodel_detail {

const char* const kModuleVersion = "1.0.0";

// A buffer mapped for the scope; unmapped however the scope ends.
class MappedBuffer
{
public:
    // Leaves the buffer bound to the target. If mapping fails the constructor throws, and since
    // the destructor does not run for an unfinished object, nothing is unmapped.
    MappedBuffer(GLenum target, unsigned int buffer, GLenum access) : m_target(target)
    {
        glBindBuffer(target, buffer);
        m_data = glMapBuffer(target, access);
        if (m_data == nullptr) {
            throw std::runtime_error("GL3DModel: cannot map a buffer object");
        }
    }
    // glUnmapBuffer works on whatever is bound to the target, so no other buffer may be bound
    // there while the object lives.
    ~MappedBuffer() { glUnmapBuffer(m_target); }
    // A copy would unmap the same buffer a second time.
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    template <typename T>
    T* as() const
    {
        // The pointer carries no size; callers must stay within the bytes they gave to
        // glBufferData.
        return static_cast<T*>(m_data);
    }

private:
    GLenum m_target;
    void* m_data = nullptr;
};

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ');
}

// Calls `take` for every piece between single blanks.
template <typename Take>
void forEachPiece(QStringView text, Take take)
{
    // The end of the text closes the last piece, which is why i runs up to n. "1 2" gives "1" at i
    // = 1 and "2" at i = 3; two blanks in a row give an empty piece between them, and an empty
    // text gives one empty piece.
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i == n || isBlank(text[i])) {
            take(text.mid(start, i - start));
            start = i + 1;
        }
    }
}

// The pieces of the text that convert, in order; at most `room` stored, all
// counted.
template <typename T, typename Convert>
int piecesToNumbers(QStringView text, T* out, int room, Convert convert)
{
    // Counting goes on after the room is used up, so a caller can tell too many numbers from the
    // right number: five numbers with room for four store four and return 5.
    int count = 0;
    forEachPiece(text, [&](QStringView piece) {
        bool ok = false;
        const T v = convert(piece, &ok);
        if (ok) {
            if (count < room) {
                out[count] = v;
            }
            ++count;
        }
    });
    return count;
}

// Returns -1 for a missing or non-decimal "Value". The list readers refuse it as not positive, and
// for normals it cannot equal a vertex count.
int declaredCount(const QXmlStreamReader& reader)
{
    bool ok = false;
    const int n = reader.attributes().value(QLatin1String("Value")).toInt(&ok, 10);
    return ok ? n : -1;
}

// Reads `declared` elements `elementName` from the children of the parameter
// the reader is on, three numbers each from `attributeName`, and hands each
// element's numbers to `store` with the element's position. Afterwards the
// reader is on the parameter's end element.
template <typename T, typename Convert, typename Store>
void xmlToBuffer(QXmlStreamReader& reader, const QString& elementName, const QString& attributeName, int declared,
                 Convert convert, Store store)
{
    constexpr int numValues = 3;
    int numElems = 0;
    // Depth 0 means directly inside the parameter. A "P" start raises it to 1 and its end lowers
    // it to 0 again, so an end element met at depth 0 is the parameter's own and stops the loop.
    // Elements nested deeper are passed over.
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (depth == 0) {
                break;
            }
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        ++depth;
        if (depth != 1 || reader.name() != elementName) {
            continue;
        }
        // Tested before storing, because the target memory was sized from the declared count and
        // one more element would be written past its end.
        if (numElems >= declared) {
            throw std::runtime_error("xmlToBuffer: !(numElems == numNodes)");
        }
        T values[numValues + 1];
        // Pieces that do not convert are not counted: "1 2 x 3" passes as three numbers, while "1
        // 2" and "1 2 3 4" are refused.
        const int num = convert(reader.attributes().value(attributeName), values, numValues + 1);
        if (num != numValues) {
            VARD_TRACE(TLDebug) << "num=" << num << " numValues=" << numValues << std::endl;
            throw std::runtime_error("xmlToBuffer: !(num == numValues)");
        }
        // The position counts single numbers, not elements: the third element, numElems = 2, goes
        // to 6.
        store(static_cast<std::size_t>(numElems) * numValues, values);
        ++numElems;
    }
    // Also reached when a syntax error ends the reading early; readBufferListFromXml then finds
    // the error in the reader and drops the part instead of passing the exception on.
    if (numElems != declared) {
        throw std::runtime_error("xmlToBuffer: !(numElems == numNodes)");
    }
}

} // namespace gl3dmodel_detail

using namespace gl3dmodel_detail;

// --- GL3DModel -----------------------------------------------------------------------------------

void GL3DModel::drawElements(const QColor& color) const
{
    // The two defaults call each other, so a model that overrides neither would recurse without
    // end. The cast is needed because draw is not const.
    const_cast<GL3DModel*>(this)->draw(color, 0, 0, 0, 0);
}

// Position, course and steering angle are ignored here; a model with moving parts has to override
// this.
void GL3DModel::draw(const QColor& color, float, double, double, float)
{
    drawElements(color);
}

std::unique_ptr<GL3DModel> GL3DModel::createCar(const QString& body, const QString& wheelRight,
                                                const QString& wheelLeft, const QColor& color)
{
    return CarAnimatedModel::createCar(body, wheelRight, wheelLeft, color);
}

// --- VBOBufferNames ----------------------------------------------------------------------------------

void VBOBufferNames::genBuffers()
{
    // Only names are reserved; the storage comes later from glBufferData, once the counts are
    // known.
    GLuint names[3] = {0, 0, 0};
    glGenBuffers(3, names);
    bufferNameVertex = names[0];
    bufferNameNormal = names[1];
    bufferNameIndex = names[2];
}

void VBOBufferNames::deleteBuffers()
{
    const GLuint names[3] = {bufferNameVertex, bufferNameNormal, bufferNameIndex};
    glDeleteBuffers(3, names);
    // Zeroed names make a second call harmless, since glDeleteBuffers ignores 0. Copies of this
    // part made earlier still hold the old names.
    bufferNameVertex = bufferNameNormal = bufferNameIndex = 0;
}

// Leaves its buffers bound; VBOBufferList::drawElements unbinds them once after the last part. The
// null pointers below are offsets of 0 into the bound buffers, and GL_UNSIGNED_SHORT matches the
// 16-bit indices that readIndexList stores.
void VBOBufferNames::drawElements(const QColor& color) const
{
    const QColor& c = color.isValid() ? color : m_color;
    glColor3f(c.redF(), c.greenF(), c.blueF());
    glBindBuffer(GL_ARRAY_BUFFER, bufferNameVertex);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, bufferNameNormal);
    glNormalPointer(GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bufferNameIndex);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, nullptr);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// --- VBOBufferList ------------------------------------------------------------------------------------

VBOBufferList::~VBOBufferList()
{
    deleteBuffers();
}

void VBOBufferList::deleteBuffers()
{
    for (VBOBufferNames& part : *this) {
        part.deleteBuffers();
    }
}

void VBOBufferList::setSizes(float x, float y, float z, float rearAxleToRear)
{
    m_sizeX = x;
    m_sizeY = y;
    m_sizeZ = z;
    m_rearAxleToVehicleRear = rearAxleToRear;
}

std::unique_ptr<GL3DModel> VBOBufferList::readFromXml(const QString& fileName, bool centerX, bool centerY,
                                                      const QColor& color)
{
    auto list = std::make_unique<VBOBufferList>();
    readBufferListFromXml(*list, fileName);
    if (!list->isEmpty()) {
        // Has to precede the shift, which needs the bounds, and the colour step below, since
        // calcMinMax sets both list colours from the first part.
        list->calcMinMax();
        // The offset is the middle of the bounds: from -1 to 3 gives dx = 1, and after the
        // subtraction the model reaches from -2 to 2.
        const float dx = centerX ? (list->m_maxX + list->m_minX) * 0.5f : 0.0f;
        const float dy = centerY ? (list->m_maxY + list->m_minY) * 0.5f : 0.0f;
        list->fixVertexOffset(dx, dy, 0);
        // Read after the shift, as the distance from x = 0 back to the rearmost vertex: m_minX =
        // -0.9 gives 0.9. With centerX this is half the length.
        list->m_rearAxleToVehicleRear = -list->m_minX;
    }
    if (color.isValid()) {
        // QColor's comparison also looks at the colour model, so the key is converted to RGB to be
        // able to equal the parts' material colours.
        list->m_defaultColor = color.toRgb();
        list->m_color = list->m_defaultColor;
    }
    // A buffer left bound would turn later client-memory pointers into offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return list;
}

void VBOBufferList::drawElements(const QColor& color) const
{
    const QColor drawColor = color.isValid() ? color.toRgb() : m_color;
    for (const VBOBufferNames& part : *this) {
        // With a red key and blue asked for, the red parts come out blue while black tyres stay
        // black. The key stays the same whatever setColor chose, so a part can be recoloured again
        // and again.
        part.drawElements(part.m_color == m_defaultColor ? drawColor : part.m_color);
    }
    if (!isEmpty()) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
}

void VBOBufferList::calcMinMax()
{
    if (isEmpty()) {
        return;
    }
    // Starts from a real part rather than from the members' zeros, which would otherwise pull the
    // bounds towards the origin.
    const VBOBufferNames& first = front();
    m_maxX = first.m_maxX;
    m_minX = first.m_minX;
    m_maxY = first.m_maxY;
    m_minY = first.m_minY;
    m_maxZ = first.m_maxZ;
    m_minZ = first.m_minZ;
    for (const VBOBufferNames& part : *this) {
        m_maxX = std::max(m_maxX, part.m_maxX);
        m_minX = std::min(m_minX, part.m_minX);
        m_maxY = std::max(m_maxY, part.m_maxY);
        m_minY = std::min(m_minY, part.m_minY);
        m_maxZ = std::max(m_maxZ, part.m_maxZ);
        m_minZ = std::min(m_minZ, part.m_minZ);
    }
    m_defaultColor = first.m_color;
    m_color = first.m_color;
    m_sizeX = m_maxX - m_minX;
    m_sizeY = m_maxY - m_minY;
    m_sizeZ = m_maxZ - m_minZ;
}

void VBOBufferList::fixVertexOffset(float dx, float dy, float dz)
{
    for (VBOBufferNames& part : *this) {
        // The qualified name is needed because the member of the same name hides the free
        // function.
        vard::research::fixVertexOffset(part, dx, dy, dz);
    }
    // The bounds move along with the vertices; the sizes are differences of bounds and stay valid.
    m_maxX -= dx;
    m_minX -= dx;
    m_maxY -= dy;
    m_minY -= dy;
    m_maxZ -= dz;
    m_minZ -= dz;
}

// --- the reader -------------------------------------------------------------------------------------

bool readUntilElemOrEnd(QXmlStreamReader& reader, const QString& name)
{
    for (;;) {
        if (reader.isStartElement() && reader.name() == name) {
            return true;
        }
        if (reader.isEndElement() || reader.atEnd()) {
            return false;
        }
        reader.readNext();
    }
}

bool readUntilElemAttrValue(QXmlStreamReader& reader, const QString& elementName, const QString& attributeName,
                            const QString& attributeValue, bool stopAtEndElement)
{
    // The current token is tested before the reader moves, so a second search with the same
    // arguments finds the same element again. To reach the next one, the caller must have read on
    // in between.
    for (;;) {
        if (reader.isStartElement() && reader.name() == elementName &&
            reader.attributes().value(attributeName) == attributeValue) {
            return true;
        }
        if (reader.atEnd() || (stopAtEndElement && reader.isEndElement())) {
            return false;
        }
        reader.readNext();
    }
}

int fromXYZ(QStringView text, float* out, int room)
{
    return piecesToNumbers(text, out, room, [](QStringView piece, bool* ok) { return piece.toFloat(ok); });
}

// Only whole decimal numbers convert: "1.5" is dropped, which leaves a triangle one index short
// and makes xmlToBuffer refuse it.
int fromIJK(QStringView text, int* out, int room)
{
    return piecesToNumbers(text, out, room, [](QStringView piece, bool* ok) { return piece.toInt(ok, 10); });
}

int readPoint3DList(QXmlStreamReader& reader, unsigned int buffer)
{
    if (reader.attributes().value(QLatin1String("Type")) != QLatin1String("Point3D List")) {
        throw std::runtime_error("readPoint3DList: !(paramType == \"Point3D List\")");
    }
    const int n = declaredCount(reader);
    if (n <= 0) {
        throw std::runtime_error("readPoint3DList: the point count is not positive");
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Twelve bytes are three floats, so 100 points take 1200 bytes. The storage must exist before
    // it can be mapped.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * 12, nullptr, GL_STATIC_DRAW);
    // Stays mapped until the function returns or throws; only then may the buffer be read back or
    // drawn.
    MappedBuffer mapped(GL_ARRAY_BUFFER, buffer, GL_WRITE_ONLY);
    float* out = mapped.as<float>();
    xmlToBuffer<float>(reader, QStringLiteral("P"), QStringLiteral("xyz"), n, fromXYZ,
                       [out](std::size_t at, const float* xyz) { std::copy(xyz, xyz + 3, out + at); });
    return n;
}

int readIndexList(QXmlStreamReader& reader, unsigned int buffer, int vertexCount)
{
    if (reader.attributes().value(QLatin1String("Type")) != QLatin1String("Triangle Index List")) {
        throw std::runtime_error("readPoint3DList: !(paramType == \"Triangle Index List\")");
    }
    const int t = declaredCount(reader);
    if (t <= 0) {
        throw std::runtime_error("readIndexList: the triangle count is not positive");
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    // Six bytes are three 16-bit indices, so 10 triangles take 60 bytes.
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(t) * 6, nullptr, GL_STATIC_DRAW);
    MappedBuffer mapped(GL_ELEMENT_ARRAY_BUFFER, buffer, GL_WRITE_ONLY);
    // Indices are read as integers and stored as 16-bit ones; each must name
    // a vertex of the part, or a draw would read outside its buffers.
    std::uint16_t* out = mapped.as<std::uint16_t>();
    xmlToBuffer<int>(reader, QStringLiteral("F"), QStringLiteral("ijk"), t, fromIJK,
                     [out, vertexCount](std::size_t at, const int* ijk) {
                         for (int i = 0; i < 3; ++i) {
                             // A vertexCount of 0 refuses every index, so an index list placed
                             // before the vertex list makes the part fail.
                             if (ijk[i] < 0 || ijk[i] >= vertexCount) {
                                 throw std::runtime_error("readIndexList: a triangle index lies outside the vertex list");
                             }
                             // The narrowing loses nothing: readVBOFromModel admits at most 65534
                             // vertices, which makes 65533 the highest index.
                             out[at + static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(ijk[i]);
                         }
                     });
    return t;
}

void findVertexScaling(VBOBufferNames& part)
{
    part.m_maxX = part.m_maxY = part.m_maxZ = 0.0f;
    part.m_minX = part.m_minY = part.m_minZ = 100.0f;
    if (part.vertexSize <= 0) {
        return;
    }
    // The points are read back from the GL buffer, since no copy is kept in main memory. The
    // mapping used for writing them must have ended.
    MappedBuffer mapped(GL_ARRAY_BUFFER, part.bufferNameVertex, GL_READ_ONLY);
    const float* v = mapped.as<float>();
    for (int i = 0; i < part.vertexSize; ++i, v += 3) {
        part.m_maxX = std::max(part.m_maxX, v[0]);
        part.m_minX = std::min(part.m_minX, v[0]);
        part.m_maxY = std::max(part.m_maxY, v[1]);
        part.m_minY = std::min(part.m_minY, v[1]);
        part.m_maxZ = std::max(part.m_maxZ, v[2]);
        part.m_minZ = std::min(part.m_minZ, v[2]);
    }
}

void fixVertexOffset(VBOBufferNames& part, float dx, float dy, float dz)
{
    if (part.vertexSize > 0) {
        MappedBuffer mapped(GL_ARRAY_BUFFER, part.bufferNameVertex, GL_READ_WRITE);
        float* v = mapped.as<float>();
        for (int i = 0; i < part.vertexSize; ++i, v += 3) {
            v[0] -= dx;
            v[1] -= dy;
            v[2] -= dz;
        }
    }
    // Shifting the bounds by the same amounts saves a second pass over the vertices.
    part.m_maxX -= dx;
    part.m_minX -= dx;
    part.m_maxY -= dy;
    part.m_minY -= dy;
    part.m_maxZ -= dz;
    part.m_minZ -= dz;
}

QColor colorFromTexture(QXmlStreamReader& reader)
{
    if (!readUntilElemAttrValue(reader, QStringLiteral("Parameter"), QStringLiteral("Name"), QStringLiteral("Color"),
                                true)) {
        throw std::runtime_error("readVBOFromModel: param.isNull");
    }
    if (reader.attributes().value(QLatin1String("Type")) != QLatin1String("RGB")) {
        throw std::runtime_error("readVBOFromModel: !(param.attribute(\"Type\") == \"RGB\")");
    }
    float rgb[4] = {0, 0, 0, 0};
    // Exactly three numbers are accepted; room for four with counting beyond it lets a longer list
    // be noticed. The components are fractions from 0 to 1, and the alpha is fixed at 1.
    if (fromXYZ(reader.attributes().value(QLatin1String("Value")), rgb, 4) != 3) {
        throw std::runtime_error("readVBOFromModel: !(rgb.size() == 3)");
    }
    return QColor::fromRgbF(rgb[0], rgb[1], rgb[2], 1.0f);
}

void readVBOFromModel(QXmlStreamReader& reader, VBOBufferNames& part)
{
    if (reader.attributes().value(QLatin1String("Type")) != QLatin1String("Model")) {
        throw std::runtime_error("readVBOFromModel: !(model.attribute(\"Type\") == \"Model\")");
    }
    part.m_indexCount = 0;
    part.vertexSize = 0;
    // Copied into a string now, because the reader moves on long before the name is needed for the
    // trace.
    const QString identifier = reader.attributes().value(QLatin1String("Identifier")).toString();
    if (!readUntilElemAttrValue(reader, QStringLiteral("Object"), QStringLiteral("Type"), QStringLiteral("Surface"),
                                false)) {
        throw std::runtime_error("readVBOFromModel: !foundSurface");
    }
    // The surface's parameters, until the surface ends.
    while (!reader.atEnd()) {
        // Each branch below has to leave the reader on the end of the element it handled, as the
        // list readers and skipCurrentElement do. Only then is an end element seen here the end of
        // the surface itself.
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            break;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        if (reader.name() != QLatin1String("Parameter")) {
            reader.skipCurrentElement();
            continue;
        }
        const QStringView name = reader.attributes().value(QLatin1String("Name"));
        if (name == QLatin1String("Vertex List")) {
            part.vertexSize = readPoint3DList(reader, part.bufferNameVertex);
            // Keeps every vertex number within 16 bits for the index buffer.
            if (!(part.vertexSize < 0xFFFF)) {
                throw std::runtime_error("readVBOFromModel: !(result.vertexSize < 0xFFFF)");
            }
            findVertexScaling(part);
        } else if (name == QLatin1String("Normal List")) {
            // Drawing reads one normal per vertex. As vertexSize is 0 until the vertex list is
            // read, a normal list that comes first fails too.
            if (declaredCount(reader) != part.vertexSize) {
                throw std::runtime_error("readVBOFromModel: the normal count differs from the vertex count");
            }
            readPoint3DList(reader, part.bufferNameNormal);
        } else if (name == QLatin1String("Index List")) {
            // The draw call counts indices, not triangles: 10 triangles give 30.
            part.m_indexCount = 3 * readIndexList(reader, part.bufferNameIndex, part.vertexSize);
        } else {
            reader.skipCurrentElement();
        }
    }
    if (!readUntilElemAttrValue(reader, QStringLiteral("Object"), QStringLiteral("Type"), QStringLiteral("Material"),
                                false)) {
        throw std::runtime_error("readVBOFromModel: material.isNull");
    }
    // The search ends at the first closing tag, so the texture is found only if no element closes
    // between the material's start and it; otherwise the part becomes black.
    if (readUntilElemAttrValue(reader, QStringLiteral("Object"), QStringLiteral("Identifier"),
                               QStringLiteral("./Diffuse/Constant Texture"), true)) {
        QColor color = colorFromTexture(reader);
        // A material colour of exactly 10/255 in all three channels is taken as pure black.
        if (color == QColor::fromRgbF(10.0f / 255, 10.0f / 255, 10.0f / 255)) {
            color = QColor(Qt::black);
        }
        part.m_color = color;
    } else {
        VARD_TRACE(TLDebug) << "No Object with Identifier=\"./Diffuse/Constant Texture\" in Model with Identifier="
                            << identifier.toStdString() << " Setting color to black." << std::endl;
        part.m_color = QColor(Qt::black);
    }
}

void readBufferListFromXml(VBOBufferList& list, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("VBOBufferList::readFromXml: Cannot open file " + fileName.toStdString());
    }
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (!readUntilElemAttrValue(reader, QStringLiteral("Object"), QStringLiteral("Type"), QStringLiteral("Model"),
                                    false)) {
            break;
        }
        list.append(VBOBufferNames());
        // The part joins the list before it is read, so if reading throws, the list already owns
        // the buffers and its destructor frees them.
        list.back().genBuffers();
        // A syntax error inside a part only ends the reading: that part,
        // read in half, is dropped; the parts before it stay.
        bool complete = true;
        try {
            readVBOFromModel(reader, list.back());
            // A syntax error need not throw: a search that runs into it just returns false, and
            // the part could look finished.
            complete = !reader.hasError();
        } catch (const std::runtime_error&) {
            // Well-formed XML with wrong content is passed on to the caller; only a syntax error
            // is absorbed.
            if (!reader.hasError()) {
                throw;
            }
            complete = false;
        }
        if (!complete) {
            // A part is a plain value, so removing it frees nothing in GL; its buffers have to be
            // deleted first.
            list.back().deleteBuffers();
            list.removeLast();
        }
    }
    if (reader.hasError()) {
        VARD_TRACE(TLError) << "Error on reading file " << fileName.toStdString() << ":"
                            << reader.errorString().toStdString() << std::endl;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

} // namespace vard::research
