#ifndef PACKAGETESTSUPPORT_H
#define PACKAGETESTSUPPORT_H

#include "tests/support/FileBytes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

struct ProcessResult
{
    bool ran = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (generous time-out). With `unprivileged` and a
// root caller, the program runs as the user "nobody", so that file
// permissions bind it.
ProcessResult runProgram(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment, bool unprivileged = false);
// Whether runProgram(..., true) really drops privileges here (always true
// for a caller that is not root).
bool canRunUnprivileged();
bool runningAsRoot();

using Entry = std::pair<QString, QByteArray>;
using Entries = std::vector<Entry>;

// Writes an archive with Python's zipfile, `stub` in front; `streamed`
// writes it the way zipfile writes to a pipe, every entry with a data
// descriptor and no sizes in its local header.
void writeArchive(const QString &path, const Entries &entries,
                  const QByteArray &stub = QByteArray(), bool streamed = false);
// Python's reading of an archive: "bad", "prefix" (bytes in front of the
// first entry) and the entries with their data; the test fails when
// Python cannot read it.
QJsonObject readArchive(const QString &path);
QStringList entryNames(const QJsonObject &archive);
// The data of the named entry; null when there is none.
QByteArray entryData(const QJsonObject &archive, const QString &name);

// The archive after its data entry was saved: Python reads every entry
// without a CRC failure, the bytes in front of the first entry are `stub`,
// every other entry is unchanged and in its order, with `dataEntry` last, and
// every local header holds the directory's sizes and CRC itself.
void expectOnlyTheDataEntryRewritten(const QJsonObject &before, const QJsonObject &after,
                                     const QByteArray &stub, const QString &dataEntry);

// Offsets of the named entry's local and central header in an archive's
// bytes; -1 when there is none.
qsizetype localHeaderOf(const QByteArray &bytes, const QByteArray &name);
qsizetype centralHeaderOf(const QByteArray &bytes, const QByteArray &name);

// OpenSSL's single DES, ECB, no padding: decrypting a hexadecimal text,
// encrypting whole blocks to raw bytes.
QByteArray opensslDesDecrypt(const QByteArray &hexText, const QByteArray &key8);
QByteArray opensslDesEncrypt(const QByteArray &plain, const QByteArray &key8);

// The records of a trace file's sessions with their location prefixes taken
// off: "<file>[<line>]: message" becomes "message".
QStringList traceMessages(const QByteArray &trace);
int countSessions(const QByteArray &trace);

// A component archive's usual files: the component descriptor, the
// configuration descriptor and a page per language.
QByteArray componentDescriptor(const QString &componentFileName);
QByteArray configDescriptor(const QString &configUI, const QString &configFile);

// A fresh directory per test; it also serves as the temporary directory and
// home of the programs the test runs.
class PackageFixture : public ::testing::Test
{
protected:
    PackageFixture() = default;
    // `dir` in place of a fresh directory in the temporary directory.
    explicit PackageFixture(QTemporaryDir dir);
    void SetUp() override;

    const QTemporaryDir &directory() const { return m_dir; }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString tempDir() const { return path(QStringLiteral("tmp")); }
    QString tracePath() const { return path(QStringLiteral("orvelkit.trace")); }
    // Files in the temporary directory whose names begin with `prefix`.
    QStringList tempFiles(const QString &prefix = QString()) const;

    // The tool's environment: its trace in this directory, this temporary
    // directory and home, the given LANG.
    QProcessEnvironment toolEnvironment(const QString &lang = QStringLiteral("en_US.UTF-8")) const;

private:
    QTemporaryDir m_dir;
};

#endif
