#ifndef FILEDIGESTMD5_H
#define FILEDIGESTMD5_H

#include <QString>

class QFile;

// MD5 digest of a file's contents as 32 upper-case hexadecimal characters.
// The file object is not owned and is handed over closed; digest() opens it
// read-only, reads it in work-buffer pieces until a read finds nothing more
// (not until its reported size: pipes and /proc files report 0) and closes
// it again. Nothing is cached: every call reads the file anew.
//
// A file that yields no bytes gives the four initial chaining words
// (0123456789ABCDEFFEDCBA9876543210), not the MD5 of no bytes: the target
// server forms its file checksums the same way.
class FileDigestMD5
{
public:
    FileDigestMD5();
    explicit FileDigestMD5(QFile *file);

    void setFile(QFile *file);
    // Raises FileException when the file (or no file) cannot be opened or
    // read, MemoryException when the work buffer cannot be allocated.
    QString digest();
    // The same over no more than the file's first `length` bytes (fewer
    // when it ends before), however much it holds by the time they are read.
    QString digest(qint64 length);

private:
    QFile *m_file;
};

#endif
