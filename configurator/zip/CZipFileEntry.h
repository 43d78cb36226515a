#ifndef CZIPFILEENTRY_H
#define CZIPFILEENTRY_H

#include "configurator/zip/ZipResult.h"
#include "platform/file/FileHandle.h"
#include "platform/signals/EndingSignals.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class CZipFile;

// One archive entry: its header fields and the means to read or write its
// data. A stored entry's data lies in the archive; a new entry's data is
// staged in a temporary file of its own until the archive is saved.
class CZipFileEntry
{
public:
    enum State
    {
        StateBlank = 0, // constructed, never filled
        StateNew = 1,   // data staged in a temporary file
        StateStored = 2 // data inside the archive
    };

    CZipFileEntry();
    // A new entry's staging file is closed and deleted.
    virtual ~CZipFileEntry();
    CZipFileEntry(const CZipFileEntry &) = delete;
    CZipFileEntry &operator=(const CZipFileEntry &) = delete;

    // Decompresses from the start of the data into `buffer`: at most `size`
    // bytes and at most the uncompressed size. A stored entry is copied, a
    // deflated one inflated; the CRC-32 is checked once the whole data is in.
    ZipResult ReadData(void *buffer, uint32_t size);
    // Compresses `length` bytes into the staging file of a new entry,
    // replacing what was staged, and sets the CRC-32 and both sizes. `level`
    // is zlib's (-1 default, 0 to 9) and goes into the flags' level bits.
    ZipResult WriteData(const void *data, uint32_t length, int level);

    // The records, written at the file's current position.
    bool WriteLocalHeader(FileHandle &file) const;
    bool WriteCentralHeader(FileHandle &file) const;
    // Copies the stored (compressed) bytes to the current position of `file`.
    ZipResult CopyDataTo(FileHandle *file);

    // On-disk lengths of the local record (header and data) and the central header.
    uint64_t LocalRecordLength() const;
    uint64_t CentralHeaderLength() const;

    int GetState() const { return m_state; }
    uint32_t GetDataOffset() const { return m_dataOffset; }
    uint32_t GetDataSize() const { return m_dataSize; }
    // The staging file of a new entry; empty otherwise.
    const QString &GetTempPath() const { return m_tempPath; }

    // Header fields, held in 32 bits and written as the records demand.
    uint32_t versionMadeBy = 0;
    uint32_t versionNeeded = 0;
    uint32_t flags = 0;
    uint32_t method = 0;
    uint32_t dosTime = 0;
    uint32_t dosDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t diskNumberStart = 0;
    uint32_t internalAttr = 0;
    uint32_t externalAttr = 0;
    uint32_t localHeaderOffset = 0;
    // 8-bit texts in the locale's encoding; null when absent.
    QByteArray name;
    QByteArray comment;
    QByteArray extra;

private:
    friend class CZipFile;

    // The operations above without their guard against allocation failures.
    ZipResult ReadDataUnguarded(void *buffer, uint32_t size);
    ZipResult WriteDataUnguarded(const void *data, uint32_t length, int level);
    ZipResult CopyDataToUnguarded(FileHandle *file);
    // Sets `source` to the start of the data: the archive for a stored entry,
    // the staging file, opened in `mode`, for a new one.
    ZipResult OpenData(FileHandle::Mode mode, FileHandle *&source);
    // Makes a new entry's staging file, exclusively; false leaves the entry blank.
    bool CreateStaging();
    // The entry's data now lies in `archive` at `dataOffset`.
    void BecomeStored(FileHandle *archive, uint32_t dataOffset, uint32_t dataSize);

    int m_state = StateBlank;
    FileHandle *m_archive = nullptr; // the archive, for a stored entry
    FileHandle m_staging;            // the staging file, for a new entry
    uint32_t m_dataOffset = 0;
    uint32_t m_dataSize = 0;
    QString m_tempPath;
    // The staging file goes also when the program ends by a signal.
    std::unique_ptr<EndingSignals::Cleanup> m_stagingRemoval;
};

#endif
