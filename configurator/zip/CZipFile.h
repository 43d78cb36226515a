#ifndef CZIPFILE_H
#define CZIPFILE_H

#include "configurator/zip/CZipFileEntry.h"
#include "configurator/zip/ZipResult.h"
#include "platform/file/FileHandle.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One ZIP archive (single disk, no ZIP64): its entries in central directory
// order, read from an open file, extended with new entries, and written back
// in place (Save, which only appends) or to a new file (SaveAs). Operations
// return a ZipResult; nothing is thrown, an allocation failure included
// (ZIP_NO_MEMORY, or no entry).
class CZipFile
{
public:
    CZipFile();
    // Releases everything, as Reset does.
    virtual ~CZipFile();
    CZipFile(const CZipFile &) = delete;
    CZipFile &operator=(const CZipFile &) = delete;

    // Opens an existing archive and reads its directory. Read-only lets
    // others read; read/write shares nothing. An entry's CRC-32 and sizes are
    // the directory's; a local header that disagrees with them, other than
    // by leaving them to a data descriptor or a ZIP64 field, is a format error.
    ZipResult Open(const QString &path, bool readOnly);
    // Back to the constructed state; always ZIP_OK.
    ZipResult Close();
    void Reset();

    int GetEntryCount() const;
    // The entry at `index` in directory order, or null.
    CZipFileEntry *GetEntry(int index) const;
    // The first entry whose name equals `name`, ignoring the case of ASCII letters.
    CZipFileEntry *FindEntry(const QString &name) const;

    // A new entry at the end of the list, owned by the archive, with an empty
    // staging file; null when there is no name or the staging file cannot be made.
    CZipFileEntry *AddEntry(const QString &name);
    // Removes the first entry with that name. ZIP_OK when an entry has been
    // removed since opening (by this call or an earlier one), else ZIP_ERROR.
    // Only SaveAs writes a removal.
    ZipResult RemoveEntry(const QString &name);
    // Appends the new entries and a new central directory to the open
    // archive. Refused when the stored entries do not lie back to back from
    // the data start, as SaveAs writes them.
    ZipResult Save();
    // Writes the whole archive, prefix included, to a new file; with `reopen`
    // the object then holds that file, else it is reset.
    ZipResult SaveAs(const QString &path, bool reopen);

    // Lays the entries out back to back from the data start; false when the
    // archive would outgrow 32-bit offsets.
    bool ComputeLayout();
    ZipResult WriteCentralDir(FileHandle &file);
    uint32_t GetCentralDirSize() const;

    const QByteArray &GetComment() const { return m_comment; }
    bool IsOpen() const { return m_handle.isOpen(); }
    bool IsReadOnly() const { return m_readOnly; }
    bool HasPrefix() const { return m_hasPrefix; }
    uint32_t GetDataStart() const { return m_dataStart; }
    uint32_t GetCentralDirOffset() const { return m_centralDirOffset; }

private:
    // The operations above without their guard against allocation failures.
    CZipFileEntry *AddEntryUnguarded(const QString &name);
    ZipResult SaveUnguarded();
    ZipResult SaveAsUnguarded(const QString &path, bool reopen);
    // The offset of the end record; 0 when there is none.
    ZipResult FindEndOfCentralDir(int64_t &offset);
    // The end record, then each entry's central header and local header.
    ZipResult ReadCentralDir();
    int IndexOf(const QString &name) const;

    std::vector<std::unique_ptr<CZipFileEntry>> m_entries;
    QByteArray m_comment;
    FileHandle m_handle;
    bool m_removed = false;
    bool m_readOnly = true;
    bool m_hasPrefix = false;
    uint32_t m_dataStart = 0;
    uint32_t m_centralDirOffset = 0;
};

#endif
