/*
 * Forwards each capture call to the matching kernel call through one shared, stateless object,
 * adding just the close-on-exec flag on open and the packing of poll's single descriptor.
 */
#include "research/devices/VideoCaptureIo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vard::research::devices {

namespace {

class SystemVideoCaptureIo final : public VideoCaptureIo
{
public:
    int stat(const char* path, struct stat* status) override { return ::stat(path, status); }
    // O_CLOEXEC keeps the device descriptor from leaking into programs the process later executes.
    int open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
    void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override
    {
        return ::mmap(nullptr, length, protection, flags, fd, offset);
    }
    int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
    int poll(int fd, short events, short& revents, int timeoutMs) override
    {
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, timeoutMs);
        // The entry starts with no returned events, so a time-out gives the caller 0.
        revents = entry.revents;
        return result;
    }
    int close(int fd) override { return ::close(fd); }
    int clockGettime(clockid_t clock, timespec* time) override { return ::clock_gettime(clock, time); }
};

} // namespace

VideoCaptureIo& VideoCaptureIo::system()
{
    // Built on the first call; C++ makes this initialisation thread-safe.
    static SystemVideoCaptureIo io;
    return io;
}

} // namespace vard::research::devices
