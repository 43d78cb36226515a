#include "CZipFileEntry.h"

#include "FileOperations.h"
#include "ZipHelpers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

namespace {

// Staging files live in the shared temporary directory: never follow a link
// there, and keep them private.
constexpr int kStagingOptions = FileHandle::NoFollow | FileHandle::OwnerOnly;

constexpr uint32_t kFlagLevelBits = 0x6;

} // namespace

CZipFileEntry::CZipFileEntry() = default;

CZipFileEntry::~CZipFileEntry()
{
    if (m_state == StateNew) {
        m_staging.close();
        // Without memory for the path the staging file stays behind.
        WithoutThrowing(false, [this] { return !FileOperations::deleteFile(m_tempPath); });
    }
}

bool CZipFileEntry::CreateStaging()
{
    if (m_staging.open(m_tempPath, FileHandle::CreateNew, kStagingOptions))
        return false;
    m_staging.close();
    m_state = StateNew;
    return true;
}

void CZipFileEntry::BecomeStored(FileHandle *archive, uint32_t dataOffset, uint32_t dataSize)
{
    if (m_state == StateNew) {
        m_staging.close();
        FileOperations::deleteFile(m_tempPath);
        m_tempPath.clear();
    }
    m_state = StateStored;
    m_archive = archive;
    m_dataOffset = dataOffset;
    m_dataSize = dataSize;
}

uint64_t CZipFileEntry::LocalRecordLength() const
{
    return uint64_t(kLocalHeaderSize) + uint64_t(name.size()) + uint64_t(extra.size()) + m_dataSize;
}

uint64_t CZipFileEntry::CentralHeaderLength() const
{
    return uint64_t(kCentralHeaderSize) + uint64_t(name.size()) + uint64_t(extra.size())
           + uint64_t(comment.size());
}

int CZipFileEntry::ReadData(void *buffer, uint32_t size)
{
    return WithoutThrowing<int>(ZIP_NO_MEMORY, [&] { return ReadDataUnguarded(buffer, size); });
}

int CZipFileEntry::ReadDataUnguarded(void *buffer, uint32_t size)
{
    if (!buffer && size > 0)
        return ZIP_INVALID_ARGUMENT;

    // Set-up.
    uint32_t remainingIn = compressedSize;
    uint32_t crc = 0;
    int result = ZIP_OK;
    FileHandle *source = nullptr;
    z_stream stream{};
    bool inflating = false;
    std::unique_ptr<unsigned char[]> input;

    if (m_state == StateStored && m_archive) {
        if (m_archive->seek(m_dataOffset))
            result = ZIP_SEEK_ERROR;
        source = m_archive;
    } else if (m_state == StateNew) {
        if (m_staging.open(m_tempPath, FileHandle::ReadWriteExclusive, kStagingOptions))
            result = ZIP_FILE_ERROR;
        source = &m_staging;
    } else {
        result = ZIP_FILE_ERROR;
    }
    if (result == ZIP_OK && method == 8) {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            result = ZIP_ERROR;
        else
            inflating = true;
    }
    if (result == ZIP_OK) {
        input.reset(new (std::nothrow) unsigned char[kZipBlockSize]);
        if (!input)
            result = ZIP_NO_MEMORY;
    }

    // Transfer.
    uint32_t produced = 0;
    if (result == ZIP_OK) {
        if (method != 0 && method != 8) {
            result = ZIP_FORMAT_ERROR;
        } else {
            auto *out = static_cast<unsigned char *>(buffer);
            uint32_t room = std::min(size, uncompressedSize);
            const unsigned char *next = input.get();
            uint32_t available = 0;
            while (room > 0) {
                if (available == 0 && remainingIn > 0) {
                    const uint32_t chunk = std::min(kZipBlockSize, remainingIn);
                    if (!ReadExactly(*source, input.get(), chunk)) {
                        result = ZIP_ERROR;
                        break;
                    }
                    remainingIn -= chunk;
                    next = input.get();
                    available = chunk;
                }
                if (method == 8) {
                    stream.next_in = const_cast<Bytef *>(next);
                    stream.avail_in = available;
                    stream.next_out = out + produced;
                    stream.avail_out = room;
                    const int rc = inflate(&stream, Z_SYNC_FLUSH);
                    const uint32_t got = room - stream.avail_out;
                    next = stream.next_in;
                    available = stream.avail_in;
                    crc = ZipCrc32(crc, out + produced, got);
                    produced += got;
                    room -= got;
                    if (rc == Z_STREAM_END) {
                        if (produced == 0)
                            result = ZIP_END_OF_STREAM;
                        break;
                    }
                    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
                        result = ZIP_REFUSED;  // the stream is damaged
                        break;
                    }
                    if (rc == Z_MEM_ERROR) {
                        result = ZIP_NO_MEMORY;
                        break;
                    }
                    if (rc == Z_BUF_ERROR) {
                        // All input is used up short of the size: the stream
                        // is cut off, a damaged entry.
                        result = ZIP_REFUSED;
                        break;
                    }
                    if (rc != Z_OK) {
                        result = ZIP_ERROR;
                        break;
                    }
                } else {
                    if (available == 0)
                        break;  // the stored bytes are used up
                    const uint32_t chunk = std::min(available, room);
                    std::memcpy(out + produced, next, chunk);
                    crc = ZipCrc32(crc, out + produced, chunk);
                    next += chunk;
                    available -= chunk;
                    produced += chunk;
                    room -= chunk;
                }
            }
        }
    }

    // Finish.
    if (inflating && inflateEnd(&stream) != Z_OK && result == ZIP_OK)
        result = ZIP_ERROR;
    if (m_state == StateNew)
        m_staging.close();
    if (result == ZIP_OK && produced == uncompressedSize && crc != crc32)
        result = ZIP_REFUSED;
    return result;
}

int CZipFileEntry::WriteData(const void *data, uint32_t length, int level)
{
    return WithoutThrowing<int>(ZIP_NO_MEMORY, [&] { return WriteDataUnguarded(data, length, level); });
}

int CZipFileEntry::WriteDataUnguarded(const void *data, uint32_t length, int level)
{
    // Set-up.
    if (method != 0 && method != 8)
        return ZIP_INVALID_ARGUMENT;
    if (m_state != StateNew)
        return ZIP_FILE_ERROR;
    if (m_staging.open(m_tempPath, FileHandle::CreateAlways, kStagingOptions))
        return ZIP_FILE_ERROR;

    struct Context
    {
        explicit Context(FileHandle &staging) : file(staging) {}
        FileHandle &file;
        z_stream stream{};
        bool deflating = false;
        std::unique_ptr<unsigned char[]> output;
        uint32_t used = 0;
        uint64_t out = 0;
        ~Context()
        {
            if (deflating)
                deflateEnd(&stream);
            file.close();
        }
        bool flush()
        {
            if (used == 0)
                return true;
            if (file.write(output.get(), used))
                return false;
            out += used;
            used = 0;
            return out <= UINT32_MAX;
        }
    } ctx(m_staging);

    if (method == 8) {
        // The level bits of the flags say how hard the data was compressed.
        flags &= ~kFlagLevelBits;
        if (level == 8 || level == 9)
            flags |= 2;
        else if (level == 2)
            flags |= 4;
        else if (level == 1)
            flags |= 6;
        if (deflateInit2(&ctx.stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return ZIP_ERROR;
        ctx.deflating = true;
    } else {
        flags = 0;
    }
    ctx.output.reset(new (std::nothrow) unsigned char[kZipBlockSize]);
    if (!ctx.output)
        return ZIP_NO_MEMORY;

    // Transfer.
    uint32_t crc = 0;
    const uint32_t in = data ? length : 0;
    if (in > 0) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        crc = ZipCrc32(0, bytes, in);
        if (method == 8) {
            ctx.stream.next_in = const_cast<Bytef *>(bytes);
            ctx.stream.avail_in = in;
            while (ctx.stream.avail_in > 0) {
                ctx.stream.next_out = ctx.output.get() + ctx.used;
                ctx.stream.avail_out = kZipBlockSize - ctx.used;
                if (deflate(&ctx.stream, Z_NO_FLUSH) != Z_OK)
                    return ZIP_ERROR;
                ctx.used = kZipBlockSize - ctx.stream.avail_out;
                if (ctx.used == kZipBlockSize && !ctx.flush())
                    return ZIP_ERROR;
            }
        } else {
            uint32_t done = 0;
            while (done < in) {
                const uint32_t chunk = std::min(in - done, kZipBlockSize - ctx.used);
                std::memcpy(ctx.output.get() + ctx.used, bytes + done, chunk);
                ctx.used += chunk;
                done += chunk;
                if (ctx.used == kZipBlockSize && !ctx.flush())
                    return ZIP_ERROR;
            }
        }
    }

    // Finish.
    if (method == 8) {
        for (;;) {
            ctx.stream.next_out = ctx.output.get() + ctx.used;
            ctx.stream.avail_out = kZipBlockSize - ctx.used;
            const int rc = deflate(&ctx.stream, Z_FINISH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                return ZIP_ERROR;
            ctx.used = kZipBlockSize - ctx.stream.avail_out;
            if ((ctx.used == kZipBlockSize || rc == Z_STREAM_END) && !ctx.flush())
                return ZIP_ERROR;
            if (rc == Z_STREAM_END)
                break;
        }
        ctx.deflating = false;
        if (deflateEnd(&ctx.stream) != Z_OK)
            return ZIP_ERROR;
    } else if (!ctx.flush()) {
        return ZIP_ERROR;
    }

    crc32 = crc;
    compressedSize = static_cast<uint32_t>(ctx.out);
    uncompressedSize = in;
    m_dataSize = compressedSize;
    return ZIP_OK;
}

bool CZipFileEntry::WriteLocalHeader(FileHandle &file) const
{
    // The headers written here always carry the sizes and CRC-32 themselves
    // and no data descriptor follows the data, whatever the entry was read with.
    return WriteLE(file, kLocalHeaderSignature, 4) && WriteLE(file, versionNeeded, 2)
           && WriteLE(file, flags & ~kFlagDataDescriptor, 2) && WriteLE(file, method, 2)
           && WriteLE(file, dosTime, 2) && WriteLE(file, dosDate, 2) && WriteLE(file, crc32, 4)
           && WriteLE(file, compressedSize, 4) && WriteLE(file, uncompressedSize, 4)
           && WriteLE(file, uint32_t(name.size()), 2) && WriteLE(file, uint32_t(extra.size()), 2)
           && !file.write(name.constData(), name.size())
           && !file.write(extra.constData(), extra.size());
}

bool CZipFileEntry::WriteCentralHeader(FileHandle &file) const
{
    return WriteLE(file, kCentralHeaderSignature, 4) && WriteLE(file, versionMadeBy, 2)
           && WriteLE(file, versionNeeded, 2) && WriteLE(file, flags & ~kFlagDataDescriptor, 2)
           && WriteLE(file, method, 2) && WriteLE(file, dosTime, 2) && WriteLE(file, dosDate, 2)
           && WriteLE(file, crc32, 4) && WriteLE(file, compressedSize, 4)
           && WriteLE(file, uncompressedSize, 4) && WriteLE(file, uint32_t(name.size()), 2)
           && WriteLE(file, uint32_t(extra.size()), 2)
           && WriteLE(file, uint32_t(comment.size()), 2) && WriteLE(file, diskNumberStart, 2)
           && WriteLE(file, internalAttr, 2) && WriteLE(file, externalAttr, 4)
           && WriteLE(file, localHeaderOffset, 4) && !file.write(name.constData(), name.size())
           && !file.write(extra.constData(), extra.size())
           && !file.write(comment.constData(), comment.size());
}

int CZipFileEntry::CopyDataTo(FileHandle *file)
{
    return WithoutThrowing<int>(ZIP_NO_MEMORY, [&] { return CopyDataToUnguarded(file); });
}

int CZipFileEntry::CopyDataToUnguarded(FileHandle *file)
{
    if (!file)
        return ZIP_FILE_ERROR;
    FileHandle *source = nullptr;
    if (m_state == StateStored && m_archive) {
        if (m_archive->seek(m_dataOffset))
            return ZIP_SEEK_ERROR;
        source = m_archive;
    } else if (m_state == StateNew) {
        if (m_staging.open(m_tempPath, FileHandle::ReadShared, kStagingOptions))
            return ZIP_FILE_ERROR;
        source = &m_staging;
    } else {
        return ZIP_FILE_ERROR;
    }
    const bool copied = CopyFileBytes(*source, *file, m_dataSize);
    if (m_state == StateNew)
        m_staging.close();
    return copied ? ZIP_OK : ZIP_FILE_ERROR;
}
