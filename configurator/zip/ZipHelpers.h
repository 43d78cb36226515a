#ifndef ZIPHELPERS_H
#define ZIPHELPERS_H

#include "FileHandle.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <new>

// Result codes of the archive module: 0 for success, or one of these.
enum ZipResult : int {
    ZIP_OK = 0,
    // No end record; a zlib stream could not be started or finished; a read
    // or write failed while moving data or writing the central directory;
    // nothing has been removed since opening.
    ZIP_ERROR = -1,
    // Inflate reached the end of the stream without producing a byte.
    ZIP_END_OF_STREAM = -2,
    // A seek missed its offset, or the file size could not be read.
    ZIP_SEEK_ERROR = -3,
    // A file could not be created or opened, a data copy failed, or data was
    // to be written to an entry that is not new.
    ZIP_FILE_ERROR = -4,
    ZIP_NO_MEMORY = -5,
    // Save on a read-only archive or after a removal; damaged entry data.
    ZIP_REFUSED = -6,
    ZIP_FORMAT_ERROR = -7,
    ZIP_INVALID_ARGUMENT = -8,
    // The archive cannot be opened; Save with no archive open.
    ZIP_OPEN_ERROR = -9
};

// Entry data moves through buffers of this size, never whole.
constexpr uint32_t kZipBlockSize = 16384;

// General purpose flag bit 3: the local header leaves the CRC-32 and the
// sizes to a data descriptor after the data (and to the central directory).
constexpr uint32_t kFlagDataDescriptor = 0x8;

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndRecordSize = 22;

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
// Little-endian values read a byte at a time; a failed read makes the whole
// value 0.
uint8_t ReadByte(FileHandle &file);
uint16_t ReadUInt16(FileHandle &file);
uint32_t ReadUInt32(FileHandle &file);
// Writes the low `bytes` (2 or 4) bytes of `value`, little-endian.
bool WriteLE(FileHandle &file, uint32_t value, int bytes);
// zlib's CRC-32, continued from `crc`.
uint32_t ZipCrc32(uint32_t crc, const void *data, size_t length);
// A fresh staging path: the temporary directory and a GUID file name ending
// in ".tmp"; false when the path would exceed 1023 characters.
bool MakeTempFileName(QString *path);
// Copies `count` bytes between the current positions of two files; false when
// a read or write fails or a read comes up short.
bool CopyFileBytes(FileHandle &source, FileHandle &target, uint32_t count);

#endif
