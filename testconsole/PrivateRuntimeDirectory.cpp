#include "testconsole/PrivateRuntimeDirectory.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace {

constexpr char kRuntimeVariable[] = "XDG_RUNTIME_DIR";

} // namespace

PrivateRuntimeDirectory::PrivateRuntimeDirectory()
{
    if (!qEnvironmentVariableIsEmpty(kRuntimeVariable))
        return;
    // mkdtemp makes the directory with a name nobody could take first, and
    // for its owner only (0700).
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/TavixTest-runtime-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return;
    m_path = pattern;
    qputenv(kRuntimeVariable, m_path);
}

PrivateRuntimeDirectory::~PrivateRuntimeDirectory()
{
    if (m_path.isEmpty())
        return;
    qunsetenv(kRuntimeVariable);
    QDir(QFile::decodeName(m_path)).removeRecursively();
}
