#ifndef RECEIVEDFILE_H
#define RECEIVEDFILE_H

#include "platform/file/FileReplacement.h"
#include "remote/soap/StreamDigestMD5.h"

#include <QFile>
#include <QString>

// The new file a get receives into, beside its target (a FileReplacement).
// Only commit() puts it in the target's place, synced, in one rename; every
// other way out (discard, or the object going) leaves the target as it was
// and nothing else in the directory. The object is the one owner of the file.
//
// Written through QFile (the DIME write callbacks), it forms the MD5 text of
// what was written as it goes, so the received bytes are never read again.
// It refuses to hold more than GsoapFile::kLargestFile bytes.
class ReceivedFile : public QFile
{
public:
    // Makes the new file for `target`, open for writing. Raises
    // FileException `failureText` + target + "!" where the replacement could
    // not succeed: a target that is no regular file (a link is followed, also
    // one that leads nowhere yet) or that the user may not write, a
    // directory that takes no new file or cannot be read, or one with the
    // sticky bit where the target is another user's.
    ReceivedFile(const QString &target, const QString &failureText);
    ~ReceivedFile() override;
    ReceivedFile(const ReceivedFile &) = delete;
    ReceivedFile &operator=(const ReceivedFile &) = delete;

    // The MD5 text (32 upper-case hexadecimal characters) of what was written.
    QString md5();
    // Whether a write was refused because it went past GsoapFile::kLargestFile.
    bool tooLarge() const { return m_tooLarge; }

    // Replaces the target with the file, which keeps an existing target's
    // owner, group and mode as far as the process may give them. False when
    // it cannot; the file is then discarded. Also false where only the
    // directory's sync after the rename fails: the target then already is
    // the file.
    bool commit();
    // Removes the file; false when a named one cannot be removed.
    bool discard();

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    FileReplacement m_replacement;
    bool m_tooLarge = false;
    qint64 m_written = 0;
    StreamDigestMD5 m_digest;
};

#endif
