// orvelkit with its dialog shown where XDG_RUNTIME_DIR names no directory
// that Qt can use: the tool leaves nothing in the temporary directory,
// whether it ends by itself or by a signal, and a later start removes what a
// run killed by SIGKILL left.
#include "tests/configurator/package/PackageTestSupport.h"
#include "tests/support/NamedRuntimeDirectories.h"
#include "tests/support/ProcessTable.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <map>
#include <set>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(ORVELKIT_PROGRAM);
constexpr char kRuntimePrefix[] = "orvelkit-runtime-";
constexpr int kWaitMs = 120000;

// The component `name`, whose page answers OK by itself once loaded, or
// never answers.
Entries componentEntries(const QString &name, bool answering)
{
    const QByteArray script = answering
                                  ? "<script>function getConfiguration() { return 'new=1'; }\n"
                                    "window.addEventListener('load', function () {"
                                    " parent.configDialog.ok(); });</script>"
                                  : "";
    return {{name + QStringLiteral(".xml"), componentDescriptor("widget.dll")},
            {"cp_data.xml",
             configDescriptor("<configui><filename lang=\"en\">page.htm</filename></configui>",
                              "<config_file><filename>settings.dat</filename></config_file>")},
            {"page.htm", "<html><body><p>CONFIG_DATA</p>" + script + "</body></html>"},
            {"widget.dll", QByteArray(100, '\x7f')}};
}

// Whether a renderer of the browser engine that `tool` started runs: the
// dialog's page is then being shown. The engine's zygotes are the tool's
// children, and a renderer is forked by one of them (it keeps the zygote's
// command line).
bool rendererRunsUnder(pid_t tool)
{
    std::map<pid_t, pid_t> parentOf;
    for (const ProcessState &process : runningProcesses())
        parentOf[process.pid] = process.parent;
    for (const auto &process : parentOf) {
        const auto above = parentOf.find(process.second);
        if (above != parentOf.end() && above->second == tool)
            return true;
    }
    return false;
}

class RuntimeDirectoryTest : public PackageFixture
{
protected:
    std::string temporary() const { return QFile::encodeName(tempDir()).toStdString(); }

    // Starts the tool on a component with its usual environment and
    // XDG_RUNTIME_DIR as given (unset when null), with the ending signals at
    // their default actions and no core file.
    void start(QProcess &tool, bool answering, const char *runtime = nullptr)
    {
        const QString name = QLatin1String(answering ? "answering" : "waiting");
        const QString archive = path(name + QStringLiteral(".zip"));
        if (!QFile::exists(archive))
            writeArchive(archive, componentEntries(name, answering));
        QProcessEnvironment environment = toolEnvironment();
        if (runtime)
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFile::decodeName(runtime));
        tool.setProcessEnvironment(environment);
        tool.setChildProcessModifier([] {
            for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
                ::signal(number, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const rlimit noCore {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
        });
        tool.start(kProgram, {archive});
        ASSERT_TRUE(tool.waitForStarted(kWaitMs)) << "orvelkit did not start";
    }

    // Waits until the tool shows its dialog; false when it ended first.
    static bool waitForDialog(QProcess &tool)
    {
        const QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired() && tool.state() == QProcess::Running) {
            if (rendererRunsUnder(pid_t(tool.processId())))
                return true;
            tool.waitForFinished(50);
        }
        return false;
    }

    // Ends the tool by `signalNumber` and checks that the signal ended it.
    static void endBy(QProcess &tool, int signalNumber)
    {
        ASSERT_EQ(::kill(pid_t(tool.processId()), signalNumber), 0);
        ASSERT_TRUE(tool.waitForFinished(kWaitMs)) << "orvelkit did not end";
        EXPECT_EQ(tool.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(tool.exitCode(), signalNumber);
    }

    void expectSaved()
    {
        EXPECT_TRUE(traceMessages(readFileBytes(tracePath()))
                        .contains(QStringLiteral("Successfully saved the updated zip file.")));
    }
};

class NamedRuntimeDirectoryTest : public RuntimeDirectoryTest,
                                  public ::testing::WithParamInterface<NamedRuntimeDirectory>
{};

// Only a runtime directory that Qt can use as it is is used; for any other,
// the tool makes its private one while the dialog is shown, and neither Qt
// nor the tool leave anything behind or change what is named.
TEST_P(NamedRuntimeDirectoryTest, OnlyAUsableOneIsUsedAndNothingIsLeftBehind)
{
    const NamedRuntimeDirectory &named = GetParam();
    if (named.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can make a directory of another user's";
    const std::string runtime = named.prepare(temporary());
    const std::set<std::string> prepared = entriesOf(temporary());

    QProcess tool;
    start(tool, true, runtime.c_str());
    ASSERT_TRUE(tool.waitForFinished(kWaitMs)) << "orvelkit did not end";
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    expectSaved();
    EXPECT_EQ(entriesOf(temporary()), prepared);
    // Qt cannot remove what it cannot name.
    ::rmdir(runtime.c_str());
}

INSTANTIATE_TEST_SUITE_P(Named, NamedRuntimeDirectoryTest,
                         ::testing::ValuesIn(namedRuntimeDirectories()),
                         [](const ::testing::TestParamInfo<NamedRuntimeDirectory> &info) {
                             return info.param.name;
                         });

TEST_F(RuntimeDirectoryTest, NoneNamedTheToolLeavesNothingBehind)
{
    QProcess tool;
    start(tool, true);
    ASSERT_TRUE(tool.waitForFinished(kWaitMs)) << "orvelkit did not end";
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    expectSaved();
    EXPECT_EQ(entriesOf(temporary()), std::set<std::string>());
}

struct EndingSignal
{
    const char *name;
    int number;
};

void PrintTo(const EndingSignal &ending, std::ostream *os)
{
    *os << ending.name;
}

class EndedBySignalTest : public RuntimeDirectoryTest,
                          public ::testing::WithParamInterface<EndingSignal>
{};

// Ended while its dialog is shown, the tool removes its runtime directory
// and still ends by the signal.
TEST_P(EndedBySignalTest, NothingIsLeftBehind)
{
    QProcess tool;
    start(tool, false);
    ASSERT_TRUE(waitForDialog(tool)) << "no dialog: " << tool.readAllStandardError().toStdString();
    EXPECT_EQ(entriesStartingWith(temporary(), kRuntimePrefix).size(), 1u)
        << "no runtime directory made";
    endBy(tool, GetParam().number);
    EXPECT_EQ(entriesOf(temporary()), std::set<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndedBySignalTest,
    ::testing::Values(EndingSignal {"Interrupt", SIGINT}, EndingSignal {"Terminate", SIGTERM},
                      EndingSignal {"Hangup", SIGHUP}, EndingSignal {"Quit", SIGQUIT}),
    [](const ::testing::TestParamInfo<EndingSignal> &info) { return info.param.name; });

// SIGKILL leaves the runtime directory; the next start removes it.
TEST_F(RuntimeDirectoryTest, ALaterStartRemovesWhatAKilledRunLeft)
{
    QProcess killed;
    start(killed, false);
    ASSERT_TRUE(waitForDialog(killed))
        << "no dialog: " << killed.readAllStandardError().toStdString();
    endBy(killed, SIGKILL);
    ASSERT_EQ(entriesStartingWith(temporary(), kRuntimePrefix).size(), 1u);

    QProcess next;
    start(next, true);
    ASSERT_TRUE(next.waitForFinished(kWaitMs)) << "orvelkit did not end";
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    expectSaved();
    EXPECT_EQ(entriesOf(temporary()), std::set<std::string>());
}

} // namespace
