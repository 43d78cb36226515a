#ifndef MISBEHAVIOUR_H
#define MISBEHAVIOUR_H

#include <QByteArray>
#include <QString>

// The ways in which tests can have the target server answer wrongly, so that
// a client's refusals can be seen: a wrong file-get checksum. Each holds from
// its control line until "behave".
class Misbehaviour
{
public:
    // Handles "misbehave WHAT" and "behave" (see --help); returns the answer
    // line, or a null text when `command` is neither.
    QString control(const QString &command, const QString &argument);

    // The checksum file-get announces in place of the right one.
    QString fileGetChecksum(const QString &right) const;

private:
    QString misbehave(const QString &what);

    bool m_wrongFileGetChecksum = false;
};

#endif
