#ifndef SERVICEENDPOINT_H
#define SERVICEENDPOINT_H

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;
struct soap;

// One listening port of the service on 127.0.0.1: a gSOAP context bound to it
// whose pending connections are handed, one at a time, to `serve` from the
// event loop.
class ServiceEndpoint : public QObject
{
public:
    using Handler = std::function<void(struct soap *)>;

    ServiceEndpoint(quint16 port, int timeoutSeconds, Handler serve);
    ~ServiceEndpoint() override;

    // Binds and starts watching; false with the reason in `error`.
    bool listen(QString *error);
    quint16 port() const { return m_port; }

private:
    void acceptOne();

    struct soap *m_soap;
    quint16 m_port;
    Handler m_serve;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

#endif
