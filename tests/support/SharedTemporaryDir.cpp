#include "tests/support/SharedTemporaryDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

const char kNoSharedTemporaryDir[] =
    "neither the temporary directory nor /tmp lets other users pass through to it";

namespace {

// Whether every user may pass through each directory from the root to `path`.
bool othersMayPass(const QString &path)
{
    QString directory = QFileInfo(path).canonicalFilePath();
    if (directory.isEmpty())
        return false;
    for (;;) {
        struct stat status;
        if (::stat(QFile::encodeName(directory).constData(), &status) != 0 ||
            !S_ISDIR(status.st_mode) || !(status.st_mode & S_IXOTH))
            return false;
        if (directory == QLatin1String("/"))
            return true;
        directory = QFileInfo(directory).path();
    }
}

} // namespace

QTemporaryDir sharedTemporaryDir()
{
    const QString temporary = QDir::tempPath();
    const QString shared = othersMayPass(temporary) ? temporary : QStringLiteral("/tmp");
    QTemporaryDir made(shared + QStringLiteral("/tavix-shared-XXXXXX"));
    if (made.isValid() || shared == temporary)
        return made;
    return QTemporaryDir();
}

bool othersCanReach(const QTemporaryDir &dir)
{
    return dir.isValid() && othersMayPass(QFileInfo(dir.path()).path());
}
