// Prints the program's directory and file name as DirUtil::getAppHomeDir
// finds them, one a line, in the file system's own encoding.
#include "remote/foundation/DirUtil.h"
#include "remote/foundation/RAPIException.h"

#include <QFile>

#include <cstdio>

int main()
{
    try {
        QString name;
        const QString directory = DirUtil::getAppHomeDir(name);
        const QByteArray out = QFile::encodeName(directory) + '\n' + QFile::encodeName(name) + '\n';
        return std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout) ==
                       std::size_t(out.size())
                   ? 0
                   : 1;
    } catch (const RAPIException &e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
}
