#ifndef MESSAGESENDER_H
#define MESSAGESENDER_H

#include <QString>
#include <QtGlobal>

// Delivers host messages to the workstation's message server through its
// tavixMsg service: tavixMsg:session or tavixMsg:agent with `id` = the number
// the message server assigned at registration and `message` = the text.
class MessageSender
{
public:
    enum class Kind
    {
        Session,
        Agent
    };

    MessageSender(quint16 port, int timeoutSeconds);

    quint16 port() const { return m_port; }

    // One call; on failure returns false with a description in `error`.
    bool send(Kind kind, const QString &host, int number, const QString &message,
              QString *error) const;

private:
    quint16 m_port;
    int m_timeoutSeconds;
};

#endif
