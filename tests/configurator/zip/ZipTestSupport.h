#ifndef ZIPTESTSUPPORT_H
#define ZIPTESTSUPPORT_H

#include "configurator/zip/CZipFile.h"
#include "tests/support/FileBytes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end, with a generous time-out.
ProcessResult runProgram(const QString &program, const QStringList &arguments,
                         const QString &workingDirectory = QString());

QByteArray sha256Hex(const QByteArray &bytes);
// Compressible text and incompressible bytes, the same on every run.
QByteArray textContent(int size);
QByteArray randomContent(int size, unsigned seed);

// An entry's whole data through ReadData; the code it returned.
int readEntry(CZipFile &zip, const QString &name, QByteArray *data);

using NamedContent = std::pair<QString, QByteArray>;

// Every test runs in a fresh directory that also serves as the temporary
// directory, so the staging files it leaves can be seen.
class ZipTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString tempDir() const { return m_dir.filePath("tmp"); }
    QStringList stagingFiles() const;

    // Writes the contents to files and archives them with Python's zipfile;
    // `streamed` writes through an output that cannot seek, so that every
    // entry gets a data descriptor.
    QString pythonArchive(const QString &name, const QString &method,
                          const std::vector<NamedContent> &entries,
                          const QByteArray &stub = QByteArray(),
                          const QByteArray &comment = QByteArray(), bool streamed = false);
    // The same with Info-ZIP zip (-0 stored, -6 deflated).
    QString infoZipArchive(const QString &name, bool stored,
                           const std::vector<NamedContent> &entries,
                           const QByteArray &stub = QByteArray(),
                           const QByteArray &comment = QByteArray());
    // Info-ZIP zip writing the archive to a pipe: data descriptors.
    QString infoZipPipedArchive(const QString &name, const std::vector<NamedContent> &entries);
    // Info-ZIP zip archiving its standard input as the entry "-": the local
    // header leaves its sizes to a ZIP64 extra field.
    QString infoZipStdinArchive(const QString &name, const QByteArray &content);

    // Python's view of an archive (fails the test when Python cannot read it).
    QJsonObject pythonList(const QString &archive);
    // Info-ZIP's test of every entry; true when it reports no error or warning.
    bool unzipTests(const QString &archive);
    QByteArray unzipEntry(const QString &archive, const QString &name);

private:
    // Writes the entries' files into a fresh directory; their names.
    QStringList writeTree(const QString &tree, const std::vector<NamedContent> &entries);

    QTemporaryDir m_dir;
    QByteArray m_savedTmpdir;
    int m_sourceCount = 0;
};

#endif
