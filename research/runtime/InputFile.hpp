// Opening a file the user named as an input (a recording, an index, a label
// or bookmark file) so that what is not a readable regular file is refused at
// once with its reason: a FIFO without a writer would block in open() for
// good, a device such as /dev/zero would read without end, and a directory
// reads nothing.
#pragma once

#include <cstdint>
#include <string>

namespace vard::research {

enum class InputFileProblem {
    None,
    Missing,       // the name names nothing
    NoPermission,  // it exists, but may not be read
    Directory,
    NotRegular,    // a FIFO, a device or a socket
    Empty,
    OpenFailed     // any other reason open() or fstat() gave
};

struct InputFileCheck {
    InputFileProblem problem = InputFileProblem::None;
    std::uint64_t size = 0;  // bytes, for a regular file
    bool ok() const { return problem == InputFileProblem::None; }
};

// The reason in words, e.g. "is a directory", to follow the file's name.
// The system error's text is added for OpenFailed.
std::string describeInputFileProblem(InputFileProblem problem, int systemError = 0);

// Opens the file read-only without blocking on a FIFO, and keeps it open only
// when it is a regular file (and, unless `allowEmpty`, not empty). Returns the
// descriptor (blocking mode restored, close-on-exec), or -1 with `check` (and
// `systemError`, when not null) saying why. The caller closes the descriptor.
int openInputFile(const std::string& fileName, InputFileCheck& check, bool allowEmpty = false,
                  int* systemError = nullptr);

// The same check without keeping the file open, for readers that open it
// themselves (streams, Qt files) right after.
InputFileCheck checkInputFile(const std::string& fileName, bool allowEmpty = false, int* systemError = nullptr);

}  // namespace vard::research
