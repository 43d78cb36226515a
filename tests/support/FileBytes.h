#ifndef FILEBYTES_H
#define FILEBYTES_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A file's whole contents, and a directory's entries, for suites that check
// what code wrote to disk.

// The bytes of the file; "<unreadable>" when it cannot be opened, so that a
// missing file never equals an expected empty one.
QByteArray readFileBytes(const QString &path);
// Creates or empties the file and writes the bytes; fails the test when it cannot.
void writeFileBytes(const QString &path, const QByteArray &bytes);
// Creates or empties the file and makes it `size` bytes long, all of them a
// hole that takes no room on disk; false when it cannot.
bool writeHoles(const QString &path, qint64 size);

// Every entry of the directory but "." and "..", hidden ones too, sorted by
// name; empty when it cannot be read.
QStringList directoryEntries(const QString &directory);

#endif
