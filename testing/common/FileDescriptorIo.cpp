#include "FileDescriptorIo.h"

#include <cerrno>
#include <unistd.h>

ssize_t FileDescriptorIo::readUpTo(int fd, char *buffer, std::size_t length)
{
    std::size_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(fd, buffer + total, length - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += std::size_t(got);
    }
    return ssize_t(total);
}

std::size_t FileDescriptorIo::writeAll(int fd, const char *buffer, std::size_t length)
{
    std::size_t total = 0;
    while (total < length) {
        const ssize_t written = ::write(fd, buffer + total, length - total);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        total += std::size_t(written);
    }
    return total;
}
