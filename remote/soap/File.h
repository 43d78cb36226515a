#ifndef FILE_H
#define FILE_H

#include <QString>

class SoapSession;

// The remote file service of a session: copies files to the target (put) and
// from it (get), asks for a remote file's existence and version, locks and
// ends the service. SoapFile is its implementation; the session must outlive
// the file object. Deleting it sends nothing.
class File
{
public:
    explicit File(SoapSession *session);
    virtual ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    virtual void close() = 0;
    // `source` is local, `target` remote.
    virtual void put(QString source, QString target) = 0;
    // `source` is remote, `target` local; a target whose checksum does not
    // match what the server announced is deleted again.
    virtual void get(QString source, QString target) = 0;
    virtual bool exists(QString name) = 0;
    // Null when the server gives no version.
    virtual QString version(QString name) = 0;
    virtual bool lock() = 0;
    virtual void unlock() = 0;

    SoapSession *session() const { return m_session; }

private:
    SoapSession *m_session;
};

#endif
