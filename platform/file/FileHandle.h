#ifndef FILEHANDLE_H
#define FILEHANDLE_H

#include <QString>

#include <cstdint>
#include <system_error>

// An open file with the sharing rules the archive code expects. Sharing is an
// advisory flock taken at open time: "shares nothing" holds LOCK_EX, "lets
// others read" holds LOCK_SH, both non-blocking, so a conflicting open fails at
// once instead of waiting. The lock belongs to this open file and ends with it.
// Errors follow the convention of platform/ (platform/README.md).
class FileHandle
{
public:
    enum Mode
    {
        ReadShared,         // existing file, read only, others may read
        ReadWriteExclusive, // existing file, read and write, shares nothing
        CreateAlways,       // created or emptied, read and write, shares nothing
        CreateNew           // created, fails if anything exists at the path
    };
    enum Option
    {
        NoOption = 0,
        NoFollow = 1, // never open through a symbolic link
        OwnerOnly = 2 // a created file gets mode 0600
    };

    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle &&other) noexcept;
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    // Closes what is open first. Directories are refused (EISDIR), and a file
    // that someone holds against this mode is EBUSY. On failure the handle
    // stays closed.
    std::error_code open(const QString &path, Mode mode, int options = NoOption);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    // Reads until `count` bytes or the end of the file; `got` is the number
    // read, also when a read fails part way.
    std::error_code read(void *buffer, int64_t count, int64_t &got);
    // Writes all `count` bytes.
    std::error_code write(const void *buffer, int64_t count);
    // Moves to an absolute position.
    std::error_code seek(int64_t offset);
    // Moves forward or back from the current position.
    std::error_code skip(int64_t distance);
    std::error_code position(int64_t &offset) const;
    std::error_code size(int64_t &size) const;

private:
    int m_fd = -1;
};

#endif
