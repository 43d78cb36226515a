#ifndef SOAPSESSION_H
#define SOAPSESSION_H

#include "remote/soap/ClientContext.h"
#include "remote/soap/Session.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct soap;

// A Session over the tavix SOAP service. Construction is the handshake: find
// the server (at the given port, or by a port search from 1100 when it is 0),
// check that it knows the handshake text and the key, take the session
// endpoint it names, prove the key in a pre-login and log in. The object
// exists only once that succeeded.
//
// Every later call, of the session and of its agents and files, carries the
// cookie "Session_ID": session id + a fresh client nonce + the current token;
// the answer's cookie must hold H(client nonce + key) as its last 40
// characters, and its server nonce gives the next token. H is SHA-1 over the
// 8-bit text, as 40 upper-case hexadecimal characters. Calls of one session
// and its agents and files must therefore never overlap.
class SoapSession : public Session
{
public:
    // Raises a plain RAPIException (the failure's code and message) or
    // UnknownException; nothing is left behind.
    SoapSession(const HostAddress &address, const QString &key);
    // Stops a listener that still runs, then releases the context; nothing is
    // sent and no registration is ended.
    ~SoapSession() override;

    void enableHostMsg(quint16 port) override;
    void disableHostMsg() override;
    void close() override;
    bool lock() override;
    void unlock() override;
    std::unique_ptr<Agent> createAgent(quint16 portVal) override;
    std::unique_ptr<File> createFile() override;
    void stopServer() override;
    void rebootHost() override;

    // Forms a new client nonce and puts the session cookie into `soap`.
    void setSoapCookie(struct soap *soap);
    // The session cookie with the value and expiry that `soap` holds for it.
    Cookie getSoapCookie(struct soap *soap) const;
    // Renews the token from the cookie `soap` holds; true when its proof
    // matches the client nonce of the latest request.
    bool checkSoapCookie(struct soap *soap);
    // Returns when `soap` holds no error, else raises the exception that
    // describes the failed call: RemoteHostException "From host:port :
    // detail" for a fault raised on the target, SoapException otherwise.
    void remoteCatch(struct soap *soap) const;
    static QString newUuidString();

    // "http://" + host + ":" + port of the session endpoint.
    QByteArray endpoint() const;

    // Whether a failed call still renews the token from the answer's cookie:
    // the session's own operations do not, agent and file operations do.
    enum class TokenOnFailure
    {
        Keep,
        Renew
    };
    // One call after the login: the cookie goes into `soap`, `stub` makes the
    // generated call to the endpoint it is given; a failure is raised through
    // remoteCatch, an answer whose proof is wrong raises RemoteHostException
    // `illegalServerText` + endpoint + "!" (the text names the operation:
    // "SoapAgent::kill : Illegal remote server ").
    void callRemote(struct soap *soap, TokenOnFailure onFailure, const char *illegalServerText,
                    const std::function<int(const char *url)> &stub);

private:
    void handshake(const HostAddress &given);
    QString findServer(const HostAddress &given, const QString &clientID);
    // A call of the session's own on its context; see callRemote.
    void callOwn(const char *illegalServerText, const std::function<int(const char *url)> &stub);
    QString proofOf(const QString &nonce) const;

    QString m_clientNonce;
    QString m_token;
    ClientContextPtr m_context;
};

#endif
