// What a get does with its local target, against a real TavixServer or a
// raw peer in its place, on real files: the replaced file keeps its owner,
// group and mode; links are followed, also one that leads nowhere yet; a get
// that cannot replace the target is refused before anything is sent (a FIFO
// that takes the target's place, a sticky directory with another user's
// file); the received file is synced and closed before it takes the target's
// place, and the directory is synced after; a running program is replaced;
// the target is never opened for writing; and a killed get leaves nothing
// that the next replacement of the target does not remove. orvelkit's save
// (FileOperations::copyFile) meets the same targets.
#include "platform/file/FileOperations.h"
#include "platform/posix/SystemCall.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/File.h"
#include "remote/soap/Session.h"

#include "tests/soap/FileTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/SharedTemporaryDir.h"
#include "tests/support/SystemCallFilter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <linux/fs.h>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kPatienceMs = 60000;
// Users that exist nowhere but in these tests' files.
constexpr uid_t kOtherUser = 12345;
constexpr uid_t kGetter = 12346;

const QByteArray kRemote = "remote bytes, not the earlier ones";
const QByteArray kSaved = "saved archive";

// What replaces a target: a get, or orvelkit's save (its copy of the saved
// archive over the target).
enum class Replacement
{
    Get,
    Save
};

std::string nameOf(Replacement how)
{
    return how == Replacement::Get ? "Get" : "Save";
}

std::ostream &operator<<(std::ostream &out, Replacement how)
{
    return out << nameOf(how);
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

struct stat statusOf(const QString &path)
{
    struct stat status
    {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

// How a call ended.
template <typename Body> QString outcome(Body &&body)
{
    try {
        body();
        return QStringLiteral("succeeded");
    } catch (const RAPIException &e) {
        return e.message();
    }
}

// What a child process sent back, or why there is nothing.
QString resultOf(ChildProcess &child)
{
    QByteArray text;
    if (!child.result(kPatienceMs, text))
        return QStringLiteral("<the child did not end, or sent nothing>");
    return QString::fromUtf8(text);
}

// What inotify reports of writes to one file: a close of the file after an
// open for writing (even one that wrote nothing), and a change of its bytes.
// Events are queued when they happen, so all of a finished get's are there.
class WriteWatch
{
public:
    explicit WriteWatch(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(),
                                                      IN_CLOSE_WRITE | IN_MODIFY) >= 0;
    }
    ~WriteWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WriteWatch(const WriteWatch &) = delete;
    WriteWatch &operator=(const WriteWatch &) = delete;

    bool watching() const { return m_watching; }
    // The events reported so far.
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = SystemCall::retryOnEintr(
                    [&] { return ::read(m_fd, buffer, sizeof buffer); })) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_CLOSE_WRITE)
                    seen << QStringLiteral("closed after an open for writing");
                if (event->mask & IN_MODIFY)
                    seen << QStringLiteral("written");
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int m_fd;
    bool m_watching = false;
};

// A test case shows as its name.
template <typename Case>
auto operator<<(std::ostream &out, const Case &c) -> decltype((void)c.name, out)
{
    return out << c.name;
}

class GetTargetTest : public FileFixture
{
protected:
    GetTargetTest() = default;
    explicit GetTargetTest(QTemporaryDir local)
        : FileFixture(std::move(local))
    {}

    void SetUp() override
    {
        FileFixture::SetUp();
        if (HasFatalFailure())
            return;
        writeFileBytes(remotePath(QStringLiteral("stored.bin")), kRemote);
        m_directory = localPath("get");
        ASSERT_TRUE(QDir().mkpath(m_directory));
        m_target = m_directory + QStringLiteral("/target.bin");
        m_saved = localPath("saved.zip");
        writeFileBytes(m_saved, kSaved);
    }

    QStringList listing() const { return directoryEntries(m_directory); }
    QString get(const QString &target)
    {
        return outcome([&] { m_file->get(QStringLiteral("stored.bin"), target); });
    }
    // How a get or a save onto `target` ended: "succeeded", or the failure.
    QString replace(Replacement how, const QString &target)
    {
        if (how == Replacement::Get)
            return get(target);
        const std::error_code error = FileOperations::copyFile(m_saved, target);
        return error ? QString::fromStdString(error.message()) : QStringLiteral("succeeded");
    }
    static QByteArray replacedBytes(Replacement how)
    {
        return how == Replacement::Get ? kRemote : kSaved;
    }
    // Points the session at a raw peer that takes requests and answers
    // nothing useful; the next get must send it nothing.
    void useRawPeer()
    {
        m_peer = std::make_unique<CannedHttpPeer>();
        m_session->setAddress(HostAddress(QStringLiteral("127.0.0.1"), m_peer->port()));
    }
    QString refusal(const QString &target) const
    {
        return QStringLiteral("FileException : SoapFile::get : Failed to open target file") +
               target + QLatin1Char('!');
    }

    std::unique_ptr<CannedHttpPeer> m_peer;
    QString m_directory;
    QString m_target;
    QString m_saved; // an archive that orvelkit saved, outside the target's directory
};

// ---------------------------------------------------------------------------
// Owner, group and mode, as root

struct OwnershipCase
{
    const char *name;
    uid_t user;
    gid_t group;
    mode_t mode;
};

class KeptOwnership : public GetTargetTest, public ::testing::WithParamInterface<OwnershipCase>
{};

INSTANTIATE_TEST_SUITE_P(
    Targets, KeptOwnership,
    // name, owner, group, mode
    ::testing::Values(OwnershipCase {"OfAnotherUser", kOtherUser, kOtherUser, 0600},
                      OwnershipCase {"OfAnotherGroup", 0, kOtherUser, 0640},
                      OwnershipCase {"OfAnotherUserInRootsGroup", kOtherUser, 0, 0604},
                      OwnershipCase {"WithSetIdBits", kOtherUser, kOtherUser, 06755}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(KeptOwnership, AGetAsRootKeepsTheTargetsOwnerGroupAndMode)
{
    const OwnershipCase &c = GetParam();
    if (!runningAsRoot())
        GTEST_SKIP() << "only root can replace a file of another user and keep its owner";
    writeFileBytes(m_target, "earlier contents");
    const QByteArray native = QFile::encodeName(m_target);
    ASSERT_EQ(::chown(native.constData(), c.user, c.group), 0);
    ASSERT_EQ(::chmod(native.constData(), c.mode), 0);

    EXPECT_EQ(get(m_target), "succeeded");
    EXPECT_EQ(readFileBytes(m_target), kRemote);
    const struct stat now = statusOf(m_target);
    EXPECT_EQ(now.st_uid, c.user);
    EXPECT_EQ(now.st_gid, c.group);
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

// ---------------------------------------------------------------------------
// A get made by another user than root, in a child process

struct OtherUserCase
{
    const char *name;
    mode_t directoryMode;
    uid_t directoryOwner;
    bool targetExists;
    uid_t targetUser;
    gid_t targetGroup;
    mode_t targetMode;
    bool refused; // before anything is sent
    // What the replaced target has, where it is not refused.
    uid_t user;
    gid_t group;
};

// The getter's files lie where it can reach them.
class GetAsAnotherUser : public GetTargetTest, public ::testing::WithParamInterface<OtherUserCase>
{
protected:
    GetAsAnotherUser()
        : GetTargetTest(sharedTemporaryDir())
    {}
    void SetUp() override
    {
        if (!runningAsRoot())
            GTEST_SKIP() << "only root can act as other users";
        if (!othersCanReach(m_local))
            GTEST_SKIP() << kNoSharedTemporaryDir;
        GetTargetTest::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(
    Places, GetAsAnotherUser,
    // name, directory mode, directory owner, target exists, its user, group,
    // mode, refused, then user and group after the get
    ::testing::Values(
        // Only the file's or the directory's owner may rename over a file there.
        OtherUserCase {"StickyDirectoryWithAnotherUsersFile", 01777, 0, true, kOtherUser,
                       kOtherUser, 0666, true, 0, 0},
        OtherUserCase {"StickyDirectoryWithTheGettersFile", 01777, 0, true, kGetter, kGetter, 0640,
                       false, kGetter, kGetter},
        OtherUserCase {"TheGettersStickyDirectoryWithAnotherUsersFile", 01777, kGetter, true,
                       kOtherUser, kOtherUser, 0666, false, kGetter, kGetter},
        OtherUserCase {"StickyDirectoryWithoutTheFile", 01777, 0, false, 0, 0, 0, false, kGetter,
                       kGetter},
        // Owner and group stay where the getter may give them, else the file is its own.
        OtherUserCase {"OpenDirectoryWithAnotherUsersFile", 0777, 0, true, kOtherUser, kOtherUser,
                       0666, false, kGetter, kGetter},
        OtherUserCase {"TheGettersFileInAGroupItIsNotIn", 0777, 0, true, kGetter, 0, 0664, false,
                       kGetter, kGetter},
        OtherUserCase {"DirectoryThatTakesNoNewFile", 0555, 0, true, kGetter, kGetter, 0666, true,
                       0, 0},
        // A drop box: the rename goes in, without the directory's sync.
        OtherUserCase {"DirectoryTheGetterMayNotReadWithTheFile", 0733, 0, true, kGetter, kGetter,
                       0640, false, kGetter, kGetter},
        OtherUserCase {"DirectoryTheGetterMayNotReadWithoutTheFile", 0733, 0, false, 0, 0, 0, false,
                       kGetter, kGetter},
        OtherUserCase {"FileTheGetterMayNotWrite", 0777, 0, true, kOtherUser, kOtherUser, 0644,
                       true, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(GetAsAnotherUser, ReplacesTheTargetOrIsRefusedBeforeAnythingIsSent)
{
    const OtherUserCase &c = GetParam();
    // The getter passes through the directories above.
    ASSERT_EQ(::chmod(QFile::encodeName(m_local.path()).constData(), 0711), 0);
    const QByteArray directory = QFile::encodeName(m_directory);
    if (c.targetExists) {
        writeFileBytes(m_target, "earlier contents");
        const QByteArray native = QFile::encodeName(m_target);
        ASSERT_EQ(::chown(native.constData(), c.targetUser, c.targetGroup), 0);
        ASSERT_EQ(::chmod(native.constData(), c.targetMode), 0);
    }
    ASSERT_EQ(::chown(directory.constData(), c.directoryOwner, c.directoryOwner), 0);
    ASSERT_EQ(::chmod(directory.constData(), c.directoryMode), 0);
    const QStringList before = listing();
    struct stat old
    {};
    if (c.targetExists)
        old = statusOf(m_target);
    if (c.refused)
        useRawPeer();
    WriteWatch watch(m_target);
    ASSERT_EQ(watch.watching(), c.targetExists);

    ChildProcess getter([&](int) -> QByteArray {
        if (!becomeUser(kGetter))
            return "cannot become the getter";
        return get(m_target).toUtf8();
    });
    const QString result = resultOf(getter);
    // Whether the getter may write the target is learnt without opening it
    // for writing, which file watchers would see.
    if (c.targetExists) {
        EXPECT_EQ(watch.events(), QStringList());
    }
    if (c.refused) {
        EXPECT_EQ(result, refusal(m_target));
        EXPECT_EQ(m_peer->requests().size(), 0) << "something was sent";
        if (c.targetExists) {
            EXPECT_EQ(readFileBytes(m_target), QByteArray("earlier contents"));
            const struct stat now = statusOf(m_target);
            EXPECT_EQ(now.st_ino, old.st_ino);
            EXPECT_EQ(now.st_uid, old.st_uid);
            EXPECT_EQ(now.st_mode, old.st_mode);
        }
        EXPECT_EQ(listing(), before);
        return;
    }
    EXPECT_EQ(result, "succeeded");
    EXPECT_EQ(readFileBytes(m_target), kRemote);
    const struct stat now = statusOf(m_target);
    EXPECT_EQ(now.st_uid, c.user);
    EXPECT_EQ(now.st_gid, c.group);
    if (c.targetExists) {
        EXPECT_EQ(now.st_mode & 07777, c.targetMode);
        EXPECT_NE(now.st_ino, old.st_ino) << "not replaced by a rename";
    }
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

// ---------------------------------------------------------------------------
// Links

struct LinkCase
{
    const char *name;
    QStringList links; // in the target's directory, each leading to the next
    QString leadsTo;   // where the last leads; "@" stands for the target's whole path
    bool refused;
};

class GetThroughALink : public GetTargetTest, public ::testing::WithParamInterface<LinkCase>
{};

INSTANTIATE_TEST_SUITE_P(
    Links, GetThroughALink,
    // name, links, where the last leads, refused
    ::testing::Values(
        LinkCase {"ToNothingYet", {"link.bin"}, "target.bin", false},
        LinkCase {"ToNothingYetByItsWholePath", {"link.bin"}, "@", false},
        LinkCase {"ThroughAnotherToNothingYet", {"first.bin", "second.bin"}, "target.bin", false},
        LinkCase {"IntoADirectoryThatIsNotThere", {"link.bin"}, "missing/target.bin", true}),
    [](const auto &info) { return std::string(info.param.name); });

// The links stay links, and the file the last one leads to is made.
TEST_P(GetThroughALink, MakesTheFileItLeadsToAndKeepsTheLinks)
{
    const LinkCase &c = GetParam();
    for (qsizetype i = 0; i < c.links.size(); ++i) {
        const QString to = i + 1 < c.links.size() ? c.links[i + 1]
                           : c.leadsTo == "@"     ? m_target
                                                  : c.leadsTo;
        ASSERT_TRUE(QFile::link(to, m_directory + '/' + c.links[i]));
    }
    if (c.refused)
        useRawPeer();
    const QString link = m_directory + '/' + c.links.first();

    const QString result = get(link);
    for (const QString &name : c.links)
        EXPECT_TRUE(QFileInfo(m_directory + '/' + name).isSymLink()) << name.toStdString();
    QStringList expected = c.links;
    if (c.refused) {
        EXPECT_EQ(result, refusal(link));
        EXPECT_EQ(m_peer->requests().size(), 0) << "something was sent";
    } else {
        EXPECT_EQ(result, "succeeded");
        EXPECT_EQ(readFileBytes(m_target), kRemote);
        expected.append(QStringLiteral("target.bin"));
    }
    expected.sort();
    EXPECT_EQ(listing(), expected);
}

// ---------------------------------------------------------------------------
// An immutable target

// Makes a file immutable for as long as the object lives.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        int flags = 0;
        if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
            return;
        flags |= FS_IMMUTABLE_FL;
        m_set = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~ImmutableFile()
    {
        int flags = 0;
        if (m_set && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;

    bool isSet() const { return m_set; }

private:
    int m_fd;
    bool m_set = false;
};

// Not even root may replace an immutable file; that is known before
// anything is sent.
TEST_F(GetTargetTest, AnImmutableTargetIsRefusedBeforeAnythingIsSent)
{
    writeFileBytes(m_target, "earlier contents");
    const ImmutableFile immutable(m_target);
    if (!immutable.isSet())
        GTEST_SKIP() << "the test cannot make a file immutable here";
    useRawPeer();

    EXPECT_EQ(get(m_target), refusal(m_target));
    EXPECT_EQ(m_peer->requests().size(), 0) << "something was sent";
    EXPECT_EQ(readFileBytes(m_target), QByteArray("earlier contents"));
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

// ---------------------------------------------------------------------------
// A FIFO that takes the target's place

// The target is a regular file when the get starts. The first time the get
// opens anything by the target's name, a FIFO has taken its place: the get
// must neither wait for the FIFO's other end nor send anything.
TEST_F(GetTargetTest, AFifoThatTakesTheTargetsPlaceMakesTheGetFailAtOnce)
{
    if (!SystemCallFilter::available())
        GTEST_SKIP() << "no system call filters here";
    writeFileBytes(m_target, "earlier contents");
    useRawPeer();

    ChildProcess getter([&](int channel) -> QByteArray {
        if (!SystemCallFilter::handOver(channel, SystemCallFilter::watchOpens()))
            return "no watch on the opens";
        return get(m_target).toUtf8();
    });
    const int listener = receiveDescriptor(getter.channel(), kPatienceMs);
    ASSERT_GE(listener, 0);
    const QByteArray name = "target.bin";
    bool swapped = false;
    const bool ended = SystemCallFilter::serveOpens(
        listener, getter.channel(), kPatienceMs, [&](const QByteArray &path) {
            if (swapped || (path != name && !path.endsWith('/' + name)))
                return;
            swapped = QFile::remove(m_target) &&
                      ::mkfifo(QFile::encodeName(m_target).constData(), 0666) == 0;
        });
    ::close(listener);
    EXPECT_TRUE(swapped) << "the get never opened its target";
    ASSERT_TRUE(ended) << "the get waited on the FIFO";
    EXPECT_EQ(resultOf(getter), refusal(m_target));
    EXPECT_EQ(m_peer->requests().size(), 0) << "something was sent";
    EXPECT_TRUE(S_ISFIFO(statusOf(m_target).st_mode));
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

// ---------------------------------------------------------------------------
// A target that is never opened for writing

struct WatchedGetCase
{
    const char *name;
    const char *misbehave; // null: the server answers as it should
};

class WatchedTarget : public GetTargetTest, public ::testing::WithParamInterface<WatchedGetCase>
{};

INSTANTIATE_TEST_SUITE_P(Gets, WatchedTarget,
                         // name, what the server does wrong
                         ::testing::Values(WatchedGetCase {"Fault", "fault file-get No such file"},
                                           WatchedGetCase {"ChecksumMismatch", "file-get-checksum"},
                                           WatchedGetCase {"Success", nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// A get that fails leaves the target untouched, and one that succeeds puts
// a new file in its place: neither opens the target for writing, which
// would wake the file's watchers (and break its leases) for nothing.
TEST_P(WatchedTarget, IsNeverOpenedForWriting)
{
    const WatchedGetCase &c = GetParam();
    writeFileBytes(m_target, "earlier contents");
    if (c.misbehave) {
        ASSERT_TRUE(m_peers.misbehave(QString::fromLatin1(c.misbehave)));
    }
    WriteWatch watch(m_target);
    ASSERT_TRUE(watch.watching());

    const QString result = get(m_target);
    EXPECT_EQ(watch.events(), QStringList());
    if (c.misbehave) {
        EXPECT_NE(result, "succeeded");
        EXPECT_EQ(readFileBytes(m_target), QByteArray("earlier contents"));
    } else {
        EXPECT_EQ(result, "succeeded");
        EXPECT_EQ(readFileBytes(m_target), kRemote);
    }
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

// ---------------------------------------------------------------------------
// A running program in the target's place

class RunningProgramAsTarget : public GetTargetTest,
                               public ::testing::WithParamInterface<Replacement>
{};

INSTANTIATE_TEST_SUITE_P(Replacements, RunningProgramAsTarget,
                         ::testing::Values(Replacement::Get, Replacement::Save),
                         [](const auto &info) { return nameOf(info.param); });

// A running program's file cannot be opened for writing, but a new file can
// take its name: the program runs on from its old file.
TEST_P(RunningProgramAsTarget, IsReplacedAndRunsOn)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), m_target));
    ASSERT_EQ(::chmod(QFile::encodeName(m_target).constData(), 0755), 0);
    const struct stat old = statusOf(m_target);
    RunningProgram program(m_target, {QStringLiteral("600")});
    if (!program.error().isEmpty())
        GTEST_SKIP() << "no program can run from the test's directory here: "
                     << program.error().toStdString();
    if (!program.fileIsBusy())
        GTEST_SKIP() << "this system lets a running program's file be opened for writing";

    EXPECT_EQ(replace(GetParam(), m_target), "succeeded");
    EXPECT_EQ(readFileBytes(m_target), replacedBytes(GetParam()));
    EXPECT_EQ(statusOf(m_target).st_mode & 07777, 0755u);
    EXPECT_TRUE(program.running());
    struct stat running;
    ASSERT_EQ(
        ::stat(QStringLiteral("/proc/%1/exe").arg(program.pid()).toLatin1().constData(), &running),
        0);
    EXPECT_EQ(running.st_ino, old.st_ino) << "the program no longer runs from its old file";
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

// ---------------------------------------------------------------------------
// A disk that fails the received file's sync or close

struct DiskFailureCase
{
    const char *name;
    std::vector<long> calls;
};

class GetOntoAFailingDisk : public GetTargetTest,
                            public ::testing::WithParamInterface<DiskFailureCase>
{};

INSTANTIATE_TEST_SUITE_P(Failures, GetOntoAFailingDisk,
                         ::testing::Values(DiskFailureCase {"Sync", {SYS_fsync, SYS_fdatasync}},
                                           DiskFailureCase {"Close", {SYS_close}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The bytes a sync or a close could not confirm never take the target's place.
TEST_P(GetOntoAFailingDisk, LeavesTheTargetAsItWas)
{
    const DiskFailureCase &c = GetParam();
    if (!SystemCallFilter::available())
        GTEST_SKIP() << "no system call filters here";
    writeFileBytes(m_target, "earlier contents");
    ASSERT_EQ(::chmod(QFile::encodeName(m_target).constData(), 0640), 0);

    ChildProcess getter([&](int) -> QByteArray {
        if (!SystemCallFilter::failCalls(c.calls, EIO))
            return "no filter";
        return get(m_target).toUtf8();
    });
    EXPECT_EQ(resultOf(getter),
              QStringLiteral("FileException : SoapFile::get : Failed to replace target file") +
                  m_target + QLatin1Char('!'));
    EXPECT_EQ(readFileBytes(m_target), QByteArray("earlier contents"));
    EXPECT_EQ(statusOf(m_target).st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

// ---------------------------------------------------------------------------
// The directory synced after the rename

// The calls that rename a file, and those that sync one.
std::vector<long> renamesAndSyncs()
{
    return {
#ifdef SYS_rename
        SYS_rename,
#endif
#ifdef SYS_renameat
        SYS_renameat,
#endif
        SYS_renameat2, SYS_fsync, SYS_fdatasync};
}

bool isRename(long call)
{
    return call != SYS_fsync && call != SYS_fdatasync;
}

struct DirectorySyncCase
{
    const char *name;
    Replacement how;
    int syncError; // what the directory's sync answers, or 0
};

class DirectorySync : public GetTargetTest, public ::testing::WithParamInterface<DirectorySyncCase>
{};

INSTANTIATE_TEST_SUITE_P(
    Replacements, DirectorySync,
    // name, get or save, the directory's sync answers
    ::testing::Values(DirectorySyncCase {"Get", Replacement::Get, 0},
                      DirectorySyncCase {"Save", Replacement::Save, 0},
                      DirectorySyncCase {"GetWhoseDirectorySyncFails", Replacement::Get, EIO},
                      DirectorySyncCase {"SaveWhoseDirectorySyncFails", Replacement::Save, EIO},
                      // A file system that has no sync for directories.
                      DirectorySyncCase {"GetWithoutADirectorySync", Replacement::Get, EINVAL},
                      DirectorySyncCase {"SaveWithoutADirectorySync", Replacement::Save, EINVAL}),
    [](const auto &info) { return std::string(info.param.name); });

// The rename is on disk only once its directory is: the new file is synced
// before the rename, the directory after it. Where the directory's sync
// fails, the replacement fails, though the target already is the new file;
// where the file system has no such sync, it succeeds without it.
TEST_P(DirectorySync, FollowsTheRename)
{
    const DirectorySyncCase &c = GetParam();
    if (!SystemCallFilter::available())
        GTEST_SKIP() << "no system call filters here";
    writeFileBytes(m_target, "earlier contents");
    const struct stat directory = statusOf(m_directory);

    ChildProcess replacer([&](int channel) -> QByteArray {
        if (!SystemCallFilter::handOver(channel, SystemCallFilter::watchCalls(renamesAndSyncs())))
            return "no watch on the calls";
        return replace(c.how, m_target).toUtf8();
    });
    const int listener = receiveDescriptor(replacer.channel(), kPatienceMs);
    ASSERT_GE(listener, 0);
    QStringList calls;
    const bool ended = SystemCallFilter::serveCalls(
        listener, replacer.channel(), kPatienceMs, [&](const SystemCallFilter::WatchedCall &call) {
            if (isRename(call.number)) {
                calls << QStringLiteral("rename");
                return 0;
            }
            const QByteArray synced = "/proc/" + QByteArray::number(call.pid) + "/fd/" +
                                      QByteArray::number(call.arguments[0]);
            struct stat status;
            const bool ofDirectory = ::stat(synced.constData(), &status) == 0 &&
                                     status.st_dev == directory.st_dev &&
                                     status.st_ino == directory.st_ino;
            calls << (ofDirectory ? QStringLiteral("sync of the directory")
                                  : QStringLiteral("sync of a file"));
            return ofDirectory ? c.syncError : 0;
        });
    ::close(listener);
    ASSERT_TRUE(ended) << "the replacement did not end";
    EXPECT_EQ(calls, QStringList({QStringLiteral("sync of a file"), QStringLiteral("rename"),
                                  QStringLiteral("sync of the directory")}));
    const QString result = resultOf(replacer);
    if (c.syncError != EIO)
        EXPECT_EQ(result, "succeeded");
    else if (c.how == Replacement::Get)
        EXPECT_EQ(result,
                  QStringLiteral("FileException : SoapFile::get : Failed to replace target file") +
                      m_target + QLatin1Char('!'));
    else
        EXPECT_EQ(result,
                  QString::fromStdString(std::make_error_code(std::errc::io_error).message()));
    EXPECT_EQ(readFileBytes(m_target), replacedBytes(c.how));
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

// ---------------------------------------------------------------------------
// A get killed where the file system makes no unnamed files

// Holds a raw peer's answer back until released (a minute at most), and
// tells when a request has come.
class HeldAnswer
{
public:
    HeldAnswer()
        : m_state(std::make_shared<State>())
    {}
    ~HeldAnswer() { release(); }
    HeldAnswer(const HeldAnswer &) = delete;
    HeldAnswer &operator=(const HeldAnswer &) = delete;

    CannedHttpPeer::Responder responder() const
    {
        const std::shared_ptr<State> state = m_state;
        return [state](const QByteArray &) {
            std::call_once(state->once, [&] { state->arrived.set_value(); });
            state->released.wait_for(std::chrono::milliseconds(kPatienceMs));
            return CannedHttpPeer::httpResponse(QByteArray());
        };
    }
    bool requestArrived()
    {
        return m_state->arrived.get_future().wait_for(std::chrono::milliseconds(kPatienceMs)) ==
               std::future_status::ready;
    }
    void release()
    {
        std::call_once(m_state->releasedOnce, [this] { m_state->release.set_value(); });
    }

private:
    struct State
    {
        std::promise<void> arrived;
        std::once_flag once;
        std::promise<void> release;
        std::shared_future<void> released {release.get_future().share()};
        std::once_flag releasedOnce;
    };
    std::shared_ptr<State> m_state;
};

class KilledGet : public GetTargetTest, public ::testing::WithParamInterface<Replacement>
{};

INSTANTIATE_TEST_SUITE_P(Next, KilledGet, ::testing::Values(Replacement::Get, Replacement::Save),
                         [](const auto &info) { return nameOf(info.param); });

TEST_P(KilledGet, LeavesANamedFileThatTheNextReplacementRemoves)
{
    if (!SystemCallFilter::available())
        GTEST_SKIP() << "no system call filters here";
    writeFileBytes(m_target, "earlier contents");
    const HostAddress server = m_session->address();
    useRawPeer();
    HeldAnswer answer;
    m_peer->setResponder(answer.responder());

    // Killed while it waits for the answer: its new file exists by then.
    ChildProcess getter([&](int) -> QByteArray {
        if (!SystemCallFilter::refuseUnnamedFiles())
            return "no filter";
        return get(m_target).toUtf8();
    });
    ASSERT_TRUE(answer.requestArrived());
    ASSERT_TRUE(getter.kill());
    answer.release();
    EXPECT_EQ(readFileBytes(m_target), QByteArray("earlier contents"));
    const QStringList left = listing();
    ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();
    EXPECT_TRUE(left.first().startsWith(QStringLiteral(".target.bin.")))
        << left.join(' ').toStdString();

    m_session->setAddress(server);
    EXPECT_EQ(replace(GetParam(), m_target), "succeeded");
    EXPECT_EQ(readFileBytes(m_target), replacedBytes(GetParam()));
    EXPECT_EQ(listing(), QStringList {QStringLiteral("target.bin")});
}

} // namespace
