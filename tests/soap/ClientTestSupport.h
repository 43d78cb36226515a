#ifndef CLIENTTESTSUPPORT_H
#define CLIENTTESTSUPPORT_H

#include "remote/foundation/RAPIException.h"
#include "remote/soap/Session.h"

#include "testing/support/TavixPeers.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QString>

#include <exception>
#include <memory>
#include <string>

// Both peers started for one test, and sessions logged in to them through
// the library (a Windows host on 127.0.0.1 at the server's scan port).
class PeersFixture : public ::testing::Test
{
protected:
    PeersFixture() = default;
    explicit PeersFixture(TavixPeers::Options options)
        : m_peers(std::move(options))
    {}

    void SetUp() override { ASSERT_TRUE(m_peers.start()) << m_peers.error().toStdString(); }

    // A logged-in session; fails the test (and returns null) when the login fails.
    std::unique_ptr<Session> login();

    TavixPeers m_peers;
};

// TavixPeers' default options, changed by `change`.
template <typename Change> TavixPeers::Options peersWith(Change &&change)
{
    TavixPeers::Options options;
    change(options);
    return options;
}

// "127.0.0.1:" + port, the text form of a local address.
QString localAddress(quint16 port);

// H(text) of the handshake and the cookie chain (SHA-1 of the 8-bit text as
// 40 upper-case hexadecimal characters), computed with Qt rather than with
// the library.
QString sha1Text(const QString &text);

// The Session_ID cookie of a request: 112 hexadecimal characters (the
// session id, the client nonce, the token); empty when it has none.
QString requestCookie(const QByteArray &request);

// The Set-Cookie header line (with its line end) with which a server that
// holds `key` answers `request`: the session id, `serverNonce` and the proof
// of the request's client nonce; empty when the request has no cookie.
QByteArray answerCookie(const QByteArray &request, const QString &key,
                        const QString &serverNonce = QString());

// An HTTP answer that holds a SOAP 1.1 envelope around `body`.
QByteArray soapAnswer(const QByteArray &body);
// The answer to tavix:scan of a server that holds `handshakeText` and `key`:
// the right proof followed by `portText`.
QByteArray scanAnswer(const QString &handshakeText, const QString &key, const QString &portText);

// A port of 127.0.0.1 that refuses every connection while the object lives:
// a socket is bound to it and never listens.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

// The class of a thrown exception: the most derived class of the family
// whose handler catches it. The family has no virtual functions, so typeid
// cannot tell.
std::string thrownClass(const std::exception_ptr &thrown);

// Runs `body` and checks that it raises an exception of exactly class `E`
// (not a derived one) with the given code and message.
template <typename E, typename Body>
void expectExactThrow(Body &&body, int code, const QString &message)
{
    try {
        body();
        ADD_FAILURE() << "no exception, expected: " << message.toStdString();
    } catch (const RAPIException &e) {
        EXPECT_EQ(thrownClass(std::current_exception()), thrownClass(std::make_exception_ptr(E())))
            << "class of " << e.message().toStdString();
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), message);
    } catch (...) {
        ADD_FAILURE() << "exception from outside the family";
    }
}

#endif
