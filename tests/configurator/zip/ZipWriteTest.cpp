#include "tests/configurator/zip/ZipTestSupport.h"

#include "configurator/zip/ZipHelpers.h"
#include "platform/file/DosDateTime.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

struct NewEntry
{
    QString name;
    QByteArray content;
    uint32_t method;
    int level;
};

const QDateTime kStamp(QDate(2024, 3, 3), QTime(13, 5, 8));

// Adds the entries to `zip` in order, stamped with kStamp.
void addEntries(CZipFile &zip, const std::vector<NewEntry> &entries)
{
    uint16_t date = 0;
    uint16_t time = 0;
    ASSERT_FALSE(DosDateTime::fromDateTime(kStamp, date, time));
    for (const NewEntry &e : entries) {
        CZipFileEntry *entry = zip.AddEntry(e.name);
        ASSERT_NE(entry, nullptr) << e.name.toStdString();
        entry->method = e.method;
        entry->dosDate = date;
        entry->dosTime = time;
        ASSERT_EQ(entry->WriteData(e.content.constData(), static_cast<uint32_t>(e.content.size()),
                                   e.level),
                  ZIP_OK);
    }
}

// Writers that leave the sizes out of the local header: data descriptors
// (Python and Info-ZIP on a pipe) or a ZIP64 field (Info-ZIP reading its
// standard input).
enum class Streamer
{
    Python,
    PythonStored,
    InfoZipPiped,
    InfoZipStdin
};

class ZipWriteTest : public ZipTest
{
protected:
    QString streamedArchive(Streamer streamer, std::vector<NamedContent> *entries)
    {
        *entries = {{"one.txt", textContent(40000)},
                    {"two.bin", randomContent(30000, 8)},
                    {"empty.txt", QByteArray()},
                    {"three.txt", "three\n"}};
        switch (streamer) {
        case Streamer::Python:
            return pythonArchive("streamed.zip", "deflated", *entries, QByteArray(), QByteArray(),
                                 true);
        case Streamer::PythonStored:
            return pythonArchive("streamed.zip", "stored", *entries, QByteArray(), QByteArray(),
                                 true);
        case Streamer::InfoZipPiped:
            return infoZipPipedArchive("streamed.zip", *entries);
        case Streamer::InfoZipStdin:
            *entries = {{"-", textContent(40000)}};
            return infoZipStdinArchive("streamed.zip", entries->front().second);
        }
        return QString();
    }

    // Python's and Info-ZIP's view of the archive must match the entries exactly.
    void expectOracles(const QString &archive, const std::vector<NewEntry> &entries)
    {
        EXPECT_TRUE(unzipTests(archive));
        const QJsonObject listed = pythonList(archive);
        EXPECT_TRUE(listed["bad"].isNull());
        const QJsonArray list = listed["entries"].toArray();
        ASSERT_EQ(list.size(), static_cast<int>(entries.size()));
        for (int i = 0; i < list.size(); ++i) {
            const QJsonObject oracle = list[i].toObject();
            const NewEntry &e = entries[static_cast<size_t>(i)];
            EXPECT_EQ(oracle["name"].toString(), e.name);
            EXPECT_EQ(oracle["sha256"].toString().toLatin1(), sha256Hex(e.content))
                << e.name.toStdString();
            EXPECT_EQ(oracle["size"].toInt(), e.content.size());
            EXPECT_EQ(oracle["method"].toInt(), static_cast<int>(e.method));
            EXPECT_EQ(oracle["date_time"].toArray(), QJsonArray({2024, 3, 3, 13, 5, 8}));
            if (i < 8) { // Info-ZIP's own extraction, for a handful
                EXPECT_EQ(unzipEntry(archive, e.name), e.content) << e.name.toStdString();
            }
        }
    }
};

struct WriteCase
{
    const char *label;
    std::vector<NewEntry> entries;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.label;
}

class ZipWrittenArchives : public ZipWriteTest, public ::testing::WithParamInterface<WriteCase>
{};

TEST_P(ZipWrittenArchives, ReadBackByPythonAndInfoZip)
{
    const QString archive = path("out.zip");
    {
        CZipFile zip;
        addEntries(zip, GetParam().entries);
        ASSERT_EQ(zip.SaveAs(archive, false), ZIP_OK);
        EXPECT_EQ(zip.GetEntryCount(), 0) << "without reopen the object is reset";
    }
    expectOracles(archive, GetParam().entries);
    EXPECT_TRUE(stagingFiles().isEmpty()) << stagingFiles().join(' ').toStdString();

    CZipFile reread; // and by the module itself
    ASSERT_EQ(reread.Open(archive, true), ZIP_OK);
    for (const NewEntry &e : GetParam().entries) {
        QByteArray data;
        EXPECT_EQ(readEntry(reread, e.name, &data), ZIP_OK);
        EXPECT_EQ(data, e.content);
    }
}

std::vector<NewEntry> levelEntries()
{
    std::vector<NewEntry> entries;
    for (int level = -1; level <= 9; ++level)
        entries.push_back(
            {QString("level%1.txt").arg(level), textContent(30000 + level), 8, level});
    return entries;
}

std::vector<NewEntry> manyEntries()
{
    std::vector<NewEntry> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back({QString("dir%1/file%2.txt").arg(i % 7).arg(i), textContent(i * 13),
                           i % 2 ? 8u : 0u, -1});
    return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Zip, ZipWrittenArchives,
    ::testing::Values(WriteCase {"Deflated",
                                 {{"hello.txt", "Hello, archive!\n", 8, -1},
                                  {"text/config.txt", textContent(200000), 8, -1},
                                  {"data.bin", randomContent(100000, 5), 8, -1},
                                  {"empty.txt", QByteArray(), 8, -1}}},
                      WriteCase {"Stored",
                                 {{"text.txt", textContent(40000), 0, -1},
                                  {"data.bin", randomContent(70000, 6), 0, 9},
                                  {"empty.txt", QByteArray(), 0, -1}}},
                      WriteCase {"EveryLevel", levelEntries()},
                      WriteCase {"ManyEntries", manyEntries()}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.label); });

struct FlagCase
{
    const char *label;
    uint32_t method;
    int level;
    int flags;
};

void PrintTo(const FlagCase &c, std::ostream *os)
{
    *os << c.label;
}

class ZipLevelFlags : public ZipWriteTest, public ::testing::WithParamInterface<FlagCase>
{};

TEST_P(ZipLevelFlags, TellTheCompressionLevel)
{
    const FlagCase &c = GetParam();
    const QString archive = path("flags.zip");
    CZipFile zip;
    CZipFileEntry *entry = zip.AddEntry("entry.txt");
    ASSERT_NE(entry, nullptr);
    entry->method = c.method;
    const QByteArray text = textContent(5000);
    // Staged twice: the second write replaces the first, flags included.
    ASSERT_EQ(entry->WriteData("x", 1, 9), ZIP_OK);
    ASSERT_EQ(entry->WriteData(text.constData(), static_cast<uint32_t>(text.size()), c.level),
              ZIP_OK);
    EXPECT_EQ(entry->flags, static_cast<uint32_t>(c.flags));
    ASSERT_EQ(zip.SaveAs(archive, false), ZIP_OK);
    const QJsonObject listed = pythonList(archive)["entries"].toArray()[0].toObject();
    EXPECT_EQ(listed["flags"].toInt(), c.flags);
    EXPECT_EQ(listed["sha256"].toString().toLatin1(), sha256Hex(text));
    EXPECT_TRUE(unzipTests(archive));
}

INSTANTIATE_TEST_SUITE_P(
    Zip, ZipLevelFlags,
    ::testing::Values(FlagCase {"DefaultLevel", 8, -1, 0}, FlagCase {"Level0", 8, 0, 0},
                      FlagCase {"Level1SuperFast", 8, 1, 6}, FlagCase {"Level2Fast", 8, 2, 4},
                      FlagCase {"Level3", 8, 3, 0}, FlagCase {"Level6", 8, 6, 0},
                      FlagCase {"Level8Maximum", 8, 8, 2}, FlagCase {"Level9Maximum", 8, 9, 2},
                      FlagCase {"StoredIgnoresTheLevel", 0, 9, 0}),
    [](const ::testing::TestParamInfo<FlagCase> &info) { return std::string(info.param.label); });

TEST_F(ZipWriteTest, ZeroByteWriteStoresAnEmptyStream)
{
    CZipFile zip;
    CZipFileEntry *entry = zip.AddEntry("empty.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->WriteData(nullptr, 0, -1), ZIP_OK);
    EXPECT_EQ(entry->compressedSize, 2u);
    EXPECT_EQ(entry->uncompressedSize, 0u);
    EXPECT_EQ(entry->crc32, 0u);
    EXPECT_EQ(entry->GetDataSize(), 2u);
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(entry->ReadData(buffer, sizeof buffer), ZIP_OK);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("abcd"));
    ASSERT_EQ(zip.SaveAs(path("empty.zip"), false), ZIP_OK);
    EXPECT_TRUE(unzipTests(path("empty.zip")));
    const QJsonObject listed = pythonList(path("empty.zip"))["entries"].toArray()[0].toObject();
    EXPECT_EQ(listed["compressed"].toInt(), 2);
    EXPECT_EQ(listed["size"].toInt(), 0);
}

TEST_F(ZipWriteTest, NewEntriesStageInPrivateGuidFilesAndReadBack)
{
    CZipFile zip;
    EXPECT_EQ(zip.AddEntry(QString()), nullptr);
    CZipFileEntry *entry = zip.AddEntry("new.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetState(), CZipFileEntry::StateNew);
    EXPECT_EQ(entry->versionNeeded, 20u);
    EXPECT_EQ(entry->method, 8u);
    const QFileInfo staging(entry->GetTempPath());
    EXPECT_EQ(staging.absolutePath(), QFileInfo(tempDir()).absoluteFilePath());
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$")
            .match(staging.fileName())
            .hasMatch())
        << staging.fileName().toStdString();
    EXPECT_TRUE(staging.exists());
    EXPECT_EQ(staging.size(), 0);
    EXPECT_EQ(staging.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);

    const QByteArray text = textContent(90000);
    ASSERT_EQ(entry->WriteData(text.constData(), static_cast<uint32_t>(text.size()), 9), ZIP_OK);
    EXPECT_EQ(QFileInfo(entry->GetTempPath()).size(), static_cast<qint64>(entry->compressedSize));
    QByteArray data;
    EXPECT_EQ(readEntry(zip, "NEW.TXT", &data), ZIP_OK);
    EXPECT_EQ(data, text);

    EXPECT_NE(zip.AddEntry("second.txt"), nullptr);
    EXPECT_EQ(stagingFiles().size(), 2);
    zip.Reset();
    EXPECT_TRUE(stagingFiles().isEmpty()) << "released entries delete their staging files";
}

TEST_F(ZipWriteTest, WriteDataOnlyForNewEntriesAndKnownMethods)
{
    const QString archive = pythonArchive("in.zip", "deflated", {{"stored.txt", "stored text"}});
    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, false), ZIP_OK);
    CZipFileEntry *stored = zip.FindEntry("stored.txt");
    ASSERT_NE(stored, nullptr);
    const uint32_t crc = stored->crc32;
    const uint32_t size = stored->compressedSize;
    EXPECT_EQ(stored->WriteData("other", 5, -1), ZIP_FILE_ERROR);
    EXPECT_EQ(stored->crc32, crc);
    EXPECT_EQ(stored->compressedSize, size);
    EXPECT_EQ(stored->GetState(), CZipFileEntry::StateStored);
    QByteArray data;
    EXPECT_EQ(readEntry(zip, "stored.txt", &data), ZIP_OK);
    EXPECT_EQ(data, QByteArray("stored text"));

    CZipFileEntry *fresh = zip.AddEntry("fresh.txt");
    ASSERT_NE(fresh, nullptr);
    fresh->method = 12;
    EXPECT_EQ(fresh->WriteData("x", 1, -1), ZIP_INVALID_ARGUMENT);
    EXPECT_EQ(stored->WriteData("x", 1, -1), ZIP_FILE_ERROR);
}

TEST_F(ZipWriteTest, RemovalIsWrittenBySaveAsOnly)
{
    const std::vector<NamedContent> source = {
        {"first.txt", "1"}, {"second.txt", textContent(20000)}, {"third.txt", "3"}};
    const QString archive = pythonArchive("in.zip", "deflated", source);
    const QByteArray before = readFileBytes(archive);

    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, false), ZIP_OK);
    EXPECT_EQ(zip.RemoveEntry("missing.txt"), ZIP_ERROR) << "nothing removed yet";
    EXPECT_EQ(zip.RemoveEntry("FIRST.TXT"), ZIP_OK);
    EXPECT_EQ(zip.FindEntry("first.txt"), nullptr);
    EXPECT_EQ(zip.RemoveEntry("missing.txt"), ZIP_OK) << "a removal happened since opening";
    EXPECT_EQ(zip.GetEntryCount(), 2);
    EXPECT_EQ(zip.Save(), ZIP_REFUSED);
    EXPECT_EQ(readFileBytes(archive), before) << "Save after a removal wrote something";

    ASSERT_EQ(zip.SaveAs(path("out.zip"), true), ZIP_OK);
    EXPECT_EQ(zip.RemoveEntry("missing.txt"), ZIP_ERROR) << "reopening starts afresh";
    zip.Close();
    EXPECT_EQ(readFileBytes(archive), before);
    EXPECT_TRUE(unzipTests(path("out.zip")));
    const QJsonArray listed = pythonList(path("out.zip"))["entries"].toArray();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].toObject()["name"].toString(), "second.txt");
    EXPECT_EQ(listed[0].toObject()["sha256"].toString().toLatin1(), sha256Hex(source[1].second));
    EXPECT_EQ(listed[1].toObject()["name"].toString(), "third.txt");
}

TEST_F(ZipWriteTest, SaveIsRefusedWithoutAWritableArchive)
{
    const QString archive = pythonArchive("in.zip", "deflated", {{"a.txt", "a"}});
    const QByteArray before = readFileBytes(archive);
    CZipFile constructed;
    EXPECT_EQ(constructed.Save(), ZIP_REFUSED) << "the constructed state counts as read-only";
    CZipFile readOnly;
    ASSERT_EQ(readOnly.Open(archive, true), ZIP_OK);
    ASSERT_NE(readOnly.AddEntry("b.txt"), nullptr);
    EXPECT_EQ(readOnly.Save(), ZIP_REFUSED);
    EXPECT_EQ(readFileBytes(archive), before);
}

TEST_F(ZipWriteTest, SaveAsKeepsThePrefixAndReopensTheCopy)
{
    const QByteArray stub = randomContent(3072, 11);
    const std::vector<NamedContent> source = {{"one.txt", textContent(30000)},
                                              {"two.bin", randomContent(20000, 2)}};
    const QString archive = pythonArchive("sfx.zip", "deflated", source, stub, "kept comment");

    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, false), ZIP_OK);
    ASSERT_TRUE(zip.HasPrefix());
    addEntries(zip, {{"three.txt", "added\n", 8, -1}});
    const QString staged = zip.FindEntry("three.txt")->GetTempPath();
    ASSERT_TRUE(QFile::exists(staged));

    const QString copy = path("copy.zip");
    ASSERT_EQ(zip.SaveAs(copy, true), ZIP_OK);
    EXPECT_FALSE(QFile::exists(staged)) << "the staging file outlived the reopen";
    EXPECT_TRUE(zip.IsOpen());
    EXPECT_FALSE(zip.IsReadOnly());
    EXPECT_EQ(zip.GetDataStart(), 3072u);
    EXPECT_EQ(zip.GetComment(), QByteArray("kept comment"));
    ASSERT_EQ(zip.GetEntryCount(), 3);
    uint64_t expectedOffset = 3072;
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        const CZipFileEntry *entry = zip.GetEntry(i);
        EXPECT_EQ(entry->GetState(), CZipFileEntry::StateStored);
        EXPECT_EQ(entry->localHeaderOffset, expectedOffset) << "entries lie back to back";
        expectedOffset += entry->LocalRecordLength();
    }
    EXPECT_EQ(zip.GetCentralDirOffset(), expectedOffset);
    zip.Close();

    EXPECT_EQ(readFileBytes(copy).left(3072), stub);
    EXPECT_TRUE(unzipTests(copy)) << "offsets must count from the start of the file";
    const QJsonObject listed = pythonList(copy);
    EXPECT_EQ(QByteArray::fromHex(listed["comment"].toString().toLatin1()),
              QByteArray("kept comment"));
    const QJsonArray entries = listed["entries"].toArray();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].toObject()["offset"].toInt(), 3072);
    EXPECT_EQ(entries[0].toObject()["sha256"].toString().toLatin1(), sha256Hex(source[0].second));
    EXPECT_EQ(entries[1].toObject()["sha256"].toString().toLatin1(), sha256Hex(source[1].second));
    EXPECT_EQ(entries[2].toObject()["name"].toString(), "three.txt");
    EXPECT_EQ(unzipEntry(copy, "three.txt"), QByteArray("added\n"));
}

TEST_F(ZipWriteTest, SaveAppendsAfterAReopen)
{
    const QString archive =
        pythonArchive("in.zip", "deflated", {{"a.txt", textContent(10000)}, {"b.txt", "b"}});
    const QString copy = path("copy.zip");
    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, false), ZIP_OK);
    ASSERT_EQ(zip.RemoveEntry("a.txt"), ZIP_OK);
    ASSERT_EQ(zip.SaveAs(copy, true), ZIP_OK);
    const QByteArray written = readFileBytes(copy);
    const uint32_t oldDirectory = zip.GetCentralDirOffset();

    addEntries(zip, {{"config.dat", textContent(50000), 8, -1}});
    const QString staged = zip.FindEntry("config.dat")->GetTempPath();
    ASSERT_EQ(zip.Save(), ZIP_OK);
    EXPECT_FALSE(QFile::exists(staged));
    EXPECT_EQ(zip.FindEntry("config.dat")->GetState(), CZipFileEntry::StateStored);
    QByteArray data;
    EXPECT_EQ(readEntry(zip, "config.dat", &data), ZIP_OK)
        << "the saved entry reads from the archive";
    EXPECT_EQ(data, textContent(50000));
    addEntries(zip, {{"later.txt", "later", 0, -1}});
    ASSERT_EQ(zip.Save(), ZIP_OK) << "a second Save appends again";
    zip.Close();

    const QByteArray saved = readFileBytes(copy);
    EXPECT_EQ(saved.left(oldDirectory), written.left(oldDirectory))
        << "Save touched the stored entries";
    EXPECT_TRUE(unzipTests(copy));
    const QJsonArray listed = pythonList(copy)["entries"].toArray();
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].toObject()["name"].toString(), "b.txt");
    EXPECT_EQ(listed[1].toObject()["name"].toString(), "config.dat");
    EXPECT_EQ(listed[1].toObject()["sha256"].toString().toLatin1(), sha256Hex(textContent(50000)));
    EXPECT_EQ(listed[2].toObject()["name"].toString(), "later.txt");
    CZipFile reread;
    ASSERT_EQ(reread.Open(copy, true), ZIP_OK);
    EXPECT_EQ(reread.GetEntryCount(), 3);
}

TEST_F(ZipWriteTest, InfoZipExtraFieldsSurviveARewrite)
{
    const std::vector<NamedContent> source = {{"x/one.txt", textContent(5000)},
                                              {"two.bin", randomContent(3000, 4)}};
    const QString archive = infoZipArchive("infozip.zip", false, source);
    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, true), ZIP_OK);
    EXPECT_FALSE(zip.GetEntry(0)->extra.isEmpty()) << "Info-ZIP writes extra fields";
    ASSERT_EQ(zip.SaveAs(path("rewritten.zip"), false), ZIP_OK);
    EXPECT_TRUE(unzipTests(path("rewritten.zip")));
    const QJsonArray listed = pythonList(path("rewritten.zip"))["entries"].toArray();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].toObject()["sha256"].toString().toLatin1(), sha256Hex(source[0].second));
    EXPECT_EQ(listed[1].toObject()["sha256"].toString().toLatin1(), sha256Hex(source[1].second));
}

struct StreamedCase
{
    const char *label;
    Streamer streamer;
};

void PrintTo(const StreamedCase &c, std::ostream *os)
{
    *os << c.label;
}

class ZipStreamedArchives : public ZipWriteTest, public ::testing::WithParamInterface<StreamedCase>
{};

// Every entry comes through a rewrite whole, its local header now carrying
// the sizes and CRC itself, without flag bit 3 and so without a descriptor.
TEST_P(ZipStreamedArchives, ComeThroughASaveWhole)
{
    std::vector<NamedContent> entries;
    const QString archive = streamedArchive(GetParam().streamer, &entries);
    const QByteArray before = readFileBytes(archive);
    const QString copy = path("copy.zip");
    {
        CZipFile zip;
        ASSERT_EQ(zip.Open(archive, false), ZIP_OK);
        ASSERT_EQ(zip.SaveAs(copy, true), ZIP_OK);
        addEntries(zip, {{"added.txt", "added\n", 8, -1}});
        ASSERT_EQ(zip.Save(), ZIP_OK);
    }
    EXPECT_EQ(readFileBytes(archive), before);
    entries.push_back({"added.txt", "added\n"});

    EXPECT_TRUE(unzipTests(copy));
    const QJsonObject listed = pythonList(copy);
    EXPECT_TRUE(listed["bad"].isNull());
    const QJsonArray list = listed["entries"].toArray();
    ASSERT_EQ(list.size(), static_cast<int>(entries.size()));
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject oracle = list[i].toObject();
        const QJsonObject local = oracle["local"].toObject();
        const NamedContent &e = entries[static_cast<size_t>(i)];
        EXPECT_EQ(oracle["name"].toString(), e.first);
        EXPECT_EQ(oracle["sha256"].toString().toLatin1(), sha256Hex(e.second))
            << e.first.toStdString();
        EXPECT_EQ(unzipEntry(copy, e.first), e.second) << e.first.toStdString();
        EXPECT_EQ(oracle["flags"].toInt() & 8, 0) << e.first.toStdString();
        EXPECT_EQ(local["flags"].toInt(), oracle["flags"].toInt()) << e.first.toStdString();
        EXPECT_EQ(local["crc"].toDouble(), oracle["crc"].toDouble()) << e.first.toStdString();
        EXPECT_EQ(local["compressed"].toDouble(), oracle["compressed"].toDouble())
            << e.first.toStdString();
        EXPECT_EQ(local["size"].toDouble(), oracle["size"].toDouble()) << e.first.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, ZipStreamedArchives,
                         ::testing::Values(StreamedCase {"PythonDeflated", Streamer::Python},
                                           StreamedCase {"PythonStored", Streamer::PythonStored},
                                           StreamedCase {"InfoZipPiped", Streamer::InfoZipPiped},
                                           StreamedCase {"InfoZipStdin", Streamer::InfoZipStdin}),
                         [](const ::testing::TestParamInfo<StreamedCase> &info) {
                             return std::string(info.param.label);
                         });

// Data descriptors lie between the entries, where an in-place save would
// put its new entry over them: it is refused and writes nothing.
TEST_F(ZipWriteTest, ArchivesWithDataDescriptorsAreNotSavedInPlace)
{
    for (Streamer streamer : {Streamer::Python, Streamer::InfoZipPiped}) {
        std::vector<NamedContent> entries;
        const QString archive = streamedArchive(streamer, &entries);
        const QByteArray before = readFileBytes(archive);
        CZipFile zip;
        ASSERT_EQ(zip.Open(archive, false), ZIP_OK);
        addEntries(zip, {{"added.txt", "added\n", 8, -1}});
        EXPECT_EQ(zip.Save(), ZIP_REFUSED);
        zip.Close();
        EXPECT_EQ(readFileBytes(archive), before);
    }
}

TEST_F(ZipWriteTest, SaveAsOverTheOpenArchiveIsRefused)
{
    const QString archive = pythonArchive("in.zip", "deflated", {{"a.txt", "a"}});
    const QByteArray before = readFileBytes(archive);
    for (bool readOnly : {false, true}) {
        CZipFile zip;
        ASSERT_EQ(zip.Open(archive, readOnly), ZIP_OK);
        EXPECT_EQ(zip.SaveAs(archive, false), ZIP_FILE_ERROR);
        EXPECT_TRUE(zip.IsOpen());
        EXPECT_EQ(zip.GetEntryCount(), 1);
    }
    EXPECT_EQ(readFileBytes(archive), before);
    CZipFile zip;
    EXPECT_EQ(zip.SaveAs(path("no/such/dir/out.zip"), false), ZIP_FILE_ERROR);
}

} // namespace
