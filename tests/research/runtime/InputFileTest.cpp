/*
 * Checks how input files are opened and why some are refused: openInputFile() returns a descriptor
 * or a negative number and fills in a check result, while checkInputFile() gives just that result.
 * Each test works in a temporary directory of its own. The main risk covered is a FIFO, whose
 * opening can block for ever when no writer exists.
 */
#include "research/runtime/InputFile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace vard::research;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory and removes it with its content afterwards, so tests neither
// see each other's files nor leave any behind.
class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "inputfile-XXXXXX").string();
        // mkdtemp() replaces the six X characters in place, so the string holds the real path only
        // after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // in the file before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path m_dir;
};

}  // namespace

TEST_F(InputFileTest, WhatIsNotAReadableRegularFileIsRefusedWithItsReason)
{
    const std::string fifo = (m_dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder");

    struct Case {
        std::string path;
        bool allowEmpty;
        InputFileProblem expected;
        std::string reason;
    };
    // The write() calls create their files while this table is built, before the first case runs.
    // An empty file appears twice because allowEmpty alone decides whether it is refused.
    const Case cases[] = {
        {(m_dir / "missing.umr").string(), false, InputFileProblem::Missing, "does not exist"},
        {(m_dir / "no" / "such" / "folder.umr").string(), false, InputFileProblem::Missing, "does not exist"},
        {(m_dir / "folder").string(), false, InputFileProblem::Directory, "is a directory, not a file"},
        {fifo, false, InputFileProblem::NotRegular, "is not a regular file (a FIFO, a device or a socket)"},
        {"/dev/zero", false, InputFileProblem::NotRegular, "is not a regular file (a FIFO, a device or a socket)"},
        {write("empty.umr", ""), false, InputFileProblem::Empty, "is empty"},
        {write("empty2.umr", ""), true, InputFileProblem::None, "can be read"},
        {write("data.umr", "12345"), false, InputFileProblem::None, "can be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A FIFO without a writer must not block the opening: it runs on a
        // thread of its own, and a writer is opened to free it should it hang.
        auto opened = std::async(std::launch::async, [&] {
            InputFileCheck check;
            const int fd = openInputFile(c.path, check, c.allowEmpty);
            if (fd >= 0) {
                // With O_NONBLOCK left on, later reads could fail with EAGAIN where the user of
                // the descriptor expects them to wait.
                EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor is handed on in blocking mode";
                ::close(fd);
            }
            return std::make_pair(fd >= 0, check);
        });
        if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Opening the write end releases a reader that hangs in open(). This has to happen
            // before the test returns, since the future's destructor waits for the thread.
            // O_NONBLOCK makes this call fail instead of hanging if there is no reader.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            opened.wait();
            if (writer >= 0) {
                ::close(writer);
            }
            FAIL() << "opening blocked";
        }
        const auto [isOpen, check] = opened.get();
        EXPECT_EQ(isOpen, c.expected == InputFileProblem::None);
        EXPECT_EQ(check.problem, c.expected);
        EXPECT_EQ(describeInputFileProblem(check.problem), c.reason);
        // The check without a descriptor must come to the same verdict as the opening.
        EXPECT_EQ(checkInputFile(c.path, c.allowEmpty).problem, c.expected);
    }
}

TEST_F(InputFileTest, ARegularFileGivesItsSize)
{
    const InputFileCheck check = checkInputFile(write("data.umr", std::string(1000, 'x')));
    EXPECT_TRUE(check.ok());
    EXPECT_EQ(check.size, 1000u);
}

TEST_F(InputFileTest, AFileThatMayNotBeReadSaysSo)
{
    // Root passes the permission check regardless of the mode bits, so the refusal cannot be
    // provoked then.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may read every file";
    }
    const std::string path = write("locked.umr", "12345");
    fs::permissions(path, fs::perms::none);
    EXPECT_EQ(checkInputFile(path).problem, InputFileProblem::NoPermission);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(InputFileProblemText, AnOtherFailureNamesTheSystemError)
{
    // The system's text is appended only when an error number is given; without one the sentence
    // ends after the general reason.
    EXPECT_EQ(describeInputFileProblem(InputFileProblem::OpenFailed, EIO),
              std::string("could not be opened: ") + std::strerror(EIO));
    EXPECT_EQ(describeInputFileProblem(InputFileProblem::OpenFailed), "could not be opened");
}
