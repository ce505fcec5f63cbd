/*
 * Checks how a byte offset in a configuration file becomes a message with line, column and caret,
 * and that the exception carries its text and position. The fixture writes a small file with known
 * line starts for each test and removes it afterwards.
 */
#include "research/config/ConfigSyntaxError.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using vard::research::ConfigSyntaxError;

namespace {

class ErrorFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time from
        // overwriting each other's file.
        m_path = (std::filesystem::temp_directory_path() /
                  ("ConfigSyntaxErrorTest." + std::to_string(::getpid()) + ".txt"))
                     .string();
        // Lines start at 0, 6 and 14; the file is 22 bytes long.
        std::ofstream(m_path, std::ios::binary) << "BEGIN\n  a = 1\n  b = 22";
    }
    void TearDown() override { std::filesystem::remove(m_path); }

    std::string m_path;
};

} // namespace

TEST_F(ErrorFile, ShowsLineColumnAndCaret)
{
    struct Row
    {
        std::streamoff pos;
        const char* shown;
    };
    const Row rows[] = {
        {0, "Error in line 1 at column 0:\nBEGIN\n^ error\n"},
        {5, "Error in line 1 at column 5:\nBEGIN\n     ^ error\n"},
        {6, "Error in line 2 at column 0:\n  a = 1\n^ error\n"},
        {18, "Error in line 3 at column 4:\n  b = 22\n    ^ error\n"},
        {21, "Error in line 3 at column 7:\n  b = 22\n       ^ error\n"},
        {22, ""},
        {500, ""},
        {-1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pos);
        EXPECT_EQ(ConfigSyntaxError::generateErrorMsg(m_path, std::streampos(row.pos)), row.shown);
    }
    EXPECT_EQ(ConfigSyntaxError::generateErrorMsg(m_path + ".missing", std::streampos(0)), "");
}

TEST(ConfigSyntaxError, CarriesMessageAndPosition)
{
    const ConfigSyntaxError error("text", std::streampos(42));
    EXPECT_STREQ(error.what(), "text");
    EXPECT_EQ(static_cast<std::streamoff>(error.getLastGoodPos()), 42);
    const std::runtime_error& base = error;
    EXPECT_STREQ(base.what(), "text");
}
