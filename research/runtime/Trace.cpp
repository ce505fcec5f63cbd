/*
 * Builds diagnostic lines in per-object buffers and writes the finished ones, with a prefix, to
 * one process-wide stream. A TraceBuf asks the print rule when it is made and gets a string stream
 * only if the line is wanted; its flush asks again, applies the repeat rule and writes prefix and
 * text under one lock. Level and flags are atomics, so many unwanted lines end without the lock;
 * the stream, file lists, name cache, time format and repeat record live in state() behind its
 * mutex. Functions ending in Locked expect the caller to hold that mutex.
 */
#include "research/runtime/Trace.hpp"
#include "research/runtime/TracePrintList.hpp"

#include "research/runtime/Time.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cctype>
#include <iostream>
#include <locale>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vard::research {

namespace {

// The VARD_TRACE macro picks this constant up by name, so the use in traceLevelFromString needs it
// in scope.
constexpr char kModuleVersion[] = "1.3.2";
constexpr const char* kDefaultDateTimeFormat = "%X.%f";

// Read on every line without the lock; constant-initialised so that lines made
// during static initialisation of other files see the "not initialised" state.
constinit std::atomic<int> s_level{TLOff};
// Mask of TraceField bits, read when a prefix is written; zero gives lines without a prefix.
constinit std::atomic<unsigned> s_flags{0};
// Set once the first file is put on the printed list; until then a line above
// the global level is decided without touching the base-name cache.
constinit std::atomic<bool> s_anyPrintedFile{false};

struct StringHash
{
    using is_transparent = void;
    // With is_transparent and std::equal_to<> this lets find() take a string_view, so a cache hit
    // in baseNameLocked builds no std::string.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// Holder of the output stream and the two file lists.
class TraceData
{
public:
    // The 50 is a starting bucket count, not a limit on the number of files.
    TraceData() : m_printed(50), m_ignored(50) {}

    // Names are compared exactly with what baseNameLocked returns, so an entry such as "src/a.cpp"
    // does not match a line from that file, while "a.cpp" does.
    bool shouldBePrinted(const std::string& baseName) const { return m_printed.count(baseName) != 0; }
    bool shouldBeIgnored(const std::string& baseName) const { return m_ignored.count(baseName) != 0; }
    void addPrinted(const std::string& baseName) { m_printed.insert(baseName); }
    // Whether any file is left on the print list.
    bool removePrinted(const std::string& baseName)
    {
        m_printed.erase(baseName);
        // The result becomes s_anyPrintedFile, so emptying the list brings back the lock-free
        // early exit in TraceBuf::init.
        return !m_printed.empty();
    }
    void addIgnored(const std::string& baseName) { m_ignored.insert(baseName); }

    // Null until the first install; streamLocked fills it on demand.
    TraceOStream* stream = nullptr;
    bool streamOwned = false;

private:
    StringSet m_printed;
    StringSet m_ignored;
};

struct TraceState
{
    // Recursive, so that a thread already inside the trace, for example in a target stream's flush
    // that traces again, can enter once more instead of deadlocking.
    std::recursive_mutex lock;
    TraceData data;
    std::string dateTimeFormat;
    // The time field is formatted here rather than on the target stream, so
    // the caller's stream keeps its locale.
    std::ostringstream timeFormatter;
    // Full path to file name. An unordered_map keeps its elements in place on rehash and no entry
    // is ever erased, so TraceBuf and Repeat hold plain pointers to the values; erasing one would
    // leave them dangling.
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> baseNames{11};
    // Streams made by traceInit(std::ostream&). A replaced one is kept, not
    // deleted: callers hold references from getTraceStream() and may install
    // it again later (the trace-to-bus redirection does). One per target.
    std::vector<std::unique_ptr<TraceOStream>> ownedStreams;

    // The last line written, for counting its identical repeats.
    struct Repeat
    {
        // Compared by address, which works because equal paths share one cache entry. Null means
        // that no line is remembered.
        const std::string* baseName = nullptr;
        std::string version;
        int line = 0;
        TraceLevel level = TLOff;
        std::string text;
        std::size_t written = 0; // in the current window
        std::size_t count = 0;   // repeats not written and not yet reported
        // Set by the first line of a window and not moved by its repeats, so a steady flood still
        // reaches the end of the interval.
        std::chrono::steady_clock::time_point windowStart;
    } repeat;
    // Replaces the steady clock when set; see nowLocked.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// Never destroyed: static destructors of other files may still trace.
TraceState& state()
{
    // Made on the first call, so code running during static initialisation of another file already
    // finds a complete state.
    static TraceState* s = new TraceState;
    return *s;
}

[[maybe_unused]] const bool s_stateCreated = (state(), true);

// A stream that is never enabled; handed out for lines that are not printed.
class DisabledTraceOStream : public TraceOStream
{
public:
    // The null target is never dereferenced, because each operator<< tests m_enabled first.
    DisabledTraceOStream() : TraceOStream(nullptr, false) {}
};

DisabledTraceOStream& disabledStream()
{
    static DisabledTraceOStream* s = new DisabledTraceOStream;
    return *s;
}

using OStreamManipulator = std::ostream& (*)(std::ostream&);
// std::endl and std::flush are templates, so one instantiation is named here to get an address
// that operator<< can compare with.
const OStreamManipulator kEndl = &std::endl<char, std::char_traits<char>>;
const OStreamManipulator kFlush = &std::flush<char, std::char_traits<char>>;

// Cuts a path down to the part after its last separator and remembers the result. "src/a.cpp"
// gives "a.cpp". A last part shorter than two characters is not cut out: "dir/x" has size 5 and
// its separator at 3, which leaves 1, so the whole path stays.
const std::string& baseNameLocked(TraceState& st, std::string_view path)
{
    auto it = st.baseNames.find(path);
    if (it != st.baseNames.end()) {
        return it->second;
    }
    std::string_view base = path;
    const std::size_t sep = path.find_last_of("/\\");
    if (sep != std::string_view::npos && path.size() - sep - 1 >= 2) {
        base = path.substr(sep + 1);
    }
    // Both strings are copied, since the path may view a temporary of the caller.
    return st.baseNames.emplace(std::string(path), std::string(base)).first->second;
}

// The ignore list beats everything else. At global level TLWarning (2) a TLDebug (4) line fails
// the level test, is still wanted if its file is on the printed list, and is dropped again if the
// file is also ignored.
bool printRuleLocked(const TraceState& st, TraceLevel level, const std::string& baseName)
{
    // TLOff is 0 and would pass the comparison below at every global level, so it is refused
    // first.
    if (level == TLOff) {
        return false;
    }
    const bool wanted =
        static_cast<int>(level) <= s_level.load(std::memory_order_relaxed) || st.data.shouldBePrinted(baseName);
    return wanted && !st.data.shouldBeIgnored(baseName);
}

void setFormatLocked(TraceState& st, const char* fmt)
{
    st.dateTimeFormat = fmt ? fmt : "";
    // The locale takes over the new facet and deletes it with its last copy, so there is no delete
    // here. A changed format needs a new facet, as the old one has its format built in.
    st.timeFormatter.imbue(std::locale(std::locale::classic(),
                                       new boost::posix_time::time_facet(st.dateTimeFormat.c_str())));
}

// Declared ahead because installLocked has to close a pending count before it changes the stream.
void endRepeatLocked(TraceState& st);

void installLocked(TraceState& st, TraceOStream& s, bool owned)
{
    // Must come before the assignment: the pending count is written to whatever st.data.stream
    // points to at that moment.
    endRepeatLocked(st);
    st.data.stream = &s;
    st.data.streamOwned = owned;
}

void initLocked(TraceState& st, TraceOStream& s, bool owned, TraceLevel level, unsigned flags, const char* fmt)
{
    // The count so far is written with the settings it was made under.
    endRepeatLocked(st);
    s_level.store(level, std::memory_order_relaxed);
    s_flags.store(flags, std::memory_order_relaxed);
    setFormatLocked(st, fmt);
    // The repeat record is already empty here, so the second endRepeatLocked inside this call
    // writes no count and only flushes the old stream.
    installLocked(st, s, owned);
}

// Finds the wrapper by the address of its target, so repeated traceInit calls on one std::ostream
// reuse a single wrapper. The unique_ptr keeps a wrapper's address fixed while the vector grows.
TraceOStream& ownedStreamLocked(TraceState& st, std::ostream& os)
{
    for (const auto& s : st.ownedStreams) {
        if (&s->getOStream() == &os) {
            return *s;
        }
    }
    st.ownedStreams.push_back(std::make_unique<TraceOStream>(os));
    return *st.ownedStreams.back();
}

void initStdStreamLocked(TraceState& st, std::ostream& os, TraceLevel level, unsigned flags, const char* fmt)
{
    initLocked(st, ownedStreamLocked(st, os), true, level, flags, fmt);
}

// Gives the installed stream, or sets up std::cerr first. That set-up also stores level, flags and
// time format, so callers that depend on those values call this before they read or change them.
TraceOStream& streamLocked(TraceState& st)
{
    if (st.data.stream == nullptr) {
        initStdStreamLocked(st, std::cerr, TLNote, TraceFieldsAll, kDefaultDateTimeFormat);
    }
    return *st.data.stream;
}

void writePrefixLocked(TraceState& st, TraceOStream& s, TraceLevel level, const std::string& baseName,
                       std::string_view version, int line)
{
    const unsigned flags = s_flags.load(std::memory_order_relaxed);
    if (flags & TraceFieldTime) {
        // Clears the previous time; without this the stamps would pile up in the formatter.
        st.timeFormatter.str(std::string());
        st.timeFormatter << universalTime();
        s << st.timeFormatter.view() << '\t';
    }
    if (flags & TraceFieldFile) {
        s << baseName << '\t';
    }
    if (flags & TraceFieldRevision) {
        s << 'r' << getLibraryRevision() << " (" << version << ")\t";
    }
    if (flags & TraceFieldLine) {
        s << line << '\t';
    }
    if (flags & TraceFieldLevel) {
        s << level << '\t';
    }
}

std::chrono::steady_clock::time_point nowLocked(const TraceState& st)
{
    return st.clock ? st.clock() : std::chrono::steady_clock::now();
}

// Cuts by the body length, leaving a final line end out of the count and putting it back after the
// mark. With the limit of 65536, a body of 65546 bytes plus line end is written as its first 65536
// bytes, "… (10 more bytes left out)" and the line end.
void writeTextLocked(TraceOStream& s, std::string_view text)
{
    const bool lineEnd = !text.empty() && text.back() == '\n';
    const std::size_t body = text.size() - (lineEnd ? 1 : 0);
    if (body <= kMaxTraceLineBytes) {
        s << text;
        return;
    }
    s << text.substr(0, kMaxTraceLineBytes) << "\u2026 (" << (body - kMaxTraceLineBytes)
      << " more bytes left out)";
    if (lineEnd) {
        s << '\n';
    }
}

// Writes the count of repeats of the last line, if there are any.
void writeRepeatCountLocked(TraceState& st, TraceOStream& s)
{
    TraceState::Repeat& r = st.repeat;
    if (r.count == 0 || r.baseName == nullptr) {
        return;
    }
    // Uses the remembered line's fields, but the time field shows when the count is written.
    writePrefixLocked(st, s, r.level, *r.baseName, r.version, r.line);
    s << "\u2026 repeated " << r.count << " times" << '\n';
    // Without the reset the same repeats would be reported again at the next call.
    r.count = 0;
}

// Whether the line is to be written; counts it when it repeats the last one
// within the interval, and writes a due count first.
bool passRepeatRuleLocked(TraceState& st, TraceOStream& s, TraceLevel level, const std::string& baseName,
                          std::string_view version, int line, std::string_view text)
{
    // Example: of 25 identical lines within one second, the first sets written to 1, nine more
    // raise it to 10, and the other 15 only raise count. If the line comes again after the second,
    // "… repeated 15 times" goes out first, then the line itself, and a new window starts with
    // written at 1.
    TraceState::Repeat& r = st.repeat;
    const auto now = nowLocked(st);
    // The text is compared last, so most differing lines are told apart by an address and two
    // integers.
    if (r.baseName == &baseName && r.line == line && r.level == level && r.text == text) {
        if (now - r.windowStart >= kTraceRepeatInterval) {
            writeRepeatCountLocked(st, s);
            r.windowStart = now;
            r.written = 1;
            return true;
        }
        if (r.written < kTraceRepeatBurst) {
            ++r.written;
            return true;
        }
        ++r.count;
        return false;
    }
    // The old line's count has to go out before the new line, and before the fields below
    // overwrite the prefix values it needs.
    writeRepeatCountLocked(st, s);
    r.baseName = &baseName;
    r.version.assign(version);
    r.line = line;
    r.level = level;
    r.text.assign(text);
    r.windowStart = now;
    r.written = 1;
    return true;
}

// A new stream starts without a count; the count so far goes to the old one.
void endRepeatLocked(TraceState& st)
{
    if (st.data.stream != nullptr) {
        try {
            // An exception from the old stream is swallowed, so it cannot keep a caller from
            // installing a new one.
            writeRepeatCountLocked(st, *st.data.stream);
            st.data.stream->flush();
        } catch (...) {
        }
    }
    // With baseName null again the next line counts as new, so it is written even if it equals the
    // last one on the old stream.
    st.repeat = TraceState::Repeat();
}

std::ostream& swallowingStream()
{
    // A stream without a buffer is bad from the start and ignores all writes;
    // one per thread, as writing still touches its state.
    thread_local std::ostream s(nullptr);
    return s;
}

} // namespace

std::string traceLevelToString(TraceLevel level)
{
    switch (level) {
    case TLOff:
        return "Off";
    case TLError:
        return "Error";
    case TLWarning:
        return "Warning";
    case TLNote:
        return "Note";
    case TLDebug:
        return "Debug";
    }
    // Reached only by a value cast to TraceLevel that matches none of the enumerators.
    return "Unknown level?";
}

// Ignores case. An unknown name is reported in its original spelling and yields TLWarning, so the
// caller always gets a usable level.
TraceLevel traceLevelFromString(const std::string& name)
{
    std::string lower(name);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lower == "off") {
        return TLOff;
    }
    if (lower == "error") {
        return TLError;
    }
    if (lower == "warning") {
        return TLWarning;
    }
    if (lower == "note") {
        return TLNote;
    }
    if (lower == "debug") {
        return TLDebug;
    }
    VARD_TRACE(TLError) << "Unknown trace level \"" << name << "\", setting to \"warning\"" << std::endl;
    return TLWarning;
}

std::ostream& operator<<(std::ostream& os, TraceLevel level)
{
    return os << traceLevelToString(level);
}

const char* getLibraryRevision()
{
#ifdef RANGORAM_CONVERTER_BUILD
    return "44669";
#else
    return "42325";
#endif
}

const char* getLibraryRevisionBranch()
{
    return "unknown";
}

// --- TraceOStream ---------------------------------------------------------

TraceOStream::TraceOStream(std::ostream& os) : m_os(&os), m_enabled(true) {}

// Both objects write to the same target afterwards, since only the pointer is copied.
TraceOStream::TraceOStream(const TraceOStream& other) : m_os(other.m_os), m_enabled(other.m_enabled) {}

TraceOStream::~TraceOStream() = default;

void TraceOStream::flush()
{
    if (m_enabled) {
        m_os->flush();
    }
}

std::ostream& TraceOStream::getOStream() const
{
    return m_os ? *m_os : swallowingStream();
}

TraceOStream& TraceOStream::operator<<(TraceOStream& (*manipulator)(TraceOStream&))
{
    if (m_enabled) {
        manipulator(*this);
    }
    return *this;
}

// Takes std::endl and std::flush apart from the rest, because they must reach the virtual flush.
// Passed straight to the target of a TraceBuf, std::endl would only flush the string buffer and
// the line would not be sent on.
TraceOStream& TraceOStream::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    if (!m_enabled) {
        return *this;
    }
    if (manipulator == kEndl) {
        m_os->put('\n');
        flush();
    } else if (manipulator == kFlush) {
        flush();
    } else {
        manipulator(*m_os);
    }
    return *this;
}

TraceOStream& TraceOStream::operator<<(std::ios_base& (*manipulator)(std::ios_base&))
{
    if (m_enabled) {
        // The setting stays on the target. In a TraceBuf that is its own buffer, so std::hex does
        // not reach the shared stream.
        manipulator(*m_os);
    }
    return *this;
}

// --- TraceBuf -------------------------------------------------------------

TraceBuf::TraceBuf(TraceLevel level, const char* file, const char* version, int line)
    : TraceOStream(nullptr, false), m_level(level), m_baseName(nullptr), m_line(line)
{
    // A null file or version becomes an empty view, as a string_view must not be built from a null
    // pointer.
    init(file ? std::string_view(file) : std::string_view(), version ? std::string_view(version) : std::string_view());
}

TraceBuf::TraceBuf(TraceLevel level, const std::string& file, const std::string& version, int line)
    : TraceOStream(nullptr, false), m_level(level), m_baseName(nullptr), m_line(line)
{
    init(file, version);
}

TraceBuf::TraceBuf(TraceLevel level, const std::string& file, int line)
    : TraceOStream(nullptr, false), m_level(level), m_baseName(nullptr), m_line(line)
{
    // With the revision field on, the empty version shows as a pair of empty parentheses.
    init(file, std::string_view());
}

void TraceBuf::init(std::string_view file, std::string_view version)
{
    // The common case, a line above the global level with no printed files,
    // is decided here without the lock and without any allocation.
    if (m_level == TLOff) {
        return;
    }
    if (static_cast<int>(m_level) > s_level.load(std::memory_order_relaxed) &&
        !s_anyPrintedFile.load(std::memory_order_acquire)) {
        return;
    }
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    const std::string& baseName = baseNameLocked(st, file);
    if (!printRuleLocked(st, m_level, baseName)) {
        return;
    }
    // Points into the name cache, so it stays valid after the lock is released.
    m_baseName = &baseName;
    m_version.assign(version);
    // Each line gets a buffer of its own, so values are formatted without holding the lock and
    // lines built at once in several threads do not mix.
    m_buffer = std::make_unique<std::ostringstream>();
    m_os = m_buffer.get();
    m_enabled = true;
}

TraceBuf::TraceBuf(const TraceBuf& other)
    : TraceOStream(nullptr, other.m_enabled),
      m_level(other.m_level),
      m_baseName(other.m_baseName),
      m_version(other.m_version),
      m_line(other.m_line)
{
    if (other.m_buffer) {
        // Opened at the end, so that text streamed into the copy follows the copied text; by
        // default it would overwrite it from the start. Original and copy each hold the text and
        // each send it at their own flush.
        m_buffer = std::make_unique<std::ostringstream>(std::string(other.m_buffer->view()), std::ios_base::ate);
        m_buffer->copyfmt(*other.m_buffer);
        m_os = m_buffer.get();
    }
}

TraceBuf::~TraceBuf()
{
    // A line closed with std::endl has an empty buffer by now and is not sent twice. Text left
    // here goes out as it is, without an added line end.
    if (m_buffer && !m_buffer->view().empty()) {
        flush();
    }
}

void TraceBuf::flush()
{
    if (!m_enabled || !m_buffer) {
        return;
    }
    // Nothing is written for an empty text: a bare prefix without its line end
    // would run into the next line.
    if (m_buffer->view().empty()) {
        return;
    }
    try {
        TraceState& st = state();
        std::lock_guard<std::recursive_mutex> guard(st.lock);
        // Fetched before the print rule is asked, because the default set-up may change the global
        // level the rule reads.
        TraceOStream& s = streamLocked(st);
        // Asked again, since the level or the file lists may have changed after the constructor.
        // The repeat rule comes second, so a line refused here is not counted as a repeat.
        if (printRuleLocked(st, m_level, *m_baseName) &&
            passRepeatRuleLocked(st, s, m_level, *m_baseName, m_version, m_line, m_buffer->view())) {
            writePrefixLocked(st, s, m_level, *m_baseName, m_version, m_line);
            writeTextLocked(s, m_buffer->view());
            s << std::flush;
        }
    } catch (...) {
        // The trace never throws on its own account (a target stream with
        // exceptions enabled, memory exhaustion).
    }
    // Emptied whether the text was written, counted, refused or failed; otherwise the next
    // std::endl or the destructor would send it again.
    m_buffer->str(std::string());
}

// --- Global state ---------------------------------------------------------

void traceInit(std::ostream& os, TraceLevel level, unsigned flags, const char* dateTimeFormat)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    initStdStreamLocked(st, os, level, flags, dateTimeFormat);
}

void traceInit(TraceOStream& s, TraceLevel level, unsigned flags, const char* dateTimeFormat)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    // A stream made by the trace state and installed again stays its own.
    const bool owned = std::any_of(st.ownedStreams.begin(), st.ownedStreams.end(),
                                   [&s](const auto& p) { return p.get() == &s; });
    // Compared by address above: a stream once obtained from getTraceStream can come back through
    // this overload.
    initLocked(st, s, owned, level, flags, dateTimeFormat);
}

TraceOStream& getTraceStream()
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    return streamLocked(st);
}

void setTraceStream(TraceOStream& s)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    const bool owned = std::any_of(st.ownedStreams.begin(), st.ownedStreams.end(),
                                   [&s](const auto& p) { return p.get() == &s; });
    installLocked(st, s, owned);
}

TraceLevel traceLevel()
{
    return static_cast<TraceLevel>(s_level.load(std::memory_order_relaxed));
}

TraceLevel getTraceLevel()
{
    return traceLevel();
}

void setTraceLevel(TraceLevel level)
{
    // Also affects lines already being built, because TraceBuf::flush asks the print rule again.
    // Raising the level does not bring back a line that init left disabled.
    s_level.store(level, std::memory_order_relaxed);
}

unsigned getTraceFlags()
{
    return s_flags.load(std::memory_order_relaxed);
}

void setTraceFlags(unsigned flags)
{
    s_flags.store(flags, std::memory_order_relaxed);
}

std::string getDateTimeFormat()
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    return st.dateTimeFormat;
}

void setDateTimeFormat(const char* fmt)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    // Makes sure the default set-up has already run; if it ran later, it would overwrite the
    // format set here.
    streamLocked(st);
    setFormatLocked(st, fmt);
}

void addTracePrintedFile(const std::string& baseName)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    st.data.addPrinted(baseName);
    // Stored after the insertion and still under the lock, so a thread that sees true and then
    // takes the lock finds the name in the list.
    s_anyPrintedFile.store(true, std::memory_order_release);
}

void removeTracePrintedFile(const std::string& baseName)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    s_anyPrintedFile.store(st.data.removePrinted(baseName), std::memory_order_release);
}

void addTraceIgnoredFile(const std::string& baseName)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    // Needs no flag like s_anyPrintedFile: ignoring only removes lines, so the early exit in
    // TraceBuf::init stays right.
    st.data.addIgnored(baseName);
}

void setTraceRepeatClock(std::function<std::chrono::steady_clock::time_point()> now)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    st.clock = std::move(now);
    // Times from two clocks cannot be compared, so the running window restarts at the new clock's
    // present time. The counts are kept.
    st.repeat.windowStart = nowLocked(st);
}

std::string quoteForTrace(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    // With maxBytes 4, "abcdef" becomes "abcd… (6 bytes)": the number is the whole length, unlike
    // the mark in writeTextLocked, which names only the rest.
    return std::string(text.substr(0, maxBytes)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

void trace(const std::string& text, TraceLevel level, const std::string& file, int line)
{
    // The temporary lives to the end of the statement; std::endl has sent the line by then.
    TraceBuf(level, file, std::string(), line) << text << std::endl;
}

TraceOStream& trace_internal(TraceLevel level, const std::string& file, const std::string& version, int line)
{
    TraceState& st = state();
    std::lock_guard<std::recursive_mutex> guard(st.lock);
    TraceOStream& s = streamLocked(st);
    const std::string& baseName = baseNameLocked(st, file);
    if (!printRuleLocked(st, level, baseName)) {
        return disabledStream();
    }
    // Goes directly to the stream, so neither the repeat rule nor the length limit of
    // TraceBuf::flush applies to what follows.
    writePrefixLocked(st, s, level, baseName, version, line);
    return s;
}

} // namespace vard::research
