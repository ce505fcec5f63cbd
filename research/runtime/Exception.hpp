// The library's exception family.
#pragma once

#include "research/runtime/Trace.hpp"

#include <exception>
#include <string>

namespace vard::research::exception {

class Exception : public std::exception
{
public:
    explicit Exception(const std::string& message) : m_message(message) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class ParameterException : public Exception
{
public:
    using Exception::Exception;
};

class OutOfBoundsException : public Exception
{
public:
    using Exception::Exception;
};

class MeasurementKeyToUnitException : public Exception
{
public:
    using Exception::Exception;
};

class InvalidArgumentException : public Exception
{
public:
    using Exception::Exception;
};

// Bytes from a file, socket or serial line that do not decode: a count or
// length that reaches past the body, a value outside its format's range.
class FormatException : public Exception
{
public:
    using Exception::Exception;
};

// A body that ends before its decoder has read all it needs.
class TruncatedDataException : public FormatException
{
public:
    using FormatException::FormatException;
};

namespace detail {
// "file:line", the place part of a thrown message.
inline std::string fnameLineToString(const std::string& file, int line)
{
    return file + ":" + std::to_string(line);
}
} // namespace detail

// Writes `text` as an Error line for `file` and `line`, then throws E with
// "file:line: text". Callers pass their full source path: the message keeps
// it, the trace line shows the base name.
template <class E>
[[noreturn]] void traceErrorAndThrow(std::string file, int line, std::string text)
{
    ::vard::research::trace(text, TLError, file, line);
    throw E(detail::fnameLineToString(file, line) + ": " + text);
}

} // namespace vard::research::exception
