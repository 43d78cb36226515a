#include "configurator/zip/CZipFileEntry.h"

#include "configurator/zip/ZipFormat.h"
#include "configurator/zip/ZipHelpers.h"
#include "platform/file/FileOperations.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

namespace {

// Staging files live in the shared temporary directory: never follow a link
// there, and keep them private.
constexpr int kStagingOptions = FileHandle::NoFollow | FileHandle::OwnerOnly;

// Raw deflate data, as ZIP entries hold it: no zlib header or trailer.
constexpr int kRawDeflateWindowBits = -MAX_WBITS;
constexpr int kDeflateMemoryLevel = 8;

// A zlib stream that is always ended, with `End`: by end(), whose outcome
// counts, or when it goes out of scope on any other way out.
template <int (*End)(z_streamp)> class ZlibStream
{
public:
    ZlibStream() = default;
    ~ZlibStream() { end(); }
    ZlibStream(const ZlibStream &) = delete;
    ZlibStream &operator=(const ZlibStream &) = delete;

    // False when the stream was not finished or zlib reports it inconsistent.
    bool end()
    {
        if (!m_active)
            return true;
        m_active = false;
        return End(&m_stream) == Z_OK;
    }
    z_stream &stream() { return m_stream; }

protected:
    // Takes zlib's answer to the stream's initialisation.
    bool started(int result)
    {
        m_active = result == Z_OK;
        return m_active;
    }

    z_stream m_stream {};

private:
    bool m_active = false;
};

class InflateStream : public ZlibStream<inflateEnd>
{
public:
    bool begin() { return started(inflateInit2(&m_stream, kRawDeflateWindowBits)); }
};

class DeflateStream : public ZlibStream<deflateEnd>
{
public:
    bool begin(int level)
    {
        return started(deflateInit2(&m_stream, level, Z_DEFLATED, kRawDeflateWindowBits,
                                    kDeflateMemoryLevel, Z_DEFAULT_STRATEGY));
    }
};

// An entry's stored bytes, read a block at a time.
class StoredInput
{
public:
    StoredInput(FileHandle &source, unsigned char *block, uint32_t total)
        : m_source(source)
        , m_block(block)
        , m_next(block)
        , m_remaining(total)
    {}

    // Reads the next block once the current one is used up and bytes remain;
    // false when the read fails or comes up short.
    bool refill()
    {
        if (m_available > 0 || m_remaining == 0)
            return true;
        const uint32_t chunk = std::min(kZipBlockSize, m_remaining);
        if (!ReadExactly(m_source, m_block, chunk))
            return false;
        m_remaining -= chunk;
        m_next = m_block;
        m_available = chunk;
        return true;
    }
    const unsigned char *next() const { return m_next; }
    uint32_t available() const { return m_available; }
    void consume(uint32_t count)
    {
        m_next += count;
        m_available -= count;
    }

private:
    FileHandle &m_source;
    unsigned char *m_block;
    const unsigned char *m_next;
    uint32_t m_available = 0;
    uint32_t m_remaining;
};

// Where decompressed bytes go, and their CRC-32 so far.
struct Output
{
    unsigned char *bytes;
    uint32_t room;
    uint32_t produced = 0;
    uint32_t crc = 0;

    void took(uint32_t count)
    {
        crc = ZipCrc32(crc, bytes + produced, count);
        produced += count;
        room -= count;
    }
};

ZipResult readStored(StoredInput &input, Output &out)
{
    while (out.room > 0) {
        if (!input.refill())
            return ZIP_ERROR;
        if (input.available() == 0)
            break; // the stored bytes are used up
        const uint32_t chunk = std::min(input.available(), out.room);
        std::memcpy(out.bytes + out.produced, input.next(), chunk);
        input.consume(chunk);
        out.took(chunk);
    }
    return ZIP_OK;
}

ZipResult readDeflated(StoredInput &input, z_stream &stream, Output &out)
{
    while (out.room > 0) {
        if (!input.refill())
            return ZIP_ERROR;
        stream.next_in = const_cast<Bytef *>(input.next());
        stream.avail_in = input.available();
        stream.next_out = out.bytes + out.produced;
        stream.avail_out = out.room;
        const int rc = inflate(&stream, Z_SYNC_FLUSH);
        input.consume(input.available() - stream.avail_in);
        out.took(out.room - stream.avail_out);
        switch (rc) {
        case Z_OK:
            break;
        case Z_STREAM_END:
            return out.produced == 0 ? ZIP_END_OF_STREAM : ZIP_OK;
        case Z_DATA_ERROR:
        case Z_NEED_DICT:
            return ZIP_REFUSED; // the stream is damaged
        case Z_MEM_ERROR:
            return ZIP_NO_MEMORY;
        case Z_BUF_ERROR:
            // All input is used up short of the size: the stream is cut
            // off, a damaged entry.
            return ZIP_REFUSED;
        default:
            return ZIP_ERROR;
        }
    }
    return ZIP_OK;
}

// The staging file, written a block at a time. It is closed when this ends.
class StagingOutput
{
public:
    explicit StagingOutput(FileHandle &file)
        : m_file(file)
    {}
    ~StagingOutput() { m_file.close(); }
    StagingOutput(const StagingOutput &) = delete;
    StagingOutput &operator=(const StagingOutput &) = delete;

    bool allocate()
    {
        m_block.reset(new (std::nothrow) unsigned char[kZipBlockSize]);
        return m_block != nullptr;
    }
    unsigned char *space() { return m_block.get() + m_used; }
    uint32_t room() const { return kZipBlockSize - m_used; }
    void filled(uint32_t count) { m_used += count; }
    bool full() const { return m_used == kZipBlockSize; }
    // Writes what the block holds; false when the write fails or the data
    // outgrows 32-bit sizes.
    bool flush()
    {
        if (m_used == 0)
            return true;
        if (!WriteBytes(m_file, m_block.get(), m_used))
            return false;
        m_written += m_used;
        m_used = 0;
        return m_written <= UINT32_MAX;
    }
    uint64_t written() const { return m_written; }

private:
    FileHandle &m_file;
    std::unique_ptr<unsigned char[]> m_block;
    uint32_t m_used = 0;
    uint64_t m_written = 0;
};

ZipResult writeStored(const unsigned char *bytes, uint32_t length, StagingOutput &output)
{
    uint32_t done = 0;
    while (done < length) {
        const uint32_t chunk = std::min(length - done, output.room());
        std::memcpy(output.space(), bytes + done, chunk);
        output.filled(chunk);
        done += chunk;
        if (output.full() && !output.flush())
            return ZIP_ERROR;
    }
    return output.flush() ? ZIP_OK : ZIP_ERROR;
}

ZipResult writeDeflated(DeflateStream &deflater, const unsigned char *bytes, uint32_t length,
                        StagingOutput &output)
{
    z_stream &stream = deflater.stream();
    stream.next_in = const_cast<Bytef *>(bytes);
    stream.avail_in = length;
    auto deflateInto = [&](int flush) {
        const uint32_t room = output.room();
        stream.next_out = output.space();
        stream.avail_out = room;
        const int rc = deflate(&stream, flush);
        output.filled(room - stream.avail_out);
        return rc;
    };
    while (stream.avail_in > 0) {
        if (deflateInto(Z_NO_FLUSH) != Z_OK)
            return ZIP_ERROR;
        if (output.full() && !output.flush())
            return ZIP_ERROR;
    }
    for (;;) {
        const int rc = deflateInto(Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            return ZIP_ERROR;
        if ((output.full() || rc == Z_STREAM_END) && !output.flush())
            return ZIP_ERROR;
        if (rc == Z_STREAM_END)
            break;
    }
    return deflater.end() ? ZIP_OK : ZIP_ERROR;
}

// Closes a new entry's staging file when a read of it ends, however it ends.
class StagingClose
{
public:
    explicit StagingClose(FileHandle *staging)
        : m_staging(staging)
    {}
    ~StagingClose()
    {
        if (m_staging)
            m_staging->close();
    }
    StagingClose(const StagingClose &) = delete;
    StagingClose &operator=(const StagingClose &) = delete;

private:
    FileHandle *m_staging;
};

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
    m_stagingRemoval = EndingSignals::removingFile(QFile::encodeName(m_tempPath).toStdString());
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
        m_stagingRemoval.reset();
    }
    m_state = StateStored;
    m_archive = archive;
    m_dataOffset = dataOffset;
    m_dataSize = dataSize;
}

uint64_t CZipFileEntry::LocalRecordLength() const
{
    return uint64_t(LocalFileHeader::kSize) + uint64_t(name.size()) + uint64_t(extra.size()) +
           m_dataSize;
}

uint64_t CZipFileEntry::CentralHeaderLength() const
{
    return uint64_t(CentralDirectoryHeader::kSize) + uint64_t(name.size()) +
           uint64_t(extra.size()) + uint64_t(comment.size());
}

ZipResult CZipFileEntry::OpenData(FileHandle::Mode mode, FileHandle *&source)
{
    if (m_state == StateStored && m_archive) {
        if (m_archive->seek(m_dataOffset))
            return ZIP_SEEK_ERROR;
        source = m_archive;
        return ZIP_OK;
    }
    if (m_state == StateNew) {
        if (m_staging.open(m_tempPath, mode, kStagingOptions))
            return ZIP_FILE_ERROR;
        source = &m_staging;
        return ZIP_OK;
    }
    return ZIP_FILE_ERROR;
}

ZipResult CZipFileEntry::ReadData(void *buffer, uint32_t size)
{
    return WithoutThrowing(ZIP_NO_MEMORY, [&] { return ReadDataUnguarded(buffer, size); });
}

ZipResult CZipFileEntry::ReadDataUnguarded(void *buffer, uint32_t size)
{
    if (!buffer && size > 0)
        return ZIP_INVALID_ARGUMENT;
    StagingClose closing(m_state == StateNew ? &m_staging : nullptr);
    FileHandle *source = nullptr;
    const ZipResult opened = OpenData(FileHandle::ReadWriteExclusive, source);
    if (opened != ZIP_OK)
        return opened;
    InflateStream inflater;
    if (method == kMethodDeflated && !inflater.begin())
        return ZIP_ERROR;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kZipBlockSize]);
    if (!block)
        return ZIP_NO_MEMORY;

    StoredInput input(*source, block.get(), compressedSize);
    Output out {static_cast<unsigned char *>(buffer), std::min(size, uncompressedSize)};
    ZipResult result;
    if (method == kMethodStored)
        result = readStored(input, out);
    else if (method == kMethodDeflated)
        result = readDeflated(input, inflater.stream(), out);
    else
        return ZIP_FORMAT_ERROR;
    if (!inflater.end() && result == ZIP_OK)
        result = ZIP_ERROR;
    // Only the whole data can be checked.
    if (result == ZIP_OK && out.produced == uncompressedSize && out.crc != crc32)
        result = ZIP_REFUSED;
    return result;
}

ZipResult CZipFileEntry::WriteData(const void *data, uint32_t length, int level)
{
    return WithoutThrowing(ZIP_NO_MEMORY, [&] { return WriteDataUnguarded(data, length, level); });
}

ZipResult CZipFileEntry::WriteDataUnguarded(const void *data, uint32_t length, int level)
{
    if (method != kMethodStored && method != kMethodDeflated)
        return ZIP_INVALID_ARGUMENT;
    if (m_state != StateNew)
        return ZIP_FILE_ERROR;
    if (m_staging.open(m_tempPath, FileHandle::CreateAlways, kStagingOptions))
        return ZIP_FILE_ERROR;
    StagingOutput output(m_staging);
    DeflateStream deflater;
    if (method == kMethodDeflated) {
        flags = (flags & ~kFlagLevelMask) | DeflateLevelFlags(level);
        if (!deflater.begin(level))
            return ZIP_ERROR;
    } else {
        flags = 0;
    }
    if (!output.allocate())
        return ZIP_NO_MEMORY;

    const uint32_t in = data ? length : 0;
    const auto *bytes = static_cast<const unsigned char *>(data);
    const ZipResult result = method == kMethodDeflated ? writeDeflated(deflater, bytes, in, output)
                                                       : writeStored(bytes, in, output);
    if (result != ZIP_OK)
        return result;
    crc32 = in > 0 ? ZipCrc32(0, bytes, in) : 0;
    compressedSize = static_cast<uint32_t>(output.written());
    uncompressedSize = in;
    m_dataSize = compressedSize;
    return ZIP_OK;
}

bool CZipFileEntry::WriteLocalHeader(FileHandle &file) const
{
    // The headers written here always carry the sizes and CRC-32 themselves
    // and no data descriptor follows the data, whatever the entry was read with.
    using H = LocalFileHeader;
    unsigned char record[H::kSize];
    PutField(record, kSignatureField, H::kSignature);
    PutField(record, H::kVersionNeeded, versionNeeded);
    PutField(record, H::kFlags, flags & ~kFlagDataDescriptor);
    PutField(record, H::kMethod, method);
    PutField(record, H::kTime, dosTime);
    PutField(record, H::kDate, dosDate);
    PutField(record, H::kCrc32, crc32);
    PutField(record, H::kCompressedSize, compressedSize);
    PutField(record, H::kUncompressedSize, uncompressedSize);
    PutField(record, H::kNameLength, uint32_t(name.size()));
    PutField(record, H::kExtraLength, uint32_t(extra.size()));
    return WriteBytes(file, record, sizeof record) &&
           WriteBytes(file, name.constData(), name.size()) &&
           WriteBytes(file, extra.constData(), extra.size());
}

bool CZipFileEntry::WriteCentralHeader(FileHandle &file) const
{
    using H = CentralDirectoryHeader;
    unsigned char record[H::kSize];
    PutField(record, kSignatureField, H::kSignature);
    PutField(record, H::kVersionMadeBy, versionMadeBy);
    PutField(record, H::kVersionNeeded, versionNeeded);
    PutField(record, H::kFlags, flags & ~kFlagDataDescriptor);
    PutField(record, H::kMethod, method);
    PutField(record, H::kTime, dosTime);
    PutField(record, H::kDate, dosDate);
    PutField(record, H::kCrc32, crc32);
    PutField(record, H::kCompressedSize, compressedSize);
    PutField(record, H::kUncompressedSize, uncompressedSize);
    PutField(record, H::kNameLength, uint32_t(name.size()));
    PutField(record, H::kExtraLength, uint32_t(extra.size()));
    PutField(record, H::kCommentLength, uint32_t(comment.size()));
    PutField(record, H::kDiskNumberStart, diskNumberStart);
    PutField(record, H::kInternalAttributes, internalAttr);
    PutField(record, H::kExternalAttributes, externalAttr);
    PutField(record, H::kLocalHeaderOffset, localHeaderOffset);
    return WriteBytes(file, record, sizeof record) &&
           WriteBytes(file, name.constData(), name.size()) &&
           WriteBytes(file, extra.constData(), extra.size()) &&
           WriteBytes(file, comment.constData(), comment.size());
}

ZipResult CZipFileEntry::CopyDataTo(FileHandle *file)
{
    return WithoutThrowing(ZIP_NO_MEMORY, [&] { return CopyDataToUnguarded(file); });
}

ZipResult CZipFileEntry::CopyDataToUnguarded(FileHandle *file)
{
    if (!file)
        return ZIP_FILE_ERROR;
    StagingClose closing(m_state == StateNew ? &m_staging : nullptr);
    FileHandle *source = nullptr;
    const ZipResult opened = OpenData(FileHandle::ReadShared, source);
    if (opened != ZIP_OK)
        return opened;
    return CopyFileBytes(*source, *file, m_dataSize) ? ZIP_OK : ZIP_FILE_ERROR;
}
