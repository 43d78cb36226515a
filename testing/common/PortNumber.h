#ifndef PORTNUMBER_H
#define PORTNUMBER_H

#include <QString>
#include <QtGlobal>

// Port numbers given on the peers' command lines.
class PortNumber
{
public:
    // A decimal number from 0 to 65535 into `port`; false (and `port`
    // untouched) for anything else.
    static bool parse(const QString &text, quint16 *port);
};

#endif
