// Arbitrary bytes as the recording the converter turns into its two tables,
// run as the program runs, with files in a folder of its own. A crash, a
// hang, a large allocation or tables out of all proportion to the recording
// are findings: a real scanner's row is bounded, and so is what a few
// kilobytes of recording can ask for.
#include "ConverterProgram.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class ConverterFuzzNullBuf : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::filesystem::path& converterFuzzDir()
{
    static std::filesystem::path dir;
    return dir;
}

// Rows of at most 16,384 angle bins, each cell a few numbers: a table of a
// few kilobytes of recording stays far below this.
constexpr std::uintmax_t kConverterFuzzTableLimit = 256u * 1024u * 1024u;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "converter-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    converterFuzzDir() = pattern;
    // Progress texts and trace lines are not looked at.
    static ConverterFuzzNullBuf null;
    std::cout.rdbuf(&null);
    std::cerr.rdbuf(&null);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(converterFuzzDir(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path& dir = converterFuzzDir();
    const std::string input = (dir / "in.umr").string();
    const std::string output = (dir / "out").string();
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const char* const argv[] = {"umr-csv-converter", "-i", input.c_str(), "-o", output.c_str()};
    ConverterProgram::run(5, argv);
    for (const char* table : {"out.csv", "out.3d.csv"}) {
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(dir / table, error);
        if (!error && bytes > kConverterFuzzTableLimit) {
            std::fprintf(stderr, "%s holds %ju bytes for a recording of %zu bytes\n", table, bytes, size);
            std::abort();
        }
        std::filesystem::remove(dir / table, error);
    }
    return 0;
}
