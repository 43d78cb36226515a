#ifndef HOSTILEANSWER_H
#define HOSTILEANSWER_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct soap;

// An answer that no real server gives, for one operation: a flood (a huge
// text, attachment or fault, made up while it is sent, so that the server
// never holds it) or the right answer dripped one byte at a time. Sending
// stops as soon as the client has gone.
class HostileAnswer
{
public:
    enum class Kind
    {
        TextFlood,       // the result element `element` holds `count` characters
        AttachmentFlood, // a DIME answer whose attachment has `count` bytes
        FaultFlood,      // a fault whose string and detail have `count` characters each
        Drip             // the right answer, one byte every `count` milliseconds
    };

    // Parses "text ELEMENT BYTES", "attachment BYTES", "fault BYTES" or
    // "drip MILLISECONDS"; false when it is none of them.
    bool parse(const QString &words);

    // A flood replaces the answer: sends it in place of the runtime's and
    // returns the status that keeps the runtime from answering. A drip only
    // slows the runtime's own answer down and returns 0; TargetServer::serve
    // undoes that after the request.
    int apply(struct soap *soap, const char *operation) const;
    static void endDrip(struct soap *soap);

private:
    int flood(struct soap *soap, const char *operation) const;

    Kind m_kind = Kind::TextFlood;
    QByteArray m_element;
    qint64 m_count = 0;
};

#endif
