#include "ClientTestSupport.h"

#include "remote/soap/Host.h"

std::unique_ptr<Session> PeersFixture::login()
{
    Host host(HostAddress(QStringLiteral("127.0.0.1"), peers.scanPort()), Host::Windows);
    host.setKey(peers.key());
    try {
        return host.createSession();
    } catch (const RAPIException &e) {
        ADD_FAILURE() << "login failed: " << e.message().toStdString();
    }
    return nullptr;
}
