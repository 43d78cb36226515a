// Local names against the real peers, under the C, C.UTF-8 and (where one
// can be made here) a Latin-1 locale: a put's source, a get's target, a
// session file and the message server's directory reach the file system as
// the bytes typed, or are refused before anything is sent or written, and a
// failure shows them as typed.
#include "tests/support/FileBytes.h"
#include "tests/testconsole/ConsoleTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <set>
#include <string>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct ConsoleLocale
{
    const char *name;
    const char *locale;
    bool made; // made for these tests with localedef
};

void PrintTo(const ConsoleLocale &locale, std::ostream *os)
{
    *os << locale.name;
}

const ConsoleLocale kLocales[] = {
    {"C", "C", false},
    {"CUtf8", "C.UTF-8", false},
    {"Latin1", "en_US.ISO-8859-1", true},
};

// The directory of the locales made for these tests; empty when localedef
// (or the locale sources of the `locales` package) cannot make them here.
QString madeLocales()
{
    static QTemporaryDir directory;
    static const bool made = [] {
        QProcess localedef;
        localedef.setProcessChannelMode(QProcess::MergedChannels);
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("en_US"), QStringLiteral("-f"),
                         QStringLiteral("ISO-8859-1"),
                         directory.filePath(QStringLiteral("en_US.ISO-8859-1"))});
        return directory.isValid() && localedef.waitForFinished(120000) &&
               QFile::exists(directory.filePath(QStringLiteral("en_US.ISO-8859-1/LC_CTYPE")));
    }();
    return made ? directory.path() : QString();
}

// The environment of a console run under `locale`; false when it cannot be
// made here.
bool localeEnvironment(const ConsoleLocale &locale, QProcessEnvironment *environment)
{
    environment->insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale.locale));
    environment->insert(QStringLiteral("LANG"), QString::fromLatin1(locale.locale));
    if (!locale.made)
        return true;
    const QString made = madeLocales();
    if (made.isEmpty())
        return false;
    environment->insert(QStringLiteral("LOCPATH"), made);
    // The locale is what the system's own tools see too.
    QProcess charmap;
    charmap.setProcessEnvironment(*environment);
    charmap.start(QStringLiteral("locale"), {QStringLiteral("charmap")});
    return charmap.waitForFinished(60000) && charmap.readAllStandardOutput() == "ISO-8859-1\n";
}

// Files named by bytes, past Qt's UTF-8 file names.
std::string rawPath(const QString &directory, const QByteArray &name)
{
    return (QFile::encodeName(directory) + '/' + name).toStdString();
}

void writeRaw(const std::string &path, const QByteArray &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

// The file's bytes; "<missing>" when there is none.
QByteArray readRaw(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    QByteArray bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

std::set<QByteArray> namesIn(const QString &directory)
{
    std::set<QByteArray> names;
    DIR *listed = ::opendir(QFile::encodeName(directory).constData());
    if (!listed)
        return names;
    while (const dirent *entry = ::readdir(listed)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.insert(name);
    }
    ::closedir(listed);
    return names;
}

QByteArray refusalOf(const char *what, const QByteArray &typed)
{
    return "\nFileException : TavixTest::main : " + QByteArray(what) + typed +
           " cannot reach the file system as typed!\n";
}

// A local name as typed, and whether Qt hands it to the file system as it is.
struct LocalName
{
    const char *label;
    QByteArray typed;
    bool usable;
};

// In this order: a name that bytes which are not UTF-8 would come out as is
// there before them.
const LocalName kNames[] = {
    {"ascii", "plain.txt", true},
    {"utf8", "caf\xc3\xa9 \xd0\xbd\xd0\xb5\xd1\x82.txt", true},
    {"replacementCharacter", "a\xef\xbf\xbd.txt", true},
    {"latin1", "a\xe9.txt", false},
    {"notAByte", "a\xff.txt", false},
    {"overlong", "a\xc0\xaf.txt", false},
    {"surrogate", "a\xed\xa0\x80.txt", false},
    // Qt drops a leading byte order mark.
    {"byteOrderMark", "\xef\xbb\xbfplain.txt", false},
};

class ConsoleFileNameTest : public ConsoleFixture,
                            public ::testing::WithParamInterface<ConsoleLocale>
{
protected:
    void SetUp() override
    {
        ConsoleFixture::SetUp();
        if (!localeEnvironment(GetParam(), &m_environment))
            GTEST_SKIP() << "no " << GetParam().locale << " locale can be made here";
    }

    // Qt cannot remove what it cannot name.
    void TearDown() override
    {
        for (const QByteArray &name : namesIn(workDirectory()))
            ::unlink(rawPath(workDirectory(), name).c_str());
    }

    QProcessEnvironment m_environment;
};

TEST_P(ConsoleFileNameTest, LocalNamesReachTheFileSystemAsTypedOrAreRefused)
{
    const QByteArray fetched = "the target's file to get";
    writeFileBytes(QDir(m_peers.rootDirectory()).filePath(QStringLiteral("fetch.bin")), fetched);
    for (const LocalName &name : kNames)
        writeRaw(rawPath(workDirectory(), name.typed), "source " + QByteArray(name.label));
    const std::set<QByteArray> before = namesIn(workDirectory());

    ASSERT_TRUE(startConsole(m_environment));
    perform(login());
    const QByteArray prompts = "Input the source file: Input the target file: ";
    for (const LocalName &name : kNames) {
        const QByteArray label(name.label);
        const QByteArray gotten = name.typed + ".got";
        const QByteArray session = name.typed + ".session";
        perform({
            {"create file\n", "File object created.\n"},
            {"put file\n" + name.typed + "\nput-" + label + "\n",
             prompts + (name.usable ? "File is putted to target server.\n"
                                    : refusalOf("File name ", name.typed))},
            {"get file\nfetch.bin\n" + gotten + "\n",
             prompts + (name.usable ? "File is getted from target server.\n"
                                    : refusalOf("File name ", gotten))},
            {"serialize session\n" + session + "\n",
             "Input file name: " + (name.usable ? QByteArray("Session was serialized.\n")
                                                : refusalOf("File name ", session))},
            {"deserialize session\n" + session + "\n",
             "Input file name: " + (name.usable ? QByteArray("Session object deserialized.\n")
                                                : refusalOf("File name ", session))},
        });
    }
    // A name the library fails on comes back as typed.
    const QByteArray missing = "gone caf\xc3\xa9.bin";
    perform({
        {"create file\n", "File object created.\n"},
        {"put file\n" + missing + "\nput-missing\n",
         prompts + "\nFileException : SoapFile::put : Source file " + missing +
             " doesn't exist!\n"},
    });
    quitAndCheckTranscript();

    std::set<QByteArray> expected = before;
    expected.insert({"TavixTest.log"});
    for (const LocalName &name : kNames) {
        const std::string put = rawPath(m_peers.rootDirectory(), "put-" + QByteArray(name.label));
        if (name.usable) {
            expected.insert({name.typed + ".got", name.typed + ".session"});
            EXPECT_EQ(readRaw(put), "source " + QByteArray(name.label)) << name.label;
            EXPECT_EQ(readRaw(rawPath(workDirectory(), name.typed + ".got")), fetched)
                << name.label;
        } else {
            EXPECT_EQ(readRaw(put), "<missing>") << name.label << " was sent";
        }
        // Nothing overwritten.
        EXPECT_EQ(readRaw(rawPath(workDirectory(), name.typed)),
                  "source " + QByteArray(name.label));
    }
    EXPECT_EQ(namesIn(workDirectory()), expected);
}

INSTANTIATE_TEST_SUITE_P(ConsoleFileName, ConsoleFileNameTest, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<ConsoleLocale> &info) {
                             return std::string(info.param.name);
                         });

// The message server's directory as the program's argument, and a link that
// its bytes would come out as when they are not UTF-8.
struct DirectoryName
{
    const char *label;
    QByteArray typed;
    QByteArray takenFor; // the name Qt would make of it, or null
};

void PrintTo(const DirectoryName &directory, std::ostream *os)
{
    *os << directory.label;
}

const DirectoryName kDirectories[] = {
    {"utf8", "messages caf\xc3\xa9", QByteArray()},
    {"latin1", "messages caf\xe9", "messages caf\xef\xbf\xbd"},
};

class ConsoleDirectoryNameTest
    : public ConsoleFixture,
      public ::testing::WithParamInterface<std::tuple<ConsoleLocale, DirectoryName>>
{
protected:
    void SetUp() override
    {
        ConsoleFixture::SetUp();
        if (!localeEnvironment(std::get<0>(GetParam()), &m_environment))
            GTEST_SKIP() << "no " << std::get<0>(GetParam()).locale << " locale can be made here";
    }

    QProcessEnvironment m_environment;
};

TEST_P(ConsoleDirectoryNameTest, TheDirectoryIsUsedAsGivenOrRefusedBeforeRegistering)
{
    const DirectoryName &directory = std::get<1>(GetParam());
    const QByteArray real = QFile::encodeName(m_peers.messageServerDirectory());
    const QByteArray linked = directory.takenFor.isNull() ? directory.typed : directory.takenFor;
    ASSERT_EQ(::symlink(real.constData(), rawPath(workDirectory(), linked).c_str()), 0);
    // Relative to the program's working directory, the work directory.
    ASSERT_TRUE(startConsoleWithDirectory(m_environment, directory.typed));
    perform(login());
    const bool usable = directory.takenFor.isNull();
    const Exchange enable = {"enable session message\n0\n",
                             "Input message server port: " +
                                 (usable
                                      ? QByteArray("Session host message registered.\n")
                                      : refusalOf("Message server directory ", directory.typed))};
    perform({enable});
    ASSERT_TRUE(m_console.waitForOutput(enable.output));
    // Registered, the session gets the message; refused, nothing reached the target.
    ASSERT_TRUE(sendSessionMessage(QStringLiteral("hello"), usable ? 1 : 0));
    if (usable) {
        ASSERT_TRUE(waitForShown(1));
    }
    quitAndCheckTranscript();
}

INSTANTIATE_TEST_SUITE_P(ConsoleFileName, ConsoleDirectoryNameTest,
                         ::testing::Combine(::testing::ValuesIn(kLocales),
                                            ::testing::ValuesIn(kDirectories)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).label;
                         });

} // namespace
