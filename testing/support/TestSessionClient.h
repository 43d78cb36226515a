#ifndef TESTSESSIONCLIENT_H
#define TESTSESSIONCLIENT_H

#include <QByteArray>
#include <QString>

struct soap;

// Drives the generated client stubs the way the client library does, for
// tests and benchmarks of the peers: the handshake (scan, pre-login, login),
// then, around every call, the Session_ID cookie with a fresh client nonce
// and the current token, and the check of the server's proof in the answer.
// H(x) is the foundation's DataDigestSHA1 over the 8-bit text of x.
//
//   TestSessionClient client(peers.handshakeText(), peers.key());
//   ASSERT_EQ(client.login("127.0.0.1", peers.scanPort()), SOAP_OK);
//   int flag = 0;
//   client.prepareCall();
//   int status = tavixCallStatus(client.soap(), soap_call_tavix__session_lock(client.soap(), client.url(), nullptr, nullptr, flag));
//   bool proved = client.checkAnswer();
class TestSessionClient
{
public:
    TestSessionClient(const QString &handshakeText, const QString &key);
    ~TestSessionClient();
    TestSessionClient(const TestSessionClient &) = delete;
    TestSessionClient &operator=(const TestSessionClient &) = delete;

    static QString sha1(const QString &text);
    static QString placeholder(); // MD5 text of "Invalid"
    // The checksum of a file-put or file-get, H(MD5 text of the file + key),
    // with Qt's MD5 as the independent implementation. An empty file's MD5
    // text is the four initial chaining words, as the foundation gives it.
    // Null when the file cannot be read.
    static QString fileChecksum(const QString &path, const QString &key);

    // The whole handshake against host:port; returns the first failing status
    // (settled), or -1 when an answer fails its proof.
    int login(const QString &host, quint16 port);

    struct soap *soap() { return m_soap; }
    // The session endpoint, "http://host:port".
    const char *url() const { return m_url.constData(); }
    const QString &sessionId() const { return m_sessionId; }
    const QString &ip() const { return m_ip; }
    const QString &token() const { return m_token; }
    const QString &clientNonce() const { return m_clientNonce; }
    quint16 sessionPort() const { return m_sessionPort; }

    // Before a call: a new client nonce, the cookie into the context.
    void prepareCall();
    // After a call: renews the token from the cookie the context holds and
    // returns whether its proof matches the request's client nonce.
    bool checkAnswer();
    // The Session_ID value the context holds for the session's domain (null if none).
    QString storedCookie() const;

    // Replaces the cookie value the next call carries (for tests of refusals).
    void setCookieValue(const QString &value) { m_cookieOverride = value; }
    // Uses another session id in later cookies.
    void setSessionId(const QString &id) { m_sessionId = id; }
    void setToken(const QString &token) { m_token = token; }

    // Releases what the runtime allocated for earlier answers (the cookies stay).
    void freeAnswers();

private:
    QString newNonce();

    QString m_handshakeText;
    QString m_key;
    QByteArray m_host;
    struct soap *m_soap;
    QByteArray m_url;
    quint16 m_sessionPort = 0;
    QString m_sessionId;
    QString m_ip;
    QString m_clientNonce;
    QString m_token;
    QString m_cookieOverride;
    unsigned m_counter = 0;
};

#endif
