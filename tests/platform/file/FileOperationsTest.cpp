#include "FileBytes.h"
#include "FileHandle.h"
#include "FileOperations.h"
#include "QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 60000;

// Writes `count` bytes into a pipe that a copy reads from; false when the
// reader stops taking them.
bool feedPipe(int fd, qint64 count)
{
    const QByteArray block(65536, 'z');
    while (count > 0) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, kPollMs) != 1)
            return false;
        const qint64 size = qMin<qint64>(count, block.size());
        const ssize_t n = ::write(fd, block.constData(), static_cast<size_t>(size));
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            count -= n;
    }
    return true;
}

class FileOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("source");
        target = dir.filePath("target");
        payload = QByteArray(200000, '\0');
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(i * 7 + i / 251);
        writeFileBytes(source, payload);
    }
    // Nothing but the named files: no half-written copies left behind.
    void expectOnly(const QStringList &names)
    {
        QStringList present = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        present.sort();
        QStringList expected = names;
        expected.sort();
        EXPECT_EQ(present, expected);
    }
    QTemporaryDir dir;
    QString source;
    QString target;
    QByteArray payload;
};

TEST_F(FileOperationsTest, CopyCreatesAndReplaces)
{
    ASSERT_TRUE(FileOperations::copyFile(source, target));
    EXPECT_EQ(readFileBytes(target), payload);

    writeFileBytes(target, "old and longer than nothing");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(FileOperations::copyFile(source, target));
    EXPECT_EQ(readFileBytes(target), payload);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    expectOnly({"source", "target"});
}

TEST_F(FileOperationsTest, CopyThroughALinkReplacesWhatItPointsTo)
{
    writeFileBytes(target, "old");
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(FileOperations::copyFile(source, link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFileBytes(target), payload);
}

TEST_F(FileOperationsTest, CopyLeavesAHeldTargetAlone)
{
    writeFileBytes(target, "held");
    FileHandle holder;
    ASSERT_TRUE(holder.open(target, FileHandle::ReadShared));
    EXPECT_FALSE(FileOperations::copyFile(source, target));
    EXPECT_EQ(readFileBytes(target), QByteArray("held"));
    holder.close();
    EXPECT_TRUE(FileOperations::copyFile(source, target));
    expectOnly({"source", "target"});
}

TEST_F(FileOperationsTest, CopyFailsForAnExclusivelyHeldOrMissingSource)
{
    writeFileBytes(target, "kept");
    FileHandle holder;
    ASSERT_TRUE(holder.open(source, FileHandle::ReadWriteExclusive));
    EXPECT_FALSE(FileOperations::copyFile(source, target));
    EXPECT_FALSE(FileOperations::copyFile(dir.filePath("missing"), target));
    EXPECT_FALSE(FileOperations::copyFile(source, dir.filePath("no/such/dir")));
    EXPECT_EQ(readFileBytes(target), QByteArray("kept"));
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
        ASSERT_TRUE(feedDir.isValid());
        fifo = feedDir.filePath("feed");
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    }

    // Starts the copy from the pipe over the target and feeds it `count`
    // bytes beyond what the pipe can hold. Returns the copying process.
    pid_t startCopy(qint64 count)
    {
        feed = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(feed, 0);
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(FileOperations::copyFile(fifo, target) ? 0 : 1);
        if (pid > 0) {
            EXPECT_TRUE(feedPipe(feed, ::fcntl(feed, F_GETPIPE_SZ) + count));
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
        ::close(feed);
    }

    QTemporaryDir feedDir;
    QString fifo;
    int feed = -1;
};

TEST_F(InterruptedCopyTest, KilledCopyLeavesNothingBesideTheTarget)
{
    writeFileBytes(target, payload);
    // Where the file system makes no unnamed files, the killed copy's file
    // has a name, and the next copy to the same target removes it.
    const int probe =
        ::open(QFile::encodeName(dir.path()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const bool unnamedFiles = probe >= 0;
    if (unnamedFiles)
        ::close(probe);
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        kill(startCopy(1 + run * 199999));
        EXPECT_EQ(readFileBytes(target), payload);
        if (!unnamedFiles) {
            ASSERT_TRUE(FileOperations::copyFile(source, target));
        }
        expectOnly({"source", "target"});
    }
}

// What a copy killed between naming its new file and renaming it leaves,
// or one on a file system that cannot make unnamed files.
enum class Leftover { File, HeldFile, Link, Directory, SecondLink, OtherOwner };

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
{
};

TEST_P(LeftoverTest, NextCopyRemovesOnlyItsOwnStaleFiles)
{
    const LeftoverCase &c = GetParam();
    if (c.kind == Leftover::OtherOwner && ::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    writeFileBytes(target, "old");
    const QString leftover = dir.filePath(c.fileName);
    const QString victim = dir.filePath("victim");
    writeFileBytes(victim, "kept");
    FileHandle holder;
    switch (c.kind) {
    case Leftover::File:
        writeFileBytes(leftover, "part of a copy");
        break;
    case Leftover::HeldFile:
        writeFileBytes(leftover, "part of a copy");
        ASSERT_TRUE(holder.open(leftover, FileHandle::ReadShared));
        break;
    case Leftover::Link:
        ASSERT_TRUE(QFile::link(victim, leftover));
        break;
    case Leftover::Directory:
        ASSERT_TRUE(QDir().mkdir(leftover));
        break;
    case Leftover::SecondLink:
        ASSERT_EQ(::link(QFile::encodeName(victim).constData(),
                         QFile::encodeName(leftover).constData()), 0);
        break;
    case Leftover::OtherOwner:
        writeFileBytes(leftover, "part of a copy");
        ASSERT_EQ(::chown(QFile::encodeName(leftover).constData(), 65534, 65534), 0);
        break;
    }

    ASSERT_TRUE(FileOperations::copyFile(source, target));
    EXPECT_EQ(readFileBytes(target), payload);
    EXPECT_EQ(QFileInfo::exists(leftover) || QFileInfo(leftover).isSymLink(), !c.removed);
    EXPECT_EQ(readFileBytes(victim), "kept");
}

const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverTest,
    // name, file name, kind, removed
    ::testing::Values(
        LeftoverCase{"Stale", ".target." + kId, Leftover::File, true},
        LeftoverCase{"StillHeld", ".target." + kId, Leftover::HeldFile, false},
        LeftoverCase{"Link", ".target." + kId, Leftover::Link, false},
        LeftoverCase{"Directory", ".target." + kId, Leftover::Directory, false},
        LeftoverCase{"FileWithAnotherLink", ".target." + kId, Leftover::SecondLink, false},
        LeftoverCase{"OfAnotherUser", ".target." + kId, Leftover::OtherOwner, false},
        LeftoverCase{"UpperCaseId", ".target." + kId.toUpper(), Leftover::File, false},
        LeftoverCase{"ShortId", ".target." + kId.left(31), Leftover::File, false},
        LeftoverCase{"LongId", ".target." + kId + "0", Leftover::File, false},
        LeftoverCase{"NotHidden", "target." + kId, Leftover::File, false},
        LeftoverCase{"OfAnotherFile", ".source." + kId, Leftover::File, false},
        LeftoverCase{"WithASuffix", ".target." + kId + ".tmp", Leftover::File, false}),
    [](const auto &info) { return info.param.name; });

TEST_F(FileOperationsTest, DeleteRemovesFiles)
{
    EXPECT_TRUE(FileOperations::deleteFile(source));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_FALSE(FileOperations::deleteFile(source));
    EXPECT_FALSE(FileOperations::deleteFile(QString()));
}

TEST_F(FileOperationsTest, TempPathFollowsTmpdirAndEndsWithSlash)
{
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    EXPECT_EQ(FileOperations::tempPath(), dir.path() + "/");
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    EXPECT_TRUE(FileOperations::tempPath().endsWith('/'));
}

} // namespace
