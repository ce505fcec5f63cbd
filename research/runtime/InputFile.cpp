/*
 * Opens an input file and judges the open descriptor, so the file that was checked is the one the
 * caller reads. openInputFile() sorts failures of open() by errno, then looks at type and size;
 * checkInputFile() takes the same path and closes the descriptor again. describeInputFileProblem()
 * words the outcome and uses the system error for OpenFailed alone.
 */
#include "research/runtime/InputFile.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vard::research {

std::string describeInputFileProblem(InputFileProblem problem, int systemError)
{
    switch (problem) {
    case InputFileProblem::None:
        return "can be read";
    case InputFileProblem::Missing:
        return "does not exist";
    case InputFileProblem::NoPermission:
        return "may not be read (no permission)";
    case InputFileProblem::Directory:
        return "is a directory, not a file";
    case InputFileProblem::NotRegular:
        return "is not a regular file (a FIFO, a device or a socket)";
    case InputFileProblem::Empty:
        return "is empty";
    case InputFileProblem::OpenFailed:
        break;
    }
    std::string text = "could not be opened";
    if (systemError != 0) {
        text += ": ";
        text += std::strerror(systemError);
    }
    return text;
}

int openInputFile(const std::string& fileName, InputFileCheck& check, bool allowEmpty, int* systemError)
{
    // Clears the results of an earlier call, so a reused check keeps no old problem or size.
    check = InputFileCheck{};
    if (systemError != nullptr) {
        *systemError = 0;
    }
    const auto fail = [&](InputFileProblem problem, int error) {
        check.problem = problem;
        if (systemError != nullptr) {
            *systemError = error;
        }
        return -1;
    };

    // O_NONBLOCK: opening a FIFO that has no writer returns at once instead of
    // waiting for one; O_NOCTTY: a terminal named by mistake stays not ours.
    int fd = -1;
    // EINTR means a signal cut the call short and says nothing about the file, so open() is
    // repeated.
    do {
        fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
        // ENOTDIR arises for a path like a.txt/b where a.txt is a plain file: that name leads to
        // nothing either.
        case ENOTDIR:
            return fail(InputFileProblem::Missing, error);
        case EACCES:
        case EPERM:
            return fail(InputFileProblem::NoPermission, error);
        case EISDIR:
            return fail(InputFileProblem::Directory, error);
        case ENXIO:
        case ENODEV:
            return fail(InputFileProblem::NotRegular, error);
        default:
            return fail(InputFileProblem::OpenFailed, error);
        }
    }

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Copied before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return fail(InputFileProblem::OpenFailed, error);
    }
    InputFileProblem problem = InputFileProblem::None;
    // Linux opens a directory for reading without an error, so directories are caught here and not
    // by EISDIR above.
    if (S_ISDIR(info.st_mode)) {
        problem = InputFileProblem::Directory;
    } else if (!S_ISREG(info.st_mode)) {
        problem = InputFileProblem::NotRegular;
    } else if (info.st_size == 0 && !allowEmpty) {
        problem = InputFileProblem::Empty;
    }
    if (problem != InputFileProblem::None) {
        ::close(fd);
        // No system call failed here, so the system error is 0.
        return fail(problem, 0);
    }

    // Reads of a regular file never block; the flag goes so that a caller who
    // hands the descriptor on sees an ordinary one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    check.size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

InputFileCheck checkInputFile(const std::string& fileName, bool allowEmpty, int* systemError)
{
    InputFileCheck check;
    const int fd = openInputFile(fileName, check, allowEmpty, systemError);
    // Closing does not touch check, so the caller still gets the size.
    if (fd >= 0) {
        ::close(fd);
    }
    return check;
}

}  // namespace vard::research
