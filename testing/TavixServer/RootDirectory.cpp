#include "testing/TavixServer/RootDirectory.h"

#include "remote/foundation/RAPIException.h"

#include <QDir>
#include <QFileInfo>

RootDirectory::RootDirectory(const QString &canonicalPath)
    : m_path(canonicalPath)
{}

bool RootDirectory::isInside(const QString &canonical) const
{
    return canonical == m_path ||
           canonical.startsWith(m_path == QLatin1String("/") ? m_path : m_path + QLatin1Char('/'));
}

QString RootDirectory::resolve(const QString &operation, const QString &name) const
{
    const QString prefix = QStringLiteral("TavixServer::") + operation + QStringLiteral(" : ");
    if (name.isEmpty())
        throw FileException(prefix + QStringLiteral("File name is empty!"));
    if (name.contains(QChar(0)) || name.startsWith(QLatin1Char('/')))
        throw FileException(prefix + QStringLiteral("File name ") + name +
                            QStringLiteral(" is not relative to the root directory!"));
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            throw FileException(prefix + QStringLiteral("File name ") + name +
                                QStringLiteral(" leaves the root directory!"));
    }

    const QString absolute = QDir::cleanPath(m_path + QLatin1Char('/') + name);
    // The deepest existing ancestor (or the file itself) must lie inside the
    // root once symbolic links are resolved.
    // A dangling symbolic link counts as existing (and then fails the test).
    QString existing = absolute;
    while (existing != m_path && !QFileInfo(existing).exists() && !QFileInfo(existing).isSymLink())
        existing = QFileInfo(existing).path();
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty() || !isInside(canonical))
        throw FileException(prefix + QStringLiteral("File name ") + name +
                            QStringLiteral(" leaves the root directory!"));
    return absolute;
}
