#ifndef ROOTDIRECTORY_H
#define ROOTDIRECTORY_H

#include <QString>

// The directory the service's file names are relative to. A name is refused
// (FileException) when it is empty, absolute, holds a ".." component or a NUL,
// or when it resolves (through symbolic links) to a place outside the root.
class RootDirectory
{
public:
    explicit RootDirectory(const QString &canonicalPath);

    const QString &path() const { return m_path; }

    // The absolute path of an existing or future file `name` inside the root;
    // `operation` names the operation in the failure text.
    QString resolve(const QString &operation, const QString &name) const;

private:
    bool isInside(const QString &canonical) const;

    QString m_path;
};

#endif
