#ifndef PSEUDORANDOMFILE_H
#define PSEUDORANDOMFILE_H

#include <QString>
#include <QtGlobal>

// Large test files of incompressible bytes, written a mebibyte at a time
// (never held in memory whole). The same seed gives the same bytes.
class PseudoRandomFile
{
public:
    // Creates or empties `path` and writes `size` bytes of an xorshift
    // sequence started from `seed` (not 0); false when any write fails.
    static bool write(const QString &path, qint64 size, quint64 seed);
};

#endif
