// What the client library makes of answers a peer writes by hand: answers
// that are not valid fail as protocol failures, texts arrive as they were
// sent (a character an 8-bit text cannot hold as "?"), and the target
// server's own faults keep their letters. Each raw-peer test logs in to a
// real TavixServer first, then points the session at a raw peer of its own,
// which proves the key in its cookies as the server would.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/File.h"
#include "remote/soap/Session.h"

#include "tests/soap/ClientTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QByteArray kEnvelopeStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
                                  "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                  "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body>";
const QByteArray kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

QByteArray envelope(const QByteArray &body)
{
    return kEnvelopeStart + body + kEnvelopeEnd;
}

QByteArray envelope12(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
           "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><env:Body>" +
           body + "</env:Body></env:Envelope>";
}

const QByteArray kLockAnswer =
    "<tavix:session-lockResponse><flag>1</flag></tavix:session-lockResponse>";

// How the raw peer answers: the envelope, the HTTP status, and the
// Content-Length it declares (the envelope's own when negative).
struct Answer
{
    QByteArray envelope;
    QByteArray status = "200 OK";
    qsizetype declaredLength = -1;
    bool chunked = false; // sent in one chunk, the Content-Length beside it
};

// The answer with a Session_ID cookie that proves `key` on the client nonce
// of `request`'s cookie, as the target server's answers do.
QByteArray provedAnswer(const QByteArray &request, const QString &key, const Answer &answer)
{
    static const QRegularExpression cookie(QStringLiteral("Session_ID=\"?([0-9A-F]{112})"));
    const QRegularExpressionMatch match = cookie.match(QString::fromLatin1(request));
    QByteArray setCookie;
    if (match.hasMatch()) {
        const QString value = match.captured(1);
        const QString proof = sha1Text(value.mid(32, 40) + key);
        setCookie = "Set-Cookie: Session_ID=\"" + (value.left(32) + proof).toLatin1() +
                    "\";Domain=\"127.0.0.1\";Path=\"/\"\r\n";
    }
    const qsizetype length =
        answer.declaredLength < 0 ? answer.envelope.size() : answer.declaredLength;
    const QByteArray body =
        answer.chunked ? QByteArray::number(answer.envelope.size(), 16) + "\r\n" +
                             answer.envelope + "\r\n0\r\n\r\n"
                       : answer.envelope;
    return "HTTP/1.1 " + answer.status +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(length) + "\r\n" +
           (answer.chunked ? "Transfer-Encoding: chunked\r\n" : "") + setCookie +
           "Connection: close\r\n\r\n" + body;
}

class RawAnswers : public PeersFixture
{
protected:
    void SetUp() override
    {
        PeersFixture::SetUp();
        m_session = login();
        ASSERT_TRUE(m_session);
        m_agent = m_session->createAgent(0);
        m_file = m_session->createFile();
        m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), m_raw.port()));
    }

    void answerWith(const Answer &answer)
    {
        const QString key = m_peers.key();
        m_raw.setResponder([key, answer](const QByteArray &request) {
            return provedAnswer(request, key, answer);
        });
    }

    QString rawAddress() const { return localAddress(m_raw.port()); }

    CannedHttpPeer m_raw;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Agent> m_agent;
    std::unique_ptr<File> m_file;
};

TEST_F(RawAnswers, ValidAnswerWrittenByHandIsTaken)
{
    answerWith({envelope(kLockAnswer)});
    EXPECT_TRUE(m_session->lock());
    answerWith({envelope("<tavix:session-lockResponse>\n  <flag>0</flag>\n"
                         "</tavix:session-lockResponse>")});
    EXPECT_FALSE(m_session->lock());
    // A chunked answer is bounded by its chunks, not by a Content-Length beside them.
    answerWith({envelope(kLockAnswer), "200 OK", 10, true});
    EXPECT_TRUE(m_session->lock());
    EXPECT_EQ(m_raw.requests().size(), 3);
}

// An answer that is not valid fails the call as a protocol failure: the
// runtime's number for it, and no fault of the peer's (the fault string the
// runtime records for its own failures has no detail).
struct InvalidCase
{
    const char *name;
    Answer answer;
    int number;
    const char *faultString = nullptr; // of a fault the peer sent, when it did
};

void PrintTo(const InvalidCase &c, std::ostream *os)
{
    *os << c.name;
}

class InvalidAnswer : public RawAnswers, public ::testing::WithParamInterface<InvalidCase>
{};

TEST_P(InvalidAnswer, FailsTheCall)
{
    const InvalidCase &c = GetParam();
    answerWith(c.answer);
    const QString message =
        c.faultString ? QStringLiteral("SoapException : SoapSession::remoteCatch : gSoap error. "
                                       "Error number is %1 with %2!") +
                            QLatin1String(c.faultString)
                      : QStringLiteral("SoapException : SoapSession::remoteCatch : Failed to "
                                       "catch remote exception. gSoap error number is %1 with %2!");
    expectExactThrow<SoapException>([&] { m_session->lock(); }, 5,
                                    message.arg(c.number).arg(rawAddress()));
    EXPECT_EQ(m_raw.requests().size(), 1);
}

constexpr int kSyntaxError = 5;
constexpr int kEndTagError = 53;
constexpr int kVersionMismatch = 32;

INSTANTIATE_TEST_SUITE_P(
    Answers, InvalidAnswer,
    ::testing::Values(
        InvalidCase {"TextBeforeTheChild",
                     {envelope("<tavix:session-lockResponse>x<flag>1</flag>"
                               "</tavix:session-lockResponse>")},
                     kEndTagError},
        InvalidCase {"TextAfterTheChild",
                     {envelope("<tavix:session-lockResponse><flag>1</flag>x"
                               "</tavix:session-lockResponse>")},
                     kEndTagError},
        InvalidCase {"TextAfterTheAnswer", {envelope(kLockAnswer + "x")}, kEndTagError},
        InvalidCase {"WrongAnswerEndTag",
                     {envelope("<tavix:session-lockResponse><flag>1</flag></tavix:WRONG>")},
                     kSyntaxError},
        InvalidCase {"WrongBodyEndTag",
                     {kEnvelopeStart + kLockAnswer + "</SOAP-ENV:Bdy></SOAP-ENV:Envelope>"},
                     kSyntaxError},
        InvalidCase {"WrongEnvelopeEndTag",
                     {kEnvelopeStart + kLockAnswer + "</SOAP-ENV:Body></SOAP-ENV:Envelop>"},
                     kSyntaxError},
        // Read no further than declared: ten bytes are no SOAP message, which
        // the runtime reports with the HTTP status.
        InvalidCase {"ContentLengthShorterThanTheBody", {envelope(kLockAnswer), "200 OK", 10}, 200},
        InvalidCase {
            "AnswerUnderHttp500", {envelope(kLockAnswer), "500 Internal Server Error"}, 500},
        InvalidCase {"VersionMismatchFault",
                     {envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:VersionMismatch</faultcode>"
                               "<faultstring>Version mismatch</faultstring><detail>old</detail>"
                               "</SOAP-ENV:Fault>"),
                      "500 Internal Server Error"},
                     kVersionMismatch,
                     "Version mismatch"}),
    [](const ::testing::TestParamInfo<InvalidCase> &info) { return std::string(info.param.name); });

// Texts of answers: every letter as it was sent; where a text is 8-bit, a
// letter beyond Latin-1 is "?", never another letter.
struct TextCase
{
    const char *name;
    Answer answer;
    std::function<QString(Session &, Agent &, File &)> call;
    const char *expected; // UTF-8; %1: the raw peer's address
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

class AnswerText : public RawAnswers, public ::testing::WithParamInterface<TextCase>
{};

TEST_P(AnswerText, ArrivesAsSent)
{
    const TextCase &c = GetParam();
    answerWith(c.answer);
    QString text;
    try {
        text = c.call(*m_session, *m_agent, *m_file);
    } catch (const RAPIException &e) {
        text = e.message();
    }
    EXPECT_EQ(text, QString::fromUtf8(c.expected).arg(rawAddress()));
}

// What a lock call comes to (a failure shows as its message).
QString lockOutcome(Session &session, Agent &, File &)
{
    return session.lock() ? QStringLiteral("locked") : QStringLiteral("not locked");
}

const QByteArray kFaultDetail = "Grüße € Ğ &lt;tag&gt;";

INSTANTIATE_TEST_SUITE_P(
    Texts, AnswerText,
    ::testing::Values(
        TextCase {"FaultSoap11",
                  {envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                            "<faultstring>RAPI_RemoteException:8</faultstring><detail>" +
                            kFaultDetail + "</detail></SOAP-ENV:Fault>"),
                   "500 Internal Server Error"},
                  lockOutcome,
                  "RemoteHostException : From %1 : Grüße ? ? <tag>"},
        TextCase {"FaultSoap12",
                  {envelope12("<env:Fault><env:Code><env:Value>env:Receiver</env:Value>"
                              "</env:Code><env:Reason><env:Text xml:lang=\"en\">"
                              "RAPI_RemoteException:8</env:Text></env:Reason><env:Detail>" +
                              kFaultDetail + "</env:Detail></env:Fault>"),
                   "500 Internal Server Error"},
                  lockOutcome,
                  "RemoteHostException : From %1 : Grüße ? ? <tag>"},
        TextCase {"FaultStringOfAnotherFault",
                  {envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                            "<faultstring>Über € alles und noch mehr</faultstring>"
                            "<detail>x</detail></SOAP-ENV:Fault>"),
                   "500 Internal Server Error"},
                  lockOutcome,
                  "SoapException : SoapSession::remoteCatch : gSoap error. Error number is 2 with "
                  "%1!Über ? alles und noc"},
        TextCase {
            "FileVersion",
            {envelope("<tavix:file-versionResponse><ver>é€</ver>"
                      "</tavix:file-versionResponse>")},
            [](Session &, Agent &, File &file) { return file.version(QStringLiteral("a.txt")); },
            "é?"},
        TextCase {"AgentResult",
                  {envelope("<tavix:agent-command1Response><result>ü€ &amp; ß</result>"
                            "</tavix:agent-command1Response>")},
                  [](Session &, Agent &agent, File &) {
                      QString result;
                      agent.command(QStringLiteral("x"), result);
                      return result;
                  },
                  "ü? & ß"}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// The target server's own fault: the detail it sends arrives letter for letter.
using ServerFaultText = PeersFixture;

TEST_F(ServerFaultText, ArrivesAsSent)
{
    auto session = login();
    ASSERT_TRUE(session);
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("fault session-lock Grüße, Ærø & <Ü>")))
        << m_peers.error().toStdString();
    expectExactThrow<RemoteHostException>(
        [&] { session->lock(); }, 8,
        QStringLiteral("RemoteHostException : From %1 : Grüße, Ærø & <Ü>")
            .arg(localAddress(m_peers.sessionPort())));
}

} // namespace
