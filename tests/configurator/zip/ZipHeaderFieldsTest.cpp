#include "tests/configurator/zip/ZipTestSupport.h"

#include "configurator/zip/ZipHelpers.h"

#include <QJsonArray>

namespace {

// Python's view of a DOS time stamp: year, month, day, hour, minute, second.
QJsonArray dateTime(uint32_t dosDate, uint32_t dosTime)
{
    return QJsonArray {int(1980 + (dosDate >> 9)), int((dosDate >> 5) & 0xF),
                       int(dosDate & 0x1F),        int(dosTime >> 11),
                       int((dosTime >> 5) & 0x3F), int((dosTime & 0x1F) * 2)};
}

// Every header field in the place the format gives it. Python's zipfile
// writes entries whose fields all hold values of their own; the module must
// read each of them, and the copy it writes must read the same in zipfile.
TEST_F(ZipTest, HeaderFieldsAreReadAndWrittenInTheirPlaces)
{
    const QString archive = path("fields.zip");
    const ProcessResult made = runProgram(PYTHON_PROGRAM, {ZIP_ORACLE, "fields", archive});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const QJsonArray expected = pythonList(archive)["entries"].toArray();
    ASSERT_EQ(expected.size(), 2);

    CZipFile zip;
    ASSERT_EQ(zip.Open(archive, true), ZIP_OK);
    ASSERT_EQ(zip.GetEntryCount(), 2);
    EXPECT_EQ(zip.GetComment(), QByteArray("fields"));
    for (int i = 0; i < 2; ++i) {
        const QJsonObject e = expected[i].toObject();
        const QString name = e["name"].toString();
        SCOPED_TRACE(name.toStdString());
        const CZipFileEntry *entry = zip.GetEntry(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(QString::fromLatin1(entry->name), name);
        EXPECT_EQ(entry->versionMadeBy, e["made_by"].toInteger());
        EXPECT_EQ(entry->versionNeeded, e["needed"].toInteger());
        EXPECT_EQ(entry->method, e["method"].toInteger());
        EXPECT_EQ(dateTime(entry->dosDate, entry->dosTime), e["date_time"].toArray());
        EXPECT_EQ(entry->crc32, e["crc"].toInteger());
        EXPECT_EQ(entry->compressedSize, e["compressed"].toInteger());
        EXPECT_EQ(entry->uncompressedSize, e["size"].toInteger());
        EXPECT_EQ(entry->diskNumberStart, e["volume"].toInteger());
        EXPECT_EQ(entry->internalAttr, e["internal"].toInteger());
        EXPECT_EQ(entry->externalAttr, e["external"].toInteger());
        EXPECT_EQ(entry->localHeaderOffset, e["offset"].toInteger());
        EXPECT_EQ(entry->extra.toHex(), e["extra"].toString().toLatin1());
        QByteArray data;
        EXPECT_EQ(readEntry(zip, name, &data), ZIP_OK);
        EXPECT_EQ(sha256Hex(data), e["sha256"].toString().toLatin1());
    }

    const QString copy = path("copy.zip");
    ASSERT_EQ(zip.SaveAs(copy, false), ZIP_OK);
    const QJsonObject listed = pythonList(copy);
    EXPECT_EQ(listed["comment"].toString(), QByteArray("fields").toHex());
    const QJsonArray copied = listed["entries"].toArray();
    ASSERT_EQ(copied.size(), expected.size());
    for (int i = 0; i < copied.size(); ++i) {
        const QJsonObject was = expected[i].toObject();
        const QJsonObject now = copied[i].toObject();
        SCOPED_TRACE(was["name"].toString().toStdString());
        for (const char *key :
             {"name", "method", "crc", "compressed", "size", "date_time", "offset", "made_by",
              "needed", "volume", "internal", "external", "extra", "sha256"})
            EXPECT_EQ(now[key], was[key]) << key;
    }
}

} // namespace
