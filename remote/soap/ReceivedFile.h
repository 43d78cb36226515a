#ifndef RECEIVEDFILE_H
#define RECEIVEDFILE_H

#include "remote/soap/StreamDigestMD5.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/types.h>

// The new file a get receives into, beside its target: an unnamed file in
// the target's directory where the file system has them, else a private name
// there. Only commit() puts it in the target's place, in one rename; every
// other way out (discard, or the object going) leaves the target as it was
// and nothing else in the directory. The object is the one owner of the file.
//
// Written through QFile (the DIME write callbacks), it forms the MD5 text of
// what was written as it goes, so the received bytes are never read again.
// It refuses to hold more than GsoapFile::kLargestFile bytes.
class ReceivedFile : public QFile
{
public:
    // Makes the new file for `target`, open for writing. A target that exists
    // must be a regular file (a link to one stands for it) that may be opened
    // for writing. Raises FileException `failureText` + target + "!" when the
    // target cannot be written or the new file cannot be made.
    ReceivedFile(const QString &target, const QString &failureText);
    ~ReceivedFile() override;
    ReceivedFile(const ReceivedFile &) = delete;
    ReceivedFile &operator=(const ReceivedFile &) = delete;

    // The MD5 text (32 upper-case hexadecimal characters) of what was written.
    QString md5();
    // Whether a write was refused because it went past GsoapFile::kLargestFile.
    bool tooLarge() const { return m_tooLarge; }

    // Replaces the target with the file (an existing target's mode is kept).
    // False when it cannot; the file is then discarded.
    bool commit();
    // Removes the file; false when a named one cannot be removed.
    bool discard();

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    bool linkBeside(QByteArray *linked) const;

    int m_fd = -1;
    QByteArray m_target;    // the path that is replaced, links followed
    QByteArray m_directory; // where the new file lies
    QByteArray m_name;      // the new file's name; empty while it has none
    mode_t m_mode = 0;      // the mode the committed file gets
    bool m_keepMode = false;
    bool m_tooLarge = false;
    qint64 m_written = 0;
    StreamDigestMD5 m_digest;
};

#endif
