#include "testing/TavixMsgServer/PortFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

PortFile::PortFile(const QString &directory)
    : m_path(QDir(directory).filePath(QLatin1String(kFileName)))
{}

PortFile::~PortFile()
{
    if (m_written)
        QFile::remove(m_path);
}

bool PortFile::write(quint16 registrationPort, quint16 messagePort, QString *error)
{
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    file.write(QByteArray::number(registrationPort) + '\n' + QByteArray::number(messagePort) +
               '\n');
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    m_written = true;
    return true;
}
