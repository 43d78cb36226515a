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

std::string thrownClass(const std::exception_ptr &thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const FileException &) {
        return "FileException";
    } catch (const IOException &) {
        return "IOException";
    } catch (const DuplicatedException &) {
        return "DuplicatedException";
    } catch (const MemoryException &) {
        return "MemoryException";
    } catch (const SoapException &) {
        return "SoapException";
    } catch (const UnknownException &) {
        return "UnknownException";
    } catch (const RemoteHostException &) {
        return "RemoteHostException";
    } catch (const ViolentException &) {
        return "ViolentException";
    } catch (const RAPIException &) {
        return "RAPIException";
    } catch (...) {
        return "an exception from outside the family";
    }
}
