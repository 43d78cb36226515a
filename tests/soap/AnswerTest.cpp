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

// A SOAP 1.1 envelope with a Header holding `header`.
QByteArray envelopeWithHeader(const QByteArray &header, const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Header>" +
           header + "</SOAP-ENV:Header><SOAP-ENV:Body>" + body + kEnvelopeEnd;
}

// `levels` elements named `name`, each inside the one before, the last
// holding `inner`.
QByteArray nested(const QByteArray &name, int levels, const QByteArray &inner = QByteArray())
{
    return QByteArray("<" + name + ">").repeated(levels) + inner +
           QByteArray("</" + name + ">").repeated(levels);
}

// The lock answer with `children` in place of its one child.
QByteArray lockAnswerHolding(const QByteArray &children)
{
    return envelope("<tavix:session-lockResponse>" + children + "</tavix:session-lockResponse>");
}

// Elements in the envelope, the body and the answer come before anything an
// answer holds: its children stand at depth 4.
constexpr int kAnswerChildDepth = 4;
constexpr int kHeaderEntryDepth = 3;
constexpr int kMaxNesting = 64;
constexpr int kMaxChildren = 1024;

// How the raw peer answers: the envelope (or the DIME or MIME message that
// carries it), the HTTP status, the Content-Length it declares (the
// message's own when negative), and its content type.
struct Answer
{
    QByteArray envelope;
    QByteArray status = "200 OK";
    qsizetype declaredLength = -1;
    // Sent chunked in pieces of this many bytes (0: not chunked), the
    // Content-Length beside them.
    qsizetype chunkSize = 0;
    QByteArray contentType = "text/xml; charset=utf-8";
};

constexpr qsizetype kOneChunk = 1 << 20;

// `body` in chunks of `size` bytes.
QByteArray chunked(const QByteArray &body, qsizetype size)
{
    QByteArray chunks;
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray piece = body.mid(at, size);
        chunks += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return chunks + "0\r\n\r\n";
}

// The answer with a Session_ID cookie that proves `key` on the client nonce
// of `request`'s cookie, as the target server's answers do.
QByteArray provedAnswer(const QByteArray &request, const QString &key, const Answer &answer)
{
    const qsizetype length =
        answer.declaredLength < 0 ? answer.envelope.size() : answer.declaredLength;
    const QByteArray body =
        answer.chunkSize > 0 ? chunked(answer.envelope, answer.chunkSize) : answer.envelope;
    return "HTTP/1.1 " + answer.status + "\r\nContent-Type: " + answer.contentType +
           "\r\nContent-Length: " + QByteArray::number(length) + "\r\n" +
           (answer.chunkSize > 0 ? "Transfer-Encoding: chunked\r\n" : "") +
           answerCookie(request, key) + "Connection: close\r\n\r\n" + body;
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
    answerWith({envelope(kLockAnswer), "200 OK", 10, kOneChunk});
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
constexpr int kTooDeep = 50;
constexpr int kTooMany = 37;

const char kRefusedAsSyntaxError[] = "SoapException : SoapSession::remoteCatch : Failed to catch "
                                     "remote exception. gSoap error number is 5 with %1!";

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
                     "Version mismatch"},
        // Every element ends with its own end tag, wherever it stands.
        InvalidCase {"WrongChildEndTag", {lockAnswerHolding("<flag>1</WRONG>")}, kSyntaxError},
        InvalidCase {"WrongEndTagInAnUnknownChild",
                     {lockAnswerHolding("<flag>1</flag><note>x</WRONG>")},
                     kSyntaxError},
        InvalidCase {"WrongEndTagInTheHeader",
                     {envelopeWithHeader("<h>x</WRONG>", kLockAnswer)},
                     kSyntaxError},
        // Characters XML does not allow, and references the runtime would
        // read as something else, wherever they stand.
        InvalidCase {"NulInAnUnknownChild",
                     {lockAnswerHolding("<flag>1</flag><note>ab&#0;cd</note>")},
                     kSyntaxError},
        InvalidCase {"ControlCharacterInTheHeader",
                     {envelopeWithHeader("<h>a\x01b</h>", kLockAnswer)},
                     kSyntaxError},
        InvalidCase {"BytesNotUtf8InAnAttribute",
                     {lockAnswerHolding("<flag a=\"\xE9t\xE9\">1</flag>")},
                     kSyntaxError},
        InvalidCase {"NulInAnAttributeReference",
                     {lockAnswerHolding("<flag a=\"&#x0;\">1</flag>")},
                     kSyntaxError},
        InvalidCase {"SevenCharacterReferenceInAnAttribute",
                     {lockAnswerHolding("<flag a=\"&#x000E9;\">1</flag>")},
                     kSyntaxError}),
    [](const ::testing::TestParamInfo<InvalidCase> &info) { return std::string(info.param.name); });

// Nesting and repeats are bounded on every element, those the reader skips
// (unknown children, Header entries, elements after the answer) included.
INSTANTIATE_TEST_SUITE_P(
    Bounds, InvalidAnswer,
    ::testing::Values(
        InvalidCase {"UnknownChildNestedTooDeep",
                     {lockAnswerHolding("<flag>1</flag>" +
                                        nested("x", kMaxNesting - kAnswerChildDepth + 2))},
                     kTooDeep},
        InvalidCase {
            "HeaderNestedTooDeep",
            {envelopeWithHeader(nested("h", kMaxNesting - kHeaderEntryDepth + 2), kLockAnswer)},
            kTooDeep},
        InvalidCase {"EmptyElementTooDeep",
                     {lockAnswerHolding("<flag>1</flag>" +
                                        nested("x", kMaxNesting - kAnswerChildDepth + 1, "<y/>"))},
                     kTooDeep},
        InvalidCase {"KnownChildRepeated",
                     {lockAnswerHolding(QByteArray("<flag>1</flag>").repeated(kMaxChildren + 1))},
                     kTooMany},
        InvalidCase {
            "UnknownChildrenRepeated",
            {lockAnswerHolding("<flag>1</flag>" + QByteArray("<x/>").repeated(kMaxChildren))},
            kTooMany},
        InvalidCase {
            "HeaderEntriesRepeated",
            {envelopeWithHeader(QByteArray("<h/>").repeated(kMaxChildren + 1), kLockAnswer)},
            kTooMany},
        InvalidCase {"ElementsAfterTheAnswerRepeated",
                     {envelope(kLockAnswer + QByteArray("<x/>").repeated(kMaxChildren))},
                     kTooMany}),
    [](const ::testing::TestParamInfo<InvalidCase> &info) { return std::string(info.param.name); });

// A DIME record: version 1, the first and last flags, the chunk flag, the
// type format, then options (none), id and type, and the data, each padded
// to four bytes.
QByteArray dimeRecord(bool first, bool last, bool chunk, char typeFormat, const QByteArray &type,
                      const QByteArray &data)
{
    const auto bigEndian = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = bytes - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xFF));
        return out;
    };
    const auto padded = [](const QByteArray &field) {
        return field + QByteArray((4 - field.size() % 4) % 4, '\0');
    };
    return char(0x08 | (first ? 0x04 : 0) | (last ? 0x02 : 0) | (chunk ? 0x01 : 0)) +
           QByteArray(1, typeFormat) + bigEndian(0, 2) + bigEndian(0, 2) +
           bigEndian(quint32(type.size()), 2) + bigEndian(quint32(data.size()), 4) + padded(type) +
           padded(data);
}

const QByteArray kEnvelopeType = "http://schemas.xmlsoap.org/soap/envelope/";
const QByteArray kBinary = QByteArray("\xFF\xFE\0\x01&#0;\xC0\x80<a></b>", 18);

// A DIME answer: its envelope in chunked records cut at `cuts`, or whole
// and followed by an attachment of bytes that are no XML at all (the
// runtime reads no attachment after a chunked envelope).
Answer dimeAnswer(const QByteArray &envelope, const QList<qsizetype> &cuts = {})
{
    QByteArray message;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= cuts.size(); ++i) {
        const qsizetype to = i < cuts.size() ? cuts[i] : envelope.size();
        const bool first = i == 0;
        const bool last = i == cuts.size();
        message += dimeRecord(first, last && !cuts.isEmpty(), !last, first ? 0x20 : 0x00,
                              first ? kEnvelopeType : QByteArray(), envelope.mid(from, to - from));
        from = to;
    }
    if (cuts.isEmpty())
        message += dimeRecord(false, true, false, 0x10, "application/octet-stream", kBinary);
    return {message, "200 OK", -1, 0, "application/dime"};
}

// The XML of a DIME answer is checked, across its chunked records, and its
// attachments are not.
TEST_F(RawAnswers, DimeAnswerIsCheckedInItsXmlOnly)
{
    const QByteArray good = lockAnswerHolding("<flag>1</flag><note>caf&#233;é</note>");
    answerWith(dimeAnswer(good));
    EXPECT_TRUE(m_session->lock());
    answerWith(dimeAnswer(good, {good.indexOf("&#233;") + 3, good.indexOf("é") + 1}));
    EXPECT_TRUE(m_session->lock());

    const QByteArray bad = lockAnswerHolding("<flag>1</flag><note>ab&#0;cd</note>");
    answerWith(dimeAnswer(bad, {bad.indexOf("&#0;") + 2}));
    expectExactThrow<SoapException>([&] { m_session->lock(); }, 5,
                                    QString::fromLatin1(kRefusedAsSyntaxError).arg(rawAddress()));
    EXPECT_EQ(m_raw.requests().size(), 3);
}

// A MIME answer is checked up to its first boundary.
TEST_F(RawAnswers, MimeAnswerIsCheckedUpToItsFirstBoundary)
{
    const auto mime = [](const QByteArray &envelope) {
        return Answer {"--part\r\nContent-Type: text/xml\r\nContent-ID: <envelope>\r\n\r\n" +
                           envelope +
                           "\r\n--part\r\nContent-Type: application/octet-stream\r\n"
                           "Content-ID: <binary>\r\n\r\n" +
                           kBinary + "\r\n--part--\r\n",
                       "200 OK", -1, 0,
                       "multipart/related; boundary=\"part\"; type=\"text/xml\"; "
                       "start=\"<envelope>\""};
    };
    answerWith(mime(envelope(kLockAnswer)));
    EXPECT_TRUE(m_session->lock());
    answerWith(mime(lockAnswerHolding("<flag>1</flag><note>ab&#0;cd</note>")));
    expectExactThrow<SoapException>([&] { m_session->lock(); }, 5,
                                    QString::fromLatin1(kRefusedAsSyntaxError).arg(rawAddress()));
}

// Right at the bounds an answer is still taken.
TEST_F(RawAnswers, AnswerAtTheBoundsIsTaken)
{
    answerWith({lockAnswerHolding("<flag>1</flag>" +
                                  nested("x", kMaxNesting - kAnswerChildDepth, "<y/>"))});
    EXPECT_TRUE(m_session->lock());
    answerWith({lockAnswerHolding(QByteArray("<flag>1</flag>").repeated(kMaxChildren))});
    EXPECT_TRUE(m_session->lock());
    answerWith({envelopeWithHeader(QByteArray("<h/>").repeated(kMaxChildren),
                                   kLockAnswer + QByteArray("<x/>").repeated(kMaxChildren - 1))});
    EXPECT_TRUE(m_session->lock());
    EXPECT_EQ(m_raw.requests().size(), 3);
}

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
                  "ü? & ß"},
        // A character beyond U+FFFF is one "?" too, written as it is or as a
        // reference.
        TextCase {
            "FileVersionBeyondTheBmp",
            {envelope("<tavix:file-versionResponse><ver>a\xF0\x9F\x98\x80"
                      "b&#99999;c</ver></tavix:file-versionResponse>")},
            [](Session &, Agent &, File &file) { return file.version(QStringLiteral("a.txt")); },
            "a?b?c"},
        TextCase {"AgentResultBeyondTheBmp",
                  {envelope("<tavix:agent-command1Response><result>\xF0\x9F\x98\x80 &amp; "
                            "\xF4\x8F\xBF\xBD</result></tavix:agent-command1Response>")},
                  [](Session &, Agent &agent, File &) {
                      QString result;
                      agent.command(QStringLiteral("x"), result);
                      return result;
                  },
                  "? & ?"},
        TextCase {"FaultDetailBeyondTheBmp",
                  {envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                            "<faultstring>RAPI_RemoteException:8</faultstring><detail>a\xF0\x9F"
                            "\x98\x80"
                            "b</detail></SOAP-ENV:Fault>"),
                   "500 Internal Server Error"},
                  lockOutcome,
                  "RemoteHostException : From %1 : a?b"}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// A text is read whole or the answer is refused with the runtime's number
// for a syntax error: never cut at a NUL, never with one character in place
// of another.
QString versionOutcome(Session &, Agent &, File &file)
{
    return file.version(QStringLiteral("a.txt"));
}

Answer versionAnswer(const QByteArray &ver, qsizetype chunkSize = 0)
{
    return {
        envelope("<tavix:file-versionResponse><ver>" + ver + "</ver></tavix:file-versionResponse>"),
        "200 OK", -1, chunkSize};
}

// The version answer under the XML declaration `declaration`.
Answer declaredVersionAnswer(const QByteArray &declaration, const QByteArray &ver)
{
    static const QByteArray kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    Answer answer = versionAnswer(ver);
    answer.envelope.replace(0, kUtf8Declaration.size(), declaration);
    return answer;
}

// `n` times "é" in UTF-8, two bytes each.
QByteArray accents(int n)
{
    return QByteArray("\xC3\xA9").repeated(n);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, AnswerText,
    ::testing::Values(
        TextCase {"NulReference", versionAnswer("ab&#0;cd"), versionOutcome, kRefusedAsSyntaxError},
        TextCase {"ControlReference", versionAnswer("ab&#x1B;cd"), versionOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"SurrogateReference", versionAnswer("ab&#xD800;cd"), versionOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"NonCharacterReference", versionAnswer("ab&#65534;cd"), versionOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"ReferenceBeyondUnicode", versionAnswer("ab&#x110000;cd"), versionOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"ReferenceLongerThanTheRuntimeReads", versionAnswer("ab&#x10FFFF;cd"),
                  versionOutcome, kRefusedAsSyntaxError},
        TextCase {"ReferenceWithLeadingZeros", versionAnswer("ab&#00000065;cd"), versionOutcome,
                  kRefusedAsSyntaxError},
        // The runtime reads at most 7 characters after "&": with 7 before
        // the ";" it would keep the ";" ("aé;b", "aA;b"); with 6 it reads the
        // reference whole.
        TextCase {"SevenCharacterHexadecimalReference", versionAnswer("a&#x000E9;b"),
                  versionOutcome, kRefusedAsSyntaxError},
        TextCase {"SevenCharacterDecimalReference", versionAnswer("a&#000065;b"), versionOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"SevenCharacterReferenceBeyondTheBmp", versionAnswer("a&#x1F600;b"),
                  versionOutcome, kRefusedAsSyntaxError},
        TextCase {"SixCharacterReference", versionAnswer("a&#x0041;b"), versionOutcome, "aAb"},
        TextCase {"UnknownEntity", versionAnswer("ab&bogus;cd"), versionOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"AmpersandAlone", versionAnswer("ab & cd"), versionOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"NulByte", versionAnswer(QByteArray("ab\0cd", 5)), versionOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"ControlByte",
                  versionAnswer("ab\x7\x1B"
                                "cd"),
                  versionOutcome, kRefusedAsSyntaxError},
        TextCase {"Latin1Bytes", versionAnswer("caf\xE9"), versionOutcome, kRefusedAsSyntaxError},
        TextCase {"OverlongNul",
                  versionAnswer("ab\xC0\x80"
                                "cd"),
                  versionOutcome, kRefusedAsSyntaxError},
        TextCase {"EncodedSurrogate",
                  versionAnswer("ab\xED\xA0\x80"
                                "cd"),
                  versionOutcome, kRefusedAsSyntaxError},
        TextCase {"BeyondUnicodeEncoded",
                  versionAnswer("ab\xF4\x90\x80\x80"
                                "cd"),
                  versionOutcome, kRefusedAsSyntaxError},
        TextCase {"FaultDetailWithOverlongNul",
                  {envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                            "<faultstring>RAPI_RemoteException:8</faultstring><detail>ab\xC0\x80"
                            "cd</detail></SOAP-ENV:Fault>"),
                   "500 Internal Server Error"},
                  lockOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"FaultStringWithNul",
                  {envelope12("<env:Fault><env:Code><env:Value>env:Receiver</env:Value>"
                              "</env:Code><env:Reason><env:Text xml:lang=\"en\">"
                              "RAPI_Remote&#0;Exception:8</env:Text></env:Reason><env:Detail>"
                              "detail</env:Detail></env:Fault>"),
                   "500 Internal Server Error"},
                  lockOutcome,
                  kRefusedAsSyntaxError},
        // What XML allows arrives as it was written.
        TextCase {"CharacterReferences", versionAnswer("&#xE9;&#65;&#x9;&#x20AC;&lt;&apos;"),
                  versionOutcome, "éA\t?<'"},
        // Each byte in a chunk of its own reaches the runtime in a buffer of its own.
        TextCase {"CharactersInOneByteChunks", versionAnswer("é&#xE9;€&amp;&#x20AC;", 1),
                  versionOutcome, "éé?&?"},
        TextCase {"NulReferenceInOneByteChunks", versionAnswer("ab&#0;cd", 1), versionOutcome,
                  kRefusedAsSyntaxError},
        // Refused after the whole fault was read: nothing of the fault counts.
        TextCase {"FaultFollowedByANulInOneByteChunks",
                  {envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                            "<faultstring>RAPI_RemoteException:8</faultstring><detail>d</detail>"
                            "</SOAP-ENV:Fault><x>&#0;</x>"),
                   "500 Internal Server Error", -1, 1},
                  lockOutcome,
                  kRefusedAsSyntaxError},
        TextCase {"CDataAndCommentsKeepTheirText",
                  versionAnswer("<![CDATA[a&#0;b]]><!-- &bogus; -->c"), versionOutcome, "a&#0;bc"},
        TextCase {"DeclaredLatin1",
                  {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<SOAP-ENV:Envelope "
                   "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:tavix=\"http://tavix.invalid/tavix.xsd\"><SOAP-ENV:Body>"
                   "<tavix:file-versionResponse><ver>caf\xE9</ver></tavix:file-versionResponse>" +
                   kEnvelopeEnd},
                  versionOutcome,
                  "café"},
        // The encoding is named as the runtime finds it: " encoding=" with no
        // blank before "=", among the first 63 bytes of the instruction, the
        // name matched in either case with any character for "-".
        TextCase {
            "Latin1NamedWithBlanksAroundTheEquals",
            declaredVersionAnswer("<?xml version=\"1.0\" encoding = \"ISO-8859-1\"?>", "caf\xE9"),
            versionOutcome, kRefusedAsSyntaxError},
        TextCase {"Utf8UnderLatin1NamedWithBlanksAroundTheEquals",
                  declaredVersionAnswer("<?xml version=\"1.0\" encoding = \"ISO-8859-1\"?>",
                                        "caf\xC3\xA9"),
                  versionOutcome, "café"},
        TextCase {
            "Latin1NamedWithAnUnderscore",
            declaredVersionAnswer("<?xml version=\"1.0\" encoding=\"ISO_8859-1\"?>", "caf\xE9"),
            versionOutcome, "café"},
        TextCase {"Latin1NamedWithinTheBytesTheRuntimeKeeps",
                  declaredVersionAnswer("<?xml version=\"1.0\" x=\"" + accents(12) +
                                            "\" encoding=\"latin1\"?>",
                                        "caf\xE9"),
                  versionOutcome, "café"},
        // The name would end past the 63rd byte: the runtime reads UTF-8, in
        // which these bytes are a NUL.
        TextCase {"Latin1NamedPastTheBytesTheRuntimeKeeps",
                  declaredVersionAnswer("<?xml version=\"1.0\" x=\"" + accents(13) +
                                            "\" encoding=\"latin1\"?>",
                                        "ab\xC0\x80"
                                        "cd"),
                  versionOutcome, kRefusedAsSyntaxError},
        TextCase {"Utf8NamedWithAnUnderscoreAfterLatin1",
                  declaredVersionAnswer("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                        "<?xml encoding=\"UTF_8\"?>ab\xC0\x80"
                                        "cd"),
                  versionOutcome, kRefusedAsSyntaxError}),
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
