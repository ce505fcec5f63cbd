/*
 * Draws numbers from std::rand, reports failed comparisons and runs child programs for the
 * self-tests. The comparison helpers all report through writeMsg, which clears the shared flag
 * g_testSuccess; nothing here sets it again, so one failure decides what returnValue gives at the
 * end. init belongs before the first draw, because seeding later would restart the sequence.
 */
#include "research/testdata/UnitTestHelpers.hpp"

#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/runtime/Trace.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <numbers>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vard::research::unittests {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

template <class A, class B>
void assertEqual(const A& a, const B& b, const UmboSourceLine& where)
{
    // Converting both sides to std::string compares the text even when one side is a char pointer.
    if (std::string(a) == std::string(b)) {
        return;
    }
    std::string message = "test_assert_equal (";
    message += '"';
    message += a;
    message += '"';
    message += " != ";
    message += '"';
    message += b;
    message += '"';
    message += ") ";
    writeMsg(where, message) << std::endl;
}
} // namespace

bool g_testSuccess = true;

double getrand()
{
    // Dividing by 2^31 keeps 1 out of the result: with a 31-bit rand the largest draw gives
    // 2147483647 / 2147483648, just below 1.
    return static_cast<double>(std::rand()) / 2147483648.0;
}

double getrandRadians()
{
    return (getrand() - 0.5) * 2.0 * std::numbers::pi;
}

UINT8 getrandUINT8()
{
    return static_cast<UINT8>(std::rand() & 0xFF);
}

UINT16 getrandUINT16()
{
    return static_cast<UINT16>(std::rand() & 0xFFFF);
}

UINT32 getrandUINT32()
{
    return static_cast<UINT32>(std::rand());
}

UINT64 getrandUINT64()
{
    // Two statements fix the order of the draws; within one expression the compiler could evaluate
    // them either way, and the same seed could give different values. With 31-bit halves, bits 63
    // and 31 stay 0.
    const UINT64 high = getrandUINT32();
    const UINT64 low = getrandUINT32();
    return (high << 32) | low;
}

void init()
{
    // The seed counts whole seconds, so two runs started within the same second draw the same
    // numbers.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    traceInit(std::cout, TLDebug, TraceFieldsAll, "%X.%f");
}

int returnValue()
{
    return g_testSuccess ? 0 : -1;
}

std::ostream& writeMsg(const UmboSourceLine& where, const std::string& message)
{
    g_testSuccess = false;
    // std::dec overrides a hex setting that earlier output may have left on the stream.
    std::cout << where.fileName() << ": Failed " << message << " in line " << std::dec << where.lineNumber();
    return std::cout;
}

void testAssertEqual(const std::string& a, const std::string& b, const UmboSourceLine& where)
{
    assertEqual(a, b, where);
}

void testAssertEqual(const std::string& a, const char* b, const UmboSourceLine& where)
{
    assertEqual(a, b, where);
}

void testAssertEqual(const char* a, const std::string& b, const UmboSourceLine& where)
{
    assertEqual(a, b, where);
}

void testPointCmp(const Point2D& a, const Point2D& b, const UmboSourceLine& where, const float& tolerance)
{
    const float dx = std::fabs(b.getX() - a.getX());
    const float dy = std::fabs(b.getY() - a.getY());
    if (dx > tolerance || dy > tolerance) {
        writeMsg(where, "Point2D comparison") << "; values were " << a << ", " << b << ", difference was "
                                              << Point2D(dx, dy) << std::endl;
    }
}

void testPointCmp(const Point3D& a, const Point3D& b, const UmboSourceLine& where, const float& tolerance)
{
    const double dx = std::fabs(b.getX() - a.getX());
    const double dy = std::fabs(b.getY() - a.getY());
    const double dz = std::fabs(b.getZ() - a.getZ());
    if (dx > tolerance || dy > tolerance || dz > tolerance) {
        writeMsg(where, "Point3D comparison") << "; values were " << a << ", " << b << ", difference was "
                                              << Point3D(dx, dy, dz) << std::endl;
    }
}

int callSystemCmd(int argc, char** argv, const std::string& program, const std::string& /*extra*/)
{
    // The arguments go to the program as they are: no shell sees them.
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    // Starts at 1 because argv[0] names the test itself; the program's own name already fills that
    // place.
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);

    // Whatever the test printed so far comes before the program's output.
    std::cout.flush();
    std::fflush(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, args.data(), environ);
    // posix_spawnp returns the error number itself, so a failure shows as any nonzero value, not
    // as -1.
    if (rc != 0) {
        VARD_TRACE(TLWarning) << "Cannot create process, aborting unit test." << std::endl;
        // The run is over: nothing the test left behind needs tearing down.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        // _Exit runs neither static destructors nor atexit handlers and need not flush buffers,
        // hence the explicit flushes before it.
        std::_Exit(1);
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal handled by the test can interrupt the wait while the child still runs; only
        // then is the wait repeated.
        if (errno != EINTR) {
            VARD_TRACE(TLWarning) << "Cannot wait for process " << program << ": " << std::strerror(errno)
                                  << std::endl;
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL (9) gives 137, the convention shells use.
        return 128 + WTERMSIG(status);
    }
    return status;
}

} // namespace vard::research::unittests
