/*
 * Checks the helper that writes an error line to the trace and then throws the requested exception
 * type with the place put before the message. The same expectations run for the library's own
 * exception types and for standard ones.
 */
#include "research/runtime/Exception.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace vard::research;

namespace {

TEST(ExceptionTest, PlaceTextIsFileColonLine)
{
    EXPECT_EQ(exception::detail::fnameLineToString("/src/a.cpp", 44), "/src/a.cpp:44");
    // An empty name and a negative line are formatted like any others, without a special case.
    EXPECT_EQ(exception::detail::fnameLineToString("", -1), ":-1");
}

// The message the helper throws and the Error line it writes first.
template <class E>
void expectTracedThrow()
{
    testsupport::TraceCapture capture(TLWarning, TraceFieldFile | TraceFieldLine | TraceFieldLevel);
    const std::string path = "/home/build/research/Module.cpp";
    try {
        exception::traceErrorAndThrow<E>(path, 44, "bad value 7");
        // This records the failure without leaving the function, so the trace line is still
        // checked.
        ADD_FAILURE() << "no exception";
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), "/home/build/research/Module.cpp:44: bad value 7");
    }
    // The trace shows only the file name, while the exception text keeps the full path.
    EXPECT_EQ(capture.text(), "Module.cpp\t44\tError\tbad value 7\n");
}

TEST(ExceptionTest, TraceErrorAndThrowWritesErrorLineThenThrows)
{
    expectTracedThrow<exception::ParameterException>();
    expectTracedThrow<exception::OutOfBoundsException>();
    expectTracedThrow<exception::MeasurementKeyToUnitException>();
    expectTracedThrow<exception::InvalidArgumentException>();
    expectTracedThrow<std::invalid_argument>();
    expectTracedThrow<std::out_of_range>();
    expectTracedThrow<std::length_error>();
    expectTracedThrow<std::runtime_error>();
}

} // namespace
