/*
 * Checks that installing a trace stream for a scope redirects output to it and that leaving the
 * scope brings back the previous stream, level and fields. Installers are nested over a capturing
 * outer stream, and the text reaching each stream shows which one was active. Ending an
 * installation early is covered too.
 */
#include "research/runtime/ScopedTraceStream.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace vard::research;

namespace {

constexpr const char* kModuleVersion = "1.0.0";

// Traces at warning level, which passes while the level is debug and is dropped while it is error.
std::string traceLineOf(const std::string& text)
{
    VARD_TRACE(TLWarning) << text << std::endl;
    return text;
}

} // namespace

// Installers nest like scopes: each puts back the stream it found, and one
// that set its own level and fields puts those back too.
TEST(ScopedTraceStreamTest, NestedInstallersPutBackWhatTheyFound)
{
    testsupport::TraceCapture outer(TLDebug);
    const unsigned outerFlags = getTraceFlags();
    std::ostringstream innerText;
    TraceOStream inner(innerText);
    {
        ScopedTraceStream installed(inner, TLError, TraceFieldLevel | TraceFieldFile);
        EXPECT_TRUE(installed.isInstalled());
        EXPECT_EQ(&getTraceStream(), &inner);
        EXPECT_EQ(getTraceLevel(), TLError);
        traceLineOf("hidden below error");
        {
            std::ostringstream innermostText;
            TraceOStream innermost(innermostText);
            // Without a level or fields of its own, this installer changes only the stream.
            ScopedTraceStream again(innermost);
            // Takes the settings in force.
            EXPECT_EQ(getTraceLevel(), TLError);
            VARD_TRACE(TLError) << "to the innermost" << std::endl;
            EXPECT_NE(innermostText.str().find("to the innermost"), std::string::npos);
        }
        EXPECT_EQ(&getTraceStream(), &inner);
        VARD_TRACE(TLError) << "to the inner" << std::endl;
    }
    EXPECT_EQ(innerText.str().find("hidden below error"), std::string::npos);
    EXPECT_NE(innerText.str().find("to the inner"), std::string::npos);
    EXPECT_EQ(innerText.str().find("to the innermost"), std::string::npos);
    EXPECT_EQ(getTraceLevel(), TLDebug);
    EXPECT_EQ(getTraceFlags(), outerFlags);
    traceLineOf("back at the outer");
    EXPECT_TRUE(outer.contains("Warning\tback at the outer"));
    // Text sent to an inner stream must not reach the outer one as well.
    EXPECT_FALSE(outer.contains("to the inner"));
}

// After an early restore, output goes to the outer stream again and the installer counts as
// finished.
TEST(ScopedTraceStreamTest, RestoreEndsTheInstallationOnce)
{
    testsupport::TraceCapture outer(TLDebug);
    std::ostringstream text;
    TraceOStream stream(text);
    ScopedTraceStream installed(stream);
    installed.restore();
    EXPECT_FALSE(installed.isInstalled());
    traceLineOf("after restore");
    EXPECT_TRUE(outer.contains("after restore"));
    EXPECT_TRUE(text.str().empty());
    // A second restore (and the destructor) must not reinstall anything over
    // an installer made after the first.
    std::ostringstream laterText;
    TraceOStream later(laterText);
    ScopedTraceStream laterInstalled(later);
    // If this acted again, it would put the outer stream back over the later one, which is still
    // installed.
    installed.restore();
    EXPECT_EQ(&getTraceStream(), &later);
}
