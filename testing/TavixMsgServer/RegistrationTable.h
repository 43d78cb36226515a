#ifndef REGISTRATIONTABLE_H
#define REGISTRATIONTABLE_H

#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>

// The listeners registered with the message server, each under the number
// the server answered the registration with (1 to 65535, so that it survives
// the client's cut to 16 bits).
class RegistrationTable
{
public:
    struct Registration
    {
        QString cookie;       // the session's Session_ID value
        QString kind;         // "session" or "agent"
        quint16 listenerPort; // on 127.0.0.1
        QString ip;           // the target server's address, as the session learnt it
    };

    // Adds a registration; returns its number, or 0 when every number is in use.
    int add(const Registration &registration);
    // Removes every registration with the same cookie, kind and listener port;
    // returns how many went.
    int remove(const Registration &registration);
    std::optional<Registration> find(int number) const;
    std::size_t size() const { return m_entries.size(); }

private:
    std::map<int, Registration> m_entries;
    int m_next = 1;
};

#endif
