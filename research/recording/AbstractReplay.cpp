#include "research/recording/AbstractReplay.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <ios>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "3.0.0";

} // namespace

AbstractReplay::AbstractReplay() = default;

AbstractReplay::~AbstractReplay()
{
    // A kind that can still be running has closed in its own destructor;
    // here only the reader goes, without calling into the kind.
    m_file.reset();
}

INT64 AbstractReplay::getFilePos() const
{
    if (!m_file) {
        exception::traceErrorAndThrow<std::runtime_error>(__FILE__, __LINE__, "No file opened");
    }
    return m_file->getPos();
}

INT64 AbstractReplay::getFileSize() const
{
    if (!m_file) {
        exception::traceErrorAndThrow<std::runtime_error>(__FILE__, __LINE__, "No file opened");
    }
    return m_file->getFileSize();
}

bool AbstractReplay::openFile(const std::string& fileName)
{
    if (m_file) {
        closeFile();
    }
    try {
        m_file = std::make_unique<UMRFileIn>(fileName, false);
        // The records after bytes that belong to no record are replayed too.
        m_file->setPassBrokenChain(true);
    } catch (const Error&) {
        // The reader has traced why.
        m_file.reset();
        return false;
    } catch (const std::ios_base::failure&) {
        m_file.reset();
        return false;
    }
    return true;
}

void AbstractReplay::closeFile()
{
    if (!m_file) {
        VARD_TRACE(TLWarning) << "Replay file is closed already" << std::endl;
        return;
    }
    if (isRunning()) {
        stop();
    }
    m_file.reset();
}

void AbstractReplay::start(DataType stopAt)
{
    if (isRunning()) {
        VARD_TRACE(TLWarning) << "Replay is running already" << std::endl;
        return;
    }
    run(stopAt);
}

Serializable* AbstractReplay::getBuffer(DataType type)
{
    if (Serializable* object = m_buffer.getBuffer(type)) {
        return object;
    }
    if (std::find(m_refusedTypes.begin(), m_refusedTypes.end(), type) != m_refusedTypes.end()) {
        return nullptr;
    }
    m_refusedTypes.push_back(type);
    VARD_TRACE(TLWarning) << "No buffer to deserialize data type " << hex(type, 0, true) << std::endl;
    return nullptr;
}

} // namespace vard::research
