// File operations seen from the network: what a put puts on the wire, and
// what the caller gets when the peer in place of the server answers without
// the session's proof or hangs up. Each test logs in to a real server first,
// then points the session at a raw peer of its own.
#include "platform/posix/SystemCall.h"
#include "remote/soap/GsoapFile.h"

#include "testing/support/PseudoRandomFile.h"
#include "tests/soap/FileTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LoopbackServer.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

const QByteArray kTavixNamespace = "http://tavix.invalid/tavix.xsd";

// An answer that passes as SOAP but carries no session cookie, so no proof.
QByteArray unprovedAnswer(const QByteArray &body)
{
    return CannedHttpPeer::httpResponse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:tavix=\"" +
        kTavixNamespace + "\"><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// One DIME record as it travels: flags, the type's format, and the fields.
struct DimeRecord
{
    quint8 flags = 0;      // version (high 5 bits), MB 0x04, ME 0x02, CF 0x01
    quint8 typeFormat = 0; // 0x10 media type, 0x20 absolute URI
    QByteArray options;
    QByteArray id;
    QByteArray type;
    QByteArray data;
};

// The records of a DIME message; empty when it is cut short.
QList<DimeRecord> dimeRecords(const QByteArray &message)
{
    const auto padded = [](qsizetype length) { return (length + 3) & ~qsizetype(3); };
    QList<DimeRecord> records;
    qsizetype at = 0;
    while (at < message.size()) {
        if (message.size() - at < 12)
            return {};
        const auto *header = reinterpret_cast<const uchar *>(message.constData() + at);
        DimeRecord record;
        record.flags = header[0];
        record.typeFormat = header[1];
        const qsizetype optionsLength = qFromBigEndian<quint16>(header + 2);
        const qsizetype idLength = qFromBigEndian<quint16>(header + 4);
        const qsizetype typeLength = qFromBigEndian<quint16>(header + 6);
        const qsizetype dataLength = qFromBigEndian<quint32>(header + 8);
        at += 12;
        for (auto [field, length] :
             {std::pair {&record.options, optionsLength}, std::pair {&record.id, idLength},
              std::pair {&record.type, typeLength}, std::pair {&record.data, dataLength}}) {
            if (message.size() - at < length)
                return {};
            *field = message.mid(at, length);
            at += padded(length);
        }
        records << record;
    }
    return records;
}

// Accepts one connection, reads the first `bytes` of what arrives and hangs
// up: a client sending more is still sending when the connection goes.
class HangUpPeer
{
public:
    explicit HangUpPeer(size_t bytes)
        : m_server(0, [bytes](int connection) {
            std::unique_ptr<char[]> buffer(new char[bytes]);
            size_t got = 0;
            SystemCall::readAll(connection, buffer.get(), bytes, got);
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        })
    {}

    // 0 when it could not listen.
    quint16 port() const { return m_server.listening() ? m_server.port() : 0; }

private:
    LoopbackServer m_server;
};

// ---------------------------------------------------------------------------
// What a put sends

// The request is a DIME message: the envelope, then the file as one record
// with its media type, a fixed 19-character id and the one option.
TEST_F(FileFixture, APutSendsTheEnvelopeAndThenTheFileAsOneDimeRecord)
{
    const QString source = localPath("source.bin");
    ASSERT_TRUE(PseudoRandomFile::write(source, 5000, 0x2545F4914F6CDD1DULL));
    const QByteArray bytes = readFileBytes(source);
    CannedHttpPeer peer;
    peer.setResponse(unprovedAnswer("<tavix:voidResponse/>"));
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), peer.port()));
    try {
        m_file->put(source, QStringLiteral("a&b&c.bin"));
    } catch (const RAPIException &) {
        // The answer's missing proof is another test's matter.
    }
    ASSERT_EQ(peer.requests().size(), 1);
    const QByteArray request = peer.requests().front();
    const qsizetype headerEnd = request.indexOf("\r\n\r\n");
    ASSERT_GT(headerEnd, 0);
    EXPECT_TRUE(request.left(headerEnd).toLower().contains("content-type: application/dime"))
        << request.left(headerEnd).constData();

    const QList<DimeRecord> records = dimeRecords(request.mid(headerEnd + 4));
    ASSERT_EQ(records.size(), 2);
    const DimeRecord &envelope = records[0];
    EXPECT_EQ(envelope.flags & 0x07, 0x04) << "the first record, not chunked";
    EXPECT_EQ(envelope.typeFormat & 0xF0, 0x20);
    EXPECT_EQ(envelope.type, QByteArray("http://schemas.xmlsoap.org/soap/envelope/"));
    // The name is escaped at its first "&" only, then as XML text.
    EXPECT_TRUE(envelope.data.contains("<fileStr>a&amp;amp;b&amp;c.bin</fileStr>"))
        << envelope.data.constData();
    const QByteArray md5 =
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
    const QByteArray checksum =
        QCryptographicHash::hash(md5 + m_peers.key().toLatin1(), QCryptographicHash::Sha1)
            .toHex()
            .toUpper();
    EXPECT_TRUE(envelope.data.contains("<checksum>" + checksum + "</checksum>"))
        << envelope.data.constData();

    const DimeRecord &attachment = records[1];
    EXPECT_EQ(attachment.flags & 0x07, 0x02) << "the last record, not chunked";
    EXPECT_EQ(attachment.flags >> 3, 1) << "DIME version 1";
    EXPECT_EQ(attachment.typeFormat & 0xF0, 0x10);
    EXPECT_EQ(attachment.type, QByteArray("application/binary"));
    EXPECT_EQ(attachment.id.size(), 19);
    EXPECT_EQ(attachment.options,
              QByteArray("\x00\x00\x00\x21", 4) + "tavix agent's file transportation");
    EXPECT_EQ(attachment.data, bytes);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
}

// ---------------------------------------------------------------------------
// Answers without the session's proof

struct UnprovedCase
{
    const char *operation;
    const char *answer;
    void (*call)(File &file, const QString &local);
};

void PrintTo(const UnprovedCase &c, std::ostream *os)
{
    *os << c.operation;
}

const UnprovedCase kUnproved[] = {
    {"close", "<tavix:voidResponse/>", [](File &f, const QString &) { f.close(); }},
    {"put", "<tavix:voidResponse/>",
     [](File &f, const QString &local) { f.put(local, QStringLiteral("t.bin")); }},
    {"get",
     "<tavix:file-getResponse><checksum>0123456789ABCDEF0123456789ABCDEF01234567</checksum>"
     "</tavix:file-getResponse>",
     [](File &f, const QString &local) { f.get(QStringLiteral("t.bin"), local); }},
    {"exists", "<tavix:file-existsResponse><flag>1</flag></tavix:file-existsResponse>",
     [](File &f, const QString &) { f.exists(QStringLiteral("t.bin")); }},
    {"version", "<tavix:file-versionResponse><ver>1.0</ver></tavix:file-versionResponse>",
     [](File &f, const QString &) { f.version(QStringLiteral("t.bin")); }},
    {"lock", "<tavix:file-lockResponse><flag>1</flag></tavix:file-lockResponse>",
     [](File &f, const QString &) { f.lock(); }},
    {"unlock", "<tavix:voidResponse/>", [](File &f, const QString &) { f.unlock(); }},
};

class UnprovedAnswer : public FileFixture, public ::testing::WithParamInterface<UnprovedCase>
{};

INSTANTIATE_TEST_SUITE_P(Operations, UnprovedAnswer, ::testing::ValuesIn(kUnproved),
                         [](const auto &info) { return std::string(info.param.operation); });

// A put or get releases its file all the same; the local file keeps its bytes.
TEST_P(UnprovedAnswer, FailsAsAnIllegalRemoteServer)
{
    const UnprovedCase &c = GetParam();
    const QString local = localPath("local.bin");
    writeFileBytes(local, "local contents");
    CannedHttpPeer peer;
    peer.setResponse(unprovedAnswer(c.answer));
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), peer.port()));
    expectExactThrow<RAPIException>(
        [&] { c.call(*m_file, local); }, RemoteHostException().code(),
        QStringLiteral("RemoteHostException : SoapFile::") + QString::fromLatin1(c.operation) +
            QStringLiteral(" : Illegal remote server http://127.0.0.1:") +
            QString::number(peer.port()) + QStringLiteral("!"));
    EXPECT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_EQ(readFileBytes(local), QByteArray("local contents"));
}

// ---------------------------------------------------------------------------
// A peer that hangs up

// A peer that hangs up while the file is still being sent: the caller gets a
// failure, and the program is not ended by a broken pipe.
TEST_F(FileFixture, APutThePeerHangsUpOnFailsWithoutEndingTheProgram)
{
    const QString source = localPath("source.bin");
    ASSERT_TRUE(PseudoRandomFile::write(source, 64 << 20, 0x9E3779B97F4A7C15ULL));
    HangUpPeer peer(1 << 20);
    ASSERT_NE(peer.port(), 0);
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), peer.port()));
    expectPlainSoapFailure([&] { m_file->put(source, QStringLiteral("copy.bin")); });
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
}

} // namespace
