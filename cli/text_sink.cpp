/*
 * Writes bytes straight to a file descriptor, with FdSink keeping the first error.
 */
#include "text_sink.h"

#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        // After EINTR nothing has moved, so the loop offers the same bytes again.
        if (written < 0 && errno != EINTR) {
            return errno;
        }
        if (written > 0) {
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    return 0;
}

void FdSink::Take(const char* bytes, std::size_t size)
{
    if (error_ == 0) {
        error_ = WriteAll(fd_, bytes, size);
    }
}
