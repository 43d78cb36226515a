#include "configurator/zip/ZipHelpers.h"

#include "platform/file/FileOperations.h"

#include <QUuid>

#include <memory>
#include <new>
#include <zlib.h>

namespace {

constexpr int kMaxTempPath = 1023;

} // namespace

bool ReadExactly(FileHandle &file, void *buffer, uint64_t length)
{
    int64_t got = 0;
    return !file.read(buffer, static_cast<int64_t>(length), got) && uint64_t(got) == length;
}

uint32_t ReadRecord(FileHandle &file, unsigned char *record, uint32_t size)
{
    int64_t got = 0;
    file.read(record, size, got); // what came before a failure counts too
    return static_cast<uint32_t>(got);
}

bool WriteBytes(FileHandle &file, const void *bytes, uint64_t length)
{
    return !file.write(bytes, static_cast<int64_t>(length));
}

uint32_t ZipCrc32(uint32_t crc, const void *data, size_t length)
{
    const auto *bytes = static_cast<const Bytef *>(data);
    // zlib takes at most 4 GiB - 1 per call.
    while (length > 0) {
        const uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(::crc32(crc, bytes, chunk));
        bytes += chunk;
        length -= chunk;
    }
    return crc;
}

bool MakeTempFileName(QString *path)
{
    if (!path)
        return false;
    const QUuid guid = QUuid::createUuid();
    const QString name = QString::asprintf(
        "%08lx-%04lx-%04lx-%02x%02x-%02x%02x%02x%02x%02x%02x.tmp",
        static_cast<unsigned long>(guid.data1), static_cast<unsigned long>(guid.data2),
        static_cast<unsigned long>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
        guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    const QString full = FileOperations::tempPath() + name;
    if (full.size() > kMaxTempPath)
        return false;
    *path = full;
    return true;
}

bool CopyFileBytes(FileHandle &source, FileHandle &target, uint32_t count)
{
    if (count == 0)
        return true;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kZipBlockSize]);
    if (!buffer)
        return false;
    while (count > 0) {
        const uint32_t chunk = count >= kZipBlockSize ? kZipBlockSize : count;
        if (!ReadExactly(source, buffer.get(), chunk) || !WriteBytes(target, buffer.get(), chunk))
            return false;
        count -= chunk;
    }
    return true;
}
