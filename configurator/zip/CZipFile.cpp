#include "CZipFile.h"

#include "AnsiCodePage.h"
#include "ZipHelpers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <new>

namespace {

constexpr int64_t kEndSearchSpan = 65535;
constexpr int64_t kEndSearchStep = 1024;
constexpr int64_t kEndSearchBlock = kEndSearchStep + 4;  // neighbours overlap by 4
constexpr uint32_t kMaxFieldLength = 0xFFFF;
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

constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Placeholder = 0xFFFFFFFF;

// What the central directory says of an entry.
struct DirectoryValues
{
    uint32_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    QByteArray name;
};

uint64_t littleEndian(const unsigned char *bytes, int length)
{
    uint64_t value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

uint16_t le16(const unsigned char *bytes)
{
    return static_cast<uint16_t>(littleEndian(bytes, 2));
}

uint32_t le32(const unsigned char *bytes)
{
    return static_cast<uint32_t>(littleEndian(bytes, 4));
}

// The sizes a ZIP64 extra field holds for a header whose size fields are
// placeholders: the size first, then the compressed size, each only when its
// header field is the placeholder. False when there is no such field.
bool zip64Sizes(const QByteArray &extra, const CZipFileEntry &header, uint64_t *size,
                uint64_t *compressed)
{
    const bool wantSize = header.uncompressedSize == kZip64Placeholder;
    const bool wantCompressed = header.compressedSize == kZip64Placeholder;
    const auto *bytes = reinterpret_cast<const unsigned char *>(extra.constData());
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const uint16_t id = le16(bytes + at);
        const qsizetype end = at + 4 + le16(bytes + at + 2);
        if (end > extra.size())
            return false;
        if (id == kZip64ExtraId) {
            const qsizetype needed = at + 4 + (wantSize ? 8 : 0) + (wantCompressed ? 8 : 0);
            if (needed > end)
                return false;
            const unsigned char *field = bytes + at + 4;
            *size = wantSize ? littleEndian(field, 8) : header.uncompressedSize;
            field += wantSize ? 8 : 0;
            *compressed = wantCompressed ? littleEndian(field, 8) : header.compressedSize;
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
bool localHeaderAgrees(const CZipFileEntry &local, const DirectoryValues &directory)
{
    if (local.name != directory.name || local.method != directory.method)
        return false;
    if (local.flags & kFlagDataDescriptor)
        return true;
    if (local.crc32 != directory.crc32)
        return false;
    if (local.compressedSize == directory.compressedSize
        && local.uncompressedSize == directory.uncompressedSize)
        return true;
    uint64_t size = 0;
    uint64_t compressed = 0;
    return (local.compressedSize == kZip64Placeholder || local.uncompressedSize == kZip64Placeholder)
           && zip64Sizes(local.extra, local, &size, &compressed)
           && size == directory.uncompressedSize && compressed == directory.compressedSize;
}

// Adds the local record [start, end) to `records` (start -> end) unless it
// overlaps one already there or reaches past `limit`, the directory's offset.
bool claimRecord(std::map<uint64_t, uint64_t> *records, uint64_t start, uint64_t end,
                 uint64_t limit)
{
    if (end > limit)
        return false;
    const auto next = records->lower_bound(start);
    if (next != records->end() && next->first < end)
        return false;
    if (next != records->begin() && std::prev(next)->second > start)
        return false;
    records->emplace_hint(next, start, end);
    return true;
}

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

int CZipFile::Close()
{
    Reset();
    return ZIP_OK;
}

int CZipFile::Open(const QString &path, bool readOnly)
{
    if (m_handle.isOpen() || !m_entries.empty())
        Reset();
    m_readOnly = readOnly;
    const int result = WithoutThrowing<int>(ZIP_NO_MEMORY, [&] {
        if (m_handle.open(path, readOnly ? FileHandle::ReadShared : FileHandle::ReadWriteExclusive))
            return int(ZIP_OPEN_ERROR);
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

int64_t CZipFile::FindEndOfCentralDir()
{
    int64_t size = 0;
    if (m_handle.size(size))
        return ZIP_SEEK_ERROR;
    const int64_t span = std::min(size, kEndSearchSpan);
    if (span <= 4)
        return 0;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kEndSearchBlock]);
    if (!block)
        return ZIP_SEEK_ERROR;

    int64_t back = 4;
    do {
        back = std::min(back + kEndSearchStep, span);
        const int64_t length = std::min(back, kEndSearchBlock);
        if (m_handle.seek(size - back) || !ReadExactly(m_handle, block.get(), length))
            return 0;
        for (int64_t i = length - 4; i >= 0; --i) {
            if (block[i] == 'P' && block[i + 1] == 'K' && block[i + 2] == 5 && block[i + 3] == 6) {
                const int64_t offset = size - back + i;
                return offset == 0 ? 0 : offset;
            }
        }
    } while (back < span);
    return 0;
}

int CZipFile::ReadCentralDir()
{
    const int64_t end = FindEndOfCentralDir();
    if (end < 0)
        return ZIP_SEEK_ERROR;
    if (end == 0)
        return ZIP_ERROR;
    if (m_handle.seek(end))
        return ZIP_SEEK_ERROR;
    if (ReadUInt32(m_handle) != kEndRecordSignature)
        return ZIP_FORMAT_ERROR;
    const uint16_t thisDisk = ReadUInt16(m_handle);
    const uint16_t directoryDisk = ReadUInt16(m_handle);
    const uint16_t entriesOnDisk = ReadUInt16(m_handle);
    const uint16_t totalEntries = ReadUInt16(m_handle);
    ReadUInt32(m_handle);  // directory size: written, never trusted
    const uint32_t directoryOffset = ReadUInt32(m_handle);
    const uint16_t commentLength = ReadUInt16(m_handle);
    if (commentLength > 0) {
        QByteArray comment(commentLength, Qt::Uninitialized);
        int64_t n = 0;
        if (m_handle.read(comment.data(), commentLength, n))
            n = 0;  // as much as is there, none when the read fails
        comment.truncate(static_cast<qsizetype>(n));
        const qsizetype zero = comment.indexOf('\0');
        if (zero >= 0)
            comment.truncate(zero);
        m_comment = comment;
    }
    if (thisDisk != 0 || directoryDisk != 0 || entriesOnDisk != totalEntries)
        return ZIP_FORMAT_ERROR;

    uint32_t dataStart = directoryOffset;
    if (directoryOffset != 0) {
        // Where each entry's local record lies: records that overlap, or run
        // into the directory, let a small archive claim more than it holds.
        std::map<uint64_t, uint64_t> records;
        uint64_t headerBytes = 0;
        if (m_handle.seek(directoryOffset))
            return ZIP_SEEK_ERROR;
        for (uint32_t i = 0; i < totalEntries; ++i) {
            int64_t headerStart = 0;
            if (m_handle.position(headerStart))
                return ZIP_SEEK_ERROR;
            unsigned char central[kCentralHeaderSize];
            if (!ReadExactly(m_handle, central, kCentralHeaderSize)
                || le32(central) != kCentralHeaderSignature)
                return ZIP_FORMAT_ERROR;
            DirectoryValues directory;
            directory.method = le16(central + 10);
            directory.crc32 = le32(central + 16);
            directory.compressedSize = le32(central + 20);
            directory.uncompressedSize = le32(central + 24);
            const uint16_t nameLength = le16(central + 28);
            const uint16_t extraLength = le16(central + 30);
            const uint16_t commentLen = le16(central + 32);
            const uint32_t localHeaderOffset = le32(central + 42);
            const int64_t nextHeader =
                headerStart + kCentralHeaderSize + nameLength + extraLength + commentLen;
            bool ok;
            directory.name = readBytes(m_handle, nameLength, &ok);
            if (!ok)
                return ZIP_FORMAT_ERROR;

            std::unique_ptr<CZipFileEntry> entry(new (std::nothrow) CZipFileEntry);
            if (!entry)
                return ZIP_NO_MEMORY;
            if (m_handle.seek(localHeaderOffset))
                return ZIP_SEEK_ERROR;
            unsigned char local[kLocalHeaderSize];
            if (!ReadExactly(m_handle, local, kLocalHeaderSize)
                || le32(local) != kLocalHeaderSignature)
                return ZIP_FORMAT_ERROR;
            entry->versionNeeded = le16(local + 4);
            entry->flags = le16(local + 6);
            entry->method = le16(local + 8);
            entry->dosTime = le16(local + 10);
            entry->dosDate = le16(local + 12);
            entry->crc32 = le32(local + 14);
            entry->compressedSize = le32(local + 18);
            entry->uncompressedSize = le32(local + 22);
            const uint16_t localNameLength = le16(local + 26);
            const uint16_t localExtraLength = le16(local + 28);
            const uint64_t dataOffset =
                uint64_t(localHeaderOffset) + kLocalHeaderSize + localNameLength + localExtraLength;
            if (dataOffset > UINT32_MAX)
                return ZIP_FORMAT_ERROR;
            // Checked before the name and extra field are read, so that many
            // entries sharing one large local header cost nothing.
            if (!claimRecord(&records, localHeaderOffset,
                             dataOffset + directory.compressedSize, directoryOffset))
                return ZIP_FORMAT_ERROR;
            headerBytes += localNameLength + localExtraLength;
            if (headerBytes > kMaxHeaderBytes)
                return ZIP_NO_MEMORY;
            entry->name = readBytes(m_handle, localNameLength, &ok);
            if (!ok)
                return ZIP_FORMAT_ERROR;
            entry->extra = readBytes(m_handle, localExtraLength, &ok);
            if (!ok)
                return ZIP_FORMAT_ERROR;
            if (!localHeaderAgrees(*entry, directory))
                return ZIP_FORMAT_ERROR;
            // The directory's values hold for every entry that gets here; for
            // one written with a data descriptor they are the only ones.
            entry->crc32 = directory.crc32;
            entry->compressedSize = directory.compressedSize;
            entry->uncompressedSize = directory.uncompressedSize;
            entry->versionMadeBy = le16(central + 4);
            entry->diskNumberStart = le16(central + 34);
            entry->internalAttr = le16(central + 36);
            entry->externalAttr = le32(central + 38);
            entry->localHeaderOffset = localHeaderOffset;
            entry->BecomeStored(&m_handle, static_cast<uint32_t>(dataOffset), entry->compressedSize);
            dataStart = std::min(dataStart, localHeaderOffset);
            m_entries.push_back(std::move(entry));

            if (m_handle.seek(nextHeader))
                return ZIP_SEEK_ERROR;
        }
    }
    m_dataStart = dataStart;
    m_centralDirOffset = directoryOffset;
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
    entry->versionNeeded = 20;
    entry->versionMadeBy = 0;
    entry->flags = 0;
    entry->method = 8;
    entry->name = AnsiCodePage::fromUnicode(name);
    if (static_cast<uint32_t>(entry->name.size()) > kMaxFieldLength)
        return nullptr;
    if (!MakeTempFileName(&entry->m_tempPath) || !entry->CreateStaging())
        return nullptr;
    m_entries.push_back(std::move(entry));
    return m_entries.back().get();
}

int CZipFile::RemoveEntry(const QString &name)
{
    const int index = WithoutThrowing(-2, [&] { return IndexOf(name); });
    if (index == -2)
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

int CZipFile::WriteCentralDir(FileHandle &file)
{
    // Without ZIP64 the counts are 16 bits wide; more entries cannot be written.
    if (m_entries.size() > kMaxFieldLength
        || static_cast<uint32_t>(m_comment.size()) > kMaxFieldLength)
        return ZIP_ERROR;
    for (const auto &entry : m_entries) {
        if (!entry->WriteCentralHeader(file))
            return ZIP_ERROR;
    }
    const uint32_t count = static_cast<uint32_t>(m_entries.size());
    const bool ok = WriteLE(file, kEndRecordSignature, 4) && WriteLE(file, 0, 2)
                    && WriteLE(file, 0, 2) && WriteLE(file, count, 2) && WriteLE(file, count, 2)
                    && WriteLE(file, GetCentralDirSize(), 4)
                    && WriteLE(file, m_centralDirOffset, 4)
                    && WriteLE(file, uint32_t(m_comment.size()), 2)
                    && !file.write(m_comment.constData(), m_comment.size());
    return ok ? ZIP_OK : ZIP_ERROR;
}

int CZipFile::Save()
{
    return WithoutThrowing<int>(ZIP_NO_MEMORY, [this] { return SaveUnguarded(); });
}

int CZipFile::SaveUnguarded()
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
        if (entry->GetState() == CZipFileEntry::StateStored
            && (entry->localHeaderOffset != expected || (entry->flags & kFlagDataDescriptor)))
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
        const int copied = entry->CopyDataTo(&m_handle);
        if (copied != ZIP_OK)
            return copied;
        const uint32_t dataOffset = entry->localHeaderOffset + kLocalHeaderSize
                                    + static_cast<uint32_t>(entry->name.size())
                                    + static_cast<uint32_t>(entry->extra.size());
        entry->BecomeStored(&m_handle, dataOffset, entry->compressedSize);
    }
    return WriteCentralDir(m_handle);
}

int CZipFile::SaveAs(const QString &path, bool reopen)
{
    return WithoutThrowing<int>(ZIP_NO_MEMORY, [&] { return SaveAsUnguarded(path, reopen); });
}

int CZipFile::SaveAsUnguarded(const QString &path, bool reopen)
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
        const int copied = entry->CopyDataTo(&target);
        if (copied != ZIP_OK)
            return copied;
    }
    const int written = WriteCentralDir(target);
    if (written != ZIP_OK)
        return written;
    target.close();
    if (reopen)
        return Open(path, m_readOnly);
    Reset();
    return ZIP_OK;
}
