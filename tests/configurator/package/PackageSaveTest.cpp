#include "platform/file/FileHandle.h"
#include "platform/signals/EndingSignals.h"
#include "tests/configurator/package/InProcessFixture.h"
#include "tests/configurator/package/ProbePackage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SystemCallFilter.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QByteArray kKey = "widget.d"; // "widget.dll" has a byte of odd parity ('d')
const char kStubBytes[] = "MZ\x90\0program stub in front of the archive\r\n";
const QByteArray kStub(kStubBytes, sizeof kStubBytes - 1);

Entries componentEntries(bool encrypt, bool dataFirst, bool withData)
{
    const QByteArray cpData = configDescriptor(
        "<configui><filename lang=\"en\">page_en.htm</filename></configui>",
        QStringLiteral(
            "<config_file><filename encrypt=\"%1\">settings.dat</filename></config_file>")
            .arg(encrypt ? "1" : "0"));
    Entries entries {{"widget.xml", componentDescriptor("widget.dll")},
                     {"cp_data.xml", cpData},
                     {"page_en.htm", "<p>CONFIG_DATA</p>"},
                     {"widget.dll", QByteArray(3000, 'w')}};
    if (withData) {
        const Entry data {"settings.dat",
                          encrypt ? QByteArray("0011223344556677") : QByteArray("old=1")};
        if (dataFirst)
            entries.insert(entries.begin(), data);
        else
            entries.push_back(data);
    }
    return entries;
}

struct SaveCase
{
    std::string name;
    bool encrypt;
    QString text;
    bool dataFirst = false;
    bool withData = true;
    QByteArray stub;
    bool streamed = false; // written with data descriptors
};

std::ostream &operator<<(std::ostream &out, const SaveCase &c)
{
    return out << c.name;
}

class SaveTest : public InProcessFixture, public ::testing::WithParamInterface<SaveCase>
{
protected:
    QString archive() const { return path("widget.zip"); }
};

TEST_P(SaveTest, DataEntryGoesLastAndEverythingElseStays)
{
    const SaveCase &c = GetParam();
    writeArchive(archive(), componentEntries(c.encrypt, c.dataFirst, c.withData), c.stub,
                 c.streamed);
    ASSERT_EQ(::chmod(archive().toLocal8Bit().constData(), 0640), 0);
    const QJsonObject before = readArchive(archive());

    ProbePackage package(archive());
    ASSERT_TRUE(package.IsInitialized());
    const QDateTime started = QDateTime::currentDateTime();
    ASSERT_TRUE(package.SaveLegacyConfigData(c.text));

    const QJsonObject after = readArchive(archive());
    // Every other entry as it was, in its order; the data entry last.
    expectOnlyTheDataEntryRewritten(before, after, c.stub, "settings.dat");

    const QByteArray stored = entryData(after, "settings.dat");
    const QByteArray bytes = c.text.toUtf8();
    if (c.encrypt) {
        const qsizetype blocks = (bytes.size() + 7) / 8;
        ASSERT_EQ(stored.size(), 16 * blocks + 1);
        EXPECT_EQ(stored.back(), '\0');
        const QByteArray hex = stored.chopped(1);
        EXPECT_EQ(hex, hex.toUpper());
        QByteArray padded = bytes;
        padded.append(QByteArray(8 * blocks - bytes.size(), '\0'));
        EXPECT_EQ(opensslDesDecrypt(hex, kKey), padded);
    } else {
        EXPECT_EQ(stored, bytes);
    }

    const QJsonObject entry = after.value("entries").toArray().last().toObject();
    EXPECT_EQ(entry.value("method").toInt(), 8);
    const QJsonArray stamp = entry.value("date_time").toArray();
    const QDateTime written(QDate(stamp[0].toInt(), stamp[1].toInt(), stamp[2].toInt()),
                            QTime(stamp[3].toInt(), stamp[4].toInt(), stamp[5].toInt()));
    EXPECT_LE(qAbs(written.secsTo(started)), 600) << "the entry carries the current local time";

    struct stat st;
    ASSERT_EQ(::stat(archive().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();

    const QStringList traced = messages();
    EXPECT_TRUE(traced.contains("Successfully saved the updated zip file."));
    EXPECT_EQ(traced.contains("Removing the existing config data file 'settings.dat'"), c.withData);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SaveTest,
    // name, encrypted, text, data entry first, data entry there, stub
    ::testing::Values(
        SaveCase {"PlainReplacesTheFirstEntry", false, "title=Clock\nzone=UTC", true, true, {}},
        SaveCase {"PlainKeepsTheStub", false, "a=1", false, true, kStub},
        SaveCase {"PlainAddedWhenMissing", false, "a=1", false, false, {}},
        SaveCase {"PlainEmpty", false, "", false, true, {}},
        SaveCase {"EncryptedThreeCharacters", true, "abc", true, true, kStub},
        SaveCase {"EncryptedNineCharacters", true, "123456789", false, true, {}},
        SaveCase {"EncryptedEmptyIsOneZeroByte", true, "", false, true, {}},
        SaveCase {"EncryptedAddedWhenMissing", true, "x=y", false, false, {}},
        SaveCase {"PlainStreamedArchive", false, "a=1", true, true, {}, true},
        SaveCase {"EncryptedStreamedArchiveWithStub", true, "abc", false, true, kStub, true}),
    [](const auto &info) { return info.param.name; });

class SaveSafetyTest : public InProcessFixture
{
protected:
    QString archive() const { return path("widget.zip"); }
};

TEST_F(SaveSafetyTest, SavedEncryptedTextReadsBack)
{
    writeArchive(archive(), componentEntries(true, false, false));
    {
        ProbePackage package(archive());
        ASSERT_TRUE(package.SaveLegacyConfigData("abc"));
    }
    ProbePackage package(archive());
    ASSERT_TRUE(package.hasConfigData());
    QString data;
    EXPECT_TRUE(package.GetLegacyConfigData(data));
    EXPECT_EQ(data, "abc");
}

TEST_F(SaveSafetyTest, ArchiveLockedByAnotherOpenStaysUnchanged)
{
    writeArchive(archive(), componentEntries(false, false, true));
    ProbePackage package(archive());
    ASSERT_TRUE(package.hasConfigData());
    const QByteArray before = readFileBytes(archive());

    FileHandle other;
    ASSERT_FALSE(other.open(archive(), FileHandle::ReadShared));
    EXPECT_FALSE(package.SaveLegacyConfigData("new=1"));
    other.close();

    EXPECT_EQ(readFileBytes(archive()), before);
    const QStringList traced = messages();
    EXPECT_TRUE(traced.contains("The component could not be opened and failed with error -9"));
    EXPECT_FALSE(traced.contains("Zip file successfully saved to temp file"));
    EXPECT_TRUE(tempFiles().isEmpty());
}

// A local header that claims fewer compressed bytes than the directory: a
// copy by either would lose data, so the archive is not opened at all.
TEST_F(SaveSafetyTest, HeadersThatDisagreeLeaveTheArchiveUntouched)
{
    writeArchive(archive(), componentEntries(false, false, true));
    QByteArray bytes = readFileBytes(archive());
    const qsizetype header = localHeaderOf(bytes, "widget.dll");
    ASSERT_GE(header, 0);
    bytes[header + 18] = 1; // compressed size, lowest byte
    bytes[header + 19] = 0;
    writeFileBytes(archive(), bytes);

    ProbePackage package(archive());
    EXPECT_FALSE(package.isLegacy());
    EXPECT_FALSE(package.SaveLegacyConfigData("new=1"));
    EXPECT_EQ(readFileBytes(archive()), bytes);
    const QStringList traced = messages();
    EXPECT_TRUE(traced.contains("The component could not be opened and failed with error -7"));
    EXPECT_FALSE(traced.contains("Successfully saved the updated zip file."));
}

TEST_F(SaveSafetyTest, UnusableTemporaryDirectoryLeavesTheArchiveUnchanged)
{
    writeArchive(archive(), componentEntries(true, true, true));
    ProbePackage package(archive());
    const QByteArray before = readFileBytes(archive());
    // A file where the temporary directory should be: nothing can be created
    // in it, whoever runs the test.
    const QString notADirectory = path("not-a-directory");
    writeFileBytes(notADirectory, "x");
    setVariable("TMPDIR", notADirectory.toLocal8Bit());

    EXPECT_FALSE(package.SaveLegacyConfigData("new=1"));
    EXPECT_EQ(readFileBytes(archive()), before);
    const QStringList traced = messages();
    EXPECT_TRUE(traced.contains("Failed to save the zip file to the temp file."));
    EXPECT_FALSE(traced.contains("Successfully saved the updated zip file."));
}

TEST_F(SaveSafetyTest, ArchiveWithAnotherLinkIsSavedThroughBoth)
{
    writeArchive(archive(), componentEntries(false, false, true));
    const QString other = path("also-widget.zip");
    ASSERT_EQ(
        ::link(QFile::encodeName(archive()).constData(), QFile::encodeName(other).constData()), 0);

    ProbePackage package(archive());
    ASSERT_TRUE(package.SaveLegacyConfigData("new=1"));
    EXPECT_EQ(entryData(readArchive(other), "settings.dat"), "new=1");
    EXPECT_EQ(readFileBytes(other), readFileBytes(archive()));
}

TEST_F(SaveSafetyTest, ArchiveOfAnotherUserKeepsItsOwner)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "only root can save an archive of another user";
    writeArchive(archive(), componentEntries(true, false, true));
    const QByteArray native = QFile::encodeName(archive());
    ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(native.constData(), 0604), 0);

    ProbePackage package(archive());
    ASSERT_TRUE(package.SaveLegacyConfigData("new=1"));
    struct stat st;
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    QString data;
    EXPECT_TRUE(ProbePackage(archive()).GetLegacyConfigData(data));
    EXPECT_EQ(data, "new=1");
}

TEST_F(SaveSafetyTest, TemporaryCopiesGetFreshNamesAndNeverFollowLinks)
{
    writeArchive(archive(), componentEntries(false, false, true));
    // The fixed name of old, and a link an attacker might plant under it.
    const QString victim = path("victim");
    writeFileBytes(victim, "precious");
    ASSERT_TRUE(QFile::link(victim, tempDir() + "/~kelnu.tm~"));

    ProbePackage package(archive());
    ASSERT_TRUE(package.SaveLegacyConfigData("new=1"));
    EXPECT_EQ(readFileBytes(victim), "precious");
    EXPECT_EQ(entryData(readArchive(archive()), "settings.dat"), "new=1");
    EXPECT_EQ(tempFiles(), QStringList {"~kelnu.tm~"}) << "only the planted link remains";
}

// ---------------------------------------------------------------------------
// A save ended by a signal

constexpr int kPatienceMs = 60000;

// Waits until process `pid` has ended (not reaped); false after `timeoutMs`.
bool waitForEnd(pid_t pid, int timeoutMs)
{
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return false;
    pollfd ended {fd, POLLIN, 0};
    const bool done = ::poll(&ended, 1, timeoutMs) == 1;
    ::close(fd);
    return done;
}

struct EndingCase
{
    std::string name;
    // The open at which the signal comes: the `count`th of a path that
    // matches `path`.
    QString path;
    int count;
    int signal;
    // The tool's own files in the temporary directory by then.
    int made;
};

std::ostream &operator<<(std::ostream &out, const EndingCase &c)
{
    return out << c.name;
}

class EndedSaveTest : public SaveSafetyTest, public ::testing::WithParamInterface<EndingCase>
{};

// The archive's copy and a new entry's staging file in the temporary
// directory go with the tool when an ending signal cuts its save short; the
// signal still ends it.
TEST_P(EndedSaveTest, LeavesNothingInTheTemporaryDirectory)
{
    if (!SystemCallFilter::available())
        GTEST_SKIP() << "no system call filters here";
    const EndingCase &c = GetParam();
    writeArchive(archive(), componentEntries(false, false, true));
    const QByteArray before = readFileBytes(archive());

    ChildProcess saver([&](int channel) -> QByteArray {
        EndingSignals endingSignals;
        if (!SystemCallFilter::handOver(channel, SystemCallFilter::watchOpens()))
            return "no watch on the opens";
        ProbePackage package(archive());
        return package.SaveLegacyConfigData("new=1") ? "saved" : "not saved";
    });
    const int listener = receiveDescriptor(saver.channel(), kPatienceMs);
    ASSERT_GE(listener, 0);
    int seen = 0;
    QStringList made;
    bool ended = false;
    const bool served = SystemCallFilter::serveOpens(
        listener, saver.channel(), kPatienceMs, [&](const QByteArray &path) {
            if (ended || !QRegularExpression(c.path).match(QFile::decodeName(path)).hasMatch() ||
                ++seen < c.count)
                return;
            made = tempFiles();
            // The open goes on only once the tool has ended.
            ended = ::kill(saver.pid(), c.signal) == 0 && waitForEnd(saver.pid(), kPatienceMs);
        });
    ::close(listener);
    ASSERT_TRUE(served);
    ASSERT_TRUE(ended) << "the signal came at no open, or did not end the tool";
    EXPECT_EQ(made.size(), c.made) << made.join(", ").toStdString();
    EXPECT_EQ(made.filter(QRegularExpression("^~kelnu\\.tm~\\.")).size(), 1);
    QByteArray result;
    EXPECT_FALSE(saver.result(kPatienceMs, result)) << result.toStdString();
    EXPECT_EQ(tempFiles(), QStringList()) << tempFiles().join(", ").toStdString();
    EXPECT_EQ(readFileBytes(archive()), before);
}

INSTANTIATE_TEST_SUITE_P(Moments, EndedSaveTest,
                         // name, path the open names, which one, signal, files made by then
                         ::testing::Values(
                             // The data goes into the staging file after its creation.
                             EndingCase {"NewEntryWrittenBySigterm", "\\.tmp$", 2, SIGTERM, 2},
                             EndingCase {"NewEntryWrittenBySigint", "\\.tmp$", 2, SIGINT, 2},
                             // The archive is replaced by the copy.
                             EndingCase {"ArchiveReplacedBySighup", "^widget\\.zip$", 1, SIGHUP,
                                         1}),
                         [](const auto &info) { return info.param.name; });

} // namespace
