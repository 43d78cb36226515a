// Transfers that go wrong, against a real TavixServer that misbehaves or a
// raw peer in its place: a failed get leaves the local target exactly as it
// was and nothing beside it; a put whose source shrinks fails at once, one
// whose source grows sends the size it had; files a transfer cannot carry are
// refused before anything moves.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/File.h"
#include "remote/soap/GsoapFile.h"
#include "remote/soap/Session.h"

#include "testing/support/PseudoRandomFile.h"
#include "tests/soap/FileTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LoopbackServer.h"

#include "platform/posix/SystemCall.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kFileCode = FileException().code();
const int kRemoteCode = RemoteHostException().code();
const int kSoapCode = SoapException().code();
constexpr qint64 k4GiB = qint64(1) << 32;

const QByteArray kTavixNamespace = "http://tavix.invalid/tavix.xsd";

// One DIME record; `declared` stands in the length field in place of the
// data's size when it is not negative.
QByteArray dimeRecord(quint8 flags, quint8 typeFormat, const QByteArray &type,
                      const QByteArray &data, qint64 declared = -1)
{
    const auto pad = [](QByteArray bytes) {
        bytes.append(QByteArray((4 - bytes.size() % 4) % 4, '\0'));
        return bytes;
    };
    const QByteArray id = "tavix-test";
    uchar header[12] = {};
    header[0] = quint8(0x08 | flags); // version 1
    header[1] = typeFormat;
    qToBigEndian<quint16>(0, header + 2);
    qToBigEndian<quint16>(quint16(id.size()), header + 4);
    qToBigEndian<quint16>(quint16(type.size()), header + 6);
    qToBigEndian<quint32>(quint32(declared < 0 ? data.size() : declared), header + 8);
    return QByteArray(reinterpret_cast<const char *>(header), 12) + pad(id) + pad(type) + pad(data);
}

// A file-get answer as a DIME message: the envelope with `checksum`, then
// one record for each of `attachments`.
QByteArray dimeAnswer(const QByteArray &checksum, const QList<QByteArray> &attachments)
{
    const QByteArray envelope =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:tavix=\"" +
        kTavixNamespace + "\"><SOAP-ENV:Body><tavix:file-getResponse><checksum>" + checksum +
        "</checksum></tavix:file-getResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    QByteArray message = dimeRecord(attachments.isEmpty() ? 0x06 : 0x04, 0x20,
                                    "http://schemas.xmlsoap.org/soap/envelope/", envelope);
    for (qsizetype i = 0; i < attachments.size(); ++i)
        message += dimeRecord(i + 1 == attachments.size() ? 0x02 : 0x00, 0x10, "application/binary",
                              attachments[i]);
    return message;
}

QByteArray httpDime(const QByteArray &body, qint64 announced = -1)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/dime\r\nContent-Length: " +
           QByteArray::number(announced < 0 ? body.size() : announced) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The checksum a server that knows the session key would announce.
QByteArray checksumOf(const QByteArray &bytes, const QString &key)
{
    const QByteArray md5 =
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
    return QCryptographicHash::hash(md5 + key.toLatin1(), QCryptographicHash::Sha1)
        .toHex()
        .toUpper();
}

// Every write of this process beyond `bytes` into a regular file fails
// (EFBIG) while the object lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        m_held = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool held() const { return m_held; }

private:
    rlimit m_before {};
    void (*m_signal)(int) = SIG_DFL;
    bool m_held = false;
};

// ---------------------------------------------------------------------------
// A failed get

// What the get meets, and how its failure reaches the caller.
enum class Failure
{
    Fault,            // the server raises a fault
    MissingFile,      // the server has no such file
    WrongChecksum,    // the server announces a checksum of other bytes
    ForgedProof,      // the answer's cookie fails the session's proof
    WritesFail,       // the local disk refuses the bytes
    CutAnswer,        // a raw peer hangs up inside the attachment
    ThreeAttachments, // a raw peer sends three attachments
    AnnouncedTooLarge // a raw peer announces 4 GiB and more
};

struct FailedGetCase
{
    const char *name;
    Failure failure;
    bool targetExists;
};

void PrintTo(const FailedGetCase &c, std::ostream *os)
{
    *os << c.name;
}

const FailedGetCase kFailedGets[] = {
    {"FaultOverATarget", Failure::Fault, true},
    {"FaultWithoutATarget", Failure::Fault, false},
    {"MissingFileOverATarget", Failure::MissingFile, true},
    {"MissingFileWithoutATarget", Failure::MissingFile, false},
    {"WrongChecksumOverATarget", Failure::WrongChecksum, true},
    {"WrongChecksumWithoutATarget", Failure::WrongChecksum, false},
    {"ForgedProofOverATarget", Failure::ForgedProof, true},
    {"ForgedProofWithoutATarget", Failure::ForgedProof, false},
    {"WritesFailOverATarget", Failure::WritesFail, true},
    {"WritesFailWithoutATarget", Failure::WritesFail, false},
    {"CutAnswerOverATarget", Failure::CutAnswer, true},
    {"CutAnswerWithoutATarget", Failure::CutAnswer, false},
    {"ThreeAttachmentsOverATarget", Failure::ThreeAttachments, true},
    {"ThreeAttachmentsWithoutATarget", Failure::ThreeAttachments, false},
    {"AnnouncedTooLargeOverATarget", Failure::AnnouncedTooLarge, true},
    {"AnnouncedTooLargeWithoutATarget", Failure::AnnouncedTooLarge, false},
};

class FailedGet : public FileFixture, public ::testing::WithParamInterface<FailedGetCase>
{
protected:
    // The target's directory holds the target only, if anything.
    QString directory() const { return localPath("get"); }
    QStringList listing() const { return directoryEntries(directory()); }
    // Points the session at a raw peer that answers `response`.
    void answerWith(const QByteArray &response)
    {
        m_peer = std::make_unique<CannedHttpPeer>();
        m_peer->setResponse(response);
        m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), m_peer->port()));
    }

    std::unique_ptr<CannedHttpPeer> m_peer;
};

INSTANTIATE_TEST_SUITE_P(Cases, FailedGet, ::testing::ValuesIn(kFailedGets),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(FailedGet, LeavesTheTargetAsItWasAndNothingBesideIt)
{
    const FailedGetCase &c = GetParam();
    ASSERT_TRUE(QDir().mkpath(directory()));
    const QString target = directory() + QStringLiteral("/target.bin");
    const QByteArray earlier = "earlier contents";
    if (c.targetExists) {
        writeFileBytes(target, earlier);
        ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    }
    // Larger than the runtime's receive buffer, so that it comes in pieces.
    const QByteArray remote(200000, 'r');
    writeFileBytes(remotePath(QStringLiteral("stored.bin")), remote);
    const QString checksum = QString::fromLatin1(checksumOf(remote, m_peers.key()));
    QString source = QStringLiteral("stored.bin");

    int code = kSoapCode;
    QString text; // null: any transport failure
    std::unique_ptr<FileSizeLimit> limit;
    switch (c.failure) {
    case Failure::Fault:
        ASSERT_TRUE(m_peers.misbehave(QStringLiteral("fault file-get refused on purpose")))
            << m_peers.error().toStdString();
        code = kRemoteCode;
        text = remoteFailure(QStringLiteral("refused on purpose"));
        break;
    case Failure::MissingFile:
        source = QStringLiteral("missing.bin");
        code = kRemoteCode;
        text = remoteFailure(QStringLiteral(
            "FileException : TavixServer::file-get : File missing.bin doesn't exist!"));
        break;
    case Failure::WrongChecksum:
        ASSERT_TRUE(m_peers.misbehave(QStringLiteral("file-get-checksum")))
            << m_peers.error().toStdString();
        code = kFileCode;
        text = QStringLiteral("FileException : RAPIFile::put : File ") + target +
               QStringLiteral("is illegal and is deleted!");
        break;
    case Failure::ForgedProof:
        ASSERT_TRUE(m_peers.misbehave(QStringLiteral("cookie-proof")))
            << m_peers.error().toStdString();
        code = kRemoteCode;
        text = QStringLiteral("RemoteHostException : SoapFile::get : Illegal remote server "
                              "http://") +
               where() + QStringLiteral("!");
        break;
    case Failure::WritesFail:
        limit = std::make_unique<FileSizeLimit>(100000);
        ASSERT_TRUE(limit->held());
        break;
    case Failure::CutAnswer: {
        const QByteArray answer = httpDime(dimeAnswer(checksum.toLatin1(), {remote}));
        answerWith(answer.left(answer.size() - 100000));
        break;
    }
    case Failure::ThreeAttachments:
        answerWith(httpDime(dimeAnswer(checksum.toLatin1(), {remote, "second", "third"})));
        break;
    case Failure::AnnouncedTooLarge: {
        // A record's length field holds the size modulo 4 GiB; the HTTP
        // length tells the whole.
        const QByteArray body = dimeAnswer(checksum.toLatin1(), {"1000 bytes"});
        answerWith(httpDime(body, k4GiB + body.size()));
        code = kFileCode;
        text = QStringLiteral("FileException : SoapFile::get : File stored.bin is too large for "
                              "the transfer!");
        break;
    }
    }

    try {
        m_file->get(source, target);
        ADD_FAILURE() << "the get succeeded";
    } catch (const RAPIException &e) {
        EXPECT_EQ(typeid(e), typeid(RAPIException)) << e.message().toStdString();
        EXPECT_EQ(e.code(), code) << e.message().toStdString();
        if (!text.isNull()) {
            EXPECT_EQ(e.message(), text);
        }
    }
    limit.reset();

    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    if (c.targetExists) {
        EXPECT_EQ(readFileBytes(target), earlier);
        struct stat status;
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
    } else {
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(listing(), QStringList());
    }
    // Nothing went to the current directory either.
    EXPECT_EQ(QDir::current().entryList(QStringList {QStringLiteral("tmp*")}, QDir::Files),
              QStringList());
}

// ---------------------------------------------------------------------------
// A good get

class GoodGet : public FileFixture
{
protected:
    void SetUp() override
    {
        FileFixture::SetUp();
        if (HasFatalFailure())
            return;
        writeFileBytes(remotePath(QStringLiteral("stored.bin")), "remote bytes");
    }
};

TEST_F(GoodGet, ReplacesTheTargetAndKeepsItsMode)
{
    const QString target = localPath("target.bin");
    writeFileBytes(target, "earlier contents, longer than the new ones");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(succeeds([&] { m_file->get(QStringLiteral("stored.bin"), target); }));
    EXPECT_EQ(readFileBytes(target), QByteArray("remote bytes"));
    struct stat status;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(GoodGet, MakesANewTargetWithTheUsualMode)
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const QString target = localPath("target.bin");
    ASSERT_TRUE(succeeds([&] { m_file->get(QStringLiteral("stored.bin"), target); }));
    EXPECT_EQ(readFileBytes(target), QByteArray("remote bytes"));
    struct stat status;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(
        QDir(m_local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {QStringLiteral("target.bin")});
}

// A link stays a link; the file it leads to gets the bytes.
TEST_F(GoodGet, ThroughALinkReplacesTheFileItLeadsTo)
{
    const QString real = localPath("real.bin");
    writeFileBytes(real, "earlier contents");
    const QString link = localPath("link.bin");
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(succeeds([&] { m_file->get(QStringLiteral("stored.bin"), link); }));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFileBytes(real), QByteArray("remote bytes"));
}

// Only a regular file is replaced: a device is refused before anything is sent.
TEST_F(GoodGet, RefusesATargetThatIsNoRegularFile)
{
    expectExactThrow<RAPIException>(
        [&] { m_file->get(QStringLiteral("stored.bin"), QStringLiteral("/dev/null")); }, kFileCode,
        QStringLiteral("FileException : SoapFile::get : Failed to open target file"
                       "/dev/null!"));
    struct stat status;
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// ---------------------------------------------------------------------------
// A put whose source shrinks while it is sent

// A peer that reads the request until `trigger` bytes have come, then runs
// `midway` and reads on until the client closes. It never answers: a client
// that waited for an answer would wait for its time-out.
class SlowReader
{
public:
    SlowReader(qint64 trigger, std::function<void()> midway)
        : m_server(0, [trigger, midway](int connection) {
            QByteArray received;
            bool ran = false;
            // Every read waits at most 60 s: the peer ends by itself.
            while (RawSocket::readMore(connection, received, 60000)) {
                if (!ran && received.size() >= trigger) {
                    midway();
                    ran = true;
                }
                if (received.size() > (1 << 20))
                    received = received.right(16);
            }
            ::close(connection);
        })
    {}

    quint16 port() const { return m_server.listening() ? m_server.port() : 0; }

private:
    LoopbackServer m_server;
};

TEST_F(FileFixture, APutWhoseSourceShrinksWhileItIsSentFailsAtOnce)
{
    // Far more than the socket buffers hold, so that most of it is still
    // unread when the file is cut; holes take no room on disk.
    const QString source = localPath("source.bin");
    ASSERT_TRUE(writeHoles(source, qint64(512) << 20));
    SlowReader peer(1 << 20, [source] { QFile::resize(source, 4096); });
    ASSERT_NE(peer.port(), 0);
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), peer.port()));
    expectExactThrow<RAPIException>(
        [&] { m_file->put(source, QStringLiteral("copy.bin")); }, kFileCode,
        QStringLiteral("FileException : SoapFile::put : Source file ") + source +
            QStringLiteral(" became shorter or unreadable while it was sent!"));
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
}

// ---------------------------------------------------------------------------
// A put that fails part way costs that put and nothing more

// Passes each connection on to 127.0.0.1:`target` and the answer back, and
// runs `midway` once `trigger` bytes of the request have gone on. The end of
// either side's sending is passed on as such.
class Relay
{
public:
    Relay(quint16 target, qint64 trigger, std::function<void()> midway)
        : m_server(0, [target, trigger, midway](int client) {
            pass(client, target, trigger, midway);
        })
    {}

    quint16 port() const { return m_server.listening() ? m_server.port() : 0; }

private:
    static void pass(int client, quint16 target, qint64 trigger,
                     const std::function<void()> &midway)
    {
        const int server = RawSocket::connectLoopback(target);
        bool requestOpen = server >= 0;
        bool answerOpen = server >= 0;
        bool ran = false;
        qint64 passed = 0;
        std::vector<char> buffer(64 * 1024);
        // One direction's step: false once it has ended.
        const auto forward = [&buffer](int from, int to) {
            const ssize_t got = SystemCall::retryOnEintr(
                [&] { return ::read(from, buffer.data(), buffer.size()); });
            if (got <= 0 || SystemCall::sendAll(to, buffer.data(), size_t(got))) {
                ::shutdown(to, SHUT_WR);
                return ssize_t(0);
            }
            return got;
        };
        while (requestOpen || answerOpen) {
            pollfd ready[2] = {{requestOpen ? client : -1, POLLIN, 0},
                               {answerOpen ? server : -1, POLLIN, 0}};
            // Every wait lasts at most 60 s: the relay ends by itself.
            if (SystemCall::retryOnEintr([&] { return ::poll(ready, 2, 60000); }) <= 0)
                break;
            if (ready[0].revents) {
                const ssize_t got = forward(client, server);
                requestOpen = got > 0;
                passed += got;
                if (!ran && passed >= trigger) {
                    midway();
                    ran = true;
                }
            }
            if (ready[1].revents)
                answerOpen = forward(server, client) > 0;
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    LoopbackServer m_server;
};

// The client cuts a put whose source shrinks and reads no answer, so it
// renews its token from its own request cookie; the real server, which got
// no end of the request and answered nothing, takes that token next. The put
// goes through a relay that shrinks the source once part of it has reached
// the server.
TEST_F(FileFixture, APutCutWhenItsSourceShrinksCostsThatPutAndTheSessionGoesOn)
{
    // Far more than the sockets hold, so that most of it is still unread
    // when the file is cut; holes take no room on disk.
    const QString source = localPath("source.bin");
    ASSERT_TRUE(writeHoles(source, qint64(128) << 20));
    Relay relay(m_peers.sessionPort(), 1 << 20, [source] { QFile::resize(source, 4096); });
    ASSERT_NE(relay.port(), 0);
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), relay.port()));
    expectExactThrow<RAPIException>(
        [&] { m_file->put(source, QStringLiteral("cut.bin")); }, kFileCode,
        QStringLiteral("FileException : SoapFile::put : Source file ") + source +
            QStringLiteral(" became shorter or unreadable while it was sent!"));
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), m_peers.sessionPort()));

    const QString next = localPath("next.bin");
    writeFileBytes(next, "after the cut");
    ASSERT_TRUE(succeeds([&] { m_file->put(next, QStringLiteral("next.bin")); }));
    QString version;
    ASSERT_TRUE(succeeds([&] { version = m_file->version(QStringLiteral("next.bin")); }));
    EXPECT_FALSE(version.isEmpty());
    EXPECT_EQ(readFileBytes(remotePath(QStringLiteral("next.bin"))), QByteArray("after the cut"));
    EXPECT_EQ(directoryEntries(m_peers.rootDirectory()), QStringList {QStringLiteral("next.bin")})
        << "nothing of the cut upload stays";
}

// A server that cannot store a put (a full disk, no file left to make, a
// file size limit) reads the rest of the file, answers with its fault and
// removes what it wrote; the session goes on, and the room is free again.
struct UnstorablePutCase
{
    const char *name;
    const char *rootFileSystem; // mount options of a tmpfs of the server's own; null: none
    qint64 fileSizeLimit;
    const char *systemText;
    bool roomAfterwards; // a file of most of kRoom can be stored after the failure
};

void PrintTo(const UnstorablePutCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr qint64 kRoom = qint64(1) << 20;

class UnstorablePut : public FileFixture, public ::testing::WithParamInterface<UnstorablePutCase>
{
protected:
    UnstorablePut()
        : FileFixture(peersWith([](TavixPeers::Options &options) {
            options.rootFileSystem = QString::fromLatin1(GetParam().rootFileSystem);
            options.fileSizeLimit = GetParam().fileSizeLimit;
        }))
    {}

    void SetUp() override
    {
        QString why;
        if (GetParam().rootFileSystem && !TavixPeers::ownFileSystems(&why))
            GTEST_SKIP() << "the server's root cannot be a file system of its own: "
                         << why.toStdString();
        FileFixture::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(
    Causes, UnstorablePut,
    ::testing::Values(
        UnstorablePutCase {"FullFileSystem", "size=1048576", 0, "No space left on device", true},
        UnstorablePutCase {"NoFileCanBeMade", "nr_inodes=1", 0, "No space left on device", false},
        UnstorablePutCase {"FileSizeLimit", nullptr, kRoom, "File too large", true}),
    [](const ::testing::TestParamInfo<UnstorablePutCase> &info) {
        return std::string(info.param.name);
    });

TEST_P(UnstorablePut, FailsWithTheServersFaultAndTheSessionGoesOn)
{
    const QString big = localPath("big.bin");
    ASSERT_TRUE(PseudoRandomFile::write(big, 2 * kRoom, 11));
    expectExactThrow<RAPIException>(
        [&] { m_file->put(big, QStringLiteral("big.bin")); }, kRemoteCode,
        remoteFailure(QStringLiteral("FileException : TavixServer::file-put : Cannot store "
                                     "big.bin: ") +
                      QString::fromLatin1(GetParam().systemText) + QStringLiteral("!")));
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_EQ(directoryEntries(m_peers.rootDirectory()), QStringList())
        << "nothing of the failed upload stays";
    QString version;
    ASSERT_TRUE(succeeds([&] { version = m_file->version(QStringLiteral("big.bin")); }));
    EXPECT_TRUE(version.isNull()) << "no file big.bin on the target";
    if (!GetParam().roomAfterwards)
        return;

    // Most of the room: it fits only where the failed upload gave its room back.
    const QString small = localPath("small.bin");
    ASSERT_TRUE(PseudoRandomFile::write(small, kRoom * 3 / 4, 13));
    ASSERT_TRUE(succeeds([&] { m_file->put(small, QStringLiteral("small.bin")); }));
    ASSERT_TRUE(succeeds([&] { version = m_file->version(QStringLiteral("small.bin")); }));
    EXPECT_FALSE(version.isEmpty());
    EXPECT_EQ(readFileBytes(remotePath(QStringLiteral("small.bin"))), readFileBytes(small));
}

// ---------------------------------------------------------------------------
// A put whose source grows

// Runs `onOpen` the first time anything opens `path`, before that open
// returns (a fanotify permission event), and lets every open through. It
// needs the capability to watch the system's opens (CAP_SYS_ADMIN); holds()
// tells whether the watch is set. `onOpen` runs on a thread of its own and
// must not open `path` itself.
class FirstOpen
{
public:
    FirstOpen(const QString &path, std::function<void()> onOpen)
        : m_onOpen(std::move(onOpen))
    {
        m_fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (m_fanotify < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0 ||
            ::fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                            QFile::encodeName(path).constData()) != 0)
            return;
        m_thread = std::thread([this] { answerOpens(); });
    }
    ~FirstOpen()
    {
        if (m_thread.joinable()) {
            ::close(m_stop[1]);
            m_stop[1] = -1;
            m_thread.join();
        }
        // Opens still waiting for an answer are let through as the group goes.
        for (const int fd : {m_fanotify, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    FirstOpen(const FirstOpen &) = delete;
    FirstOpen &operator=(const FirstOpen &) = delete;

    bool holds() const { return m_thread.joinable(); }
    bool ran() const { return m_ran.load(); }

private:
    void answerOpens()
    {
        for (;;) {
            pollfd ready[2] = {{m_fanotify, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 && errno != EINTR)
                return;
            if (ready[1].revents != 0)
                return;
            if ((ready[0].revents & POLLIN) == 0)
                continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = ::read(m_fanotify, buffer, sizeof(buffer));
            if (got <= 0)
                continue;
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if ((event->mask & FAN_OPEN_PERM) && !m_ran.exchange(true))
                    m_onOpen();
                const fanotify_response allow = {event->fd, FAN_ALLOW};
                (void)::write(m_fanotify, &allow, sizeof(allow));
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }

    std::function<void()> m_onOpen;
    std::atomic<bool> m_ran {false};
    int m_fanotify = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// The source grows between the moment put takes its size and the moment it
// reads it for the checksum, the first time it opens it: deterministic where
// a writer racing the put would only sometimes land in between. Put sends the
// size the source had, with the checksum of those bytes, and the server
// stores them.
TEST_F(FileFixture, APutWhoseSourceGrowsSendsTheSizeItHadWithItsChecksum)
{
    const QString source = localPath("growing.bin");
    const QByteArray before(300000, 'b');
    writeFileBytes(source, before);
    const int appender =
        ::open(QFile::encodeName(source).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appender, 0);
    const QByteArray more = "bytes that came later";
    {
        const FirstOpen grow(source, [&] {
            EXPECT_EQ(::write(appender, more.constData(), size_t(more.size())), more.size());
        });
        if (!grow.holds()) {
            ::close(appender);
            GTEST_SKIP() << "no fanotify permission events here (CAP_SYS_ADMIN)";
        }
        EXPECT_TRUE(succeeds([&] { m_file->put(source, QStringLiteral("stored.bin")); }));
        EXPECT_TRUE(grow.ran());
    }
    ::close(appender);
    EXPECT_EQ(readFileBytes(source), before + more);
    EXPECT_EQ(readFileBytes(remotePath(QStringLiteral("stored.bin"))), before);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
}

// ---------------------------------------------------------------------------
// Files a transfer cannot carry

class TooLargePut : public FileFixture, public ::testing::WithParamInterface<qint64>
{};

INSTANTIATE_TEST_SUITE_P(Sizes, TooLargePut, ::testing::Values(k4GiB, k4GiB + 1000));

TEST_P(TooLargePut, IsRefusedBeforeAnythingIsSent)
{
    const QString source = localPath("huge.bin");
    ASSERT_TRUE(writeHoles(source, GetParam()));
    CannedHttpPeer peer;
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), peer.port()));
    expectExactThrow<RAPIException>([&] { m_file->put(source, QStringLiteral("huge.bin")); },
                                    kFileCode,
                                    QStringLiteral("FileException : SoapFile::put : Source file ") +
                                        source + QStringLiteral(" is too large for the transfer!"));
    EXPECT_EQ(peer.requests().size(), 0);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
}

// The server holds a file of 4 GiB and more (holes, no room on disk) and
// answers with the whole length in HTTP and its remainder in the DIME record.
// It is told not to read the file for its checksum, so that it answers at
// once however slow the machine; the refusal comes before the checksum counts.
TEST_F(FileFixture, AGetOfAFileOf4GiBOrMoreIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_TRUE(writeHoles(remotePath(QStringLiteral("huge.bin")), k4GiB + 1000));
    const QString directory = localPath("get");
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString target = directory + QStringLiteral("/target.bin");
    writeFileBytes(target, "earlier contents");
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("file-get-zero-checksum")))
        << m_peers.error().toStdString();
    expectExactThrow<RAPIException>(
        [&] { m_file->get(QStringLiteral("huge.bin"), target); }, kFileCode,
        QStringLiteral("FileException : SoapFile::get : File huge.bin is too large for the "
                       "transfer!"));
    EXPECT_EQ(readFileBytes(target), QByteArray("earlier contents"));
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList {QStringLiteral("target.bin")});
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
}

} // namespace
