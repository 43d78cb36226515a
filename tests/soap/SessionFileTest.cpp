// Session files: what serialize writes (byte by byte), that the file is
// private, and what deSerialize makes of good and bad files, logging in to a
// real TavixServer.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Session.h"

#include "testing/support/ResidentMemory.h"
#include "tests/soap/ClientTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"
#include "tests/support/FileBytes.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

QByteArray int32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xFF));
    return bytes;
}

// One 8-bit string item: its length counting the NUL, the bytes, the NUL; a
// null text is a length of 0 and nothing else.
QByteArray item(const QByteArray &text)
{
    if (text.isNull())
        return int32(0);
    return int32(quint32(text.size() + 1)) + text + '\0';
}

QByteArray sessionFile(quint32 type, const QByteArray &host, const QByteArray &port,
                       const QByteArray &key)
{
    return int32(type) + item(host) + item(port) + item(key);
}

int modeOf(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

class SessionFile : public PeersFixture
{
protected:
    void SetUp() override
    {
        PeersFixture::SetUp();
        ASSERT_TRUE(m_directory.isValid());
        m_path = m_directory.filePath(QStringLiteral("session.id"));
    }

    QByteArray port() const { return QByteArray::number(m_peers.sessionPort()); }

    QTemporaryDir m_directory;
    QString m_path;
};

TEST_F(SessionFile, RoundTripNamesTheSessionEndpointAndTheKey)
{
    auto session = login();
    ASSERT_TRUE(session);
    QFile out(m_path);
    session->serialize(&out);
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(readFileBytes(m_path), sessionFile(1, "127.0.0.1", port(), m_peers.key().toLatin1()));
    EXPECT_EQ(modeOf(m_path), 0600);

    QFile in(m_path);
    auto restored = Session::deSerialize(&in);
    EXPECT_FALSE(in.isOpen());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->address().toString(), session->address().toString());
    EXPECT_EQ(restored->key(), m_peers.key());
    EXPECT_NE(restored->cookie().value(), session->cookie().value());
    EXPECT_TRUE(restored->lock());
}

TEST_F(SessionFile, AnExistingFileBecomesPrivateAndIsReplaced)
{
    writeFileBytes(m_path, QByteArray(1000, 'x'));
    ASSERT_TRUE(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
    ASSERT_EQ(modeOf(m_path), 0644);
    auto session = login();
    ASSERT_TRUE(session);
    QFile out(m_path);
    session->serialize(&out);
    EXPECT_EQ(modeOf(m_path), 0600);
    EXPECT_EQ(readFileBytes(m_path), sessionFile(1, "127.0.0.1", port(), m_peers.key().toLatin1()));
}

TEST_F(SessionFile, DevicesOpenedByTheCallerStayOpen)
{
    auto session = login();
    ASSERT_TRUE(session);
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    session->serialize(&buffer);
    EXPECT_TRUE(buffer.isOpen());
    buffer.close();
    EXPECT_EQ(buffer.data(), sessionFile(1, "127.0.0.1", port(), m_peers.key().toLatin1()));

    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    auto restored = Session::deSerialize(&buffer);
    EXPECT_TRUE(buffer.isOpen());
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->lock());
}

TEST_F(SessionFile, DevicesThatCannotBeOpenedAreRefused)
{
    auto session = login();
    ASSERT_TRUE(session);
    QFile unwritable(m_directory.filePath(QStringLiteral("missing/session.id")));
    expectExactThrow<IOException>(
        [&] { session->serialize(&unwritable); }, 6,
        QStringLiteral("IOException : Sesson::serialize : Failed to open QIODevice!"));
    QFile missing(m_directory.filePath(QStringLiteral("missing.id")));
    expectExactThrow<IOException>(
        [&] { Session::deSerialize(&missing); }, 6,
        QStringLiteral("IOException : Sesson::deSerialize : Failed to open QIODevice!"));
}

// A write that fails is not taken for a saved session.
TEST_F(SessionFile, DeviceThatRefusesWritesIsReported)
{
    auto session = login();
    ASSERT_TRUE(session);
    QByteArray bytes;
    QBuffer readOnly(&bytes);
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    expectExactThrow<IOException>(
        [&] { session->serialize(&readOnly); }, 6,
        QStringLiteral("IOException : Session::serialize : Failed to write QIODevice!"));
}

// Device nodes written through a name of their own or a symbolic link: the
// session goes to the device, and the device's mode stays as it was. As root
// the test makes its own nodes (the system's could lose their mode); otherwise
// it uses the system's, whose mode it cannot change anyway.
struct DeviceCase
{
    const char *name;
    unsigned minor; // of the memory devices, major 1
    const char *systemPath;
    bool throughLink;
    bool writeFails;
};

void PrintTo(const DeviceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SessionFileOnDevice : public SessionFile, public ::testing::WithParamInterface<DeviceCase>
{
protected:
    // The node's path, made in the test's directory when the test runs as root.
    QString deviceNode()
    {
        const DeviceCase &c = GetParam();
        if (::geteuid() != 0)
            return QString::fromLatin1(c.systemPath);
        const QString node = m_directory.filePath(QString::fromLatin1(c.name));
        const QByteArray name = QFile::encodeName(node);
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, c.minor)) != 0 ||
            ::chmod(name.constData(), 0666) != 0)
            return QString();
        return node;
    }
};

TEST_P(SessionFileOnDevice, KeepsTheDevicesMode)
{
    const DeviceCase &c = GetParam();
    const QString node = deviceNode();
    ASSERT_FALSE(node.isEmpty()) << std::strerror(errno);
    const int modeBefore = modeOf(node);
    ASSERT_NE(modeBefore, -1);
    QString path = node;
    if (c.throughLink) {
        path = m_directory.filePath(QStringLiteral("link.id"));
        ASSERT_TRUE(QFile::link(node, path));
    }
    auto session = login();
    ASSERT_TRUE(session);
    QFile out(path);
    if (c.writeFails) {
        expectExactThrow<IOException>(
            [&] { session->serialize(&out); }, 6,
            QStringLiteral("IOException : Session::serialize : Failed to write QIODevice!"));
    } else {
        session->serialize(&out);
        EXPECT_FALSE(out.isOpen());
    }
    EXPECT_EQ(modeOf(node), modeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SessionFileOnDevice,
    ::testing::Values(DeviceCase {"Null", 3, "/dev/null", false, false},
                      DeviceCase {"NullThroughLink", 3, "/dev/null", true, false},
                      DeviceCase {"FullDisk", 7, "/dev/full", false, true},
                      DeviceCase {"FullDiskThroughLink", 7, "/dev/full", true, true}),
    [](const ::testing::TestParamInfo<DeviceCase> &info) { return std::string(info.param.name); });

// A link to a regular file: the file it leads to is written and made private.
TEST_F(SessionFile, LinkToARegularFileWritesThatFile)
{
    const QString target = m_directory.filePath(QStringLiteral("target.id"));
    writeFileBytes(target, QByteArray("old"));
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::link(target, m_path));
    auto session = login();
    ASSERT_TRUE(session);
    QFile out(m_path);
    session->serialize(&out);
    EXPECT_EQ(readFileBytes(target), sessionFile(1, "127.0.0.1", port(), m_peers.key().toLatin1()));
    EXPECT_EQ(modeOf(target), 0600);
}

// A file with a bad item: the device stays open, also when deSerialize
// opened it, and nothing is sent to the server it names.
struct BadFileCase
{
    const char *name;
    QByteArray bytes;
    const char *message;
};

void PrintTo(const BadFileCase &c, std::ostream *os)
{
    *os << c.name;
}

const QByteArray kHost = item("127.0.0.1");
const QByteArray kPort = item("1");
const QByteArray kKey = item("key");

class BadSessionFile : public SessionFile, public ::testing::WithParamInterface<BadFileCase>
{};

TEST_P(BadSessionFile, IsRefusedWithTheItemsName)
{
    const BadFileCase &c = GetParam();
    writeFileBytes(m_path, c.bytes);
    QFile in(m_path);
    expectExactThrow<IOException>([&] { Session::deSerialize(&in); }, 6,
                                  QStringLiteral("IOException : Session::deSerialize : ") +
                                      QLatin1String(c.message));
    EXPECT_TRUE(in.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Items, BadSessionFile,
    ::testing::Values(
        BadFileCase {"TypeTwo", int32(2) + kHost + kPort + kKey, "Unsupported Session type!"},
        BadFileCase {"TypeTwoAlone", int32(2), "Unsupported Session type!"},
        BadFileCase {"Empty", QByteArray(""), "Unsupported Session type!"},
        BadFileCase {"EndsAfterType", int32(1), "Failed to deserialize hostName!"},
        BadFileCase {"NullHost", int32(1) + int32(0) + kPort + kKey,
                     "Failed to deserialize hostName!"},
        BadFileCase {"HostCutShort", int32(1) + int32(10) + "127",
                     "Failed to deserialize hostName!"},
        BadFileCase {"EmptyHost", int32(1) + item("") + kPort + kKey,
                     "Failed to deserialize hostName!"},
        BadFileCase {"EndsAfterHost", int32(1) + kHost, "Failed to deserialize port!"},
        BadFileCase {"NullPort", int32(1) + kHost + int32(0) + kKey, "Failed to deserialize port!"},
        BadFileCase {"EndsAfterPort", int32(1) + kHost + kPort,
                     "Failed to deserialize session key!"},
        BadFileCase {"NullKey", int32(1) + kHost + kPort + int32(0),
                     "Failed to deserialize session key!"}),
    [](const ::testing::TestParamInfo<BadFileCase> &info) { return std::string(info.param.name); });

// An item longer than any real host name (255 bytes), port text (as long)
// or key (4096 bytes) is refused before its bytes are read, whatever length
// it announces and whether or not the file holds that much: the process
// neither reads nor holds it. The file is the head, `fill` bytes "x" and
// the tail.
struct OversizedCase
{
    const char *name;
    QByteArray head;
    qint64 fill;
    QByteArray tail;
    const char *message;
};

void PrintTo(const OversizedCase &c, std::ostream *os)
{
    *os << c.name;
}

// Resident memory deSerialize may add at its peak: room for what a sanitizer
// adds, far below the hundreds of MiB that reading these items took.
constexpr qint64 kResidentGrowthLimitKiB = 32 * 1024;

class OversizedItem : public SessionFile, public ::testing::WithParamInterface<OversizedCase>
{
protected:
    // Writes the case's file piece by piece, never holding it whole.
    bool writeFile(const OversizedCase &c)
    {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(c.head) != c.head.size())
            return false;
        const QByteArray piece(1 << 20, 'x');
        for (qint64 left = c.fill; left > 0; left -= piece.size()) {
            const qint64 size = std::min<qint64>(left, piece.size());
            if (file.write(piece.constData(), size) != size)
                return false;
        }
        return file.write(c.tail) == c.tail.size() && file.flush();
    }
};

TEST_P(OversizedItem, IsRefusedBeforeItIsRead)
{
    const OversizedCase &c = GetParam();
    ASSERT_TRUE(writeFile(c));
    const QString self = QStringLiteral("/proc/self");
    ASSERT_TRUE(ResidentMemory::resetPeak(self));
    const qint64 before = ResidentMemory::statusKiB(self, "VmRSS:");

    QFile in(m_path);
    expectExactThrow<IOException>([&] { Session::deSerialize(&in); }, 6,
                                  QStringLiteral("IOException : Session::deSerialize : ") +
                                      QLatin1String(c.message));

    const qint64 peak = ResidentMemory::statusKiB(self, "VmHWM:");
    RecordProperty("resident_before_kib", int(before));
    RecordProperty("peak_resident_kib", int(peak));
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, kResidentGrowthLimitKiB);
    EXPECT_TRUE(in.isOpen());
    // Nothing of the announced bytes was read.
    EXPECT_EQ(in.pos(), c.head.size());
}

constexpr qint64 kTenMegabytes = 10'000'000;
constexpr qint64 kFiftyMegabytes = 50'000'000;

INSTANTIATE_TEST_SUITE_P(
    Items, OversizedItem,
    ::testing::Values(
        OversizedCase {"HostOf10MB", int32(1) + int32(quint32(kTenMegabytes + 1)), kTenMegabytes,
                       '\0' + kPort + kKey, "Failed to deserialize hostName!"},
        OversizedCase {"HostAnnouncing50MB", int32(1) + int32(quint32(kFiftyMegabytes + 1)), 100,
                       QByteArray(), "Failed to deserialize hostName!"},
        OversizedCase {"HostOf256Bytes", int32(1) + int32(257), 256, '\0' + kPort + kKey,
                       "Failed to deserialize hostName!"},
        OversizedCase {"PortOf10MB", int32(1) + kHost + int32(quint32(kTenMegabytes + 1)),
                       kTenMegabytes, '\0' + kKey, "Failed to deserialize port!"},
        OversizedCase {"PortOf256Bytes", int32(1) + kHost + int32(257), 256, '\0' + kKey,
                       "Failed to deserialize port!"},
        OversizedCase {"KeyOf50MB", int32(1) + kHost + kPort + int32(quint32(kFiftyMegabytes + 1)),
                       kFiftyMegabytes, QByteArray(1, '\0'), "Failed to deserialize session key!"},
        OversizedCase {"KeyAnnouncing4GiB", int32(1) + kHost + kPort + int32(0xFFFFFFFF), 16,
                       QByteArray(), "Failed to deserialize session key!"},
        OversizedCase {"KeyOf4097Bytes", int32(1) + kHost + kPort + int32(4098), 4097,
                       QByteArray(1, '\0'), "Failed to deserialize session key!"}),
    [](const ::testing::TestParamInfo<OversizedCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(SessionFile, FailedHandshakeLeavesTheFileOpenAndPassesTheFailureOn)
{
    RefusingPort refusing;
    writeFileBytes(m_path, sessionFile(1, "127.0.0.1", QByteArray::number(refusing.port()),
                                       m_peers.key().toLatin1()));
    QFile in(m_path);
    expectExactThrow<RAPIException>(
        [&] { Session::deSerialize(&in); }, 5,
        QStringLiteral("SoapException : SoapSession::remoteCatch : gSoap error. Error number is "
                       "28 with %1!")
                .arg(localAddress(refusing.port())) +
            QString::fromLocal8Bit(std::strerror(ECONNREFUSED)).left(20));
    EXPECT_TRUE(in.isOpen());
}

// The port text is read as an unsigned number cut to 16 bits: the scan goes
// to 4464 for these texts. A peer listening there answers the scan and names
// the real server as the session endpoint. (One test for all texts: the port
// is fixed.)
TEST_F(SessionFile, PortTextIsCutTo16Bits)
{
    std::unique_ptr<CannedHttpPeer> scanOnly;
    try {
        scanOnly = std::make_unique<CannedHttpPeer>(4464);
    } catch (const std::runtime_error &) {
        GTEST_SKIP() << "port 4464 of 127.0.0.1 is in use";
    }
    scanOnly->setResponse(
        scanAnswer(m_peers.handshakeText(), m_peers.key(), QString::fromLatin1(port())));
    int scans = 0;
    for (const char *text : {"70000", " 4464 ", "4294906224"}) {
        SCOPED_TRACE(text);
        writeFileBytes(m_path, sessionFile(1, "127.0.0.1", text, m_peers.key().toLatin1()));
        QFile in(m_path);
        auto restored = Session::deSerialize(&in);
        ASSERT_TRUE(restored);
        EXPECT_EQ(scanOnly->requests().size(), ++scans);
        EXPECT_EQ(restored->address().toString(), localAddress(m_peers.sessionPort()));
        EXPECT_TRUE(restored->lock());
        restored->unlock();
    }
}

class EmptyKey : public PeersFixture
{
protected:
    EmptyKey()
        : PeersFixture(peersWith([](TavixPeers::Options &o) { o.key = QStringLiteral(""); }))
    {}
};

TEST_F(EmptyKey, IsReadBackEmptyAndLogsIn)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("session.id"));
    const QByteArray file =
        sessionFile(1, "127.0.0.1", QByteArray::number(m_peers.scanPort()), QByteArray(""));
    ASSERT_EQ(file.right(5), int32(1) + '\0');
    writeFileBytes(path, file);
    QFile in(path);
    auto restored = Session::deSerialize(&in);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->key().isEmpty());
    EXPECT_FALSE(restored->key().isNull());
    EXPECT_TRUE(restored->lock());

    QFile out(path);
    restored->serialize(&out);
    EXPECT_EQ(
        readFileBytes(path),
        sessionFile(1, "127.0.0.1", QByteArray::number(m_peers.sessionPort()), QByteArray("")));
}

// The longest key a session file may hold is read back whole and logs in.
constexpr int kLongestKey = 4096;

class LongestKey : public PeersFixture
{
protected:
    LongestKey()
        : PeersFixture(peersWith(
              [](TavixPeers::Options &o) { o.key = QString(kLongestKey, QLatin1Char('k')); }))
    {}
};

TEST_F(LongestKey, IsReadBackWholeAndLogsIn)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("session.id"));
    writeFileBytes(path, sessionFile(1, "127.0.0.1", QByteArray::number(m_peers.scanPort()),
                                     m_peers.key().toLatin1()));
    QFile in(path);
    auto restored = Session::deSerialize(&in);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->key(), m_peers.key());
    EXPECT_TRUE(restored->lock());
}

} // namespace
