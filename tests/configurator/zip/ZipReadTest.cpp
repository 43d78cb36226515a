#include "tests/configurator/zip/ZipTestSupport.h"

#include "configurator/zip/ZipHelpers.h"

#include <QJsonArray>

#include <cstring>
#include <functional>

namespace {

std::vector<NamedContent> sampleEntries()
{
    return {{"hello.txt", "Hello, archive!\n"},
            {"text/config.txt", textContent(200000)},
            {"data.bin", randomContent(100000, 7)},
            {"empty.txt", QByteArray()},
            {"cp_data.xml", "<cp_data><configui/></cp_data>"}};
}

// Python on a pipe and Info-ZIP writing to one put the sizes and CRC after
// the data (flag bit 3), not in the local header.
enum class Tool
{
    InfoZip,
    InfoZipPiped,
    Python,
    PythonStreamed
};

struct SourceCase
{
    const char *label;
    Tool tool;
    bool stored;
    int stubBytes;
    const char *comment;
};

void PrintTo(const SourceCase &c, std::ostream *os)
{
    *os << c.label;
}

class ZipReadsForeignArchives : public ZipTest, public ::testing::WithParamInterface<SourceCase>
{};

// Archives from Info-ZIP and Python read back with the same bytes, in the
// same order, with any stub in front recognised as the prefix.
TEST_P(ZipReadsForeignArchives, SameEntriesAndBytes)
{
    const SourceCase &c = GetParam();
    const std::vector<NamedContent> entries = sampleEntries();
    const QByteArray stub = randomContent(c.stubBytes, 99);
    const QByteArray comment(c.comment);
    QString archive;
    if (c.tool == Tool::Python || c.tool == Tool::PythonStreamed)
        archive = pythonArchive("in.zip", c.stored ? "stored" : "deflated", entries, stub, comment,
                                c.tool == Tool::PythonStreamed);
    else if (c.tool == Tool::InfoZipPiped)
        archive = infoZipPipedArchive("in.zip", entries);
    else
        archive = infoZipArchive("in.zip", c.stored, entries, stub, comment);
    const QJsonArray listed = pythonList(archive)["entries"].toArray();
    ASSERT_EQ(listed.size(), static_cast<int>(entries.size()));

    for (bool readOnly : {true, false}) {
        CZipFile zip;
        ASSERT_EQ(zip.Open(archive, readOnly), ZIP_OK);
        EXPECT_EQ(zip.IsReadOnly(), readOnly);
        ASSERT_EQ(zip.GetEntryCount(), listed.size());
        EXPECT_EQ(zip.HasPrefix(), c.stubBytes > 0);
        EXPECT_EQ(zip.GetDataStart(), static_cast<uint32_t>(c.stubBytes));
        EXPECT_TRUE(zip.GetComment().startsWith(comment)) << zip.GetComment().constData();
        for (int i = 0; i < listed.size(); ++i) {
            const QJsonObject oracle = listed[i].toObject();
            const CZipFileEntry *entry = zip.GetEntry(i);
            EXPECT_EQ(QString::fromLatin1(entry->name), oracle["name"].toString())
                << "directory order";
            EXPECT_EQ(entry->GetState(), CZipFileEntry::StateStored);
            EXPECT_EQ(entry->localHeaderOffset, static_cast<uint32_t>(oracle["offset"].toInt()));
            EXPECT_EQ(entry->method, static_cast<uint32_t>(oracle["method"].toInt()));
            EXPECT_EQ(entry->crc32, static_cast<uint32_t>(oracle["crc"].toDouble()));
            EXPECT_EQ(entry->compressedSize,
                      static_cast<uint32_t>(oracle["compressed"].toDouble()));
            EXPECT_EQ(entry->uncompressedSize, static_cast<uint32_t>(oracle["size"].toDouble()));
            EXPECT_EQ(entry->GetDataSize(), entry->compressedSize);
            if (c.tool == Tool::InfoZipPiped || c.tool == Tool::PythonStreamed) {
                EXPECT_EQ(oracle["local"].toObject()["flags"].toInt() & 8, 8)
                    << "the writer put the sizes in the local header after all";
            }
            QByteArray data;
            ASSERT_EQ(readEntry(zip, oracle["name"].toString(), &data), ZIP_OK)
                << entry->name.constData();
            EXPECT_EQ(sha256Hex(data), oracle["sha256"].toString().toLatin1())
                << entry->name.constData();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Zip, ZipReadsForeignArchives,
    ::testing::Values(SourceCase {"InfoZipDeflated", Tool::InfoZip, false, 0, ""},
                      SourceCase {"InfoZipStored", Tool::InfoZip, true, 0, ""},
                      SourceCase {"InfoZipStub", Tool::InfoZip, false, 3072, ""},
                      SourceCase {"InfoZipComment", Tool::InfoZip, false, 0, "an archive comment"},
                      SourceCase {"PythonDeflated", Tool::Python, false, 0, ""},
                      SourceCase {"PythonStored", Tool::Python, true, 0, ""},
                      SourceCase {"PythonStub", Tool::Python, false, 3072, ""},
                      SourceCase {"PythonStubAndComment", Tool::Python, true, 3072,
                                  "built by Python"},
                      SourceCase {"InfoZipPiped", Tool::InfoZipPiped, false, 0, ""},
                      SourceCase {"PythonStreamedDeflated", Tool::PythonStreamed, false, 0, ""},
                      SourceCase {"PythonStreamedStoredWithStubAndComment", Tool::PythonStreamed,
                                  true, 3072, "streamed"}),
    [](const ::testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.label); });

TEST_F(ZipTest, EmptyArchivesHaveTheirEndRecordAtOffsetZero)
{
    const QString python = pythonArchive("python.zip", "deflated", {});
    const QString commented = pythonArchive("commented.zip", "deflated", {}, QByteArray(), "note");
    const QString infoZip = infoZipArchive("infozip.zip", false, {{"a.txt", "a"}});
    ASSERT_EQ(runProgram(ZIP_PROGRAM, {"-q", "-d", infoZip, "a.txt"}).exitCode, 0);
    for (const QString &archive : {python, commented, infoZip}) {
        ASSERT_EQ(readFileBytes(archive).indexOf("PK\5\6"), 0);
        CZipFile zip;
        EXPECT_EQ(zip.Open(archive, true), ZIP_ERROR) << archive.toStdString();
        EXPECT_FALSE(zip.IsOpen());
        EXPECT_EQ(zip.GetEntryCount(), 0);
    }
}

// Offsets of the fields of a single-entry archive written by Python.
struct Layout
{
    int local = 0;   // local header
    int central = 0; // central header
    int end = 0;     // end record
};

Layout layoutOf(const QByteArray &bytes)
{
    Layout l;
    l.local = bytes.indexOf("PK\3\4");
    l.central = bytes.indexOf("PK\1\2");
    l.end = bytes.lastIndexOf("PK\5\6");
    return l;
}

void put16(QByteArray &bytes, int at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(QByteArray &bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Offsets in the local header of the fields both headers hold; the central
// header has them 2 bytes further on.
constexpr int kCrcField = 14;
constexpr int kCompressedField = 18;
constexpr int kUncompressedField = 22;

// Sets a field to the same value in the local and the central header, so
// that the two agree.
void putBoth(QByteArray &bytes, const Layout &l, int field, uint32_t value)
{
    put32(bytes, l.local + field, value);
    put32(bytes, l.central + field + 2, value);
}

void flipCrc(QByteArray &bytes, const Layout &l)
{
    bytes[l.local + kCrcField] = static_cast<char>(bytes[l.local + kCrcField] ^ 1);
    bytes[l.central + kCrcField + 2] = static_cast<char>(bytes[l.central + kCrcField + 2] ^ 1);
}

struct DamageCase
{
    const char *label;
    std::function<void(QByteArray &)> damage;
    int openResult;
    int entries; // when the open succeeds
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.label;
}

class ZipOpenDamaged : public ZipTest, public ::testing::WithParamInterface<DamageCase>
{};

TEST_P(ZipOpenDamaged, GivesItsCode)
{
    // Large enough that the end-record search needs several blocks.
    const QString archive = pythonArchive(
        "base.zip", "deflated", {{"one.txt", "one"}, {"two.bin", randomContent(5000, 1)}});
    QByteArray bytes = readFileBytes(archive);
    GetParam().damage(bytes);
    writeFileBytes(archive, bytes);
    CZipFile zip;
    EXPECT_EQ(zip.Open(archive, false), GetParam().openResult);
    EXPECT_EQ(zip.GetEntryCount(), GetParam().openResult == ZIP_OK ? GetParam().entries : 0);
    EXPECT_EQ(zip.IsOpen(), GetParam().openResult == ZIP_OK);
}

QByteArray fakeEndRecord(uint16_t disk, uint16_t onDisk, uint16_t total)
{
    QByteArray record("PK\5\6", 4);
    record += QByteArray(18, '\0');
    put16(record, 4, disk);
    put16(record, 8, onDisk);
    put16(record, 10, total);
    return record;
}

// Appends `comment` as the archive comment of the (comment-less) archive.
void setComment(QByteArray &bytes, const QByteArray &comment)
{
    put16(bytes, layoutOf(bytes).end + 20, static_cast<uint16_t>(comment.size()));
    bytes += comment;
}

INSTANTIATE_TEST_SUITE_P(
    Zip, ZipOpenDamaged,
    ::testing::Values(
        DamageCase {"Intact", [](QByteArray &) {}, ZIP_OK, 2},
        DamageCase {"NotAnArchive", [](QByteArray &b) { b = randomContent(5000, 3); }, ZIP_ERROR,
                    0},
        DamageCase {"EmptyFile", [](QByteArray &b) { b.clear(); }, ZIP_ERROR, 0},
        DamageCase {"FourBytes", [](QByteArray &b) { b = "PK\5\6"; }, ZIP_ERROR, 0},
        // The record's signature straddles the border of two search blocks.
        DamageCase {"RecordAcrossABlockBorder",
                    [](QByteArray &b) { setComment(b, QByteArray(1008, 'c')); }, ZIP_OK, 2},
        DamageCase {"CommentJustInsideTheSpan",
                    [](QByteArray &b) { setComment(b, QByteArray(65513, 'c')); }, ZIP_OK, 2},
        DamageCase {"CommentPushesTheRecordOut",
                    [](QByteArray &b) { setComment(b, QByteArray(65514, 'c')); }, ZIP_ERROR, 0},
        DamageCase {"RecordInsideTheComment",
                    [](QByteArray &b) { setComment(b, "note " + fakeEndRecord(0, 0, 0)); }, ZIP_OK,
                    0},
        DamageCase {"MultiDiskRecordInsideTheComment",
                    [](QByteArray &b) { setComment(b, fakeEndRecord(1, 2, 2)); }, ZIP_FORMAT_ERROR,
                    0},
        DamageCase {"DiskNumber", [](QByteArray &b) { put16(b, layoutOf(b).end + 4, 1); },
                    ZIP_FORMAT_ERROR, 0},
        DamageCase {"DirectoryDisk", [](QByteArray &b) { put16(b, layoutOf(b).end + 6, 1); },
                    ZIP_FORMAT_ERROR, 0},
        DamageCase {"CountsDiffer", [](QByteArray &b) { put16(b, layoutOf(b).end + 8, 1); },
                    ZIP_FORMAT_ERROR, 0},
        DamageCase {"CentralSignature", [](QByteArray &b) { b[layoutOf(b).central + 2] = 9; },
                    ZIP_FORMAT_ERROR, 0},
        DamageCase {"LocalSignature", [](QByteArray &b) { b[layoutOf(b).local + 3] = 9; },
                    ZIP_FORMAT_ERROR, 0},
        DamageCase {"DirectoryBeyondTheEnd",
                    [](QByteArray &b) { put32(b, layoutOf(b).end + 16, 0x7FFFFFF0); },
                    ZIP_FORMAT_ERROR, 0},
        // The local header and the directory must tell the same story
        // unless the local header defers to the directory (flag bit 3).
        DamageCase {"LocalHeaderUnderstatesTheCompressedSize",
                    [](QByteArray &b) {
                        const Layout l = layoutOf(b);
                        put32(b, l.local + kCompressedField, 1);
                    },
                    ZIP_FORMAT_ERROR, 0},
        DamageCase {"LocalHeaderOverstatesTheSize",
                    [](QByteArray &b) {
                        const Layout l = layoutOf(b);
                        put32(b, l.local + kUncompressedField, 1000);
                    },
                    ZIP_FORMAT_ERROR, 0},
        DamageCase {"LocalHeaderHasAnotherCrc",
                    [](QByteArray &b) { b[layoutOf(b).local + kCrcField] ^= 1; }, ZIP_FORMAT_ERROR,
                    0},
        DamageCase {"LocalHeaderHasAnotherMethod",
                    [](QByteArray &b) { put16(b, layoutOf(b).local + 8, 0); }, ZIP_FORMAT_ERROR, 0},
        DamageCase {"LocalHeaderHasAnotherName",
                    [](QByteArray &b) { b[layoutOf(b).local + 30] = 'O'; }, ZIP_FORMAT_ERROR, 0},
        DamageCase {"DeferredLocalHeaderTakesTheDirectorysValues",
                    [](QByteArray &b) {
                        // Flag bit 3 and nothing in the local fields, as a streaming writer leaves
                        // them.
                        const Layout l = layoutOf(b);
                        put16(b, l.local + 6, 8);
                        put32(b, l.local + kCrcField, 0);
                        put32(b, l.local + kCompressedField, 0);
                        put32(b, l.local + kUncompressedField, 0);
                    },
                    ZIP_OK, 2},
        // An entry's data must end before the directory begins.
        DamageCase {"DataRunsIntoTheDirectory",
                    [](QByteArray &b) {
                        const Layout l = layoutOf(b);
                        putBoth(b, l, kCompressedField, static_cast<uint32_t>(l.central - l.local));
                    },
                    ZIP_FORMAT_ERROR, 0},
        DamageCase {"LocalNameCutShort",
                    [](QByteArray &b) {
                        // A local header at the very end whose name runs past it.
                        const uint32_t at = static_cast<uint32_t>(b.size());
                        put32(b, layoutOf(b).central + 42, at);
                        QByteArray header("PK\3\4", 4);
                        header += QByteArray(26, '\0');
                        put16(header, 26, 100);
                        b += header + "short";
                    },
                    ZIP_FORMAT_ERROR, 0}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.label); });

TEST_F(ZipTest, FilesThatCannotBeOpened)
{
    CZipFile zip;
    EXPECT_EQ(zip.Open(path("missing.zip"), true), ZIP_OPEN_ERROR);
    EXPECT_EQ(zip.Open(tempDir(), true), ZIP_OPEN_ERROR);

    const QString archive = pythonArchive("held.zip", "deflated", {{"a", "a"}});
    CZipFile holder;
    ASSERT_EQ(holder.Open(archive, false), ZIP_OK);
    EXPECT_EQ(zip.Open(archive, false), ZIP_OPEN_ERROR) << "read/write shares nothing";
    EXPECT_EQ(zip.Open(archive, true), ZIP_OPEN_ERROR);
    holder.Close();
    CZipFile reader;
    ASSERT_EQ(reader.Open(archive, true), ZIP_OK);
    EXPECT_EQ(zip.Open(archive, true), ZIP_OK) << "readers share";
    EXPECT_EQ(holder.Open(archive, false), ZIP_OPEN_ERROR);
}

TEST_F(ZipTest, FindEntryIgnoresTheCaseOfAsciiLettersOnly)
{
    const QString archive = pythonArchive(
        "names.zip", "stored",
        {{"cp_data.xml", "x"}, {"Dir/Page.HTM", "p"}, {QString::fromUtf8("\xc3\xa4.txt"), "u"}});
    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, true), ZIP_OK);
    ASSERT_NE(zip.FindEntry("CP_DATA.XML"), nullptr);
    EXPECT_EQ(zip.FindEntry("CP_DATA.XML")->name, QByteArray("cp_data.xml"));
    EXPECT_NE(zip.FindEntry("dir/page.htm"), nullptr);
    EXPECT_EQ(zip.FindEntry("dir\\page.htm"), nullptr) << "no path normalisation";
    EXPECT_EQ(zip.FindEntry("cp_data"), nullptr) << "names are compared whole";
    EXPECT_NE(zip.FindEntry(QString::fromUtf8("\xc3\xa4.txt")), nullptr);
    EXPECT_EQ(zip.FindEntry(QString::fromUtf8("\xc3\x84.txt")), nullptr);
}

// Info-ZIP archiving its standard input leaves the local sizes to a ZIP64
// extra field (16 bytes after the one-letter name "-" and the field's own
// 4-byte head: the size, then the compressed size, 64 bits each); the
// directory holds them too.
TEST_F(ZipTest, SizesLeftToAZip64FieldMustMatchTheDirectory)
{
    const QByteArray text = textContent(30000);
    const QString archive = infoZipStdinArchive("stdin.zip", text);
    const QJsonObject oracle = pythonList(archive)["entries"].toArray()[0].toObject();
    ASSERT_EQ(oracle["local"].toObject()["compressed"].toDouble(), 4294967295.0)
        << "zip wrote the sizes into the local header after all";
    {
        CZipFile zip;
        ASSERT_EQ(zip.Open(archive, true), ZIP_OK);
        CZipFileEntry *entry = zip.FindEntry("-");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->compressedSize, static_cast<uint32_t>(oracle["compressed"].toDouble()));
        EXPECT_EQ(entry->uncompressedSize, static_cast<uint32_t>(text.size()));
        QByteArray data;
        EXPECT_EQ(readEntry(zip, "-", &data), ZIP_OK);
        EXPECT_EQ(data, text);
    }
    const int sizeField = layoutOf(readFileBytes(archive)).local + 30 + 1 + 4;
    for (int field : {sizeField, sizeField + 8}) {
        QByteArray bytes = readFileBytes(archive);
        bytes[field] = static_cast<char>(bytes[field] ^ 1);
        writeFileBytes(path("damaged.zip"), bytes);
        CZipFile zip;
        EXPECT_EQ(zip.Open(path("damaged.zip"), true), ZIP_FORMAT_ERROR) << field;
    }
}

struct HostileCase
{
    const char *label;
    QStringList arguments; // of the generator
    int openResult;
    int entries; // when the open succeeds
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.label;
}

class ZipOpenHostile : public ZipTest, public ::testing::WithParamInterface<HostileCase>
{
protected:
    QString hostileArchive(const QStringList &arguments)
    {
        const QString archive = path("hostile.zip");
        const QStringList generator {HOSTILE_PACKAGE, arguments.first(), archive};
        const ProcessResult run = runProgram(PYTHON_PROGRAM, generator + arguments.mid(1));
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        return archive;
    }
};

// Entries whose local records overlap, or whose names and extra fields come
// to more than 16 MiB, are refused before their headers are held: a small
// archive cannot make the module hold more than it is.
TEST_P(ZipOpenHostile, IsRefusedBeforeItsHeadersAreHeld)
{
    const HostileCase &c = GetParam();
    const QString archive = hostileArchive(c.arguments);
    CZipFile zip;
    EXPECT_EQ(zip.Open(archive, true), c.openResult);
    EXPECT_EQ(zip.GetEntryCount(), c.openResult == ZIP_OK ? c.entries : 0);
    EXPECT_EQ(zip.IsOpen(), c.openResult == ZIP_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Zip, ZipOpenHostile,
    ::testing::Values(
        HostileCase {"ManyEntriesShareALocalHeaderWithLargeNameAndExtra",
                     {"amplified", "20000", "65535", "65535", "empty"},
                     ZIP_FORMAT_ERROR,
                     0},
        HostileCase {"ManyEntriesShareALocalHeaderWithLargeExtra",
                     {"amplified", "20000", "1", "65535", "same"},
                     ZIP_FORMAT_ERROR,
                     0},
        HostileCase {"TwoEntriesShareALocalHeader",
                     {"amplified", "2", "1", "0", "same"},
                     ZIP_FORMAT_ERROR,
                     0},
        HostileCase {"OneEntryOnItsOwn", {"amplified", "1", "1", "0", "same"}, ZIP_OK, 1},
        HostileCase {"LargeHeadersWithinTheBound", {"headers", "200", "65535"}, ZIP_OK, 200},
        HostileCase {"LargeHeadersBeyondTheBound", {"headers", "300", "65535"}, ZIP_NO_MEMORY, 0}),
    [](const ::testing::TestParamInfo<HostileCase> &info) {
        return std::string(info.param.label);
    });

// Under a memory limit the open fails with its code; an allocation failure
// never leaves the module as an exception.
TEST_F(ZipOpenHostile, AllocationFailureIsReportedNotThrown)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator maps its memory before any limit can be set";
#else
    // 13 MB of headers, well within the bound but not within 1 MiB.
    const QString archive = hostileArchive({"headers", "200", "65535"});
    const ProcessResult limited = runProgram(OPEN_UNDER_LIMIT, {archive, "1024"});
    EXPECT_EQ(limited.exitCode, 0) << limited.err.constData();
    EXPECT_EQ(limited.out, QByteArray::number(ZIP_NO_MEMORY) + "\n");
    const ProcessResult roomy = runProgram(OPEN_UNDER_LIMIT, {archive, "262144"});
    EXPECT_EQ(roomy.exitCode, 0) << roomy.err.constData();
    EXPECT_EQ(roomy.out, "0\n") << "the archive opens with memory enough";
#endif
}

constexpr int kUntouched = -1;
constexpr int kAnything = -2;

struct EntryDamageCase
{
    const char *label;
    const char *method;
    QByteArray content;
    std::function<void(QByteArray &bytes, const Layout &)> damage;
    int extraRoom; // buffer bytes beyond the (possibly damaged) uncompressed size
    int readResult;
    // Bytes of the content the buffer must begin with; kUntouched: the buffer
    // must be as it was; kAnything: not looked at.
    int comparePrefix;
};

void PrintTo(const EntryDamageCase &c, std::ostream *os)
{
    *os << c.label;
}

class ZipReadDamaged : public ZipTest, public ::testing::WithParamInterface<EntryDamageCase>
{};

TEST_P(ZipReadDamaged, ReadDataGivesItsCode)
{
    const EntryDamageCase &c = GetParam();
    const QString archive = pythonArchive("entry.zip", c.method, {{"entry", c.content}});
    QByteArray bytes = readFileBytes(archive);
    c.damage(bytes, layoutOf(bytes));
    writeFileBytes(archive, bytes);

    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, true), ZIP_OK);
    CZipFileEntry *entry = zip.FindEntry("entry");
    ASSERT_NE(entry, nullptr);
    const uint32_t room = entry->uncompressedSize + static_cast<uint32_t>(c.extraRoom);
    QByteArray buffer(static_cast<qsizetype>(room), '\xAA');
    EXPECT_EQ(entry->ReadData(buffer.data(), room), c.readResult);
    if (c.comparePrefix >= 0) {
        EXPECT_EQ(buffer.left(c.comparePrefix), c.content.left(c.comparePrefix));
    } else if (c.comparePrefix == kUntouched) {
        EXPECT_EQ(buffer, QByteArray(static_cast<qsizetype>(room), '\xAA'))
            << "the buffer was touched";
    }
}

constexpr int kTextSize = 50000;
const QByteArray kText = textContent(kTextSize);

INSTANTIATE_TEST_SUITE_P(
    Zip, ZipReadDamaged,
    ::testing::Values(
        EntryDamageCase {"Intact", "deflated", kText, [](QByteArray &, const Layout &) {}, 0,
                         ZIP_OK, kTextSize},
        EntryDamageCase {"Bzip2Method", "bzip2", kText, [](QByteArray &, const Layout &) {}, 0,
                         ZIP_FORMAT_ERROR, kUntouched},
        EntryDamageCase {"CrcMismatch", "deflated", kText,
                         [](QByteArray &b, const Layout &l) { flipCrc(b, l); }, 0, ZIP_REFUSED,
                         kTextSize},
        EntryDamageCase {"CrcMismatchOnAPartialReadGoesUnseen", "deflated", kText,
                         [](QByteArray &b, const Layout &l) {
                             flipCrc(b, l);
                             putBoth(b, l, kUncompressedField, kTextSize + 1);
                         },
                         0, ZIP_OK, kTextSize},
        EntryDamageCase {"DamagedStoredBytes", "stored", kText,
                         [](QByteArray &b, const Layout &l) { b[l.local + 30 + 5 + 100] = '#'; }, 0,
                         ZIP_REFUSED, 100},
        EntryDamageCase {"DamagedDeflateStream", "deflated", kText,
                         [](QByteArray &b, const Layout &l) {
                             for (int i = 0; i < 64; ++i)
                                 b[l.local + 30 + 5 + 40 + i] = static_cast<char>(0xFF);
                         },
                         0, ZIP_REFUSED, kAnything},
        EntryDamageCase {"StoredClaimsMoreThanItHolds", "stored", kText,
                         [](QByteArray &b, const Layout &l) {
                             putBoth(b, l, kUncompressedField, kTextSize + 500);
                         },
                         0, ZIP_OK, kTextSize},
        EntryDamageCase {"DeflateStreamCutShort", "deflated", kText,
                         [](QByteArray &b, const Layout &l) {
                             const uint32_t half = (l.central - l.local - 30 - 5) / 2;
                             putBoth(b, l, kCompressedField, half);
                         },
                         0, ZIP_REFUSED, kAnything},
        EntryDamageCase {
            "StreamEndsBeforeAnyByte", "deflated", QByteArray(),
            [](QByteArray &b, const Layout &l) { putBoth(b, l, kUncompressedField, 5); }, 0,
            ZIP_END_OF_STREAM, kAnything},
        EntryDamageCase {"EmptyStored", "stored", QByteArray(), [](QByteArray &, const Layout &) {},
                         4, ZIP_OK, kUntouched}),
    [](const ::testing::TestParamInfo<EntryDamageCase> &info) {
        return std::string(info.param.label);
    });

TEST_F(ZipTest, ReadDataStartsOverAndStopsAtTheBufferSize)
{
    const QByteArray text = textContent(70000);
    const QString archive = pythonArchive("again.zip", "deflated", {{"t", text}});
    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, true), ZIP_OK);
    CZipFileEntry *entry = zip.FindEntry("t");
    ASSERT_NE(entry, nullptr);
    QByteArray part(1000, '\0');
    QByteArray guard(8, '\x55');
    QByteArray buffer = part + guard;
    EXPECT_EQ(entry->ReadData(buffer.data(), 1000), ZIP_OK);
    EXPECT_EQ(buffer.left(1000), text.left(1000));
    EXPECT_EQ(buffer.mid(1000), guard) << "wrote past the requested size";
    QByteArray whole(text.size() + 10, '\0');
    EXPECT_EQ(entry->ReadData(whole.data(), static_cast<uint32_t>(whole.size())), ZIP_OK);
    EXPECT_EQ(whole.left(text.size()), text);
    EXPECT_EQ(entry->ReadData(whole.data(), 0), ZIP_OK);
    EXPECT_EQ(entry->ReadData(nullptr, 10), ZIP_INVALID_ARGUMENT);
}

} // namespace
