#ifndef FILEBYTES_H
#define FILEBYTES_H

#include <QByteArray>
#include <QString>

// A file's whole contents, for suites that check what code wrote to disk.

// The bytes of the file; "<unreadable>" when it cannot be opened, so that a
// missing file never equals an expected empty one.
QByteArray readFileBytes(const QString &path);
// Creates or empties the file and writes the bytes; fails the test when it cannot.
void writeFileBytes(const QString &path, const QByteArray &bytes);

#endif
