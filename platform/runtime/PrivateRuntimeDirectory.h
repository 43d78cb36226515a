#ifndef PLATFORM_RUNTIME_PRIVATERUNTIMEDIRECTORY_H
#define PLATFORM_RUNTIME_PRIVATERUNTIMEDIRECTORY_H

#include "platform/signals/EndingSignals.h"

#include <QByteArray>

#include <optional>

// A runtime directory for Qt when the environment names none that Qt could
// use as it is (XDG_RUNTIME_DIR unset, empty, or not a directory of this
// user's with mode 0700 that can be used and is named in UTF-8): a fresh
// directory that only this user can enter, made in the temporary directory
// and named in XDG_RUNTIME_DIR for as long as this object lives. It is
// removed with what is in it when the object goes, and when the program ends
// by one of the EndingSignals. Made before Qt looks for a runtime directory
// (before the application object), so that Qt makes none of its own.
//
// Its name is the program's prefix followed by six random letters and
// digits. The directory is locked (flock) for as long as it is in use.
// Before it makes its own, the object removes the directories of this
// user's that a program which could not clean up (one killed by SIGKILL)
// left: those of the same prefix that no one holds locked.
class PrivateRuntimeDirectory
{
public:
    // `namePrefix`: the program's own, such as "TavixTest-runtime-"; a file
    // name (no '/').
    explicit PrivateRuntimeDirectory(const QByteArray &namePrefix);
    ~PrivateRuntimeDirectory();
    PrivateRuntimeDirectory(const PrivateRuntimeDirectory &) = delete;
    PrivateRuntimeDirectory &operator=(const PrivateRuntimeDirectory &) = delete;

private:
    void remove();

    QByteArray m_path;
    int m_lock = -1;
    std::optional<QByteArray> m_named;
    std::optional<EndingSignals::Cleanup> m_cleanup;
};

#endif
