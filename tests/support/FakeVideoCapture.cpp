/*
 * Plays a V4L2 capture device in memory, answering stat, open, poll, mmap, ioctl and close from a
 * script and a list of pushed frames. A test pushes frames from one side; the capture code
 * requests, maps and queues buffers, starts streaming, and then each dequeue moves the next frame
 * into the longest-queued buffer. One mutex guards all the changing state, and m_changed wakes
 * poll and waitUntilDrained. Time is simulated: the clock stands still until a frame is dequeued
 * or a request is interrupted.
 */
#include "support/FakeVideoCapture.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace testsupport {

using vard::research::UINT32;
using vard::research::UINT8;

namespace {
// The monotonic clock of a fresh fake: some time after boot.
constexpr std::int64_t kFakeStartUs = 5000LL * 1000000LL;
// 16 MiB between the offsets of neighbouring buffers, so mmap can get the index back by division:
// buffer 2 has offset 33554432. Indexes up to 255 fit the 32-bit offset of v4l2_buffer.
constexpr off_t kFakeOffsetStep = 1 << 24;
} // namespace

FakeVideoCapture::FakeVideoCapture() : FakeVideoCapture(Script{}) {}

// The last arrival and the clock start at the same moment, so the first frame without an arrival
// time of its own comes one interval later.
FakeVideoCapture::FakeVideoCapture(Script script)
    : m_script(std::move(script)), m_lastArrivalUs(kFakeStartUs), m_monotonicUs(kFakeStartUs)
{
}

FakeVideoCapture::~FakeVideoCapture() = default;

std::int64_t FakeVideoCapture::intervalUs() const
{
    // Avoids a division by zero; the fallback is the interval of about 30 frames per second.
    if (m_script.intervalDenominator == 0) {
        return 33333;
    }
    // Widened to 64 bits and multiplied before dividing: 1/30 gives 33333 microseconds, where
    // dividing first would give 0.
    return static_cast<std::int64_t>(m_script.intervalNumerator) * 1000000 / m_script.intervalDenominator;
}

void FakeVideoCapture::pushFrame(Frame frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A negative arrival asks for the next regular slot: with 1/30 the first such frame
        // arrives at 5000033333.
        if (frame.arrivalUs < 0) {
            frame.arrivalUs = m_lastArrivalUs + intervalUs();
        }
        // An explicit arrival also becomes the base for the frames that follow it.
        m_lastArrivalUs = frame.arrivalUs;
        // A negative stamp is derived from the arrival, 5000033333 becoming 5000 s and 33333 us. A
        // stamp set by the test is kept, so it can differ from the arrival.
        if (frame.stampSeconds < 0) {
            frame.stampSeconds = frame.arrivalUs / 1000000;
            frame.stampMicroseconds = frame.arrivalUs % 1000000;
        }
        m_frames.push_back(std::move(frame));
    }
    // Sent after the lock is released, so a woken poll can take the mutex at once.
    m_changed.notify_all();
}

void FakeVideoCapture::pushFrames(std::size_t count, const std::vector<UINT8>& bytes)
{
    for (std::size_t i = 0; i < count; ++i) {
        Frame frame;
        frame.bytes = bytes;
        pushFrame(std::move(frame));
    }
}

void FakeVideoCapture::pushError(int error)
{
    Frame frame;
    frame.error = error;
    // Not negative, so pushFrame derives no stamp for it.
    frame.stampSeconds = 0;
    pushFrame(std::move(frame));
}

void FakeVideoCapture::setAvailable(bool available)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_available = available;
    }
    // Wakes a waiting poll, because frameReady() counts a lost device as ready.
    m_changed.notify_all();
}

void FakeVideoCapture::fillBuffers(const std::vector<UINT8>& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Buffer& buffer : m_buffers) {
        if (buffer.memory) {
            // Writes into the memory the capture code has mapped, whether the buffer is queued or
            // not. Longer input is cut at the buffer size; shorter input leaves the rest as it
            // was.
            std::memcpy(buffer.memory.get(), bytes.data(), std::min<std::size_t>(bytes.size(), m_script.bufferBytes));
        }
    }
}

std::vector<unsigned long> FakeVideoCapture::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::size_t FakeVideoCapture::count(unsigned long request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Requests are recorded before they are judged, so interrupted and failed ones count too;
    // without recordsRequests the result stays 0.
    return static_cast<std::size_t>(std::count(m_requests.begin(), m_requests.end(), request));
}

int FakeVideoCapture::opens() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}

std::size_t FakeVideoCapture::statCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statCalls;
}

int FakeVideoCapture::openDescriptors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_descriptors.size());
}

int FakeVideoCapture::mappedBuffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_buffers.begin(), m_buffers.end(), [](const Buffer& b) { return b.mapped; }));
}

bool FakeVideoCapture::isStreaming() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streaming;
}

std::size_t FakeVideoCapture::framesDequeued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Delivered frames only; a scripted error that was consumed is not included.
    return m_dequeued;
}

std::size_t FakeVideoCapture::framesPending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_frames keeps served entries, so the difference to the read position is what is left,
    // errors included.
    return m_frames.size() - m_nextFrame;
}

v4l2_pix_format FakeVideoCapture::lastFormatAsked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastFormat;
}

bool FakeVideoCapture::waitUntilDrained(std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting releases the mutex so that ioctl can go on and notify. True means that the last
    // entry was dequeued, not that its receiver has finished with it; false means that the bound
    // ran out.
    return m_changed.wait_for(lock, bound, [this] { return m_nextFrame == m_frames.size(); });
}

std::int64_t FakeVideoCapture::monotonicUs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monotonicUs;
}

int FakeVideoCapture::stat(const char* path, struct stat* status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_statCalls;
    if (!m_available || m_script.path != path) {
        errno = ENOENT;
        return -1;
    }
    *status = {};
    // A character device, so a caller that checks the file type accepts the path.
    status->st_mode = S_IFCHR | 0660;
    return 0;
}

int FakeVideoCapture::open(const char* path, int /*flags*/)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_available || m_script.path != path) {
        errno = ENOENT;
        return -1;
    }
    ++m_opens;
    // A number from a counter, not a descriptor of the kernel; it is valid only for the methods of
    // this fake.
    const int fd = m_nextDescriptor++;
    m_descriptors.insert(fd);
    return fd;
}

int FakeVideoCapture::close(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_descriptors.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    // Closing the device releases its buffers and ends streaming.
    m_streaming = false;
    m_queueOrder.clear();
    // Mappings are left alone: munmap asks for no descriptor and still works after close.
    for (Buffer& buffer : m_buffers) {
        buffer.queued = false;
    }
    return 0;
}

int FakeVideoCapture::clockGettime(clockid_t clock, timespec* time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::int64_t us = m_monotonicUs;
    // Real time is the simulated monotonic time plus a fixed scripted offset, so both clocks
    // advance together.
    if (clock == CLOCK_REALTIME) {
        us += m_script.realtimeOffsetUs;
    } else if (clock != CLOCK_MONOTONIC) {
        errno = EINVAL;
        return -1;
    }
    time->tv_sec = static_cast<time_t>(us / 1000000);
    // The remainder in microseconds becomes nanoseconds: 5000033333 us gives 5000 s and 33333000
    // ns.
    time->tv_nsec = static_cast<long>((us % 1000000) * 1000);
    return 0;
}

// The caller must hold m_mutex; poll uses this as its wait condition.
bool FakeVideoCapture::frameReady() const
{
    if (!m_available) {
        return true; // the dequeue reports the lost device
    }
    if (m_nextFrame >= m_frames.size()) {
        return false;
    }
    // An error is ready at once, but a picture needs streaming and a queued buffer to go into.
    return m_frames[m_nextFrame].error != 0 || (m_streaming && !m_queueOrder.empty());
}

int FakeVideoCapture::poll(int fd, short events, short& revents, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    revents = 0;
    if (m_descriptors.count(fd) == 0) {
        revents = POLLNVAL;
        return 1;
    }
    // The wait uses real time, unlike the simulated clock, which a timeout does not move.
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return frameReady(); })) {
        return 0;
    }
    revents = static_cast<short>(events & POLLIN);
    // Availability has to be tested first: with a lost device the wait also ends when no frame is
    // left, and m_frames[m_nextFrame] would then be out of range.
    if (!m_available || m_frames[m_nextFrame].error != 0) {
        revents |= POLLERR;
    }
    return 1;
}

void* FakeVideoCapture::mmap(std::size_t length, int /*protection*/, int /*flags*/, int fd, off_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto index = static_cast<std::size_t>(offset / kFakeOffsetStep);
    if (m_script.mmapError != 0) {
        errno = m_script.mmapError;
        return MAP_FAILED;
    }
    // Accepts only an exact offset from VIDIOC_QUERYBUF, the full buffer length and a buffer not
    // yet mapped. After munmap the memory is gone, so mapping it again needs a new VIDIOC_REQBUFS.
    if (m_descriptors.count(fd) == 0 || offset % kFakeOffsetStep != 0 || index >= m_buffers.size() ||
        length != m_script.bufferBytes || m_buffers[index].mapped || !m_buffers[index].memory) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    m_buffers[index].mapped = true;
    return m_buffers[index].memory.get();
}

int FakeVideoCapture::munmap(void* address, std::size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Buffer& buffer : m_buffers) {
        if (buffer.mapped && buffer.memory.get() == address && length == m_script.bufferBytes) {
            buffer.mapped = false;
            // Frees the memory at once, so the address is dead for the caller from here on;
            // dequeue therefore checks the memory before copying.
            buffer.memory.reset();
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

// The order of the checks decides which error wins: a bad descriptor, then a scripted
// interruption, then a lost device, then a scripted failure. Only what passes all four reaches
// serve().
int FakeVideoCapture::ioctl(int fd, unsigned long request, void* argument)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_script.recordsRequests) {
        m_requests.push_back(request);
    }
    if (m_descriptors.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    auto interruption = m_script.interruptions.find(request);
    // Counted per request code: with a scripted 2, the first two calls give EINTR and the third
    // goes on.
    if (interruption != m_script.interruptions.end() && m_interrupted[request] < interruption->second) {
        ++m_interrupted[request];
        // Simulated time passes with each interruption, so a caller that retries against the clock
        // sees it advance.
        m_monotonicUs += m_script.interruptionStepUs;
        errno = EINTR;
        return -1;
    }
    if (!m_available) {
        errno = ENODEV;
        return -1;
    }
    const auto failure = m_script.failures.find(request);
    // Not used up by a call: the request fails each time it gets this far.
    if (failure != m_script.failures.end()) {
        errno = failure->second;
        return -1;
    }
    const int result = serve(request, argument);
    // serve() needs the lock, the notification does not. The waiters look again because a dequeue,
    // a queued buffer or a stream start may have changed their condition.
    lock.unlock();
    m_changed.notify_all();
    return result;
}

// Runs with m_mutex held by ioctl, so it must not call the public methods that lock it again.
int FakeVideoCapture::serve(unsigned long request, void* argument)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto& cap = *static_cast<v4l2_capability*>(argument);
        cap = {};
        // At most one byte less than the field is copied; the zeroed struct then supplies the
        // terminator.
        std::memcpy(cap.driver, m_script.driver.data(), std::min(m_script.driver.size(), sizeof(cap.driver) - 1));
        std::memcpy(cap.card, m_script.card.data(), std::min(m_script.card.size(), sizeof(cap.card) - 1));
        cap.capabilities = m_script.capabilities;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto& desc = *static_cast<v4l2_fmtdesc*>(argument);
        // EINVAL past the end is how a V4L2 enumeration stops: with two formats, indexes 0 and 1
        // are answered and 2 is refused.
        if (desc.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc.index >= m_script.formats.size()) {
            errno = EINVAL;
            return -1;
        }
        desc.pixelformat = m_script.formats[desc.index];
        desc.flags = desc.pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        const std::string text = desc.pixelformat == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2";
        std::memcpy(desc.description, text.data(), std::min(text.size(), sizeof(desc.description) - 1));
        return 0;
    }
    case VIDIOC_CROPCAP:
        return 0;
    case VIDIOC_S_FMT: {
        auto& format = *static_cast<v4l2_format*>(argument);
        // Saved before the grant overwrites it, so lastFormatAsked() returns the request and not
        // the answer.
        m_lastFormat = format.fmt.pix;
        // A granted width of 0 leaves both width and height as asked.
        if (m_script.grantedWidth != 0) {
            format.fmt.pix.width = m_script.grantedWidth;
            format.fmt.pix.height = m_script.grantedHeight;
        }
        // The call still succeeds with another pixel format, as V4L2 drivers may do, so the caller
        // has to check the returned one.
        if (!m_script.keepsPixelFormat) {
            format.fmt.pix.pixelformat = v4l2_fourcc('G', 'R', 'E', 'Y');
        }
        return 0;
    }
    case VIDIOC_S_PARM: {
        auto& parm = *static_cast<v4l2_streamparm*>(argument);
        parm.parm.capture.timeperframe.numerator = m_script.intervalNumerator;
        parm.parm.capture.timeperframe.denominator = m_script.intervalDenominator;
        return 0;
    }
    case VIDIOC_QUERYCTRL:
        errno = EINVAL;
        return -1;
    case VIDIOC_REQBUFS: {
        auto& req = *static_cast<v4l2_requestbuffers*>(argument);
        // Replacing the buffers would free memory that the caller still has mapped.
        if (std::any_of(m_buffers.begin(), m_buffers.end(), [](const Buffer& b) { return b.mapped; })) {
            errno = EBUSY;
            return -1;
        }
        // The caller may get fewer than it asked for, 4 asked and 2 granted giving 2, and must
        // read the count back. A count of 0 just releases the buffers.
        req.count = std::min(req.count, m_script.buffersGranted);
        m_buffers.clear();
        m_queueOrder.clear();
        m_buffers.resize(req.count);
        for (Buffer& buffer : m_buffers) {
            buffer.memory = std::make_unique<UINT8[]>(m_script.bufferBytes);
        }
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        if (buffer.index >= m_buffers.size()) {
            errno = EINVAL;
            return -1;
        }
        buffer.length = m_script.bufferBytes;
        buffer.m.offset = static_cast<UINT32>(buffer.index * kFakeOffsetStep);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        // A buffer already queued is refused, so each index is in m_queueOrder at most once.
        if (buffer.index >= m_buffers.size() || m_buffers[buffer.index].queued) {
            errno = EINVAL;
            return -1;
        }
        m_buffers[buffer.index].queued = true;
        m_queueOrder.push_back(buffer.index);
        return 0;
    }
    case VIDIOC_DQBUF:
        return dequeue(*static_cast<v4l2_buffer*>(argument));
    case VIDIOC_STREAMON:
        m_streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        // Hands all buffers back unfilled; they must be queued again before the next frame can be
        // delivered. Pending frames stay in the list.
        m_streaming = false;
        m_queueOrder.clear();
        for (Buffer& buffer : m_buffers) {
            buffer.queued = false;
        }
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

int FakeVideoCapture::dequeue(v4l2_buffer& buffer)
{
    if (m_nextFrame >= m_frames.size()) {
        errno = EAGAIN;
        return -1;
    }
    Frame& frame = m_frames[m_nextFrame];
    if (frame.error != 0) {
        // An error is consumed by reporting it, so the next dequeue goes on with the entry after
        // it.
        ++m_nextFrame;
        errno = frame.error;
        return -1;
    }
    if (!m_streaming || m_queueOrder.empty()) {
        // The frame is not consumed here and waits for a buffer and a running stream.
        errno = EAGAIN;
        return -1;
    }
    const unsigned index = m_queueOrder.front();
    m_queueOrder.erase(m_queueOrder.begin());
    Buffer& target = m_buffers[index];
    target.queued = false;
    // A frame larger than the buffer is cut to its size.
    const std::size_t used = std::min<std::size_t>(frame.bytes.size(), m_script.bufferBytes);
    if (m_script.writesFrames && target.memory && used > 0) {
        std::memcpy(target.memory.get(), frame.bytes.data(), used);
    }
    // The maximum keeps the clock from running backwards when a frame is scripted with an earlier
    // arrival.
    m_monotonicUs = std::max(m_monotonicUs, frame.arrivalUs);
    buffer.index = index;
    buffer.bytesused = static_cast<UINT32>(m_script.writesFrames ? used : m_script.bufferBytes);
    // With 100-byte buffers, a 40-byte frame reports 40 whether or not frames are written. An
    // empty frame reports 0 if they are written and the full 100 if not, the content then being
    // what fillBuffers() or earlier use left there.
    if (!m_script.writesFrames && !frame.bytes.empty()) {
        buffer.bytesused = static_cast<UINT32>(used);
    }
    buffer.flags = frame.flags;
    buffer.timestamp.tv_sec = static_cast<time_t>(frame.stampSeconds);
    buffer.timestamp.tv_usec = static_cast<suseconds_t>(frame.stampMicroseconds);
    // Counts delivered frames, so a scripted error leaves no gap in the sequence.
    buffer.sequence = m_sequence++;
    buffer.length = m_script.bufferBytes;
    // The entry itself stays in m_frames, as the pending count and the drain check compare this
    // position with its size.
    ++m_nextFrame;
    ++m_dequeued;
    // The frame's bytes are no longer needed.
    std::vector<UINT8>().swap(frame.bytes);
    return 0;
}

} // namespace testsupport
