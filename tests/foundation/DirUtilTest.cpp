#include "remote/foundation/DirUtil.h"
#include "platform/shares/ShareEnumerator.h"
#include "remote/foundation/RAPIException.h"
#include "tests/foundation/ExpectRAPIThrow.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Pages handed out in order: the resume handle is the page index.
class ScriptedShares : public ShareEnumerator
{
public:
    // What a page ends with: more pages, the last page, or a failure status.
    static constexpr int kMore = -1;
    static constexpr int kLast = 0;
    struct Page
    {
        int status;
        std::vector<Share> shares;
    };

    explicit ScriptedShares(std::vector<Page> pages)
        : m_pages(std::move(pages))
    {}

    std::error_code enumerate(const QString &server, unsigned int &resumeHandle,
                              std::vector<Share> &shares, bool &more) override
    {
        calls.emplace_back(server, resumeHandle);
        more = false;
        if (resumeHandle >= m_pages.size())
            return error(kBadNetworkPath);
        const Page &page = m_pages[resumeHandle++];
        shares = page.shares;
        more = page.status == kMore;
        return page.status > 0 ? error(page.status) : std::error_code();
    }

    std::vector<std::pair<QString, unsigned int>> calls;

private:
    std::vector<Page> m_pages;
};

// Works inside a fresh temporary directory made current; restores both.
class DirUtilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
        m_root = QDir::currentPath();
    }
    void TearDown() override
    {
        QDir::setCurrent(m_previous);
        ShareEnumerator::install(nullptr);
    }

    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

    QTemporaryDir m_dir;
    QString m_previous;
    QString m_root;
};

// ---------------------------------------------------------------- share2Local

struct ShareCase
{
    const char *name;
    QString path;
    QString result;      // null when `failure` is expected
    const char *failure; // text after "FileException : DirUtil::share2Local : "
    std::size_t calls;   // enumeration pages asked for
};

void PrintTo(const ShareCase &c, std::ostream *os)
{
    *os << c.name;
}

class Share2Local : public DirUtilTest, public ::testing::WithParamInterface<ShareCase>
{};

TEST_P(Share2Local, MapsThroughThePagedShareList)
{
    const auto shares = std::make_shared<ScriptedShares>(std::vector<ScriptedShares::Page> {
        {ScriptedShares::kMore,
         {{QStringLiteral("ADMIN$"), QStringLiteral("C:\\Windows")},
          {QStringLiteral("Other"), QStringLiteral("D:\\other")}}},
        {ScriptedShares::kMore, {{QStringLiteral("Data"), QStringLiteral("D:\\data\\x")}}},
        {ScriptedShares::kLast, {{QStringLiteral("Last"), QStringLiteral("/srv/last")}}}});
    ShareEnumerator::install(shares);
    const ShareCase &c = GetParam();
    if (c.failure) {
        expectRAPIThrow<FileException>([&] { DirUtil::share2Local(c.path); }, 2,
                                       QStringLiteral("FileException : DirUtil::share2Local : ") +
                                           QLatin1String(c.failure));
    } else {
        EXPECT_EQ(DirUtil::share2Local(c.path), c.result);
    }
    ASSERT_EQ(shares->calls.size(), c.calls);
    for (std::size_t i = 0; i < shares->calls.size(); ++i) {
        EXPECT_EQ(shares->calls[i].first, QStringLiteral("\\\\server"));
        EXPECT_EQ(shares->calls[i].second, i);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Share2Local,
    ::testing::Values(
        ShareCase {"backslashes", QStringLiteral("\\\\server\\share\\dir\\file"),
                   QStringLiteral("/dir/file"), nullptr, 3},
        ShareCase {"secondPage", QStringLiteral("//server/data/dir/file"),
                   QStringLiteral("D:/data/x/dir/file"), nullptr, 2},
        ShareCase {"secondPageBackslashes", QStringLiteral("\\\\server\\data\\dir\\file"),
                   QStringLiteral("D:/data/x/dir/file"), nullptr, 2},
        ShareCase {"caseInsensitive", QStringLiteral("//server/dATa/a/b"),
                   QStringLiteral("D:/data/x/a/b"), nullptr, 2},
        ShareCase {"firstPage", QStringLiteral("//server/admin$"), QStringLiteral("C:/Windows"),
                   nullptr, 1},
        ShareCase {"lastPage", QStringLiteral("//server/last/a"), QStringLiteral("/srv/last/a"),
                   nullptr, 3},
        ShareCase {"shareOnly", QStringLiteral("//server/Data"), QStringLiteral("D:/data/x"),
                   nullptr, 2},
        ShareCase {"shareWithSlash", QStringLiteral("//server/Data/"), QStringLiteral("D:/data/x"),
                   nullptr, 2},
        ShareCase {"unknownShare", QStringLiteral("//server/nosuch"), QString(""), nullptr, 3},
        ShareCase {"unknownShareRemainder", QStringLiteral("//server/nosuch/a/b"),
                   QStringLiteral("/a/b"), nullptr, 3},
        ShareCase {"empty", QString(), QString(), "SharePath is empty!", 0},
        ShareCase {"oneSlash", QStringLiteral("/server/share"), QString(),
                   "Invalid format of share path!", 0},
        ShareCase {"shortHost", QStringLiteral("//h/share"), QString(),
                   "Invalid host name of share path!", 0},
        ShareCase {"noShare", QStringLiteral("//server"), QString(),
                   "Invalid host name of share path!", 0}),
    [](const ::testing::TestParamInfo<ShareCase> &info) { return info.param.name; });

TEST_F(DirUtilTest, Share2LocalReportsEnumerationErrorsInHex)
{
    ShareEnumerator::install(std::make_shared<ScriptedShares>(
        std::vector<ScriptedShares::Page> {{ShareEnumerator::kBadNetworkPath, {}}}));
    expectRAPIThrow<FileException>(
        [] { DirUtil::share2Local(QStringLiteral("//server/share")); }, 2,
        "FileException : DirUtil::share2Local : NetShareEnum failed, error number is 0x35!");

    // An error on a later page counts too.
    ShareEnumerator::install(std::make_shared<ScriptedShares>(std::vector<ScriptedShares::Page> {
        {ScriptedShares::kMore, {{QStringLiteral("a"), QStringLiteral("/a")}}}, {2123, {}}}));
    expectRAPIThrow<FileException>(
        [] { DirUtil::share2Local(QStringLiteral("//server/share")); }, 2,
        "FileException : DirUtil::share2Local : NetShareEnum failed, error number is 0x84b!");
}

// ---------------------------------------------------------------- getAppHomeDir

TEST_F(DirUtilTest, AppHomeDirIsTheProgramsDirectory)
{
    const QFileInfo program(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    QString name;
    EXPECT_EQ(DirUtil::getAppHomeDir(name), program.absolutePath());
    EXPECT_EQ(name, program.fileName());
}

// ---------------------------------------------------------------- paths outside Latin-1

// Directory names in letters Latin-1 lacks: results name the real entries.
TEST_F(DirUtilTest, PathsKeepLettersOutsideLatin1)
{
    const QString home = at(QString::fromUtf8("бин"));
    ASSERT_TRUE(QDir().mkpath(home));

    const QString made = DirUtil::createTempDir(home + QString::fromUtf8("/врем"));
    EXPECT_TRUE(made.startsWith(home + QString::fromUtf8("/врем"))) << made.toStdString();
    EXPECT_TRUE(QFileInfo(made).isDir()) << made.toStdString();

    ShareEnumerator::install(std::make_shared<ScriptedShares>(std::vector<ScriptedShares::Page> {
        {ScriptedShares::kLast, {{QString::fromUtf8("Данные"), home}}}}));
    EXPECT_EQ(DirUtil::share2Local(QString::fromUtf8("//server/данные/файл")),
              home + QString::fromUtf8("/файл"));
}

TEST_F(DirUtilTest, AppHomeDirOfAProgramUnderLettersOutsideLatin1)
{
    const QString home = at(QString::fromUtf8("бин"));
    const QString program = home + QString::fromUtf8("/пробник");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QFile::copy(QStringLiteral(DIRUTIL_PROBE), program));

    QProcess probe;
    probe.start(program, {});
    ASSERT_TRUE(probe.waitForFinished(60000)) << probe.errorString().toStdString();
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(QFile::decodeName(lines[0]), home);
    EXPECT_EQ(QFile::decodeName(lines[1]), QString::fromUtf8("пробник"));
}

// ---------------------------------------------------------------- removeDir

TEST_F(DirUtilTest, RemoveDirTakesTheTreeAndNothingBeside)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("a/b/c/d")));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("a/b2")));
    writeFileBytes(QStringLiteral("a/keep.txt"), "keep");
    writeFileBytes(QStringLiteral("a/b/one.txt"), "1");
    writeFileBytes(QStringLiteral("a/b/c/Two.txt"), "2");
    writeFileBytes(QStringLiteral("a/b/c/d/three"), "3");
    DirUtil::removeDir(QStringLiteral("a/b"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a/b")));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("a/keep.txt")));
    EXPECT_TRUE(QFileInfo(QStringLiteral("a/b2")).isDir());
}

TEST_F(DirUtilTest, RemoveDirLeavesHiddenEntriesSilently)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("a/h/sub")));
    writeFileBytes(QStringLiteral("a/h/.hidden"), "h");
    writeFileBytes(QStringLiteral("a/h/visible"), "v");
    DirUtil::removeDir(at(QStringLiteral("a/h")));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("a/h/.hidden")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a/h/visible")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a/h/sub")));
}

TEST_F(DirUtilTest, RemoveDirRemovesLinksNotTheirTargets)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("outside")));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("a/l")));
    writeFileBytes(QStringLiteral("outside/precious.txt"), "p");
    ASSERT_TRUE(QFile::link(at(QStringLiteral("outside")), QStringLiteral("a/l/dirlink")));
    ASSERT_TRUE(
        QFile::link(at(QStringLiteral("outside/precious.txt")), QStringLiteral("a/l/filelink")));
    DirUtil::removeDir(at(QStringLiteral("a/l")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a/l")));
    EXPECT_EQ(readFileBytes(QStringLiteral("outside/precious.txt")), QByteArray("p"));
}

// The directory named may itself be a link: the link goes, what it leads to stays whole.
struct LinkArgument
{
    const char *name;
    const char *argument; // relative to the fixture's root; "abs:" marks an absolute path
};

void PrintTo(const LinkArgument &c, std::ostream *os)
{
    *os << c.argument;
}

class RemoveDirOfALink : public DirUtilTest, public ::testing::WithParamInterface<LinkArgument>
{};

TEST_P(RemoveDirOfALink, RemovesTheLinkNeverItsTarget)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("outside/deep")));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("a")));
    writeFileBytes(QStringLiteral("outside/precious.txt"), "p");
    writeFileBytes(QStringLiteral("outside/deep/inner.txt"), "i");
    ASSERT_TRUE(QFile::link(at(QStringLiteral("outside")), QStringLiteral("a/link")));

    QString argument = QString::fromUtf8(GetParam().argument);
    if (argument.startsWith(QLatin1String("abs:")))
        argument = at(argument.mid(4));
    DirUtil::removeDir(argument);

    EXPECT_FALSE(QFileInfo(QStringLiteral("a/link")).isSymLink());
    EXPECT_TRUE(QFileInfo(QStringLiteral("a")).isDir());
    EXPECT_EQ(readFileBytes(QStringLiteral("outside/precious.txt")), QByteArray("p"));
    EXPECT_EQ(readFileBytes(QStringLiteral("outside/deep/inner.txt")), QByteArray("i"));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RemoveDirOfALink,
    ::testing::Values(LinkArgument {"relative", "a/link"}, LinkArgument {"absolute", "abs:a/link"},
                      LinkArgument {"trailingSlash", "a/link/"},
                      LinkArgument {"absoluteTrailingSlashes", "abs:a/link//"}),
    [](const ::testing::TestParamInfo<LinkArgument> &info) { return info.param.name; });

TEST_F(DirUtilTest, RemoveDirOfALinkToAFileLeavesBoth)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("a")));
    writeFileBytes(QStringLiteral("precious.txt"), "p");
    ASSERT_TRUE(QFile::link(at(QStringLiteral("precious.txt")), QStringLiteral("a/filelink")));
    DirUtil::removeDir(QStringLiteral("a/filelink"));
    EXPECT_TRUE(QFileInfo(QStringLiteral("a/filelink")).isSymLink());
    EXPECT_EQ(readFileBytes(QStringLiteral("precious.txt")), QByteArray("p"));
}

TEST_F(DirUtilTest, RemoveDirRefusals)
{
    expectRAPIThrow<FileException>(
        [] { DirUtil::removeDir(QStringLiteral("b")); }, 2,
        "FileException : DirUtil::removeDir : Cannot remove direcotry b!");
    expectRAPIThrow<FileException>(
        [] { DirUtil::removeDir(QStringLiteral("/x")); }, 2,
        "FileException : DirUtil::removeDir : Cannot remove direcotry /x!");
    expectRAPIThrow<FileException>(
        [this] { DirUtil::removeDir(m_root); }, 2,
        "FileException : DirUtil::removeDir : Cannot remove current direcotry " + m_root + "!");
    EXPECT_TRUE(QFileInfo(m_root).isDir());

    // A directory that does not exist: nothing to report, nothing removed.
    writeFileBytes(QStringLiteral("stay.txt"), "s");
    DirUtil::removeDir(QStringLiteral("a/none"));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("stay.txt")));
}

// ---------------------------------------------------------------- temporary names

TEST_F(DirUtilTest, TempFileNamesArePrefixStampAndCounter)
{
    const QString prefix = at(QStringLiteral("tmp"));
    std::unique_ptr<QFile> first = DirUtil::createTempFile(prefix);
    std::unique_ptr<QFile> second = DirUtil::createTempFile(prefix);
    const QRegularExpression form(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                  QStringLiteral("(\\d{17})(0|[1-9]\\d*)$"));
    const auto a = form.match(first->fileName());
    const auto b = form.match(second->fileName());
    ASSERT_TRUE(a.hasMatch()) << first->fileName().toStdString();
    ASSERT_TRUE(b.hasMatch()) << second->fileName().toStdString();
    EXPECT_EQ(a.captured(2), QStringLiteral("0"));
    // Within one millisecond the second call moves on to counter 1.
    EXPECT_EQ(b.captured(2),
              a.captured(1) == b.captured(1) ? QStringLiteral("1") : QStringLiteral("0"));

    for (QFile *f : {first.get(), second.get()}) {
        EXPECT_TRUE(f->isOpen());
        EXPECT_TRUE(f->isReadable());
        EXPECT_TRUE(f->isWritable());
        EXPECT_EQ(f->size(), 0);
    }
}

TEST_F(DirUtilTest, TempNameTakenElsewhereIsSkipped)
{
    // Counters 0 to 3 of the stamps of the coming two seconds are taken; a
    // call within that window must move on to counter 4. A call that falls
    // outside it (a very slow machine) tries again with a fresh window.
    const QRegularExpression form(QStringLiteral("(\\d{17})(\\d+)$"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString prefix = at(QStringLiteral("t%1_").arg(attempt));
        const QDateTime now = QDateTime::currentDateTime();
        std::set<QString> prepared;
        for (int ms = 0; ms < 2000; ++ms) {
            const QString stamp = now.addMSecs(ms).toString(QStringLiteral("MMddyyyyhhmmsszzz"));
            prepared.insert(stamp);
            for (int counter = 0; counter < 4; ++counter)
                writeFileBytes(prefix + stamp + QString::number(counter), "taken");
        }
        std::unique_ptr<QFile> file = DirUtil::createTempFile(prefix);
        const auto m = form.match(file->fileName());
        ASSERT_TRUE(m.hasMatch()) << file->fileName().toStdString();
        if (prepared.count(m.captured(1)) == 0)
            continue;
        EXPECT_EQ(m.captured(2), QStringLiteral("4"));
        EXPECT_EQ(file->size(), 0);
        return;
    }
    FAIL() << "no call fell within a prepared window";
}

TEST_F(DirUtilTest, TempFileFailures)
{
    expectRAPIThrow<FileException>([] { DirUtil::createTempFile(QString()); }, 2,
                                   "FileException : DirUtil::createTempFile : Prefix is empty!");
    const QString prefix = at(QStringLiteral("missing/tmp"));
    expectRAPIThrow<FileException>([&] { DirUtil::createTempFile(prefix); }, 2,
                                   "FileException : DirUtil::createTempFile : Failed to create a "
                                   "temporary file with prefix " +
                                       prefix + "!");
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("missing")));
}

TEST_F(DirUtilTest, ConcurrentCallersNeverShareAName)
{
    const QString prefix = at(QStringLiteral("race"));
    const int threads = 6, perThread = 40;
    std::vector<std::vector<QString>> names(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                if (i % 2)
                    names[t].push_back(DirUtil::createTempFile(prefix)->fileName());
                else
                    names[t].push_back(DirUtil::createTempDir(prefix));
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    std::set<QString> all;
    for (const auto &list : names)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), std::size_t(threads * perThread));
}

TEST_F(DirUtilTest, TempDirIsCreatedWithItsParentsAndCleanName)
{
    const QString made = DirUtil::createTempDir(QStringLiteral("sub//deeper/./t"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^sub/deeper/t\\d{17}0$")).match(made).hasMatch())
        << made.toStdString();
    EXPECT_TRUE(QFileInfo(made).isDir());
    expectRAPIThrow<FileException>([] { DirUtil::createTempDir(QString()); }, 2,
                                   "FileException : DirUtil::createTempDir : Prefix is empty!");
    writeFileBytes(QStringLiteral("plain"), "f");
    expectRAPIThrow<FileException>([] { DirUtil::createTempDir(QStringLiteral("plain/sub/t")); }, 2,
                                   "FileException : DirUtil::mkDir : Failed to create the target "
                                   "directory " +
                                       at(QStringLiteral("plain/sub")) + "!");
}

// ---------------------------------------------------------------- moveFile and mkDir

TEST_F(DirUtilTest, MoveFileCreatesTheDirectoryAndReplacesTheTarget)
{
    writeFileBytes(QStringLiteral("x.txt"), "new");
    DirUtil::moveFile(QStringLiteral("x.txt"), QStringLiteral("d/y.txt"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("x.txt")));
    EXPECT_EQ(readFileBytes(QStringLiteral("d/y.txt")), QByteArray("new"));

    writeFileBytes(QStringLiteral("x.txt"), "newer");
    DirUtil::moveFile(QStringLiteral("x.txt"), at(QStringLiteral("d/y.txt")));
    EXPECT_EQ(readFileBytes(QStringLiteral("d/y.txt")), QByteArray("newer"));

    // Onto itself: the file stays.
    DirUtil::moveFile(QStringLiteral("d/y.txt"), at(QStringLiteral("d/./y.txt")));
    EXPECT_EQ(readFileBytes(QStringLiteral("d/y.txt")), QByteArray("newer"));
}

// A link at the target is a file of its own: it is replaced, whatever it leads to.
struct LinkTarget
{
    const char *name;
    const char *linksTo; // relative to the fixture's root
};

void PrintTo(const LinkTarget &c, std::ostream *os)
{
    *os << c.name;
}

class MoveFileOntoALink : public DirUtilTest, public ::testing::WithParamInterface<LinkTarget>
{};

TEST_P(MoveFileOntoALink, ReplacesTheLinkWithTheFile)
{
    writeFileBytes(QStringLiteral("src.txt"), "data");
    writeFileBytes(QStringLiteral("other.txt"), "other");
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("d")));
    ASSERT_TRUE(QFile::link(at(QString::fromUtf8(GetParam().linksTo)), QStringLiteral("d/link")));

    DirUtil::moveFile(QStringLiteral("src.txt"), QStringLiteral("d/link"));

    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("src.txt")));
    EXPECT_FALSE(QFileInfo(QStringLiteral("d/link")).isSymLink());
    EXPECT_EQ(readFileBytes(QStringLiteral("d/link")), QByteArray("data"));
    EXPECT_EQ(readFileBytes(QStringLiteral("other.txt")), QByteArray("other"));
}

INSTANTIATE_TEST_SUITE_P(Targets, MoveFileOntoALink,
                         ::testing::Values(LinkTarget {"toTheSource", "src.txt"},
                                           LinkTarget {"toAnotherFile", "other.txt"},
                                           LinkTarget {"dangling", "gone.txt"}),
                         [](const ::testing::TestParamInfo<LinkTarget> &info) {
                             return info.param.name;
                         });

TEST_F(DirUtilTest, MoveFileOfALinkOntoWhatItLeadsToIsRefused)
{
    // Replacing the file by the link would leave a link to itself and lose the file.
    writeFileBytes(QStringLiteral("file.txt"), "keep");
    ASSERT_TRUE(QFile::link(at(QStringLiteral("file.txt")), QStringLiteral("l")));
    expectRAPIThrow<FileException>(
        [] { DirUtil::moveFile(QStringLiteral("l"), QStringLiteral("file.txt")); }, 2,
        "FileException : DirUtil::moveFile : Failed to move file from " + at(QStringLiteral("l")) +
            " to " + at(QStringLiteral("file.txt")) + "!");
    EXPECT_EQ(readFileBytes(QStringLiteral("file.txt")), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(QStringLiteral("l")).isSymLink());
}

TEST_F(DirUtilTest, MoveFileFailures)
{
    const QString prefix = QStringLiteral("FileException : DirUtil::moveFile : ");
    expectRAPIThrow<FileException>([] { DirUtil::moveFile(QString(), QStringLiteral("t")); }, 2,
                                   prefix + "Source file is empty!");
    expectRAPIThrow<FileException>([] { DirUtil::moveFile(QStringLiteral("s"), QString()); }, 2,
                                   prefix + "Target file is empty!");
    expectRAPIThrow<FileException>(
        [] { DirUtil::moveFile(QStringLiteral("nope.txt"), QStringLiteral("t")); }, 2,
        prefix + "Soure file nope.txt doesn't exist!");

    writeFileBytes(QStringLiteral("src"), "s");
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("busy/inside")));
    expectRAPIThrow<FileException>(
        [] { DirUtil::moveFile(QStringLiteral("src"), QStringLiteral("busy")); }, 2,
        prefix + "Failed to remove the exised target file " + at(QStringLiteral("busy")) + "!");
    EXPECT_EQ(readFileBytes(QStringLiteral("src")), QByteArray("s"));

    writeFileBytes(QStringLiteral("plain"), "f");
    expectRAPIThrow<FileException>(
        [] { DirUtil::moveFile(QStringLiteral("src"), QStringLiteral("plain/sub/t")); }, 2,
        "FileException : DirUtil::mkDir : Failed to create the target directory " +
            at(QStringLiteral("plain/sub")) + "!");
    EXPECT_EQ(readFileBytes(QStringLiteral("src")), QByteArray("s"));
}

TEST_F(DirUtilTest, MkDirCreatesEachMissingComponent)
{
    DirUtil::mkDir(at(QStringLiteral("p/q/r")));
    EXPECT_TRUE(QFileInfo(QStringLiteral("p/q/r")).isDir());
    DirUtil::mkDir(at(QStringLiteral("p/q/r"))); // all there: nothing to do

    DirUtil::mkDir(QStringLiteral("solo"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("solo")));

    // The first component is never created.
    expectRAPIThrow<FileException>([] { DirUtil::mkDir(QStringLiteral("a/b")); }, 2,
                                   "FileException : DirUtil::mkDir : Failed to create the target "
                                   "directory a/b!");
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a")));
}

} // namespace
