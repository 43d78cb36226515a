#include "platform/file/FileOperations.h"
#include "platform/file/FileHandle.h"
#include "platform/posix/SystemCall.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/SharedTemporaryDir.h"
#include "tests/support/SystemCallFilter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kPollMs = 60000;
constexpr uid_t kNobody = 65534;

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Copies in a child process, as the user "nobody" when the test runs as
// root (file permissions do not bind root); whether the copy succeeded.
bool copyAsAnotherUser(const QString &from, const QString &to)
{
    ChildProcess copy([&](int) -> QByteArray {
        if (runningAsRoot() && !becomeUser(kNobody))
            return "not another user";
        return FileOperations::copyFile(from, to) ? "failed" : "copied";
    });
    QByteArray result;
    return copy.result(kPollMs, result) && result == "copied";
}

struct stat statOf(const QString &path)
{
    struct stat st
    {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

bool chmodPath(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Writes `count` bytes into a pipe that a copy reads from; false when the
// reader stops taking them.
bool feedPipe(int fd, qint64 count)
{
    const QByteArray block(65536, 'z');
    while (count > 0) {
        pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, kPollMs) != 1)
            return false;
        const qint64 size = qMin<qint64>(count, block.size());
        const ssize_t n = SystemCall::retryOnEintr(
            [&] { return ::write(fd, block.constData(), static_cast<size_t>(size)); });
        if (n < 0 && errno != EAGAIN)
            return false;
        if (n > 0)
            count -= n;
    }
    return true;
}

class FileOperationsTest : public ::testing::Test
{
protected:
    FileOperationsTest() = default;
    explicit FileOperationsTest(QTemporaryDir dir)
        : m_dir(std::move(dir))
    {}

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_source = m_dir.filePath("source");
        m_target = m_dir.filePath("target");
        m_payload = QByteArray(200000, '\0');
        for (int i = 0; i < m_payload.size(); ++i)
            m_payload[i] = static_cast<char>(i * 7 + i / 251);
        writeFileBytes(m_source, m_payload);
    }
    // Nothing but the named files: no half-written copies left behind.
    void expectOnly(const QStringList &names)
    {
        QStringList present =
            QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        present.sort();
        QStringList expected = names;
        expected.sort();
        EXPECT_EQ(present, expected);
    }
    QTemporaryDir m_dir;
    QString m_source;
    QString m_target;
    QByteArray m_payload;
};

TEST_F(FileOperationsTest, CopyCreatesAndReplaces)
{
    ASSERT_FALSE(FileOperations::copyFile(m_source, m_target));
    EXPECT_EQ(readFileBytes(m_target), m_payload);

    writeFileBytes(m_target, "old and longer than nothing");
    ASSERT_EQ(::chmod(QFile::encodeName(m_target).constData(), 0640), 0);
    ASSERT_FALSE(FileOperations::copyFile(m_source, m_target));
    EXPECT_EQ(readFileBytes(m_target), m_payload);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(m_target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    expectOnly({"source", "target"});
}

// A link as target is followed, also one that leads nowhere yet: the file
// it leads to gets the copy, and the links stay.
struct LinkCase
{
    std::string name;
    QStringList links; // each leads to the next, the last to "target"
    bool absolute;     // the last leads to the target's whole path
    bool targetExists;
};

std::ostream &operator<<(std::ostream &out, const LinkCase &c)
{
    return out << c.name;
}

class LinkTest : public FileOperationsTest, public ::testing::WithParamInterface<LinkCase>
{};

TEST_P(LinkTest, CopyReachesWhatTheLinksLeadTo)
{
    const LinkCase &c = GetParam();
    if (c.targetExists)
        writeFileBytes(m_target, "old");
    for (qsizetype i = 0; i < c.links.size(); ++i) {
        const QString to = i + 1 < c.links.size() ? c.links[i + 1]
                           : c.absolute           ? m_target
                                                  : QStringLiteral("target");
        ASSERT_TRUE(QFile::link(to, m_dir.filePath(c.links[i])));
    }
    ASSERT_FALSE(FileOperations::copyFile(m_source, m_dir.filePath(c.links.first())));
    for (const QString &link : c.links)
        EXPECT_TRUE(QFileInfo(m_dir.filePath(link)).isSymLink()) << link.toStdString();
    EXPECT_EQ(readFileBytes(m_target), m_payload);
    expectOnly(c.links + QStringList {"source", "target"});
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTest,
    // name, links, absolute, target exists
    ::testing::Values(LinkCase {"ToAFile", {"link"}, false, true},
                      LinkCase {"ToNothingYet", {"link"}, false, false},
                      LinkCase {"ToNothingYetByItsWholePath", {"link"}, true, false},
                      LinkCase {"ThroughAnotherToNothingYet", {"first", "second"}, false, false}),
    [](const auto &info) { return info.param.name; });

// In a directory that everybody may write to and that has the sticky bit,
// as the system does, a link is followed only where it is the process's
// user's or the directory owner's: another user's link there is refused,
// and the file it leads to stays as it was.
struct StickyLinkCase
{
    std::string name;
    uid_t linkOwner;      // of the link
    uid_t directoryOwner; // of the sticky directory
    bool followed;
};

std::ostream &operator<<(std::ostream &out, const StickyLinkCase &c)
{
    return out << c.name;
}

class StickyLinkTest : public FileOperationsTest,
                       public ::testing::WithParamInterface<StickyLinkCase>
{};

TEST_P(StickyLinkTest, FollowsOnlyTheLinksTheSystemWould)
{
    const StickyLinkCase &c = GetParam();
    if (!runningAsRoot())
        GTEST_SKIP() << "only root can make a link of another user";
    writeFileBytes(m_target, "old");
    const QString sticky = m_dir.filePath("sticky");
    ASSERT_TRUE(QDir().mkdir(sticky));
    ASSERT_EQ(::chown(QFile::encodeName(sticky).constData(), c.directoryOwner, 0), 0);
    ASSERT_TRUE(chmodPath(sticky, 01777));
    const QString link = sticky + "/link";
    ASSERT_TRUE(QFile::link(m_target, link));
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), c.linkOwner, 0), 0);

    const std::error_code error = FileOperations::copyFile(m_source, link);
    if (c.followed) {
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(readFileBytes(m_target), m_payload);
    } else {
        EXPECT_EQ(error, std::errc::permission_denied) << error.message();
        EXPECT_EQ(readFileBytes(m_target), QByteArray("old"));
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QDir(sticky).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
              QStringList {"link"});
}

INSTANTIATE_TEST_SUITE_P(Owners, StickyLinkTest,
                         // name, link's owner, directory's owner, followed
                         ::testing::Values(StickyLinkCase {"OfAnotherUser", 12346, 0, false},
                                           StickyLinkCase {"OfTheProcessUser", 0, 12346, true},
                                           StickyLinkCase {"OfTheDirectorysOwner", 12346, 12346,
                                                           true}),
                         [](const auto &info) { return info.param.name; });

// A target that is no regular file is refused at once, and nothing of it is
// opened: the copy neither waits for a FIFO's other end nor replaces a device.
struct SpecialTargetCase
{
    std::string name;
    mode_t type;
};

std::ostream &operator<<(std::ostream &out, const SpecialTargetCase &c)
{
    return out << c.name;
}

class SpecialTargetTest : public FileOperationsTest,
                          public ::testing::WithParamInterface<SpecialTargetCase>
{};

TEST_P(SpecialTargetTest, IsRefusedAtOnce)
{
    const SpecialTargetCase &c = GetParam();
    if (c.type == S_IFCHR && !runningAsRoot())
        GTEST_SKIP() << "only root can make a device";
    // The device of /dev/null, where one is made.
    ASSERT_EQ(::mknod(QFile::encodeName(m_target).constData(), c.type | 0666, ::makedev(1, 3)), 0);
    ChildProcess copy([&](int) {
        return QByteArray::number(FileOperations::copyFile(m_source, m_target).value());
    });
    QByteArray result;
    ASSERT_TRUE(copy.result(kPollMs, result)) << "the copy did not end";
    EXPECT_EQ(result, QByteArray::number(EINVAL));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(m_target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    expectOnly({"source", "target"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialTargetTest,
                         ::testing::Values(SpecialTargetCase {"Fifo", S_IFIFO},
                                           SpecialTargetCase {"Device", S_IFCHR}),
                         [](const auto &info) { return info.param.name; });

TEST_F(FileOperationsTest, CopyLeavesAHeldTargetAlone)
{
    writeFileBytes(m_target, "held");
    FileHandle holder;
    ASSERT_FALSE(holder.open(m_target, FileHandle::ReadShared));
    EXPECT_EQ(FileOperations::copyFile(m_source, m_target), std::errc::device_or_resource_busy);
    EXPECT_EQ(readFileBytes(m_target), QByteArray("held"));
    holder.close();
    EXPECT_FALSE(FileOperations::copyFile(m_source, m_target));
    expectOnly({"source", "target"});
}

TEST_F(FileOperationsTest, CopyFailsForAnExclusivelyHeldOrMissingSource)
{
    writeFileBytes(m_target, "kept");
    FileHandle holder;
    ASSERT_FALSE(holder.open(m_source, FileHandle::ReadWriteExclusive));
    EXPECT_EQ(FileOperations::copyFile(m_source, m_target), std::errc::device_or_resource_busy);
    EXPECT_EQ(FileOperations::copyFile(m_dir.filePath("missing"), m_target),
              std::errc::no_such_file_or_directory);
    holder.close();
    EXPECT_EQ(FileOperations::copyFile(m_source, m_dir.filePath("no/such/dir")),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(readFileBytes(m_target), QByteArray("kept"));
    expectOnly({"source", "target"});
}

// The copy reads its source from a pipe that the test feeds, so the test
// knows the copy is under way, and kills the process there: the pipe holds
// at most its capacity, the rest has gone through the copy.
class InterruptedCopyTest : public FileOperationsTest
{
protected:
    void SetUp() override
    {
        FileOperationsTest::SetUp();
        ASSERT_TRUE(m_feedDir.isValid());
        m_fifo = m_feedDir.filePath("feed");
        ASSERT_EQ(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
    }

    // Starts the copy from the pipe over the target and feeds it `count`
    // bytes beyond what the pipe can hold; the copy makes no unnamed files
    // when `named`. Returns the copying process.
    pid_t startCopy(qint64 count, bool named = false)
    {
        m_feed = ::open(QFile::encodeName(m_fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_feed, 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (named && !SystemCallFilter::refuseUnnamedFiles())
                ::_exit(2);
            ::_exit(FileOperations::copyFile(m_fifo, m_target) ? 1 : 0);
        }
        if (pid > 0) {
            EXPECT_TRUE(feedPipe(m_feed, ::fcntl(m_feed, F_GETPIPE_SZ) + count));
        }
        return pid;
    }
    void kill(pid_t pid)
    {
        ASSERT_GT(pid, 0) << "no process for the copy";
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the copy ended before it was killed";
        ::close(m_feed);
    }

    QTemporaryDir m_feedDir;
    QString m_fifo;
    int m_feed = -1;
};

class KilledCopyTest : public InterruptedCopyTest, public ::testing::WithParamInterface<bool>
{};

// Where the file system makes no unnamed files, the killed copy's file has
// a name, and the next copy to the same target removes it.
TEST_P(KilledCopyTest, LeavesNothingBesideTheTargetAfterTheNextCopy)
{
    const bool named = GetParam();
    if (named && !SystemCallFilter::available())
        GTEST_SKIP() << "no system call filters here";
    const int probe =
        ::open(QFile::encodeName(m_dir.path()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0 && !named)
        GTEST_SKIP() << "the file system here makes no unnamed files";
    if (probe >= 0)
        ::close(probe);
    writeFileBytes(m_target, m_payload);
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        kill(startCopy(1 + run * 199999, named));
        EXPECT_EQ(readFileBytes(m_target), m_payload);
        if (named) {
            ASSERT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3)
                << "no named file of the killed copy";
            ASSERT_FALSE(FileOperations::copyFile(m_source, m_target));
        }
        expectOnly({"source", "target"});
    }
}

INSTANTIATE_TEST_SUITE_P(Files, KilledCopyTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Named" : "Unnamed"; });

TEST_F(InterruptedCopyTest, CopyUnderWayHasTheTargetsOwnerAndMode)
{
    writeFileBytes(m_target, m_payload);
    ASSERT_TRUE(chmodPath(m_target, 0640));
    if (runningAsRoot()) {
        ASSERT_EQ(::chown(QFile::encodeName(m_target).constData(), kNobody, kNobody), 0);
    }
    const struct stat old = statOf(m_target);
    const pid_t pid = startCopy(1);

    // The copying process's files in the target's directory, but for the
    // target itself: its new copy, however it is named.
    const QString place = QFileInfo(m_dir.path()).canonicalFilePath() + '/';
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    int copies = 0;
    for (const QString &fd :
         QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
        const ssize_t length =
            ::readlink(QFile::encodeName(fds + '/' + fd).constData(), link, sizeof link);
        ASSERT_GT(length, 0);
        const QString opened = QFile::decodeName(QByteArray(link, length));
        if (!opened.startsWith(place) || opened == place + "target")
            continue;
        ++copies;
        const struct stat copy = statOf(fds + '/' + fd);
        EXPECT_EQ(copy.st_mode & 07777, 0640u)
            << "no one may read the copy who may not read the target";
        EXPECT_EQ(copy.st_uid, old.st_uid);
        EXPECT_EQ(copy.st_gid, old.st_gid);
    }
    EXPECT_EQ(copies, 1);
    kill(pid);
}

// What a copy killed between naming its new file and renaming it leaves,
// or one on a file system that cannot make unnamed files.
enum class Leftover
{
    File,
    HeldFile,
    Link,
    Directory,
    SecondLink,
    OtherOwner,
    TargetsOwner // the target is another user's, and so is the file
};

struct LeftoverCase
{
    std::string name;
    QString fileName;
    Leftover kind;
    bool removed;
};

std::ostream &operator<<(std::ostream &out, const LeftoverCase &c)
{
    return out << c.name;
}

class LeftoverTest : public FileOperationsTest, public ::testing::WithParamInterface<LeftoverCase>
{};

TEST_P(LeftoverTest, NextCopyRemovesOnlyItsOwnStaleFiles)
{
    const LeftoverCase &c = GetParam();
    if ((c.kind == Leftover::OtherOwner || c.kind == Leftover::TargetsOwner) && !runningAsRoot())
        GTEST_SKIP() << "only root can make a file of another user";
    writeFileBytes(m_target, "old");
    const QString leftover = m_dir.filePath(c.fileName);
    const QString victim = m_dir.filePath("victim");
    writeFileBytes(victim, "kept");
    FileHandle holder;
    switch (c.kind) {
    case Leftover::File:
        writeFileBytes(leftover, "part of a copy");
        break;
    case Leftover::HeldFile:
        writeFileBytes(leftover, "part of a copy");
        ASSERT_FALSE(holder.open(leftover, FileHandle::ReadShared));
        break;
    case Leftover::Link:
        ASSERT_TRUE(QFile::link(victim, leftover));
        break;
    case Leftover::Directory:
        ASSERT_TRUE(QDir().mkdir(leftover));
        break;
    case Leftover::SecondLink:
        ASSERT_EQ(
            ::link(QFile::encodeName(victim).constData(), QFile::encodeName(leftover).constData()),
            0);
        break;
    case Leftover::OtherOwner:
        writeFileBytes(leftover, "part of a copy");
        ASSERT_EQ(::chown(QFile::encodeName(leftover).constData(), kNobody, kNobody), 0);
        break;
    case Leftover::TargetsOwner:
        writeFileBytes(leftover, "part of a copy");
        ASSERT_EQ(::chown(QFile::encodeName(leftover).constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(QFile::encodeName(m_target).constData(), kNobody, kNobody), 0);
        break;
    }

    ASSERT_FALSE(FileOperations::copyFile(m_source, m_target));
    EXPECT_EQ(readFileBytes(m_target), m_payload);
    EXPECT_EQ(QFileInfo::exists(leftover) || QFileInfo(leftover).isSymLink(), !c.removed);
    EXPECT_EQ(readFileBytes(victim), "kept");
}

const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverTest,
    // name, file name, kind, removed
    ::testing::Values(
        LeftoverCase {"Stale", ".target." + kId, Leftover::File, true},
        LeftoverCase {"StillHeld", ".target." + kId, Leftover::HeldFile, false},
        LeftoverCase {"Link", ".target." + kId, Leftover::Link, false},
        LeftoverCase {"Directory", ".target." + kId, Leftover::Directory, false},
        LeftoverCase {"FileWithAnotherLink", ".target." + kId, Leftover::SecondLink, false},
        LeftoverCase {"OfAnotherUser", ".target." + kId, Leftover::OtherOwner, false},
        LeftoverCase {"OfTheTargetsOwner", ".target." + kId, Leftover::TargetsOwner, true},
        LeftoverCase {"UpperCaseId", ".target." + kId.toUpper(), Leftover::File, false},
        LeftoverCase {"ShortId", ".target." + kId.left(31), Leftover::File, false},
        LeftoverCase {"LongId", ".target." + kId + "0", Leftover::File, false},
        LeftoverCase {"NotHidden", "target." + kId, Leftover::File, false},
        LeftoverCase {"OfAnotherFile", ".source." + kId, Leftover::File, false},
        LeftoverCase {"WithASuffix", ".target." + kId + ".tmp", Leftover::File, false}),
    [](const auto &info) { return info.param.name; });

struct ReplacedFileCase
{
    std::string name;
    mode_t mode;
    bool ownedByNobody; // needs root
    bool copiedByNobody;
};

std::ostream &operator<<(std::ostream &out, const ReplacedFileCase &c)
{
    return out << c.name;
}

// Files in a directory that another user can reach, for copies as that user.
class OtherUserFileTest : public FileOperationsTest
{
protected:
    OtherUserFileTest()
        : FileOperationsTest(sharedTemporaryDir())
    {}
    // Whether a copy as another user reaches the files (a copy by the test's
    // own user does in any case).
    bool otherUserReachesTheFiles() const { return !runningAsRoot() || othersCanReach(m_dir); }
};

class ReplacedFileTest : public OtherUserFileTest,
                         public ::testing::WithParamInterface<ReplacedFileCase>
{};

TEST_P(ReplacedFileTest, KeepsItsOwnerAndMode)
{
    const ReplacedFileCase &c = GetParam();
    if (c.ownedByNobody && !runningAsRoot())
        GTEST_SKIP() << "only root can make a file of another user";
    if (c.copiedByNobody && !otherUserReachesTheFiles())
        GTEST_SKIP() << kNoSharedTemporaryDir;
    writeFileBytes(m_target, "old");
    ASSERT_TRUE(chmodPath(m_dir.path(), 0777));
    ASSERT_TRUE(chmodPath(m_source, 0644));
    if (c.ownedByNobody) {
        ASSERT_EQ(::chown(QFile::encodeName(m_target).constData(), kNobody, kNobody), 0);
    }
    ASSERT_TRUE(chmodPath(m_target, c.mode));
    const struct stat old = statOf(m_target);

    ASSERT_TRUE(c.copiedByNobody ? copyAsAnotherUser(m_source, m_target)
                                 : !FileOperations::copyFile(m_source, m_target));
    EXPECT_EQ(readFileBytes(m_target), m_payload);
    const struct stat now = statOf(m_target);
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(now.st_gid, old.st_gid);
    expectOnly({"source", "target"});
}

INSTANTIATE_TEST_SUITE_P(
    Owners, ReplacedFileTest,
    // name, mode, owned by nobody, copied by nobody
    ::testing::Values(ReplacedFileCase {"Private", 0600, false, false},
                      ReplacedFileCase {"GroupReadable", 0640, false, false},
                      ReplacedFileCase {"OfAnotherUser", 0604, true, false},
                      // Writing takes these bits from a file of an unprivileged writer.
                      ReplacedFileCase {"SetIdBitsOfItsOwner", 06755, true, true}),
    [](const auto &info) { return info.param.name; });

TEST_F(FileOperationsTest, CopyOverAFileWithOtherLinksReachesThemAll)
{
    writeFileBytes(m_target, "old");
    const QString other = m_dir.filePath("other");
    ASSERT_EQ(::link(QFile::encodeName(m_target).constData(), QFile::encodeName(other).constData()),
              0);
    ASSERT_FALSE(FileOperations::copyFile(m_source, m_target));
    EXPECT_EQ(readFileBytes(m_target), m_payload);
    EXPECT_EQ(readFileBytes(other), m_payload);
    EXPECT_EQ(statOf(m_target).st_ino, statOf(other).st_ino);
    expectOnly({"other", "source", "target"});
}

// Written in place (it has other links), a running program cannot be
// replaced: its file cannot be opened for writing while it runs.
TEST_F(FileOperationsTest, CopyInPlaceOverARunningProgramIsRefused)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), m_target));
    ASSERT_TRUE(chmodPath(m_target, 0755));
    const QString other = m_dir.filePath("other");
    ASSERT_EQ(::link(QFile::encodeName(m_target).constData(), QFile::encodeName(other).constData()),
              0);
    const QByteArray program = readFileBytes(m_target);
    RunningProgram running(m_target, {QStringLiteral("600")});
    if (!running.error().isEmpty())
        GTEST_SKIP() << "no program can run from the test's directory here: "
                     << running.error().toStdString();
    if (!running.fileIsBusy())
        GTEST_SKIP() << "this system lets a running program's file be opened for writing";

    EXPECT_EQ(FileOperations::copyFile(m_source, m_target), std::errc::text_file_busy);
    EXPECT_EQ(readFileBytes(m_target), program);
    EXPECT_TRUE(running.running());
    expectOnly({"other", "source", "target"});
}

// Where the copy cannot be made beside the target as the target's owner's
// file, it is written over the target in place; elsewhere it replaces the
// target by rename, a new file.
struct CopyPlaceCase
{
    std::string name;
    mode_t directoryMode;
    bool needsRoot; // a target of another user than the one who copies
    bool inPlace;
};

std::ostream &operator<<(std::ostream &out, const CopyPlaceCase &c)
{
    return out << c.name;
}

class CopyPlaceTest : public OtherUserFileTest, public ::testing::WithParamInterface<CopyPlaceCase>
{};

TEST_P(CopyPlaceTest, CopyGoesIntoTheTargetOnlyWhereItCannotReplaceIt)
{
    const CopyPlaceCase &c = GetParam();
    if (c.needsRoot && !runningAsRoot())
        GTEST_SKIP() << "only root can copy as another user than the target's";
    if (!otherUserReachesTheFiles())
        GTEST_SKIP() << kNoSharedTemporaryDir;
    writeFileBytes(m_target, QByteArray(300000, 'o'));
    ASSERT_TRUE(chmodPath(m_source, 0644));
    ASSERT_TRUE(chmodPath(m_target, 0666));
    if (!c.needsRoot && runningAsRoot()) {
        // The copier's own, so that only the directory keeps the copy out.
        ASSERT_EQ(::chown(QFile::encodeName(m_target).constData(), kNobody, kNobody), 0);
    }
    ASSERT_TRUE(chmodPath(m_dir.path(), c.directoryMode));
    const struct stat old = statOf(m_target);

    const bool copied = copyAsAnotherUser(m_source, m_target);
    ASSERT_TRUE(chmodPath(m_dir.path(), 0700));
    ASSERT_TRUE(copied);
    EXPECT_EQ(readFileBytes(m_target), m_payload);
    const struct stat now = statOf(m_target);
    EXPECT_EQ(now.st_ino == old.st_ino, c.inPlace)
        << (c.inPlace ? "replaced, not written in place" : "written in place, not replaced");
    EXPECT_EQ(now.st_mode & 07777, 0666u);
    EXPECT_EQ(now.st_uid, old.st_uid);
    expectOnly({"source", "target"});
}

INSTANTIATE_TEST_SUITE_P(
    Places, CopyPlaceTest,
    // name, mode of the target's directory, needs root, in place
    ::testing::Values(CopyPlaceCase {"DirectoryTakesNoNewFiles", 0555, false, true},
                      CopyPlaceCase {"TargetOfAnotherUser", 0777, true, true},
                      CopyPlaceCase {"TargetOfAnotherUserInAStickyDirectory", 01777, true, true},
                      // Written and entered but not read by the copier, whoever
                      // it is (a drop box): renamed, without the directory's sync.
                      CopyPlaceCase {"DirectoryCannotBeRead", 0333, false, false}),
    [](const auto &info) { return info.param.name; });

TEST_F(FileOperationsTest, DeleteRemovesFiles)
{
    EXPECT_FALSE(FileOperations::deleteFile(m_source));
    EXPECT_FALSE(QFile::exists(m_source));
    EXPECT_EQ(FileOperations::deleteFile(m_source), std::errc::no_such_file_or_directory);
    EXPECT_EQ(FileOperations::deleteFile(QString()), std::errc::no_such_file_or_directory);
}

// A name is taken only where Qt gives the file system the very bytes it was
// made of; the file it then names is the one with those bytes.
struct NameCase
{
    std::string name;
    QByteArray bytes;
    bool taken;
};

std::ostream &operator<<(std::ostream &out, const NameCase &c)
{
    return out << c.name;
}

class NameOfTest : public FileOperationsTest, public ::testing::WithParamInterface<NameCase>
{};

TEST_P(NameOfTest, TakesOnlyNamesThatKeepTheirBytes)
{
    const NameCase &c = GetParam();
    const std::optional<QString> name = FileOperations::nameOf(c.bytes);
    ASSERT_EQ(name.has_value(), c.taken);
    if (!c.taken)
        return;
    const QByteArray path = QFile::encodeName(m_dir.path()) + '/' + c.bytes;
    writeFileBytes(m_dir.path() + '/' + *name, "named");
    struct stat st;
    EXPECT_EQ(::stat(path.constData(), &st), 0) << "the file has the bytes of its name";
}

INSTANTIATE_TEST_SUITE_P(Bytes, NameOfTest,
                         // name, bytes, taken
                         ::testing::Values(NameCase {"Ascii", "plain.txt", true},
                                           NameCase {"Utf8",
                                                     "gr\xc3\xbc\xc3\x9f"
                                                     "e.txt",
                                                     true},
                                           NameCase {"Latin1Byte", "lat\xe9.txt", false},
                                           NameCase {"ReplacementCharacterAsUtf8", "a\xef\xbf\xbd",
                                                     true},
                                           NameCase {"LoneContinuationByte", "a\x80", false},
                                           NameCase {"OverlongSlash", "a\xc0\xaf", false},
                                           NameCase {"ByteOrderMark", "\xef\xbb\xbfname", false}),
                         [](const auto &info) { return info.param.name; });

TEST_F(FileOperationsTest, TempPathFollowsTmpdirAndEndsWithSlash)
{
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    EXPECT_EQ(FileOperations::tempPath(), m_dir.path() + "/");
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    EXPECT_TRUE(FileOperations::tempPath().endsWith('/'));
}

} // namespace
