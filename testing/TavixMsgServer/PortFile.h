#ifndef PORTFILE_H
#define PORTFILE_H

#include <QString>
#include <QtGlobal>

// The file "Tavix-Msg-Svr-Port-File.id" in the directory the message server
// is given. Its first line is the registration port in decimal (the only line
// clients read); the second line is the tavixMsg message port. It is written
// whole or not at all, and removed when the server ends.
class PortFile
{
public:
    static constexpr const char *kFileName = "Tavix-Msg-Svr-Port-File.id";

    explicit PortFile(const QString &directory);
    ~PortFile();
    PortFile(const PortFile &) = delete;
    PortFile &operator=(const PortFile &) = delete;

    bool write(quint16 registrationPort, quint16 messagePort, QString *error);
    QString path() const { return m_path; }

private:
    QString m_path;
    bool m_written = false;
};

#endif
