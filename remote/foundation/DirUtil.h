#ifndef DIRUTIL_H
#define DIRUTIL_H

#include <QString>

#include <memory>

class QFile;

// File-system helpers of the remote API. Paths use "/" separators. Every
// failure raises FileException; nothing is kept between calls, so calls on
// several threads at once do not interfere.
class DirUtil
{
public:
    DirUtil() = delete;

    // The local path, on its server, of the UNC path //host/share[/rest]
    // ("\" counts as "/"), followed by "/rest"; share names match regardless
    // of case. An unknown share gives "/rest" (or an empty text).
    static QString share2Local(const QString &sharePath);
    // The running program's directory; its file name goes to `fileName`.
    static QString getAppHomeDir(QString &fileName);
    // Removes the directory's visible contents and then the directory itself.
    // Entries that cannot be removed (and hidden ones) stay, without a report.
    // Symbolic links are removed, never followed; a directory named through a
    // link is that link, and only the link goes.
    static void removeDir(const QString &directory);
    // A new directory named prefix + "MMddyyyyhhmmsszzz" + counter; returns its
    // path in QDir's clean form.
    static QString createTempDir(const QString &prefix);
    // A new file named like createTempDir's directories, open for reading and
    // writing. Only the caller that creates a name gets it.
    static std::unique_ptr<QFile> createTempFile(const QString &prefix);
    // Moves `source` to `target`, creating the target's directory and
    // replacing an existing target file; a link there is replaced itself.
    // A link is not moved onto the file it leads to.
    static void moveFile(const QString &source, const QString &target);
    // Creates every missing directory of `path` after its first component.
    static void mkDir(const QString &path);
};

#endif
