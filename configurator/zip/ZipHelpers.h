#ifndef ZIPHELPERS_H
#define ZIPHELPERS_H

#include "configurator/zip/ZipFormat.h"
#include "configurator/zip/ZipResult.h"
#include "platform/file/FileHandle.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <new>

// Entry data moves through buffers of this size, never whole.
constexpr uint32_t kZipBlockSize = 16384;

// Runs `work` and returns its result; an allocation failure inside gives
// `failure` instead, so that nothing leaves the module as an exception.
template <typename Result, typename Work>
Result WithoutThrowing(Result failure, Work &&work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return failure;
    }
}

// Reads `length` bytes at the current position; false when they are not all there.
bool ReadExactly(FileHandle &file, void *buffer, uint64_t length);
// Reads up to `size` bytes of a record at the current position; the number
// read, fewer at the end of the file or when a read fails.
uint32_t ReadRecord(FileHandle &file, unsigned char *record, uint32_t size);
// Writes all of `bytes`; false when any could not be written.
bool WriteBytes(FileHandle &file, const void *bytes, uint64_t length);
// zlib's CRC-32, continued from `crc`.
uint32_t ZipCrc32(uint32_t crc, const void *data, size_t length);
// A fresh staging path: the temporary directory and a GUID file name ending
// in ".tmp"; false when the path would exceed 1023 characters.
bool MakeTempFileName(QString *path);
// Copies `count` bytes between the current positions of two files; false when
// a read or write fails or a read comes up short.
bool CopyFileBytes(FileHandle &source, FileHandle &target, uint32_t count);

#endif
