// The private runtime directory in process, in a temporary directory of the
// test's own.
#include "platform/runtime/PrivateRuntimeDirectory.h"

#include "tests/support/NamedRuntimeDirectories.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kPrefix[] = "first-";

// An environment variable, put back as it was when the object goes.
class SavedVariable
{
public:
    explicit SavedVariable(const char *name)
        : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_value = qgetenv(name);
    }
    ~SavedVariable()
    {
        if (m_value)
            qputenv(m_name, *m_value);
        else
            qunsetenv(m_name);
    }
    SavedVariable(const SavedVariable &) = delete;
    SavedVariable &operator=(const SavedVariable &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_value;
};

class PrivateRuntimeDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_work.path()));
        qunsetenv("XDG_RUNTIME_DIR");
    }

    std::string work() const { return QFile::encodeName(m_work.path()).toStdString(); }

private:
    SavedVariable m_temporary {"TMPDIR"};
    SavedVariable m_runtime {"XDG_RUNTIME_DIR"};
    QTemporaryDir m_work;
};

TEST_F(PrivateRuntimeDirectoryTest, NoneNamedAPrivateLockedOneIsNamedWhileTheObjectLives)
{
    std::string made;
    {
        PrivateRuntimeDirectory directory(kPrefix);
        const std::set<std::string> names = entriesStartingWith(work(), kPrefix);
        ASSERT_EQ(names.size(), 1u);
        const std::string name = *names.begin();
        EXPECT_EQ(name.size(), sizeof kPrefix - 1 + 6) << name;
        made = work() + "/" + name;
        EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR").toStdString(), made);

        struct stat status = {};
        ASSERT_EQ(::lstat(made.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        const int other = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1) << "not locked";
        EXPECT_EQ(errno, EWOULDBLOCK);
        ::close(other);
        madeFile(made + "/socket-of-qt");
    }
    EXPECT_EQ(entriesOf(work()), std::set<std::string>());
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"));
}

class NamedTest : public PrivateRuntimeDirectoryTest,
                  public ::testing::WithParamInterface<NamedRuntimeDirectory>
{};

// A usable directory is kept as it is; for any other one a private one is
// named for the object's life, and then the named value again.
TEST_P(NamedTest, OnlyAnUnusableOneIsStoodInFor)
{
    const NamedRuntimeDirectory &named = GetParam();
    if (named.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can make a directory of another user's";
    const std::string runtime = named.prepare(work());
    const std::set<std::string> prepared = entriesOf(work());
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
    {
        PrivateRuntimeDirectory directory(kPrefix);
        EXPECT_EQ(entriesStartingWith(work(), kPrefix).size(), named.usable ? 0u : 1u);
        EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR") == QByteArray::fromStdString(runtime), named.usable);
    }
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR").toStdString(), runtime);
    EXPECT_EQ(entriesOf(work()), prepared);
    // QTemporaryDir cannot remove what it cannot name.
    ::rmdir(runtime.c_str());
}

INSTANTIATE_TEST_SUITE_P(Named, NamedTest, ::testing::ValuesIn(namedRuntimeDirectories()),
                         [](const ::testing::TestParamInfo<NamedRuntimeDirectory> &info) {
                             return info.param.name;
                         });

// Only what a program of the same prefix left unlocked goes: not another
// program's, not one in use, not what merely looks like one.
TEST_F(PrivateRuntimeDirectoryTest, LeftoversOfThisPrefixAreRemovedAndNothingElse)
{
    const std::string left = madeDirectory(work() + "/first-Left00", 0700);
    madeFile(left + "/inside");
    madeDirectory(work() + "/second-Left00", 0700);
    madeDirectory(work() + "/first-Longer0", 0700);
    madeFile(work() + "/first-File00");
    const std::string inUse = madeDirectory(work() + "/first-InUse0", 0700);
    const int lock = ::open(inUse.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    std::set<std::string> kept = entriesOf(work());
    kept.erase("first-Left00");

    {
        PrivateRuntimeDirectory directory(kPrefix);
        std::set<std::string> names = entriesOf(work());
        EXPECT_EQ(names.count("first-Left00"), 0u) << "the leftover is still there";
        for (const std::string &name : kept)
            EXPECT_EQ(names.erase(name), 1u) << name << " was removed";
        EXPECT_EQ(names.size(), 1u) << "no directory of its own";
    }
    ::close(lock);
    EXPECT_EQ(entriesOf(work()), kept);
}

} // namespace
