// Support of the library's self-tests: random numbers of fixed widths drawn
// from the C library's one generator, a start routine, assertion helpers that
// print a failure line and mark the run failed, and a helper that starts
// another program with the test's own arguments.
//
// The random functions are shared with the random data generators and the
// device watchdogs; they are not guarded, so a sequence repeats only on one
// thread.
#pragma once

#include "research/runtime/Types.hpp"

#include <ostream>
#include <string>

namespace vard::research {
class Point2D;
class Point3D;
} // namespace vard::research

namespace vard::research::unittests {

// False once any assertion has failed.
extern bool g_testSuccess;

// Where an assertion stands.
class UmboSourceLine
{
public:
    UmboSourceLine(std::string fileName, int lineNumber)
        : m_fileName(std::move(fileName)), m_lineNumber(lineNumber)
    {
    }
    const std::string& fileName() const { return m_fileName; }
    int lineNumber() const { return m_lineNumber; }

private:
    std::string m_fileName;
    int m_lineNumber;
};

// Uniform in [0, 1).
double getrand();
// Uniform in [-pi, pi).
double getrandRadians();
UINT8 getrandUINT8();
UINT16 getrandUINT16();
// 0 to 2^31 - 1: the top bit is never set.
UINT32 getrandUINT32();
// The first draw gives the high half.
UINT64 getrandUINT64();

// Seeds the generator with the time in seconds and starts the trace on
// standard output at level Debug with all fields.
void init();
// The test program's exit status: 0 while every assertion passed, -1 otherwise.
int returnValue();

// Writes "<file>: Failed <message> in line <n>" to standard output without a
// line end, marks the run failed and returns the stream for details.
std::ostream& writeMsg(const UmboSourceLine& where, const std::string& message);

void testAssertEqual(const std::string& a, const std::string& b, const UmboSourceLine& where);
void testAssertEqual(const std::string& a, const char* b, const UmboSourceLine& where);
void testAssertEqual(const char* a, const std::string& b, const UmboSourceLine& where);

// Fails when a coordinate differs by more than the tolerance.
void testPointCmp(const Point2D& a, const Point2D& b, const UmboSourceLine& where, const float& tolerance);
void testPointCmp(const Point3D& a, const Point3D& b, const UmboSourceLine& where, const float& tolerance);

// Runs `program` (looked up on PATH) with argv[1] .. argv[argc - 1], each as
// one argument and without a shell, waits for it and returns its exit status:
// 128 plus the signal number when a signal ended it, -1 when it cannot be
// waited for. `extra` is not used. When the program cannot be started a
// Warning is traced and the test program ends with exit status 1.
int callSystemCmd(int argc, char** argv, const std::string& program, const std::string& extra);

} // namespace vard::research::unittests
