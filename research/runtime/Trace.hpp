// The process-wide trace: one diagnostic text stream whose lines carry the
// time, the source file, the library revision with the file's module version,
// the source line and a level.
//
// Every source file writes its lines as
//     TraceBuf(TLWarning, __FILE__, kModuleVersion, __LINE__) << "text " << value << std::endl;
// or, with a file-level constant `kModuleVersion` in scope, as
//     VARD_TRACE(TLWarning) << "text " << value << std::endl;
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace vard::research {

enum TraceLevel { TLOff = 0, TLError = 1, TLWarning = 2, TLNote = 3, TLDebug = 4 };

// Field mask bits of a trace line.
enum TraceField : unsigned {
    TraceFieldTime = 1,
    TraceFieldFile = 2,
    TraceFieldRevision = 4,
    TraceFieldLine = 8,
    TraceFieldLevel = 16,
    TraceFieldsAll = 31
};

std::string traceLevelToString(TraceLevel level);
TraceLevel traceLevelFromString(const std::string& name);
std::ostream& operator<<(std::ostream& os, TraceLevel level);

const char* getLibraryRevision();
const char* getLibraryRevisionBranch();

namespace detail {
// Whether `os << value` is declared for T.
template <class T, class = void>
struct HasStreamOperator : std::false_type {};
template <class T>
struct HasStreamOperator<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <class C>
inline constexpr bool IsNarrowChar =
    std::is_same_v<C, char> || std::is_same_v<C, signed char> || std::is_same_v<C, unsigned char>;

// Enumerations are written as integers (TraceLevel by its name); character
// arrays up to their first zero byte but never past their end, since fixed
// name fields from devices need not hold a terminating zero.
template <class T>
void writeTraceValue(std::ostream& os, const T& value)
{
    if constexpr (std::is_enum_v<T> && !std::is_same_v<T, TraceLevel>) {
        os << static_cast<long long>(value);
    } else if constexpr (std::is_array_v<T> && std::extent_v<T> != 0 &&
                         IsNarrowChar<std::remove_cv_t<std::remove_extent_t<T>>>) {
        const char* chars = reinterpret_cast<const char*>(value);
        std::size_t n = 0;
        while (n < std::extent_v<T> && chars[n] != '\0') {
            ++n;
        }
        os.write(chars, static_cast<std::streamsize>(n));
    } else if constexpr (std::is_same_v<T, std::streampos>) {
        os << static_cast<long long>(static_cast<std::streamoff>(value));
    } else {
        os << value;
    }
}
} // namespace detail

// A character stream wrapper; does not own its target.
class TraceOStream
{
public:
    explicit TraceOStream(std::ostream& os);
    TraceOStream(const TraceOStream& other);
    TraceOStream& operator=(const TraceOStream&) = delete;
    virtual ~TraceOStream();
    virtual void flush();

    // The target; a line that is not printed has none and gives a stream that
    // swallows everything.
    std::ostream& getOStream() const;
    bool isEnabled() const { return m_enabled; }

    template <class T>
    TraceOStream& operator<<(const T& value)
    {
        if (m_enabled) {
            detail::writeTraceValue(*m_os, value);
        }
        return *this;
    }

    TraceOStream& operator<<(TraceOStream& (*manipulator)(TraceOStream&));
    // std::endl (newline, then the virtual flush), std::flush (the virtual
    // flush), std::dec, std::hex and the other stream manipulators.
    TraceOStream& operator<<(std::ostream& (*manipulator)(std::ostream&));
    TraceOStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

protected:
    TraceOStream(std::ostream* os, bool enabled) : m_os(os), m_enabled(enabled) {}

    std::ostream* m_os; // null only while not enabled
    bool m_enabled;
};

// One trace line in the making; written at each std::endl and, when it ends
// holding text, at destruction.
class TraceBuf : public TraceOStream
{
public:
    TraceBuf(TraceLevel level, const char* file, const char* version, int line);
    TraceBuf(TraceLevel level, const std::string& file, const std::string& version, int line);
    TraceBuf(TraceLevel level, const std::string& file, int line);
    TraceBuf(const TraceBuf& other);
    ~TraceBuf() override;
    void flush() override;

    TraceLevel getLevel() const { return m_level; }

private:
    void init(std::string_view file, std::string_view version);

    std::unique_ptr<std::ostringstream> m_buffer; // only made for enabled lines
    TraceLevel m_level;
    const std::string* m_baseName; // owned by the base-name cache; null while not enabled
    std::string m_version;         // kept only for enabled lines
    int m_line;
};

void traceInit(std::ostream& os, TraceLevel level, unsigned flags, const char* dateTimeFormat);
void traceInit(TraceOStream& s, TraceLevel level, unsigned flags, const char* dateTimeFormat);
TraceOStream& getTraceStream();
void setTraceStream(TraceOStream& s);
TraceLevel traceLevel();
TraceLevel getTraceLevel();
void setTraceLevel(TraceLevel level);
unsigned getTraceFlags();
void setTraceFlags(unsigned flags);
std::string getDateTimeFormat();
void setDateTimeFormat(const char* fmt);
void addTracePrintedFile(const std::string& baseName);
void addTraceIgnoredFile(const std::string& baseName);

// Identical lines (same file, source line, level and text) that follow each
// other are not all written: within a second from the first, the first
// kTraceRepeatBurst are, the further ones are counted, and the count comes as
// one line "… repeated N times" (with the repeated line's prefix) once the
// second is over and the line comes again, or before the next other line;
// so a line that floods the trace takes at most kTraceRepeatBurst + 1 lines a
// second. Installing a stream ends a count: its line goes to the stream in
// force until then.
constexpr std::size_t kTraceRepeatBurst = 10;
constexpr std::chrono::milliseconds kTraceRepeatInterval{1000};
// The clock of that rule; an empty function puts the steady clock back.
void setTraceRepeatClock(std::function<std::chrono::steady_clock::time_point()> now);
// The text of a line is written up to this many bytes, then cut with a mark
// that names the bytes left out.
constexpr std::size_t kMaxTraceLineBytes = 64u * 1024u;
// Input quoted in a trace line (a word of a file, a name from a peer) is cut
// to this many bytes by quoteForTrace.
constexpr std::size_t kMaxTraceQuoteBytes = 200;
// `text` as it stands when it has at most `maxBytes` bytes, else its first
// `maxBytes` bytes followed by "… (N bytes)" with its whole length.
std::string quoteForTrace(std::string_view text, std::size_t maxBytes = kMaxTraceQuoteBytes);

// Writes one line: a TraceBuf(level, file, "", line) receives text and a line end.
void trace(const std::string& text, TraceLevel level, const std::string& file, int line);
// Writes the prefix of a line to the trace stream and returns the stream; for a
// line that is not to be printed nothing is written and a stream that ignores
// its input is returned, so text streamed after it cannot appear unprefixed.
TraceOStream& trace_internal(TraceLevel level, const std::string& file, const std::string& version,
                             int line);

} // namespace vard::research

#define VARD_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, kModuleVersion, __LINE__)
