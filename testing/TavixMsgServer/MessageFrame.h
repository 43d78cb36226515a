#ifndef MESSAGEFRAME_H
#define MESSAGEFRAME_H

#include <QByteArray>
#include <QString>

// The framing of a message delivered to a registered listener: the message's
// lines, each ended by "\n", then one empty line ("\n") that ends the message.
//
// A message's own empty lines would end it early, so each of them is sent as
// a line holding a single carriage return ("\r\n"), which the listener keeps
// as an ordinary line. A message that does not end with a line end gets one;
// an empty message is sent as a single "\r\n" line. The bytes are the
// message's Latin-1 form up to its first NUL.
class MessageFrame
{
public:
    static QByteArray frame(const QString &message);
};

#endif
