#include "ConverterProgram.hpp"

#include "Converter.hpp"
#include "ConverterTrace.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/recording/UMRStreamIn.hpp"
#include "research/recording/UntimedReplay.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/runtime/InputFile.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <unistd.h>

using namespace vard::research;

namespace {

constexpr std::string_view kCsvSuffix = ".csv";

// The program-wide monitor and its shutdown bit, made on first use so that
// their order of initialisation is defined. Nothing signals the bit yet.
EventMonitor& programEventMonitor()
{
    static EventMonitor monitor;
    return monitor;
}

EventMonitor::Mask shutdownEvent()
{
    static const EventMonitor::Mask event = programEventMonitor().newEvent();
    return event;
}

bool endsWithCsv(const std::string& name)
{
    return name.size() >= kCsvSuffix.size() &&
           name.compare(name.size() - kCsvSuffix.size(), kCsvSuffix.size(), kCsvSuffix) == 0;
}

// Opening a table truncates it: an output path that names the recording
// would destroy it before it is read.
bool isSameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) {
            return same;
        }
    }
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// The sizes of the header at the start of `bytes` (either form: the sizes
// follow the magic word), and its time in the current form; false when no
// header is there.
struct HeaderSizes
{
    UINT32 previous = 0;
    UINT32 own = 0;
    bool current = false;
    UINT64 time = 0;
};
bool headerFrom(const std::string& bytes, HeaderSizes& sizes)
{
    if (bytes.size() < 12) {
        return false;
    }
    const UINT8* p = reinterpret_cast<const UINT8*>(bytes.data());
    const UINT32 magic = memread<UINT32>(p);
    if (magic != UmboDataHeader::MagicWordCurrent && magic != UmboDataHeader::MagicWordLegacy) {
        return false;
    }
    sizes.previous = memread<UINT32>(p);
    sizes.own = memread<UINT32>(p);
    sizes.current = magic == UmboDataHeader::MagicWordCurrent && bytes.size() >= 24;
    if (sizes.current) {
        p = reinterpret_cast<const UINT8*>(bytes.data()) + 16;
        sizes.time = memread<UINT64>(p);
    }
    return true;
}

// Why a regular file the reader refused is no recording it can read: the
// reader checks its first record and the trailer a closed recording ends
// with.
std::string whyNoRecording(const std::string& fileName)
{
    InputFileCheck check;
    int systemError = 0;
    const int fd = openInputFile(fileName, check, false, &systemError);
    if (fd < 0) {
        return describeInputFileProblem(check.problem, systemError);
    }
    const auto readAt = [fd](std::int64_t pos, std::size_t n) {
        std::string bytes(n, '\0');
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd, bytes.data() + done, n - done, static_cast<off_t>(pos) + done);
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    };
    const std::size_t headerBytes = static_cast<std::size_t>(UMRStreamIn::HeaderLength);
    const std::int64_t size = static_cast<std::int64_t>(check.size);
    HeaderSizes first;
    HeaderSizes last;
    std::string reason;
    if (!headerFrom(readAt(0, headerBytes), first)) {
        reason = "is not a UMR recording";
    } else if (first.previous != 0) {
        reason = "does not begin as a UMR recording does (open it in the workbench to repair it)";
    } else if (size < 2 * UMRStreamIn::HeaderLength ||
               !headerFrom(readAt(size - UMRStreamIn::HeaderLength, headerBytes), last) || last.own != 0) {
        reason = "is not closed (open it in the workbench to repair it)";
    } else if (first.current && last.current && first.time > last.time) {
        reason = "ends earlier than it begins (open it in the workbench to repair it)";
    } else {
        reason = "could not be read as a UMR recording";
    }
    ::close(fd);
    return reason;
}

// The Error lines of an input the converter cannot read: the line that says
// so, then why.
void reportUnreadableInput(const std::string& fileName, const std::string& reason)
{
    CONVERTER_TRACE(TLError) << "Replay file '" << fileName << "' not found or could not be opened." << std::endl;
    CONVERTER_TRACE(TLError) << "'" << fileName << "' " << reason << "." << std::endl;
}

} // namespace

std::string ConverterProgram::CommandLine::polarFileName() const
{
    return endsWithCsv(outputName) ? outputName : outputName + std::string(kCsvSuffix);
}

std::string ConverterProgram::CommandLine::cartesianFileName() const
{
    const std::string base =
        endsWithCsv(outputName) ? outputName.substr(0, outputName.size() - kCsvSuffix.size()) : outputName;
    return base + ".3d.csv";
}

ConverterProgram::CommandLine ConverterProgram::parse(int argc, const char* const argv[])
{
    CommandLine line;
    if (argc != 5 && argc != 6) {
        return line;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-i") {
            if (i + 1 < argc) {
                line.inputFileName = argv[i + 1];
            }
        } else if (arg == "-o") {
            if (i + 1 < argc) {
                line.outputName = argv[i + 1];
            }
        } else if (arg == "-only_first_echo") {
            line.onlyFirstEcho = true;
        }
    }
    return line;
}

int ConverterProgram::run(int argc, const char* const argv[])
{
    const CommandLine commandLine = parse(argc, argv);
    const std::string polarFileName = commandLine.polarFileName();
    const std::string cartesianFileName = commandLine.cartesianFileName();
    const std::string& inputFileName = commandLine.inputFileName;

    std::cout << "UMR-CSV-Converter Version " << "1.0" << '\n';
    if (commandLine.onlyFirstEcho) {
        std::cout << "Evaluating only the first echo" << '\n';
    }
    traceInit(std::cerr, TLWarning, TraceFieldsAll, "%X.%f");

    if (inputFileName.empty()) {
        std::cout << "This program loads an UMR file and writes a csv file with all scan data" << '\n'
                  << "Usage:  ./umr-csv-converter -i <umrfile.umr> -o <output.csv> [-only_first_echo]" << '\n';
        return 1;
    }
    for (const std::string* output : {&polarFileName, &cartesianFileName}) {
        if (isSameFile(*output, inputFileName)) {
            CONVERTER_TRACE(TLError) << "Output file " << *output << " is the input file." << std::endl;
            return 1;
        }
    }

    // The recording is opened before the tables: an input that cannot be
    // read leaves the tables of an earlier run as they are. The reader
    // refuses what is no regular file at once (a FIFO without a writer would
    // hold the open for good, a device would read without end) and says so
    // in its own line; the reason follows the converter's line.
    UntimedReplay replay(programEventMonitor(), shutdownEvent(), UntimedReplay::StopCallback());
    const int opened = guarded([&] {
        if (!replay.openFile(inputFileName)) {
            reportUnreadableInput(inputFileName, whyNoRecording(inputFileName));
            return 1;
        }
        CONVERTER_TRACE(TLDebug) << "Replay file '" << inputFileName << "' opened" << std::endl;
        return 0;
    });
    if (opened != 0) {
        return opened;
    }
    Converter converter(polarFileName, cartesianFileName, commandLine.onlyFirstEcho);
    if (!converter.isOpen()) {
        CONVERTER_TRACE(TLError) << "Not able to open " << polarFileName << " or " << cartesianFileName
                                 << " for writing." << std::endl;
        converter.removeCreatedEmptyTables();
        return 1;
    }
    const int status = guarded([&] { return convert(converter, replay); });
    // What to do instead, on a line of its own after the refusal.
    if (!converter.getHint().empty()) {
        CONVERTER_TRACE(TLWarning) << converter.getHint() << std::endl;
    }
    if (status != 0) {
        converter.removeCreatedEmptyTables();
        return status;
    }
    std::cout << '\n' << '\n' << "Done. " << '\n';
    return 0;
}

int ConverterProgram::convert(Converter& converter, UntimedReplay& replay)
{
    const Serializer::HandlerId subscription = replay.getSerializer().registerMessageHandler(
        std::bind(&Converter::onData, &converter, std::placeholders::_1, std::placeholders::_2),
        DataTypeFilter::allTypes());
    // The handler goes before the converter does, whichever way this ends;
    // the bus has dropped it already when it ended the replay.
    struct Unsubscribe
    {
        Serializer& bus;
        Serializer::HandlerId id;
        ~Unsubscribe() { bus.unregisterIfRegistered(id); }
    } unsubscribe{replay.getSerializer(), subscription};
    replay.start(DataTypeUndefined);
    const bool endedByReadError = replay.hasEndedByReadError();
    const RecordingDamage damage = replay.getDamage();
    if (!converter.getFailure().empty()) {
        CONVERTER_TRACE(TLError) << converter.getFailure() << std::endl;
        return 1;
    }
    replay.closeFile();
    CONVERTER_TRACE(TLDebug) << "Replay stopped" << std::endl;
    // The rows read so far stay; the run must not look complete.
    if (endedByReadError) {
        CONVERTER_TRACE(TLError) << "Replay ended before the end of the recording (file I/O error)." << std::endl;
    }
    converter.finish();
    // Every intact record was converted; what the reader had to pass over
    // is the last word, so that no loss passes for a complete conversion.
    if (damage.any()) {
        CONVERTER_TRACE(TLError) << "The recording is damaged: " << damage.describe() << "." << std::endl;
    }
    // The rows are kept, but a table that lacks values is no complete
    // conversion (the counts were traced).
    return (endedByReadError || damage.any() || converter.hasLostValues()) ? 1 : 0;
}

int ConverterProgram::guarded(const std::function<int()>& step)
{
    try {
        return step();
    } catch (const Converter::WriteError& e) {
        CONVERTER_TRACE(TLError) << e.what() << std::endl;
        return 1;
    } catch (const Error& e) {
        CONVERTER_TRACE(TLError) << "Exception: " << e.shortDesc() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        // Runtime errors as the tables and the reader raise them, and any
        // other kind (the message factory's, memory exhaustion), which must
        // not abort the program.
        CONVERTER_TRACE(TLError) << "Exception: " << e.what() << std::endl;
        return 1;
    } catch (...) {
        CONVERTER_TRACE(TLError) << "Exception: unknown" << std::endl;
        return 1;
    }
}
