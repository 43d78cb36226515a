#ifndef FILEDESCRIPTORIO_H
#define FILEDESCRIPTORIO_H

#include <cstddef>
#include <sys/types.h>

// Whole reads and writes on a file descriptor, for the DIME streaming
// callbacks of the target server and of the test client: an interrupted call
// is retried and a short one continued, so a callback moves its whole block.
class FileDescriptorIo
{
public:
    // Reads until `length` bytes or the end of the file; the number read, or
    // -1 (errno set) when a read fails.
    static ssize_t readUpTo(int fd, char *buffer, std::size_t length);
    // Writes all `length` bytes; the number written, less than `length` only
    // when a write fails (errno set).
    static std::size_t writeAll(int fd, const char *buffer, std::size_t length);
};

#endif
