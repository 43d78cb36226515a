#ifndef ZIPFORMAT_H
#define ZIPFORMAT_H

#include <cstdint>

// The ZIP file format as this module reads and writes it (PKWARE's
// APPNOTE.TXT): one disk, no ZIP64 records, entries stored or deflated.
// Every number in it is little-endian.
//
// An archive is, in order: an optional prefix (a self-extractor, say), one
// local record per entry (LocalFileHeader, name, extra field, data, and a
// data descriptor when flag bit 3 is set), the central directory (one
// CentralDirectoryHeader with name, extra field and comment per entry) and
// the end record (EndOfCentralDirectory and the archive comment).

// Compression methods.
enum ZipMethod : uint32_t
{
    kMethodStored = 0,
    kMethodDeflated = 8
};

// General purpose flag bits.
// Bits 1 and 2 of a deflated entry: how hard the compressor worked.
constexpr uint32_t kFlagLevelMask = 0x6;
constexpr uint32_t kFlagLevelNormal = 0x0;
constexpr uint32_t kFlagLevelMaximum = 0x2;
constexpr uint32_t kFlagLevelFast = 0x4;
constexpr uint32_t kFlagLevelSuperFast = 0x6;
// Bit 3: the local header leaves the CRC-32 and the sizes to a data
// descriptor after the data; the central directory holds them as well.
constexpr uint32_t kFlagDataDescriptor = 0x8;

// The level bits for zlib's deflate level (-1 its default, 0 to 9).
constexpr uint32_t DeflateLevelFlags(int level)
{
    return (level == 8 || level == 9) ? kFlagLevelMaximum
           : level == 2               ? kFlagLevelFast
           : level == 1               ? kFlagLevelSuperFast
                                      : kFlagLevelNormal;
}

// "Version needed to extract" of a deflated entry: 2.0.
constexpr uint32_t kVersionNeededDeflate = 20;

// Lengths, counts and the archive comment are 16-bit fields.
constexpr uint32_t kMaxFieldLength = 0xFFFF;

// A field of a record: where it starts and how many bytes it has.
struct ZipField
{
    uint32_t offset;
    uint32_t size;
    constexpr uint32_t end() const { return offset + size; }
};

// The field of `size` bytes right after `previous`.
constexpr ZipField FieldAfter(ZipField previous, uint32_t size)
{
    return ZipField {previous.end(), size};
}

// Every record starts with its four-byte signature.
constexpr ZipField kSignatureField {0, 4};

// Before each entry's data; the name and the extra field follow it.
struct LocalFileHeader
{
    static constexpr uint32_t kSignature = 0x04034b50;                            // "PK\3\4"
    static constexpr ZipField kVersionNeeded = FieldAfter(kSignatureField, 2);    // 4
    static constexpr ZipField kFlags = FieldAfter(kVersionNeeded, 2);             // 6
    static constexpr ZipField kMethod = FieldAfter(kFlags, 2);                    // 8
    static constexpr ZipField kTime = FieldAfter(kMethod, 2);                     // 10
    static constexpr ZipField kDate = FieldAfter(kTime, 2);                       // 12
    static constexpr ZipField kCrc32 = FieldAfter(kDate, 4);                      // 14
    static constexpr ZipField kCompressedSize = FieldAfter(kCrc32, 4);            // 18
    static constexpr ZipField kUncompressedSize = FieldAfter(kCompressedSize, 4); // 22
    static constexpr ZipField kNameLength = FieldAfter(kUncompressedSize, 2);     // 26
    static constexpr ZipField kExtraLength = FieldAfter(kNameLength, 2);          // 28
    static constexpr uint32_t kSize = kExtraLength.end();
};
static_assert(LocalFileHeader::kSize == 30, "a local file header has 30 fixed bytes");

// One per entry in the central directory; the name, the extra field and
// the entry comment follow it.
struct CentralDirectoryHeader
{
    static constexpr uint32_t kSignature = 0x02014b50;                                  // "PK\1\2"
    static constexpr ZipField kVersionMadeBy = FieldAfter(kSignatureField, 2);          // 4
    static constexpr ZipField kVersionNeeded = FieldAfter(kVersionMadeBy, 2);           // 6
    static constexpr ZipField kFlags = FieldAfter(kVersionNeeded, 2);                   // 8
    static constexpr ZipField kMethod = FieldAfter(kFlags, 2);                          // 10
    static constexpr ZipField kTime = FieldAfter(kMethod, 2);                           // 12
    static constexpr ZipField kDate = FieldAfter(kTime, 2);                             // 14
    static constexpr ZipField kCrc32 = FieldAfter(kDate, 4);                            // 16
    static constexpr ZipField kCompressedSize = FieldAfter(kCrc32, 4);                  // 20
    static constexpr ZipField kUncompressedSize = FieldAfter(kCompressedSize, 4);       // 24
    static constexpr ZipField kNameLength = FieldAfter(kUncompressedSize, 2);           // 28
    static constexpr ZipField kExtraLength = FieldAfter(kNameLength, 2);                // 30
    static constexpr ZipField kCommentLength = FieldAfter(kExtraLength, 2);             // 32
    static constexpr ZipField kDiskNumberStart = FieldAfter(kCommentLength, 2);         // 34
    static constexpr ZipField kInternalAttributes = FieldAfter(kDiskNumberStart, 2);    // 36
    static constexpr ZipField kExternalAttributes = FieldAfter(kInternalAttributes, 4); // 38
    static constexpr ZipField kLocalHeaderOffset = FieldAfter(kExternalAttributes, 4);  // 42
    static constexpr uint32_t kSize = kLocalHeaderOffset.end();
};
static_assert(CentralDirectoryHeader::kSize == 46, "a central directory header has 46 fixed bytes");

// The end of the archive; the archive comment follows it.
struct EndOfCentralDirectory
{
    static constexpr uint32_t kSignature = 0x06054b50;                          // "PK\5\6"
    static constexpr ZipField kThisDisk = FieldAfter(kSignatureField, 2);       // 4
    static constexpr ZipField kDirectoryDisk = FieldAfter(kThisDisk, 2);        // 6
    static constexpr ZipField kEntriesOnDisk = FieldAfter(kDirectoryDisk, 2);   // 8
    static constexpr ZipField kTotalEntries = FieldAfter(kEntriesOnDisk, 2);    // 10
    static constexpr ZipField kDirectorySize = FieldAfter(kTotalEntries, 4);    // 12
    static constexpr ZipField kDirectoryOffset = FieldAfter(kDirectorySize, 4); // 16
    static constexpr ZipField kCommentLength = FieldAfter(kDirectoryOffset, 2); // 20
    static constexpr uint32_t kSize = kCommentLength.end();
};
static_assert(EndOfCentralDirectory::kSize == 22, "an end record has 22 fixed bytes");

// After the data of an entry with flag bit 3. The signature is optional in
// the format; this module never reads a descriptor (the central directory
// repeats its values) and never writes one.
struct DataDescriptor
{
    static constexpr uint32_t kSignature = 0x08074b50;                            // "PK\7\8"
    static constexpr ZipField kCrc32 = FieldAfter(kSignatureField, 4);            // 4
    static constexpr ZipField kCompressedSize = FieldAfter(kCrc32, 4);            // 8
    static constexpr ZipField kUncompressedSize = FieldAfter(kCompressedSize, 4); // 12
    static constexpr uint32_t kSize = kUncompressedSize.end();
};
static_assert(DataDescriptor::kSize == 16, "a data descriptor with its signature has 16 bytes");

// Each block of an extra field starts with its id and the length of its data.
struct ExtraFieldBlock
{
    static constexpr ZipField kId {0, 2};
    static constexpr ZipField kDataSize = FieldAfter(kId, 2);
    static constexpr uint32_t kSize = kDataSize.end();
};

// The ZIP64 extended information block: 8-byte values for the header fields
// that hold kZip64Placeholder, the uncompressed size first, then the
// compressed size, each only when its field is the placeholder.
constexpr uint32_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Placeholder = 0xFFFFFFFF;
constexpr uint32_t kZip64ValueSize = 8;

// A little-endian number of `length` bytes (at most 8).
inline uint64_t LittleEndian(const unsigned char *bytes, uint32_t length)
{
    uint64_t value = 0;
    for (uint32_t i = length; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

// A field of a record held in memory.
inline uint32_t GetField(const unsigned char *record, ZipField field)
{
    return static_cast<uint32_t>(LittleEndian(record + field.offset, field.size));
}

// Stores the low bytes of `value` that the field has room for.
inline void PutField(unsigned char *record, ZipField field, uint32_t value)
{
    for (uint32_t i = 0; i < field.size; ++i)
        record[field.offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

#endif
