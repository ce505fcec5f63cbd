// The library's exception family.
#pragma once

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

} // namespace vard::research::exception
