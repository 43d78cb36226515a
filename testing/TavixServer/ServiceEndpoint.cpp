#include "testing/TavixServer/ServiceEndpoint.h"

#include "soapH.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

ServiceEndpoint::ServiceEndpoint(quint16 port, int timeoutSeconds, Handler serve)
    : m_soap(soap_new())
    , m_port(port)
    , m_serve(std::move(serve))
{
    m_soap->bind_flags = SO_REUSEADDR;
    m_soap->socket_flags = MSG_NOSIGNAL;
    // Socket buffers as the kernel tunes them, not fixed at the runtime's 64 KiB.
    m_soap->sndbuf = 0;
    m_soap->rcvbuf = 0;
    m_soap->send_timeout = timeoutSeconds;
    m_soap->recv_timeout = timeoutSeconds;
    m_soap->recv_maxlength = 0; // files of any size
    m_soap->cookie_domain = nullptr;
    m_soap->cookie_path = "/";
}

ServiceEndpoint::~ServiceEndpoint()
{
    m_notifier.reset();
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_done(m_soap);
    soap_free(m_soap);
}

bool ServiceEndpoint::listen(QString *error)
{
    if (!soap_valid_socket(soap_bind(m_soap, "127.0.0.1", m_port, 64))) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1 (gSOAP error %2)")
                     .arg(m_port)
                     .arg(m_soap->error);
        return false;
    }
    sockaddr_in address {};
    socklen_t length = sizeof(address);
    if (::getsockname(m_soap->master, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        *error = QStringLiteral("cannot read the bound port");
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_notifier = std::make_unique<QSocketNotifier>(qintptr(m_soap->master), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { acceptOne(); });
    return true;
}

void ServiceEndpoint::acceptOne()
{
    if (!soap_valid_socket(soap_accept(m_soap)))
        return;
    m_serve(m_soap);
    soap_force_closesock(m_soap);
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_free_cookies(m_soap);
}
