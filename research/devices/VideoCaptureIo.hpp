// The kernel calls through which the webcam capture reaches a Video4Linux
// device: file status, open, ioctl, mmap, munmap, poll, close and the clock.
// The system's layer passes each call straight to the kernel; a test hands
// the capture a scripted stand-in instead. Every call behaves as its system
// call does: -1 (MAP_FAILED for mmap) with errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

namespace vard::research::devices {

class VideoCaptureIo
{
public:
    virtual ~VideoCaptureIo() = default;

    virtual int stat(const char* path, struct stat* status) = 0;
    virtual int open(const char* path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    // poll(2) on one descriptor for `events`; the returned events go to
    // `revents`. Waits at most `timeoutMs` milliseconds.
    virtual int poll(int fd, short events, short& revents, int timeoutMs) = 0;
    virtual int close(int fd) = 0;
    // clock_gettime(2): the capture reads CLOCK_MONOTONIC and CLOCK_REALTIME.
    virtual int clockGettime(clockid_t clock, timespec* time) = 0;

    // The layer over the real kernel; lives as long as the process.
    static VideoCaptureIo& system();
};

} // namespace vard::research::devices
