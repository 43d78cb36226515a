#ifndef RAWSESSIONCALLS_H
#define RAWSESSIONCALLS_H

#include "remote/soap/ClientContext.h"

#include <QByteArray>
#include <QString>

#include <functional>

class SoapSession;
struct soap;

// Requests sent by hand in a session that the client library logged in, for
// tests of what the server answers where the library would never send the
// request or does not show the answer (fault strings, cookies, a fault
// answer's proof). A gSOAP context of its own; around each call the session's
// own cookie chain (SoapSession::setSoapCookie and checkSoapCookie), and the
// status settled as the library settles it.
//
//   RawSessionCalls raw(session);
//   int flag = 0;
//   int status = raw.call([&](struct soap *s, const char *url) {
//       return soap_call_tavix__session_lock(s, url, nullptr, nullptr, flag);
//   });
//   bool proved = raw.proved();
class RawSessionCalls
{
public:
    using Stub = std::function<int(struct soap *soap, const char *url)>;

    explicit RawSessionCalls(SoapSession &session);
    ~RawSessionCalls();
    RawSessionCalls(const RawSessionCalls &) = delete;
    RawSessionCalls &operator=(const RawSessionCalls &) = delete;

    struct soap *soap() const { return m_context.get(); }
    // The session endpoint, "http://host:port".
    const char *url() const { return m_url.constData(); }

    // One call in the session's cookie chain. The answer's cookie renews the
    // session's token, and its proof is checked, after a success, and after a
    // failure unless `readFailedAnswer` is false (as the session's own
    // operations do).
    int call(const Stub &stub, bool readFailedAnswer = true);
    // Whether the answer the last call read proved the key on the request's nonce.
    bool proved() const { return m_proved; }
    // The chain's next request cookie (a new client nonce, the current
    // token), put into the context, for a request sent without the runtime.
    QString prepareCookie();
    // Takes an answer's cookie value, received without the runtime, into the
    // chain; true when it proves the key on the last prepared nonce.
    bool takeAnswerCookie(const QString &value);

    // One call whose cookie is `value` (no cookie when null); the session's
    // chain is left alone.
    int callWithCookie(const QString &value, const Stub &stub);

    // The cookie value the context holds: the last answer's, or the last
    // request's own when that answer set none.
    QString storedCookie() const;
    // The fault string and detail of the last failed call, as received.
    QByteArray faultString() const;
    QByteArray faultDetail() const;
    // Releases what the runtime allocated for earlier answers (the cookies
    // stay). Not while a request's attachment is set up.
    void freeAnswers();

private:
    void setCookie(const QString &value);

    SoapSession &m_session;
    ClientContextPtr m_context;
    QByteArray m_url;
    bool m_proved = false;
};

#endif
