#ifndef LISTENERROUTER_H
#define LISTENERROUTER_H

#include <QString>

// What a Listener hands each received message to. `route` runs on the
// listener's router thread, one message at a time, in arrival order.
class ListenerRouter
{
public:
    virtual ~ListenerRouter() = default;
    virtual void route(const QString &message) = 0;
};

#endif
