/*
 * Keeps a table of access codes by user level, starting from built-in defaults that a private file
 * can override. loadFile checks the opened file, parses all of it into a separate map and only
 * then changes the table, so a refusal leaves the codes as they were. The path of the file is
 * shared by the whole process behind a mutex. useFilePath tries a file on a throwaway object
 * before storing its path, and forFamily reads the stored file again for each object it builds.
 */
#include "research/protocol/TavirAccessCodes.hpp"

#include "research/runtime/Trace.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
// Longer files are no access-code files.
constexpr off_t kAccessFileMaxSize = 4096;

// Function-local statics are built on first use, so path and mutex can also be used during the
// initialisation of other static objects.
std::mutex& accessPathMutex()
{
    static std::mutex m;
    return m;
}

std::string& accessPath()
{
    static std::string path;
    return path;
}

// Carriage returns are trimmed too, so files with CRLF line ends parse the same way. The result is
// a view into the argument and must not outlive it.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Expects a trimmed line. For "5 0x1F" the level is 5 and the code 31; level and code are assigned
// only when both parts are valid.
bool parseAccessLine(std::string_view line, INT8& level, UINT32& code)
{
    const auto blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) {
        return false;
    }
    const std::string_view levelText = line.substr(0, blank);
    std::string_view codeText = trimmed(line.substr(blank));
    // std::from_chars takes no 0x prefix in base 16, so it is removed first. A bare "0x" is left
    // as it is and fails at the x.
    if (codeText.size() > 2 && codeText[0] == '0' && (codeText[1] == 'x' || codeText[1] == 'X')) {
        codeText.remove_prefix(2);
    }
    int levelValue = 0;
    auto r = std::from_chars(levelText.data(), levelText.data() + levelText.size(), levelValue);
    // Comparing r.ptr with the end refuses trailing characters, as in "3a". The upper bound of 127
    // makes the later cast to INT8 lossless.
    if (r.ec != std::errc() || r.ptr != levelText.data() + levelText.size() || levelValue < 0 || levelValue > 127) {
        return false;
    }
    // Eight hexadecimal digits fill 32 bits. The limit also counts leading zeros, so nine digits
    // are refused whatever their value.
    if (codeText.empty() || codeText.size() > 8) {
        return false;
    }
    UINT32 value = 0;
    r = std::from_chars(codeText.data(), codeText.data() + codeText.size(), value, 16);
    if (r.ec != std::errc() || r.ptr != codeText.data() + codeText.size()) {
        return false;
    }
    level = static_cast<INT8>(levelValue);
    code = value;
    return true;
}
} // namespace

TavirAccessCodes::TavirAccessCodes()
{
    m_codes[kLevelAuthorizedClient] = kDefaultAuthorizedClient;
    m_codes[kLevelDeveloper] = kDefaultDeveloper;
}

bool TavirAccessCodes::loadFile(const std::string& path, TraceLevel refusalLevel)
{
    auto refuse = [&path, refusalLevel](const std::string& why) {
        TraceBuf(refusalLevel, __FILE__, kModuleVersion, __LINE__) << "Access-code file " << path << " refused: " << why
                            << "; the built-in access codes stay in use." << std::endl;
        return false;
    };
    // Non-blocking, so that a FIFO or a device named here cannot stop the
    // caller in open(); without following a link, so that what is checked
    // below is the file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return refuse(errno == ELOOP ? "a symbolic link" : "cannot be opened");
    }
    struct stat info {};
    // The checks use the open descriptor, not the path, so they describe the very file being read
    // even if the path is replaced meanwhile.
    const bool statOk = ::fstat(fd, &info) == 0;
    std::string content;
    if (statOk && S_ISREG(info.st_mode) && info.st_size <= kAccessFileMaxSize) {
        char block[512];
        ssize_t n = 0;
        // The size is tested again while reading, because the file may grow after fstat.
        while ((n = ::read(fd, block, sizeof(block))) > 0 && content.size() <= static_cast<std::size_t>(kAccessFileMaxSize)) {
            content.append(block, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (!statOk || !S_ISREG(info.st_mode)) {
        return refuse("not a regular file");
    }
    if (info.st_uid != ::geteuid()) {
        return refuse("not owned by the user of this program");
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return refuse("readable or writable by others than its owner (permissions must be 0600 or 0400)");
    }
    if (info.st_size > kAccessFileMaxSize) {
        return refuse("too large");
    }
    // Collected apart from m_codes, so that a bad last line cannot leave half a file in force. A
    // level named twice keeps its last code.
    std::map<INT8, UINT32> codes;
    std::istringstream lines(content);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        INT8 level = 0;
        UINT32 code = 0;
        if (!parseAccessLine(text, level, code)) {
            // The line may hold a code: only its number is named.
            return refuse("line " + std::to_string(lineNumber) + " is not a level and a hexadecimal 32-bit code");
        }
        codes[level] = code;
    }
    for (const auto& [level, code] : codes) {
        m_codes[level] = code;
    }
    return true;
}

std::optional<UINT32> TavirAccessCodes::getCode(INT8 level) const
{
    const auto it = m_codes.find(level);
    if (it == m_codes.end()) {
        return std::nullopt;
    }
    return it->second;
}

void TavirAccessCodes::setFilePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(accessPathMutex());
    accessPath() = path;
}

// Returns a copy made under the lock, so the caller can open the file without holding the mutex.
std::string TavirAccessCodes::getFilePath()
{
    std::lock_guard<std::mutex> lock(accessPathMutex());
    return accessPath();
}

bool TavirAccessCodes::useFilePath(const std::string& path)
{
    if (path.empty()) {
        setFilePath(std::string());
        return true;
    }
    // The probe is discarded; only the path is kept. An unusable file also clears a path set
    // earlier.
    TavirAccessCodes probe;
    const bool usable = probe.loadFile(path, TLWarning);
    setFilePath(usable ? path : std::string());
    return usable;
}

TavirAccessCodes TavirAccessCodes::forFamily()
{
    TavirAccessCodes codes;
    const std::string path = getFilePath();
    if (!path.empty()) {
        // The result can be ignored: a refused file leaves the defaults in codes.
        codes.loadFile(path);
    }
    return codes;
}

} // namespace vard::research::devices
