#include "platform/shares/SambaShareEnumerator.h"

#include <QFile>
#include <QSysInfo>
#include <QTextStream>

#include <utility>

namespace {

// Share definitions in smb.conf syntax: "[name]" opens a section, "key = value"
// sets a parameter (keys ignore case and blanks), "#" and ";" start comments,
// a trailing "\" continues a line. "directory" is Samba's synonym for "path".
bool readShares(const QString &configFile, std::vector<ShareEnumerator::Share> &shares)
{
    QFile file(configFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    QString section;
    QString pending;
    while (!in.atEnd()) {
        QString line = in.readLine();
        if (line.endsWith(QLatin1Char('\\'))) {
            pending += line.chopped(1);
            continue;
        }
        line = (pending + line).trimmed();
        pending.clear();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || section.isEmpty() ||
            section.compare(QLatin1String("global"), Qt::CaseInsensitive) == 0)
            continue;
        const QString key =
            line.left(equals).remove(QLatin1Char(' ')).remove(QLatin1Char('\t')).toLower();
        if (key != QLatin1String("path") && key != QLatin1String("directory"))
            continue;
        const QString path = line.mid(equals + 1).trimmed();
        bool known = false;
        for (ShareEnumerator::Share &share : shares) {
            if (share.name.compare(section, Qt::CaseInsensitive) == 0) {
                share.path = path; // the last setting wins, as in Samba
                known = true;
            }
        }
        if (!known)
            shares.push_back({section, path});
    }
    return true;
}

} // namespace

SambaShareEnumerator::SambaShareEnumerator(QString configFile)
    : m_configFile(std::move(configFile))
{}

bool SambaShareEnumerator::isLocalHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1"))
        return true;
    const QString machine = QSysInfo::machineHostName();
    if (machine.isEmpty())
        return false;
    const QString shortMachine = machine.section(QLatin1Char('.'), 0, 0);
    return host.compare(machine, Qt::CaseInsensitive) == 0 ||
           host.compare(shortMachine, Qt::CaseInsensitive) == 0;
}

std::error_code SambaShareEnumerator::enumerate(const QString &server, unsigned int &resumeHandle,
                                                std::vector<Share> &shares, bool &more)
{
    shares.clear();
    more = false;
    QString host = server;
    while (host.startsWith(QLatin1Char('\\')))
        host.remove(0, 1);
    if (!isLocalHost(host))
        return error(kBadNetworkPath);
    std::vector<Share> all;
    if (!readShares(m_configFile, all))
        return error(kBadNetworkPath);
    // Everything fits one page.
    if (resumeHandle < all.size())
        shares.assign(all.begin() + resumeHandle, all.end());
    resumeHandle = static_cast<unsigned int>(all.size());
    return std::error_code();
}
