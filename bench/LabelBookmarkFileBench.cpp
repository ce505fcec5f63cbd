// Loading label and bookmark files from disk: a label file of 16 MiB (about
// 60,000 labels), a bookmark file of 16 MiB (about 190,000 bookmarks) and one
// bookmark whose description of the older form runs over 8 MiB of lines, in
// bytes per second, each beside a plain read of the same file in 64 KiB
// blocks. A ratio that stays the same from the small size to the large one
// means the load time grows linearly with the file.
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "shell/BookmarkEntry.hpp"

#include "research/data/LabeledObject.hpp"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// The files live in a folder of this run, removed at the end.
struct BenchFolder {
    BenchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "label-bookmark-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

BenchFolder& folder()
{
    static BenchFolder f;
    return f;
}

std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = (folder().path / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// Frames of ten labels each, as the workbench writes them.
std::string labelFileOf(std::int64_t bytes)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(bytes) + 4096);
    UINT32 time = 0;
    UINT16 id = 1;
    while (static_cast<std::int64_t>(text.size()) < bytes) {
        std::ostringstream frame;
        frame << "FRAME\n  TIMESTAMP\n    " << time << "\n";
        for (int i = 0; i < 10; ++i) {
            LabeledObject label;
            label.x = 10.5f + static_cast<float>(i);
            label.y = -3.25f;
            label.height = 4.5f;
            label.width = 1.75f;
            label.rotation = 0.3f;
            label.classification = 3;
            label.tracking_id = id++;
            label.alias = static_cast<UINT16>(id / 2);
            label.writeToLabTxt(frame);
        }
        text += frame.str();
        time += 40;
    }
    return text;
}

std::string bookmarkFileOf(std::int64_t bytes)
{
    std::list<BookmarkEntry> entries;
    std::int64_t size = 0;
    unsigned frame = 0;
    while (size < bytes) {
        BookmarkEntry entry(QStringLiteral("Overtaking truck %1").arg(frame), frame, frame + 24);
        entry.setDescription(QStringLiteral("Lane change on the left, wet road"));
        entries.push_back(entry);
        size += 90;
        frame += 25;
    }
    std::ostringstream out;
    BookmarkEntry::saveEntries(out, entries);
    return out.str();
}

// One bookmark of the older form: its description goes on over lines of 80
// characters up to the end of the file.
std::string longDescriptionFileOf(std::int64_t bytes)
{
    std::string text = "BOOKMARK\n title\n  long\n startFrame\n  0\n endFrame\n  10\n descr\n  first line\n";
    const std::string line = std::string(79, 'd') + "\n";
    while (static_cast<std::int64_t>(text.size()) < bytes) {
        text += line;
    }
    return text;
}

// The file of `mib` MiB that `make` writes, written once per run.
const std::string& fileOf(const std::string& name, std::int64_t mib, std::string (*make)(std::int64_t))
{
    static std::map<std::string, std::string> files;
    const std::string key = std::to_string(mib) + "-" + name;
    auto& path = files[key];
    if (path.empty()) {
        path = writeFile(key, make(mib * kMiB));
    }
    return path;
}

const std::string& labelFile(std::int64_t mib)
{
    return fileOf("labels.lab", mib, labelFileOf);
}

const std::string& bookmarkFile(std::int64_t mib)
{
    return fileOf("marks.bookmarks", mib, bookmarkFileOf);
}

const std::string& longDescriptionFile(std::int64_t mib)
{
    return fileOf("descr.bookmarks", mib, longDescriptionFileOf);
}

// The baseline: the file read in blocks of 64 KiB, nothing else.
void plainRead(benchmark::State& state, const std::string& path)
{
    std::vector<char> block(64 * 1024);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::size_t total = 0;
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
            total += static_cast<std::size_t>(in.gcount());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_PlainReadLabelFile(benchmark::State& state)
{
    plainRead(state, labelFile(state.range(0)));
}

void BM_LoadLabelFile(benchmark::State& state)
{
    const std::string& path = labelFile(state.range(0));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const LabelFrames frames = LabeledObjectList::loadLabfile(in);
        benchmark::DoNotOptimize(frames.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_PlainReadBookmarkFile(benchmark::State& state)
{
    plainRead(state, bookmarkFile(state.range(0)));
}

// Bookmarks loaded from the file; `expected` of them (0: any but none).
void loadBookmarks(benchmark::State& state, const std::string& path, std::size_t expected)
{
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::list<BookmarkEntry> entries;
        BookmarkEntry::loadEntries(in, entries);
        if (expected == 0 ? entries.empty() : entries.size() != expected) {
            state.SkipWithError("the bookmarks were not read");
        }
        benchmark::DoNotOptimize(entries.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_LoadBookmarkFile(benchmark::State& state)
{
    loadBookmarks(state, bookmarkFile(state.range(0)), 0);
}

void BM_PlainReadLongDescription(benchmark::State& state)
{
    plainRead(state, longDescriptionFile(state.range(0)));
}

void BM_LoadLongDescription(benchmark::State& state)
{
    loadBookmarks(state, longDescriptionFile(state.range(0)), 1);
}

const bool registered = [] {
    benchtrace::quiet();
    for (const std::int64_t mib : {1, 16}) {
        benchmark::RegisterBenchmark("BM_PlainReadLabelFile", BM_PlainReadLabelFile)->Arg(mib)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_LoadLabelFile", BM_LoadLabelFile)->Arg(mib)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainReadBookmarkFile", BM_PlainReadBookmarkFile)
            ->Arg(mib)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_LoadBookmarkFile", BM_LoadBookmarkFile)->Arg(mib)->Unit(benchmark::kMillisecond);
        const std::string arg = "/" + std::to_string(mib);
        benchratio::addRatio("BM_LoadLabelFile" + arg, "BM_PlainReadLabelFile" + arg);
        benchratio::addRatio("BM_LoadBookmarkFile" + arg, "BM_PlainReadBookmarkFile" + arg);
    }
    for (const std::int64_t mib : {1, 8}) {
        benchmark::RegisterBenchmark("BM_PlainReadLongDescription", BM_PlainReadLongDescription)
            ->Arg(mib)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_LoadLongDescription", BM_LoadLongDescription)
            ->Arg(mib)
            ->Unit(benchmark::kMillisecond);
        const std::string arg = "/" + std::to_string(mib);
        benchratio::addRatio("BM_LoadLongDescription" + arg, "BM_PlainReadLongDescription" + arg);
    }
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()
