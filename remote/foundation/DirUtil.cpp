#include "remote/foundation/DirUtil.h"

#include "platform/shares/ShareEnumerator.h"
#include "remote/foundation/RAPIException.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// A new string made from a path's 8-bit form. The file system's 8-bit form
// is the locale's encoding, so a path keeps every letter it can hold there.
QString deepPath(const QString &path)
{
    return path.isNull() ? QString() : QFile::decodeName(QFile::encodeName(path));
}

QString hex(unsigned int code)
{
    return QString::number(code, 16);
}

// Directory part and name of a path split at its last "/"; without "/" the
// directory is ".". A path directly under the root keeps "/" as its directory.
void splitPath(const QString &path, QString &directory, QString &name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        directory = QStringLiteral(".");
        name = path;
    } else {
        directory = slash == 0 ? QStringLiteral("/") : path.left(slash);
        name = path.mid(slash + 1);
    }
}

QString joinPath(const QString &directory, const QString &name)
{
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                : directory + QLatin1Char('/') + name;
}

// The absolute form of `path`: its directory made absolute, then its name.
QString absoluteOf(const QString &path)
{
    QString directory, name;
    splitPath(path, directory, name);
    return joinPath(QDir(directory).absolutePath(), name);
}

// The directory entry a path names: its directory resolved, its last
// component taken as it is, so a link there is not followed.
QString entryOf(const QString &absolute)
{
    QString directory, name;
    splitPath(absolute, directory, name);
    const QString resolved = QFileInfo(directory).canonicalFilePath();
    return resolved.isEmpty() ? absolute : joinPath(resolved, name);
}

FileException moveFailure(const QString &absoluteSource, const QString &absoluteTarget)
{
    return FileException(QStringLiteral("DirUtil::moveFile : Failed to move file from ") +
                         absoluteSource + QStringLiteral(" to ") + absoluteTarget +
                         QStringLiteral("!"));
}

QString tempStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MMddyyyyhhmmsszzz"));
}

// Counters run up to 4,294,967,294 and stop before the count would wrap.
constexpr quint32 kLastCounter = 0xFFFFFFFEu;

QString readProgramPath(int &error)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            error = errno;
            return QString();
        }
        if (std::size_t(length) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), qsizetype(length)));
        buffer.resize(buffer.size() * 2); // may have been cut: try a larger buffer
    }
}

} // namespace

QString DirUtil::share2Local(const QString &sharePath)
{
    if (sharePath.isEmpty())
        throw FileException(QStringLiteral("DirUtil::share2Local : SharePath is empty!"));
    QString path = sharePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.startsWith(QLatin1String("//")))
        throw FileException(QStringLiteral("DirUtil::share2Local : Invalid format of share path!"));
    path.remove(0, 2);

    const qsizetype hostEnd = path.indexOf(QLatin1Char('/'));
    if (hostEnd < 2)
        throw FileException(
            QStringLiteral("DirUtil::share2Local : Invalid host name of share path!"));
    const QString host = path.left(hostEnd);
    const QString rest = path.mid(hostEnd + 1);
    const qsizetype shareEnd = rest.indexOf(QLatin1Char('/'));
    const QString share = shareEnd < 0 ? rest : rest.left(shareEnd);
    const QString remainder = shareEnd < 0 ? QString() : rest.mid(shareEnd + 1);

    const std::shared_ptr<ShareEnumerator> enumerator = ShareEnumerator::current();
    const QString server = QStringLiteral("\\\\") + host;
    const QString wanted = share.toUpper();
    QString local;
    unsigned int resume = 0;
    bool more = true;
    bool found = false;
    while (!found && more) {
        std::vector<ShareEnumerator::Share> page;
        if (const std::error_code error = enumerator->enumerate(server, resume, page, more)) {
            throw FileException(
                QStringLiteral("DirUtil::share2Local : NetShareEnum failed, error number is 0x%1!")
                    .arg(hex(static_cast<unsigned int>(error.value()))));
        }
        for (const ShareEnumerator::Share &entry : page) {
            if (entry.name.toUpper() == wanted) {
                local = entry.path;
                local.replace(QLatin1Char('\\'), QLatin1Char('/'));
                found = true;
                break;
            }
        }
    }
    if (!remainder.isEmpty())
        local += QLatin1Char('/') + remainder;
    return deepPath(local);
}

QString DirUtil::getAppHomeDir(QString &fileName)
{
    int error = 0;
    QString path = readProgramPath(error);
    if (path.isNull()) {
        throw FileException(
            QStringLiteral(
                "DirUtil::getAppHomeDir : GetModuleFileNameEx failed, error number is 0x") +
            hex(static_cast<unsigned int>(error)));
    }
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString directory = slash < 0 ? QStringLiteral(".") : path.left(slash);
    fileName = deepPath(slash < 0 ? path : path.mid(slash + 1));
    if (directory.startsWith(QLatin1String("//")))
        directory = share2Local(directory);
    return deepPath(directory);
}

void DirUtil::removeDir(const QString &directory)
{
    // Spelling as operators and peers know it; keep it.
    if (directory == QDir::currentPath()) {
        throw FileException(
            QStringLiteral("DirUtil::removeDir : Cannot remove current direcotry ") + directory +
            QStringLiteral("!"));
    }
    if (directory.lastIndexOf(QLatin1Char('/')) <= 0) {
        throw FileException(QStringLiteral("DirUtil::removeDir : Cannot remove direcotry ") +
                            directory + QStringLiteral("!"));
    }
    // The directory named may be a link: the link goes, never what it leads
    // to. A trailing "/" would make the system look through it, so it is
    // left out of this test. A link to anything but a directory is no
    // directory and stays, as a plain file would.
    QString named = directory;
    while (named.size() > 1 && named.endsWith(QLatin1Char('/')))
        named.chop(1);
    const QFileInfo self(named);
    if (self.isSymLink()) {
        if (self.isDir())
            QFile::remove(self.absoluteFilePath());
        return;
    }
    // A directory that does not exist or cannot be listed has no entries;
    // only the final rmdir is tried, and it removes nothing else.
    const QFileInfoList entries = QDir(directory).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot,
        QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            removeDir(entry.absoluteFilePath());
        else
            QFile::remove(entry.absoluteFilePath()); // a link goes, never what it points to
    }
    QDir().rmdir(QDir(directory).absolutePath());
}

QString DirUtil::createTempDir(const QString &prefix)
{
    if (prefix.isEmpty())
        throw FileException(QStringLiteral("DirUtil::createTempDir : Prefix is empty!"));
    const QString stamp = tempStamp();
    for (quint32 counter = 0;; ++counter) {
        const QString name = prefix + stamp + QString::number(counter);
        if (!QFileInfo::exists(name)) {
            const QString absolute = QDir(name).absolutePath();
            QString parent, last;
            splitPath(absolute, parent, last);
            mkDir(parent);
            // mkdir succeeds for one caller only; a name taken meanwhile moves on.
            if (QDir().mkdir(absolute))
                return deepPath(QDir::cleanPath(name));
            if (!QFileInfo::exists(absolute)) {
                throw FileException(
                    QStringLiteral("DirUtil::mkDir : Failed to create the target directory ") +
                    absolute + QStringLiteral("!"));
            }
        }
        if (counter == kLastCounter)
            break;
    }
    // Spelling as operators and peers know it; keep it.
    throw FileException(
        QStringLiteral("DirUtil::createTempDir : Failed to create tempary directory with prefix ") +
        prefix + QStringLiteral("!"));
}

std::unique_ptr<QFile> DirUtil::createTempFile(const QString &prefix)
{
    if (prefix.isEmpty())
        throw FileException(QStringLiteral("DirUtil::createTempFile : Prefix is empty!"));
    const QString stamp = tempStamp();
    for (quint32 counter = 0;; ++counter) {
        auto file = std::make_unique<QFile>(prefix + stamp + QString::number(counter));
        // NewOnly creates the file or fails: only one caller gets a name.
        if (file->open(QIODevice::ReadWrite | QIODevice::NewOnly))
            return file;
        if (!file->exists() || counter == kLastCounter)
            break; // free but not creatable, or no name left
    }
    throw FileException(
        QStringLiteral("DirUtil::createTempFile : Failed to create a temporary file with prefix ") +
        prefix + QStringLiteral("!"));
}

void DirUtil::moveFile(const QString &source, const QString &target)
{
    if (source.isEmpty())
        throw FileException(QStringLiteral("DirUtil::moveFile : Source file is empty!"));
    if (target.isEmpty())
        throw FileException(QStringLiteral("DirUtil::moveFile : Target file is empty!"));
    const QString absoluteSource = absoluteOf(source);
    if (!QFile::exists(source)) {
        // Spelling as operators and peers know it; keep it.
        throw FileException(QStringLiteral("DirUtil::moveFile : Soure file ") + source +
                            QStringLiteral(" doesn't exist!"));
    }
    QString targetDirectory, targetName;
    splitPath(target, targetDirectory, targetName);
    const QString absoluteTargetDirectory = QDir(targetDirectory).absolutePath();
    const QString absoluteTarget = joinPath(absoluteTargetDirectory, targetName);
    if (!QFileInfo::exists(absoluteTargetDirectory))
        mkDir(absoluteTargetDirectory);

    const QFileInfo targetInfo(absoluteTarget);
    // A link at the target is a file of its own, also one that leads nowhere
    // or back to the source: it is replaced, not looked through.
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        // Moving a file onto itself leaves it where it is; removing the
        // "target" first would lose it.
        if (entryOf(absoluteTarget) == entryOf(absoluteSource))
            return;
        // A link put in place of the file it leads to would lead to itself,
        // and the file would be lost.
        const QFileInfo sourceInfo(absoluteSource);
        if (sourceInfo.isSymLink() && !targetInfo.isSymLink() &&
            sourceInfo.canonicalFilePath() == targetInfo.canonicalFilePath()) {
            throw moveFailure(absoluteSource, absoluteTarget);
        }
        if (!QFile::remove(absoluteTarget)) {
            // Spelling as operators and peers know it; keep it.
            throw FileException(
                QStringLiteral("DirUtil::moveFile : Failed to remove the exised target file ") +
                absoluteTarget + QStringLiteral("!"));
        }
    }
    if (!QDir().rename(absoluteSource, absoluteTarget))
        throw moveFailure(absoluteSource, absoluteTarget);
}

void DirUtil::mkDir(const QString &path)
{
    const QStringList components = path.split(QLatin1Char('/'));
    // The first component (a root, a drive, a first name) is taken to exist.
    QString partial = components.first();
    for (qsizetype i = 1; i < components.size(); ++i) {
        partial += QLatin1Char('/') + components.at(i);
        if (QFileInfo::exists(partial))
            continue;
        // Another caller creating the same directory meanwhile is no failure.
        if (!QDir().mkdir(partial) && !QFileInfo(partial).isDir()) {
            throw FileException(
                QStringLiteral("DirUtil::mkDir : Failed to create the target directory ") +
                partial + QStringLiteral("!"));
        }
    }
}
