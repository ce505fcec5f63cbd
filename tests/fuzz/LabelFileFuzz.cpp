// Arbitrary bytes as a label file, as a label list body and as log-shape
// bodies. Loaded labels must convert to objects and write again; only the
// documented failures may come out of the readers (a failed stream, a line
// beyond the bound); a crash, a hang, an assertion or a large allocation is a
// finding.
#include "research/data/LabeledObject.hpp"
#include "research/runtime/BoundedTextReader.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace vard::research;

namespace {

template <class M>
void readBody(const std::string& bytes, DataType type)
{
    M message;
    std::istringstream is(bytes);
    message.read(is, UmboDataHeader(0, static_cast<UINT32>(bytes.size()), 0, type));
    if (!is.fail()) {
        std::ostringstream os;
        message.write(os);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    setTraceLevel(TLOff);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::istringstream file(bytes);
    LabelFrames frames;
    try {
        frames = LabeledObjectList::loadLabfile(file);
    } catch (const TextLineTooLongException&) {
        // A line beyond the bound refuses the file: a documented failure.
    }
    for (const auto& entry : frames) {
        for (const LabeledObject& label : entry.second) {
            if (!label.hasValidSize()) {
                std::abort();
            }
            label.toObject();
        }
        std::ostringstream os;
        entry.second.write(os);
        if (os.fail() && entry.second.labels.size() <= 65535) {
            std::abort();
        }
    }

    readBody<LabeledObjectList>(bytes, DataTypeLabeledObject);
    readBody<LabeledObjectList>(bytes, DataTypeLabeledObjectObsolete1);
    readBody<LogPoint2DList>(bytes, DataTypeLogPoint2DListObsolete1);
    readBody<LogPolygon2DList>(bytes, DataTypeLogPolygon2DList);
    readBody<LogPolygon3DList>(bytes, DataTypeLogPolygon3DListObsolete1);
    readBody<LogBox2DList>(bytes, DataTypeLogBox2DListObsolete1);
    readBody<LogEllipse2DList>(bytes, DataTypeLogEllipse2DList);
    readBody<LogPoint3DList>(bytes, DataTypeLogPoint3DList);
    return 0;
}
