// The login access codes of the command-protocol scanners, one 32-bit value
// per user level. The installation's values come from an access-code file
// whose place is a setting of the driver family (setFilePath); without one,
// or for a level the file does not name, the defaults below hold.
//
// The file: one level and its code per line, "3 3C5E1B80" (the code in
// hexadecimal, an optional 0x in front); blank lines and lines starting with
// '#' are skipped. It must be a regular file owned by the user the program
// runs as and readable by nobody else (no group or other permission bits);
// any other file is refused whole with an Error line that names the file
// and the reason, never a value. A symbolic link, a FIFO, a directory or a
// device is refused without being waited on or read.
//
// Codes are secrets: nothing here prints them, and they are no parameters,
// so they never appear in configuration blocks, recordings or remote replies.
#pragma once

#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vard::research::devices {

class TavirAccessCodes
{
public:
    static constexpr INT8 kLevelAuthorizedClient = 3;
    static constexpr INT8 kLevelDeveloper = 7;
    static constexpr UINT32 kDefaultAuthorizedClient = 0x3C5E1B80;
    static constexpr UINT32 kDefaultDeveloper = 0x6E04C187;

    // The defaults.
    TavirAccessCodes();

    // Replaces the codes of the levels the file names; false (a trace line of
    // `refusalLevel` that names the file and the reason, no code changed)
    // when the file is missing, not private or malformed.
    bool loadFile(const std::string& path, TraceLevel refusalLevel = TLError);

    // The code of `level`, or none for a level without one.
    std::optional<UINT32> getCode(INT8 level) const;
    void setCode(INT8 level, UINT32 code) { m_codes[level] = code; }

    // The family's file place; empty: none (the defaults hold).
    static void setFilePath(const std::string& path);
    static std::string getFilePath();
    // The defaults, overridden by the file at the family's place when one is
    // set (read anew on each call).
    static TavirAccessCodes forFamily();
    // Makes `path` the family's place when the file can be used; a file that
    // cannot (missing, readable or writable by others, malformed) is refused
    // with a Warning line naming it, and the defaults hold. An empty path
    // sets none. True when the file was taken (or none was asked for).
    static bool useFilePath(const std::string& path);

private:
    std::map<INT8, UINT32> m_codes;
};

} // namespace vard::research::devices
