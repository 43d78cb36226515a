#ifndef PRIVATERUNTIMEDIRECTORY_H
#define PRIVATERUNTIMEDIRECTORY_H

#include <QByteArray>

// A runtime directory for Qt when the environment names none
// (XDG_RUNTIME_DIR unset or empty): a fresh directory that only this user
// can enter, made in the temporary directory and named in XDG_RUNTIME_DIR
// for as long as this object lives; it is removed with what is in it.
class PrivateRuntimeDirectory
{
public:
    PrivateRuntimeDirectory();
    ~PrivateRuntimeDirectory();
    PrivateRuntimeDirectory(const PrivateRuntimeDirectory &) = delete;
    PrivateRuntimeDirectory &operator=(const PrivateRuntimeDirectory &) = delete;

private:
    QByteArray m_path;
};

#endif
