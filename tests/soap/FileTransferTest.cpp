// File objects of the client library against a real TavixServer: transfers
// both ways with the bytes compared, the checks made before anything is sent,
// the remote queries, and the class every failure reaches the caller with.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/File.h"
#include "remote/soap/GsoapFile.h"
#include "remote/soap/Session.h"

#include "testing/support/PseudoRandomFile.h"
#include "testing/support/ResidentMemory.h"
#include "tests/soap/FileTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"
#include "tests/support/FileBytes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace {

const int kFileCode = FileException().code();
const int kRemoteCode = RemoteHostException().code();

// ---------------------------------------------------------------------------
// Transfers

class FileRoundTrip : public FileFixture, public ::testing::WithParamInterface<qint64>
{};

// 2049 bytes take the runtime two reads of its 2 KiB DIME piece; 200000
// bytes arrive in several received pieces.
INSTANTIATE_TEST_SUITE_P(Sizes, FileRoundTrip, ::testing::Values(0, 5, 2049, 200000));

TEST_P(FileRoundTrip, PutStoresTheBytesAndGetBringsThemBack)
{
    const QString source = localPath("source.bin");
    ASSERT_TRUE(PseudoRandomFile::write(source, GetParam(), 0x9E3779B97F4A7C15ULL));
    const QByteArray bytes = readFileBytes(source);
    ASSERT_EQ(bytes.size(), GetParam());

    // The server refuses a put whose checksum is not its own over the bytes.
    ASSERT_TRUE(succeeds([&] { m_file->put(source, QStringLiteral("stored.bin")); }));
    EXPECT_EQ(readFileBytes(remotePath(QStringLiteral("stored.bin"))), bytes);
    EXPECT_EQ(GsoapFile::getFile(), nullptr) << "the source is still registered";

    // A get replaces an existing target, here a longer one.
    const QString target = localPath("target.bin");
    writeFileBytes(target, QByteArray(300000, 'o'));
    ASSERT_TRUE(succeeds([&] { m_file->get(QStringLiteral("stored.bin"), target); }));
    EXPECT_EQ(readFileBytes(target), bytes);
    EXPECT_EQ(GsoapFile::getFile(), nullptr) << "the target is still registered";
}

bool sameContent(const QString &a, const QString &b)
{
    constexpr qint64 kPiece = 1 << 20;
    QFile left(a);
    QFile right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) ||
        left.size() != right.size())
        return false;
    while (!left.atEnd()) {
        if (left.read(kPiece) != right.read(kPiece))
            return false;
    }
    return true;
}

// Neither this process nor the server holds the file in memory.
TEST_F(FileFixture, A300MiBFileStreamsBothWaysWithSmallResidentMemory)
{
    constexpr qint64 kSize = 300 * 1024 * 1024;
    // Peak resident memory allowed above what this process held before the
    // transfers, and for the whole server.
    constexpr qint64 kGrowthLimitKiB = 48 * 1024;
    constexpr qint64 kServerLimitKiB = 64 * 1024;

    const QString source = localPath("large.bin");
    ASSERT_TRUE(PseudoRandomFile::write(source, kSize, 0x2545F4914F6CDD1DULL));
    const QString self = QStringLiteral("/proc/self");
    const QString server = QStringLiteral("/proc/%1").arg(m_peers.server().processId());
    // Only the transfers are measured, not the test's own writing and comparing.
    ASSERT_TRUE(ResidentMemory::resetPeak(self));
    const qint64 before = ResidentMemory::statusKiB(self, "VmRSS:");

    const QString target = localPath("back.bin");
    ASSERT_TRUE(succeeds([&] { m_file->put(source, QStringLiteral("large.bin")); }));
    ASSERT_TRUE(succeeds([&] { m_file->get(QStringLiteral("large.bin"), target); }));

    const qint64 peak = ResidentMemory::statusKiB(self, "VmHWM:");
    const qint64 serverPeak = ResidentMemory::statusKiB(server, "VmHWM:");
    RecordProperty("test_peak_resident_kib", int(peak));
    RecordProperty("server_peak_resident_kib", int(serverPeak));
    std::printf("resident before %lld KiB, test peak %lld KiB, server peak %lld KiB\n",
                static_cast<long long>(before), static_cast<long long>(peak),
                static_cast<long long>(serverPeak));
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, kGrowthLimitKiB);
    ASSERT_GT(serverPeak, 0);
    EXPECT_LT(serverPeak, kServerLimitKiB);

    EXPECT_TRUE(sameContent(source, remotePath(QStringLiteral("large.bin"))));
    EXPECT_TRUE(sameContent(source, target));
}

// The server announces a checksum other than the one of the bytes it sends
// (the right digits in lower case): the received bytes go again, the earlier
// target stays, and the same get works once the server behaves.
TEST_F(FileFixture, AGetWhoseChecksumDoesNotMatchKeepsTheEarlierTarget)
{
    writeFileBytes(remotePath(QStringLiteral("stored.bin")), "remote bytes");
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("file-get-checksum")))
        << m_peers.error().toStdString();
    const QString target = localPath("target.bin");
    writeFileBytes(target, "earlier contents");
    expectExactThrow<RAPIException>([&] { m_file->get(QStringLiteral("stored.bin"), target); },
                                    kFileCode,
                                    QStringLiteral("FileException : RAPIFile::put : File ") +
                                        target + QStringLiteral("is illegal and is deleted!"));
    EXPECT_EQ(readFileBytes(target), QByteArray("earlier contents"));
    EXPECT_EQ(GsoapFile::getFile(), nullptr);

    ASSERT_TRUE(m_peers.behave()) << m_peers.error().toStdString();
    EXPECT_TRUE(succeeds([&] { m_file->get(QStringLiteral("stored.bin"), target); }));
    EXPECT_EQ(readFileBytes(target), QByteArray("remote bytes"));
}

// The server's fault ends the call; the target keeps its bytes, and the
// failure is not taken for a checksum failure.
TEST_F(FileFixture, AGetWhoseCallFailsKeepsTheTarget)
{
    const QString target = localPath("target.bin");
    writeFileBytes(target, "earlier contents");
    expectExactThrow<RAPIException>(
        [&] { m_file->get(QStringLiteral("missing.bin"), target); }, kRemoteCode,
        remoteFailure(QStringLiteral(
            "FileException : TavixServer::file-get : File missing.bin doesn't exist!")));
    EXPECT_EQ(readFileBytes(target), QByteArray("earlier contents"));
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    // A file operation follows the server's new nonce after a failed call.
    EXPECT_TRUE(succeeds([&] { EXPECT_FALSE(m_file->exists(QStringLiteral("missing.bin"))); }));
}

// The server receives the whole file before it refuses the put.
TEST_F(FileFixture, APutTheServerRefusesReleasesTheSource)
{
    const QString source = localPath("source.bin");
    writeFileBytes(source, "contents");
    ASSERT_TRUE(QDir(m_peers.rootDirectory()).mkdir(QStringLiteral("directory")));
    expectExactThrow<RAPIException>(
        [&] { m_file->put(source, QStringLiteral("directory")); }, kRemoteCode,
        remoteFailure(
            QStringLiteral("FileException : TavixServer::file-put : directory is a directory!")));
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_EQ(readFileBytes(source), QByteArray("contents"));
    EXPECT_TRUE(succeeds([&] { EXPECT_TRUE(m_file->lock()); }));
}

// Without a server the runtime never gets to the attachment: put and get
// release their file objects themselves.
TEST_F(FileFixture, TransfersThatCannotReachTheServerReleaseTheirFiles)
{
    const QString source = localPath("source.bin");
    writeFileBytes(source, "contents");
    const QString target = localPath("target.bin");
    writeFileBytes(target, "earlier contents");
    ASSERT_EQ(m_peers.server().stop(), 0);

    const QString remote = QStringLiteral("copy.bin");
    expectPlainSoapFailure([&] { m_file->put(source, remote); });
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    expectPlainSoapFailure([&] { m_file->get(remote, target); });
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_EQ(readFileBytes(source), QByteArray("contents"));
    EXPECT_EQ(readFileBytes(target), QByteArray("earlier contents"));
}

// ---------------------------------------------------------------------------
// Checks made before anything is sent

struct CheckCase
{
    const char *name;
    bool put;           // put (local source, remote target) or get (remote source, local target)
    const char *source; // "@" stands for an existing local file, "#" for a local directory
    const char *target;
    const char *text; // after "FileException : "; "%1" is the local name
};

const CheckCase kChecks[] = {
    {"PutBothNamesEmpty", true, "", "", "SoapFile::put : Source file name is empty!"},
    {"PutSourceNameEmpty", true, "", "t.bin", "SoapFile::put : Source file name is empty!"},
    {"PutTargetNameEmpty", true, "@", "", "SoapFile::put : Target file name is empty!"},
    {"PutTargetBeforeExistence", true, "missing.bin", "",
     "SoapFile::put : Target file name is empty!"},
    {"PutMissingSource", true, "missing.bin", "t.bin",
     "SoapFile::put : Source file %1 doesn't exist!"},
    // The checksum is formed before anything is sent.
    {"PutUnreadableSource", true, "#", "t.bin", "FileDigestMD5::digest : Failed to open file %1!"},
    {"GetBothNamesEmpty", false, "", "", "SoapFile::get : Source file name is empty!"},
    {"GetSourceNameEmpty", false, "", "@", "SoapFile::get : Source file name is empty!"},
    {"GetTargetNameEmpty", false, "t.bin", "", "SoapFile::get : Target file name is empty!"},
    {"GetUnopenableTarget", false, "t.bin", "#", "SoapFile::get : Failed to open target file%1!"},
};

void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}

class TransferCheck : public FileFixture, public ::testing::WithParamInterface<CheckCase>
{};

INSTANTIATE_TEST_SUITE_P(Order, TransferCheck, ::testing::ValuesIn(kChecks),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(TransferCheck, FailsWithItsTextAndSendsNothing)
{
    const CheckCase &c = GetParam();
    const QString existing = localPath("existing.bin");
    writeFileBytes(existing, "local contents");
    writeFileBytes(remotePath(QStringLiteral("t.bin")), "remote contents");
    const QString directory = localPath("directory");
    ASSERT_TRUE(QDir().mkpath(directory));
    const auto name = [&](const char *given, bool local) {
        const QString text = QString::fromLatin1(given);
        if (text == QLatin1String("@"))
            return existing;
        if (text == QLatin1String("#"))
            return directory;
        return local && !text.isEmpty() ? localPath(given) : text;
    };
    const QString source = name(c.source, c.put);
    const QString target = name(c.target, !c.put);
    const QString local = c.put ? source : target;

    QString text = QString::fromLatin1(c.text);
    text.replace(QStringLiteral("%1"), local);
    // Whatever the session sends meanwhile goes to a peer that keeps it.
    const HostAddress server = m_session->address();
    CannedHttpPeer peer;
    m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), peer.port()));
    expectExactThrow<RAPIException>(
        [&] { c.put ? m_file->put(source, target) : m_file->get(source, target); }, kFileCode,
        QStringLiteral("FileException : ") + text);
    m_session->setAddress(server);
    EXPECT_EQ(peer.requests().size(), 0);

    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_EQ(readFileBytes(existing), QByteArray("local contents"));
    EXPECT_EQ(readFileBytes(remotePath(QStringLiteral("t.bin"))), QByteArray("remote contents"));
    EXPECT_TRUE(QFileInfo(directory).isDir());
    // The cookie chain is where it was: the next call proves the session.
    EXPECT_TRUE(succeeds([&] { EXPECT_TRUE(m_file->exists(QStringLiteral("t.bin"))); }));
}

// ---------------------------------------------------------------------------
// Queries, the lock and the end of the service

TEST_F(FileFixture, ExistsAndVersionDescribeTheRemoteFile)
{
    writeFileBytes(remotePath(QStringLiteral("present.bin")), "x");
    ASSERT_TRUE(QDir(m_peers.rootDirectory()).mkdir(QStringLiteral("directory")));
    const QDateTime modified = QFileInfo(remotePath(QStringLiteral("present.bin"))).lastModified();
    ASSERT_TRUE(succeeds([&] {
        EXPECT_TRUE(m_file->exists(QStringLiteral("present.bin")));
        EXPECT_FALSE(m_file->exists(QStringLiteral("missing.bin")));
        EXPECT_FALSE(m_file->exists(QStringLiteral("directory")));
        // The server writes the time of the last change in UTC as a four-part version.
        EXPECT_EQ(m_file->version(QStringLiteral("present.bin")),
                  modified.toUTC().toString(QStringLiteral("yyyy.MM.dd.HHmmss")));
        // No version at all, not an empty one.
        EXPECT_TRUE(m_file->version(QStringLiteral("missing.bin")).isNull());
        EXPECT_TRUE(m_file->version(QStringLiteral("directory")).isNull());
    }));
}

// Only the first "&" of a name is escaped: the server unescapes the first
// entity only, so escaping both would store "a&b&amp;c.bin".
TEST_F(FileFixture, NamesAreEscapedAtTheirFirstSpecialCharacterOnly)
{
    const QString name = QStringLiteral("a&b&c<d<.bin");
    const QString source = localPath("source.bin");
    writeFileBytes(source, "escaped");
    const QString target = localPath("target.bin");
    ASSERT_TRUE(succeeds([&] {
        m_file->put(source, name);
        EXPECT_TRUE(m_file->exists(name));
        EXPECT_FALSE(m_file->version(name).isNull());
        m_file->get(name, target);
    }));
    EXPECT_EQ(QDir(m_peers.rootDirectory()).entryList(QDir::Files), QStringList {name});
    EXPECT_EQ(readFileBytes(target), QByteArray("escaped"));
}

TEST_F(FileFixture, TheLockIsHeldByOneSessionAtATime)
{
    auto other = login();
    ASSERT_TRUE(other);
    std::unique_ptr<File> otherFile;
    ASSERT_TRUE(succeeds([&] { otherFile = other->createFile(); }));

    ASSERT_TRUE(succeeds([&] {
        EXPECT_TRUE(m_file->lock());
        EXPECT_FALSE(m_file->lock());
        EXPECT_FALSE(otherFile->lock());
    }));
    expectExactThrow<RAPIException>(
        [&] { otherFile->unlock(); }, kRemoteCode,
        remoteFailure(QStringLiteral(
            "RAPIException : TavixServer::file-unlock : The lock is held by another session!")));
    ASSERT_TRUE(succeeds([&] {
        m_file->unlock();
        EXPECT_TRUE(otherFile->lock());
        otherFile->unlock();
    }));
}

// After close the server refuses the file operations; each refusal still
// renews the token, so the session goes on working.
TEST_F(FileFixture, CloseEndsTheFileServiceButNotTheSession)
{
    ASSERT_TRUE(succeeds([&] { m_file->close(); }));
    const QString source = localPath("source.bin");
    writeFileBytes(source, "contents");
    const auto refused = [&](const char *operation) {
        return remoteFailure(QStringLiteral("RAPIException : TavixServer::") +
                             QString::fromLatin1(operation) +
                             QStringLiteral(" : No file service, call file-new first!"));
    };
    expectExactThrow<RAPIException>([&] { m_file->exists(QStringLiteral("a.bin")); }, kRemoteCode,
                                    refused("file-exists"));
    expectExactThrow<RAPIException>([&] { m_file->version(QStringLiteral("a.bin")); }, kRemoteCode,
                                    refused("file-version"));
    expectExactThrow<RAPIException>([&] { m_file->lock(); }, kRemoteCode, refused("file-lock"));
    expectExactThrow<RAPIException>([&] { m_file->unlock(); }, kRemoteCode, refused("file-unlock"));
    expectExactThrow<RAPIException>([&] { m_file->close(); }, kRemoteCode, refused("file-delete"));
    expectExactThrow<RAPIException>([&] { m_file->put(source, QStringLiteral("a.bin")); },
                                    kRemoteCode, refused("file-put"));
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_TRUE(succeeds([&] { EXPECT_TRUE(m_session->lock()); }));
}

} // namespace
