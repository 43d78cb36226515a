#include "configurator/zip/CZipFile.h"

#include "configurator/zip/ZipFormat.h"
#include "configurator/zip/ZipHelpers.h"
#include "platform/codepage/AnsiCodePage.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <new>

namespace {

// The end record lies within the last 64 KiB; the search reads back from
// the end in overlapping blocks.
constexpr int64_t kEndSearchSpan = 65535;
constexpr int64_t kEndSearchStep = 1024;
constexpr int64_t kEndSearchBlock = kEndSearchStep + 4; // neighbours overlap by 4
// The names and extra fields of all entries held at once: far beyond what
// the largest archive without ZIP64 (65535 entries) needs for real names.
constexpr uint64_t kMaxHeaderBytes = 16u << 20;

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameNameIgnoringAsciiCase(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a.at(i)) != asciiLower(b.at(i)))
            return false;
    }
    return true;
}

// What the central directory says of an entry.
struct CentralHeader
{
    uint32_t versionMadeBy = 0;
    uint32_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t diskNumberStart = 0;
    uint32_t internalAttr = 0;
    uint32_t externalAttr = 0;
    uint32_t localHeaderOffset = 0;
    QByteArray name;
    int64_t nextHeader = 0; // where the next central header starts
};

// The fields of the end record that the reader uses.
struct EndRecord
{
    uint32_t thisDisk = 0;
    uint32_t directoryDisk = 0;
    uint32_t entriesOnDisk = 0;
    uint32_t totalEntries = 0;
    uint32_t directoryOffset = 0;
    uint32_t commentLength = 0;
};

// The sizes a ZIP64 extra field holds for a header whose size fields are
// placeholders. False when there is no such field.
bool zip64Sizes(const QByteArray &extra, const CZipFileEntry &header, uint64_t *size,
                uint64_t *compressed)
{
    const bool wantSize = header.uncompressedSize == kZip64Placeholder;
    const bool wantCompressed = header.compressedSize == kZip64Placeholder;
    const auto *bytes = reinterpret_cast<const unsigned char *>(extra.constData());
    qsizetype at = 0;
    while (at + ExtraFieldBlock::kSize <= extra.size()) {
        const uint32_t id = GetField(bytes + at, ExtraFieldBlock::kId);
        const qsizetype data = at + ExtraFieldBlock::kSize;
        const qsizetype end = data + GetField(bytes + at, ExtraFieldBlock::kDataSize);
        if (end > extra.size())
            return false;
        if (id == kZip64ExtraId) {
            const qsizetype needed =
                data + (wantSize ? kZip64ValueSize : 0) + (wantCompressed ? kZip64ValueSize : 0);
            if (needed > end)
                return false;
            const unsigned char *field = bytes + data;
            *size = wantSize ? LittleEndian(field, kZip64ValueSize) : header.uncompressedSize;
            field += wantSize ? kZip64ValueSize : 0;
            *compressed =
                wantCompressed ? LittleEndian(field, kZip64ValueSize) : header.compressedSize;
            return true;
        }
        at = end;
    }
    return false;
}

// Whether an entry's local header tells what the directory tells. Name and
// method must be the same. The CRC-32 and the sizes must be too, unless the
// local header leaves them to a data descriptor (flag bit 3), whose values
// the directory repeats, or leaves a size to a ZIP64 extra field that holds
// the same value. Anything else cannot be settled: which of the two is right
// decides how much data the entry has.
bool localHeaderAgrees(const CZipFileEntry &local, const CentralHeader &directory)
{
    if (local.name != directory.name || local.method != directory.method)
        return false;
    if (local.flags & kFlagDataDescriptor)
        return true;
    if (local.crc32 != directory.crc32)
        return false;
    if (local.compressedSize == directory.compressedSize &&
        local.uncompressedSize == directory.uncompressedSize)
        return true;
    uint64_t size = 0;
    uint64_t compressed = 0;
    return (local.compressedSize == kZip64Placeholder ||
            local.uncompressedSize == kZip64Placeholder) &&
           zip64Sizes(local.extra, local, &size, &compressed) &&
           size == directory.uncompressedSize && compressed == directory.compressedSize;
}

// Where each entry's local record lies, and the header bytes read so far:
// records that overlap, or run into the directory, let a small archive claim
// more than it holds.
class LocalRecords
{
public:
    explicit LocalRecords(uint64_t limit)
        : m_limit(limit)
    {}

    // Adds the record [start, end) unless it overlaps one already there or
    // reaches past the limit, the directory's offset.
    bool claim(uint64_t start, uint64_t end)
    {
        if (end > m_limit)
            return false;
        const auto next = m_records.lower_bound(start);
        if (next != m_records.end() && next->first < end)
            return false;
        if (next != m_records.begin() && std::prev(next)->second > start)
            return false;
        m_records.emplace_hint(next, start, end);
        return true;
    }
    // False once the names and extra fields together pass kMaxHeaderBytes.
    bool holdHeaderBytes(uint64_t count)
    {
        m_headerBytes += count;
        return m_headerBytes <= kMaxHeaderBytes;
    }

private:
    uint64_t m_limit;
    std::map<uint64_t, uint64_t> m_records; // start -> end
    uint64_t m_headerBytes = 0;
};

// Reads `length` bytes at the current position; null when they are not all there.
QByteArray readBytes(FileHandle &file, uint32_t length, bool *ok)
{
    *ok = true;
    if (length == 0)
        return QByteArray();
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!ReadExactly(file, bytes.data(), length)) {
        *ok = false;
        return QByteArray();
    }
    return bytes;
}

// The end record at `offset` and the archive comment after it. A record cut
// short by the end of the file reads as zeros from there on; the comment is
// as much of it as is there, up to its first NUL.
ZipResult readEndRecord(FileHandle &file, int64_t offset, EndRecord &end, QByteArray &comment)
{
    using E = EndOfCentralDirectory;
    if (file.seek(offset))
        return ZIP_SEEK_ERROR;
    unsigned char record[E::kSize] = {};
    const uint32_t got = ReadRecord(file, record, E::kSize);
    auto field = [&](ZipField f) { return f.end() <= got ? GetField(record, f) : 0; };
    if (field(kSignatureField) != E::kSignature)
        return ZIP_FORMAT_ERROR;
    end.thisDisk = field(E::kThisDisk);
    end.directoryDisk = field(E::kDirectoryDisk);
    end.entriesOnDisk = field(E::kEntriesOnDisk);
    end.totalEntries = field(E::kTotalEntries);
    // The directory size is written, never trusted.
    end.directoryOffset = field(E::kDirectoryOffset);
    end.commentLength = field(E::kCommentLength);
    if (end.commentLength > 0) {
        QByteArray text(static_cast<qsizetype>(end.commentLength), Qt::Uninitialized);
        int64_t n = 0;
        if (file.read(text.data(), end.commentLength, n))
            n = 0; // as much as is there, none when the read fails
        text.truncate(static_cast<qsizetype>(n));
        const qsizetype zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        comment = text;
    }
    return ZIP_OK;
}

// The central header at the current position, its name included.
ZipResult readCentralHeader(FileHandle &file, CentralHeader &header)
{
    using H = CentralDirectoryHeader;
    int64_t start = 0;
    if (file.position(start))
        return ZIP_SEEK_ERROR;
    unsigned char record[H::kSize];
    if (!ReadExactly(file, record, H::kSize) || GetField(record, kSignatureField) != H::kSignature)
        return ZIP_FORMAT_ERROR;
    header.versionMadeBy = GetField(record, H::kVersionMadeBy);
    header.method = GetField(record, H::kMethod);
    header.crc32 = GetField(record, H::kCrc32);
    header.compressedSize = GetField(record, H::kCompressedSize);
    header.uncompressedSize = GetField(record, H::kUncompressedSize);
    header.diskNumberStart = GetField(record, H::kDiskNumberStart);
    header.internalAttr = GetField(record, H::kInternalAttributes);
    header.externalAttr = GetField(record, H::kExternalAttributes);
    header.localHeaderOffset = GetField(record, H::kLocalHeaderOffset);
    const uint32_t nameLength = GetField(record, H::kNameLength);
    header.nextHeader = start + H::kSize + nameLength + GetField(record, H::kExtraLength) +
                        GetField(record, H::kCommentLength);
    bool ok;
    header.name = readBytes(file, nameLength, &ok);
    return ok ? ZIP_OK : ZIP_FORMAT_ERROR;
}

// The local header that `directory` points to, read into `entry`, which must
// agree with it; `dataOffset` is where the entry's data starts.
ZipResult readLocalHeader(FileHandle &file, const CentralHeader &directory, LocalRecords &records,
                          CZipFileEntry &entry, uint32_t &dataOffset)
{
    using H = LocalFileHeader;
    if (file.seek(directory.localHeaderOffset))
        return ZIP_SEEK_ERROR;
    unsigned char record[H::kSize];
    if (!ReadExactly(file, record, H::kSize) || GetField(record, kSignatureField) != H::kSignature)
        return ZIP_FORMAT_ERROR;
    entry.versionNeeded = GetField(record, H::kVersionNeeded);
    entry.flags = GetField(record, H::kFlags);
    entry.method = GetField(record, H::kMethod);
    entry.dosTime = GetField(record, H::kTime);
    entry.dosDate = GetField(record, H::kDate);
    entry.crc32 = GetField(record, H::kCrc32);
    entry.compressedSize = GetField(record, H::kCompressedSize);
    entry.uncompressedSize = GetField(record, H::kUncompressedSize);
    const uint32_t nameLength = GetField(record, H::kNameLength);
    const uint32_t extraLength = GetField(record, H::kExtraLength);
    const uint64_t data =
        uint64_t(directory.localHeaderOffset) + H::kSize + nameLength + extraLength;
    if (data > UINT32_MAX)
        return ZIP_FORMAT_ERROR;
    // Checked before the name and extra field are read, so that many
    // entries sharing one large local header cost nothing.
    if (!records.claim(directory.localHeaderOffset, data + directory.compressedSize))
        return ZIP_FORMAT_ERROR;
    if (!records.holdHeaderBytes(nameLength + extraLength))
        return ZIP_NO_MEMORY;
    bool ok;
    entry.name = readBytes(file, nameLength, &ok);
    if (!ok)
        return ZIP_FORMAT_ERROR;
    entry.extra = readBytes(file, extraLength, &ok);
    if (!ok || !localHeaderAgrees(entry, directory))
        return ZIP_FORMAT_ERROR;
    dataOffset = static_cast<uint32_t>(data);
    return ZIP_OK;
}

} // namespace

CZipFile::CZipFile() = default;

CZipFile::~CZipFile()
{
    Reset();
}

void CZipFile::Reset()
{
    // Entries first: they refer to the archive handle.
    m_entries.clear();
    m_comment = QByteArray();
    m_handle.close();
    m_removed = false;
    m_readOnly = true;
    m_hasPrefix = false;
    m_dataStart = 0;
    m_centralDirOffset = 0;
}

ZipResult CZipFile::Close()
{
    Reset();
    return ZIP_OK;
}

ZipResult CZipFile::Open(const QString &path, bool readOnly)
{
    if (m_handle.isOpen() || !m_entries.empty())
        Reset();
    m_readOnly = readOnly;
    const ZipResult result = WithoutThrowing(ZIP_NO_MEMORY, [&] {
        if (m_handle.open(path, readOnly ? FileHandle::ReadShared : FileHandle::ReadWriteExclusive))
            return ZIP_OPEN_ERROR;
        return ReadCentralDir();
    });
    if (result != ZIP_OK) {
        Reset();
        return result;
    }
    m_readOnly = readOnly;
    m_hasPrefix = m_dataStart != 0;
    return ZIP_OK;
}

ZipResult CZipFile::FindEndOfCentralDir(int64_t &offset)
{
    offset = 0;
    int64_t size = 0;
    if (m_handle.size(size))
        return ZIP_SEEK_ERROR;
    const int64_t span = std::min(size, kEndSearchSpan);
    if (span <= kSignatureField.size)
        return ZIP_OK;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kEndSearchBlock]);
    if (!block)
        return ZIP_SEEK_ERROR;

    int64_t back = kSignatureField.size;
    do {
        back = std::min(back + kEndSearchStep, span);
        const int64_t length = std::min(back, kEndSearchBlock);
        if (m_handle.seek(size - back) || !ReadExactly(m_handle, block.get(), length))
            return ZIP_OK;
        for (int64_t i = length - kSignatureField.size; i >= 0; --i) {
            if (GetField(block.get() + i, kSignatureField) == EndOfCentralDirectory::kSignature) {
                offset = size - back + i;
                return ZIP_OK;
            }
        }
    } while (back < span);
    return ZIP_OK;
}

ZipResult CZipFile::ReadCentralDir()
{
    int64_t endOffset = 0;
    const ZipResult found = FindEndOfCentralDir(endOffset);
    if (found != ZIP_OK)
        return found;
    if (endOffset == 0)
        return ZIP_ERROR; // no end record (one at the very start holds nothing either)
    EndRecord end;
    const ZipResult endRead = readEndRecord(m_handle, endOffset, end, m_comment);
    if (endRead != ZIP_OK)
        return endRead;
    if (end.thisDisk != 0 || end.directoryDisk != 0 || end.entriesOnDisk != end.totalEntries)
        return ZIP_FORMAT_ERROR;

    uint32_t dataStart = end.directoryOffset;
    if (end.directoryOffset != 0) {
        LocalRecords records(end.directoryOffset);
        if (m_handle.seek(end.directoryOffset))
            return ZIP_SEEK_ERROR;
        for (uint32_t i = 0; i < end.totalEntries; ++i) {
            CentralHeader directory;
            const ZipResult central = readCentralHeader(m_handle, directory);
            if (central != ZIP_OK)
                return central;
            std::unique_ptr<CZipFileEntry> entry(new (std::nothrow) CZipFileEntry);
            if (!entry)
                return ZIP_NO_MEMORY;
            uint32_t dataOffset = 0;
            const ZipResult local =
                readLocalHeader(m_handle, directory, records, *entry, dataOffset);
            if (local != ZIP_OK)
                return local;
            // The directory's values hold for every entry that gets here; for
            // one written with a data descriptor they are the only ones.
            entry->crc32 = directory.crc32;
            entry->compressedSize = directory.compressedSize;
            entry->uncompressedSize = directory.uncompressedSize;
            entry->versionMadeBy = directory.versionMadeBy;
            entry->diskNumberStart = directory.diskNumberStart;
            entry->internalAttr = directory.internalAttr;
            entry->externalAttr = directory.externalAttr;
            entry->localHeaderOffset = directory.localHeaderOffset;
            entry->BecomeStored(&m_handle, dataOffset, entry->compressedSize);
            dataStart = std::min(dataStart, directory.localHeaderOffset);
            m_entries.push_back(std::move(entry));

            if (m_handle.seek(directory.nextHeader))
                return ZIP_SEEK_ERROR;
        }
    }
    m_dataStart = dataStart;
    m_centralDirOffset = end.directoryOffset;
    return ZIP_OK;
}

int CZipFile::GetEntryCount() const
{
    return static_cast<int>(m_entries.size());
}

CZipFileEntry *CZipFile::GetEntry(int index) const
{
    if (index < 0 || index >= GetEntryCount())
        return nullptr;
    return m_entries[static_cast<size_t>(index)].get();
}

int CZipFile::IndexOf(const QString &name) const
{
    const QByteArray wanted = AnsiCodePage::fromUnicode(name);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (sameNameIgnoringAsciiCase(m_entries[i]->name, wanted))
            return static_cast<int>(i);
    }
    return -1;
}

CZipFileEntry *CZipFile::FindEntry(const QString &name) const
{
    return WithoutThrowing<CZipFileEntry *>(nullptr, [&] { return GetEntry(IndexOf(name)); });
}

CZipFileEntry *CZipFile::AddEntry(const QString &name)
{
    return WithoutThrowing<CZipFileEntry *>(nullptr, [&] { return AddEntryUnguarded(name); });
}

CZipFileEntry *CZipFile::AddEntryUnguarded(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    std::unique_ptr<CZipFileEntry> entry(new (std::nothrow) CZipFileEntry);
    if (!entry)
        return nullptr;
    entry->versionNeeded = kVersionNeededDeflate;
    entry->versionMadeBy = 0;
    entry->flags = 0;
    entry->method = kMethodDeflated;
    entry->name = AnsiCodePage::fromUnicode(name);
    if (static_cast<uint32_t>(entry->name.size()) > kMaxFieldLength)
        return nullptr;
    if (!MakeTempFileName(&entry->m_tempPath) || !entry->CreateStaging())
        return nullptr;
    m_entries.push_back(std::move(entry));
    return m_entries.back().get();
}

ZipResult CZipFile::RemoveEntry(const QString &name)
{
    // IndexOf gives -1 when there is no such entry.
    constexpr int kNoMemoryToSearch = -2;
    const int index = WithoutThrowing(kNoMemoryToSearch, [&] { return IndexOf(name); });
    if (index == kNoMemoryToSearch)
        return ZIP_NO_MEMORY;
    if (index >= 0) {
        m_entries.erase(m_entries.begin() + index);
        m_removed = true;
    }
    return m_removed ? ZIP_OK : ZIP_ERROR;
}

bool CZipFile::ComputeLayout()
{
    uint64_t offset = m_dataStart;
    for (const auto &entry : m_entries) {
        if (offset > UINT32_MAX)
            return false;
        entry->localHeaderOffset = static_cast<uint32_t>(offset);
        offset += entry->LocalRecordLength();
    }
    if (offset > UINT32_MAX)
        return false;
    m_centralDirOffset = static_cast<uint32_t>(offset);
    return true;
}

uint32_t CZipFile::GetCentralDirSize() const
{
    uint64_t size = 0;
    for (const auto &entry : m_entries)
        size += entry->CentralHeaderLength();
    return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

ZipResult CZipFile::WriteCentralDir(FileHandle &file)
{
    // Without ZIP64 the counts are 16 bits wide; more entries cannot be written.
    if (m_entries.size() > kMaxFieldLength ||
        static_cast<uint32_t>(m_comment.size()) > kMaxFieldLength)
        return ZIP_ERROR;
    for (const auto &entry : m_entries) {
        if (!entry->WriteCentralHeader(file))
            return ZIP_ERROR;
    }
    using E = EndOfCentralDirectory;
    const uint32_t count = static_cast<uint32_t>(m_entries.size());
    unsigned char record[E::kSize];
    PutField(record, kSignatureField, E::kSignature);
    PutField(record, E::kThisDisk, 0);
    PutField(record, E::kDirectoryDisk, 0);
    PutField(record, E::kEntriesOnDisk, count);
    PutField(record, E::kTotalEntries, count);
    PutField(record, E::kDirectorySize, GetCentralDirSize());
    PutField(record, E::kDirectoryOffset, m_centralDirOffset);
    PutField(record, E::kCommentLength, uint32_t(m_comment.size()));
    const bool ok = WriteBytes(file, record, sizeof record) &&
                    WriteBytes(file, m_comment.constData(), m_comment.size());
    return ok ? ZIP_OK : ZIP_ERROR;
}

ZipResult CZipFile::Save()
{
    return WithoutThrowing(ZIP_NO_MEMORY, [this] { return SaveUnguarded(); });
}

ZipResult CZipFile::SaveUnguarded()
{
    if (m_readOnly)
        return ZIP_REFUSED;
    if (!m_handle.isOpen())
        return ZIP_OPEN_ERROR;
    if (m_removed)
        return ZIP_REFUSED;
    // The stored entries must lie back to back from the data start, as a
    // SaveAs leaves them: a gap (a data descriptor, say) would shift the new
    // entry onto data still in use, and a local header that leaves its sizes
    // to a descriptor cannot be rewritten here.
    uint64_t expected = m_dataStart;
    for (const auto &entry : m_entries) {
        if (entry->GetState() == CZipFileEntry::StateStored &&
            (entry->localHeaderOffset != expected || (entry->flags & kFlagDataDescriptor)))
            return ZIP_REFUSED;
        expected += entry->LocalRecordLength();
    }
    if (!ComputeLayout())
        return ZIP_ERROR;
    if (m_handle.seek(m_dataStart))
        return ZIP_SEEK_ERROR;
    for (const auto &entry : m_entries) {
        if (entry->GetState() == CZipFileEntry::StateStored) {
            if (m_handle.skip(static_cast<int64_t>(entry->LocalRecordLength())))
                return ZIP_SEEK_ERROR;
            continue;
        }
        if (entry->GetState() != CZipFileEntry::StateNew)
            return ZIP_FORMAT_ERROR;
        if (!entry->WriteLocalHeader(m_handle))
            return ZIP_ERROR;
        const ZipResult copied = entry->CopyDataTo(&m_handle);
        if (copied != ZIP_OK)
            return copied;
        const uint32_t dataOffset = entry->localHeaderOffset + LocalFileHeader::kSize +
                                    static_cast<uint32_t>(entry->name.size()) +
                                    static_cast<uint32_t>(entry->extra.size());
        entry->BecomeStored(&m_handle, dataOffset, entry->compressedSize);
    }
    return WriteCentralDir(m_handle);
}

ZipResult CZipFile::SaveAs(const QString &path, bool reopen)
{
    return WithoutThrowing(ZIP_NO_MEMORY, [&] { return SaveAsUnguarded(path, reopen); });
}

ZipResult CZipFile::SaveAsUnguarded(const QString &path, bool reopen)
{
    FileHandle target;
    if (target.open(path, FileHandle::CreateAlways))
        return ZIP_FILE_ERROR;
    if (m_hasPrefix) {
        if (m_handle.seek(0))
            return ZIP_SEEK_ERROR;
        if (!CopyFileBytes(m_handle, target, m_dataStart))
            return ZIP_FILE_ERROR;
    }
    if (!ComputeLayout())
        return ZIP_ERROR;
    for (const auto &entry : m_entries) {
        if (entry->GetState() == CZipFileEntry::StateBlank)
            return ZIP_FORMAT_ERROR;
        if (!entry->WriteLocalHeader(target))
            return ZIP_ERROR;
        const ZipResult copied = entry->CopyDataTo(&target);
        if (copied != ZIP_OK)
            return copied;
    }
    const ZipResult written = WriteCentralDir(target);
    if (written != ZIP_OK)
        return written;
    target.close();
    if (reopen)
        return Open(path, m_readOnly);
    Reset();
    return ZIP_OK;
}
