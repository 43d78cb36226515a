#include "platform/htmldialog/HtmlEngine.h"
#include "platform/htmldialog/HtmlDialog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SystemCallFilter.h"
#include "tests/support/XvfbScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <initializer_list>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ProbeCase
{
    std::string name;
    const char *platform; // null: not set
    const char *display;  // null: not set
    const char *wayland;  // null: not set
    bool available;
};

std::ostream &operator<<(std::ostream &out, const ProbeCase &c)
{
    return out << c.name;
}

// Sets environment variables for one test and puts them back afterwards.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    ~EnvironmentGuard()
    {
        for (const Saved &s : m_saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    // Sets the variable, or removes it for a null value.
    static void put(const char *name, const char *value)
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

private:
    struct Saved
    {
        const char *name;
        bool set;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};

class DisplayProbeTest : public ::testing::TestWithParam<ProbeCase>
{
protected:
    EnvironmentGuard m_environment {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
};

TEST_P(DisplayProbeTest, TellsWhetherWindowsCanBeShown)
{
    const ProbeCase &c = GetParam();
    EnvironmentGuard::put("QT_QPA_PLATFORM", c.platform);
    EnvironmentGuard::put("DISPLAY", c.display);
    EnvironmentGuard::put("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(HtmlEngine::displayAvailable(), c.available);
    // Without a display the engine does not start (and makes no application).
    if (!c.available) {
        EXPECT_EQ(HtmlEngine().start(), std::errc::no_such_device_or_address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayProbeTest,
    ::testing::Values(
        ProbeCase {"Offscreen", "offscreen", nullptr, nullptr, true},
        ProbeCase {"PlatformWithArguments", "vnc:size=800x600", nullptr, nullptr, true},
        ProbeCase {"NothingSet", nullptr, nullptr, nullptr, false},
        ProbeCase {"EmptyDisplay", "xcb", "", nullptr, false},
        ProbeCase {"DisplayNobodyServes", "xcb", ":4093", nullptr, false},
        ProbeCase {"MalformedDisplay", "xcb", "no display here", nullptr, false},
        ProbeCase {"WaylandNamed", "wayland", nullptr, "wayland-0", true},
        ProbeCase {"WaylandUnnamed", "wayland", nullptr, nullptr, false},
        ProbeCase {"FallbackInTheList", "wayland;xcb;offscreen", nullptr, nullptr, true},
        ProbeCase {"DefaultPlatformsWithWayland", nullptr, nullptr, "wayland-1", true}),
    [](const auto &info) { return info.param.name; });

struct SwitchCase
{
    std::string name;
    const char *disableVariable; // QTWEBENGINE_DISABLE_SANDBOX; null: not set
    const char *flags;           // QTWEBENGINE_CHROMIUM_FLAGS; null: not set
    bool switchedOff;
};

std::ostream &operator<<(std::ostream &out, const SwitchCase &c)
{
    return out << c.name;
}

class SandboxSwitchTest : public ::testing::TestWithParam<SwitchCase>
{
protected:
    EnvironmentGuard m_environment {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS"};
};

// What the engine itself makes of these settings (run as root, it starts or
// ends the process), read the same way beforehand.
TEST_P(SandboxSwitchTest, ReadsTheSettingsAsTheEngineDoes)
{
    const SwitchCase &c = GetParam();
    EnvironmentGuard::put("QTWEBENGINE_DISABLE_SANDBOX", c.disableVariable);
    EnvironmentGuard::put("QTWEBENGINE_CHROMIUM_FLAGS", c.flags);
    EXPECT_EQ(HtmlEngine::sandboxSwitchedOff(), c.switchedOff);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SandboxSwitchTest,
    // name, QTWEBENGINE_DISABLE_SANDBOX, QTWEBENGINE_CHROMIUM_FLAGS, switched off
    ::testing::Values(SwitchCase {"NothingSet", nullptr, nullptr, false},
                      SwitchCase {"VariableSet", "1", nullptr, true},
                      SwitchCase {"VariableSetEmpty", "", nullptr, true},
                      SwitchCase {"VariableSetToZero", "0", "--disable-gpu", true},
                      SwitchCase {"Switch", nullptr, "--no-sandbox", true},
                      SwitchCase {"SwitchWithOneDash", nullptr, "-no-sandbox", true},
                      SwitchCase {"SwitchWithAValue", nullptr, "--no-sandbox=", true},
                      SwitchCase {"SwitchAmongOthers", nullptr,
                                  "--disable-gpu  --no-sandbox --lang=de", true},
                      SwitchCase {"SwitchInQuotes", nullptr, "\"--no-\"sandbox", true},
                      SwitchCase {"SwitchWithBlanksInQuotes", nullptr, "\"--no-sandbox \"", true},
                      SwitchCase {"SwitchWithATab", nullptr, "--no-sandbox\t", true},
                      SwitchCase {"EmptyFlags", nullptr, "", false},
                      SwitchCase {"AfterTheEndOfSwitches", nullptr, "-- --no-sandbox", false},
                      SwitchCase {"OtherCase", nullptr, "--No-Sandbox", false},
                      SwitchCase {"LongerName", nullptr, "--no-sandboxing", false},
                      SwitchCase {"ThreeDashes", nullptr, "---no-sandbox", false},
                      SwitchCase {"AnotherSwitchsValue", nullptr, "--lang=--no-sandbox", false},
                      SwitchCase {"GluedToAWord", nullptr, "x\"--no-\"sandbox", false},
                      SwitchCase {"DashAlone", nullptr, "-", false}),
    [](const auto &info) { return info.param.name; });

constexpr uid_t kNobody = 65534;

struct IdsCase
{
    std::string name;
    // The real, effective and saved ids the process takes on; -1 keeps root's.
    int uid[3];
    int gid[3];
    bool permitted;
};

std::ostream &operator<<(std::ostream &out, const IdsCase &c)
{
    return out << c.name;
}

class SandboxIdsTest : public ::testing::TestWithParam<IdsCase>
{
protected:
    EnvironmentGuard m_environment {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS"};
};

TEST_P(SandboxIdsTest, EngineMayRunOnlyWhereItsSandboxCan)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can take on other ids";
    const IdsCase &c = GetParam();
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto id = [](int value) { return value < 0 ? 0u : static_cast<unsigned>(value); };
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(id(c.gid[0]), id(c.gid[1]), id(c.gid[2])) != 0 ||
            ::setresuid(id(c.uid[0]), id(c.uid[1]), id(c.uid[2])) != 0)
            ::_exit(2);
        ::_exit(HtmlEngine::sandboxPermitsStart() ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.permitted ? 0 : 1);
}

constexpr int kN = static_cast<int>(kNobody);

INSTANTIATE_TEST_SUITE_P(
    Ids, SandboxIdsTest,
    // name, user ids, group ids, permitted
    ::testing::Values(IdsCase {"Root", {-1, -1, -1}, {-1, -1, -1}, false},
                      IdsCase {"AnotherUser", {kN, kN, kN}, {kN, kN, kN}, true},
                      IdsCase {"RootGroupOnly", {kN, kN, kN}, {-1, -1, -1}, true},
                      IdsCase {"SavedUserIdRoot", {kN, kN, -1}, {kN, kN, kN}, false},
                      IdsCase {"EffectiveUserIdRoot", {kN, -1, kN}, {kN, kN, kN}, false},
                      IdsCase {"SavedGroupIdDiffers", {kN, kN, kN}, {kN, kN, -1}, false}),
    [](const auto &info) { return info.param.name; });

TEST(HtmlEngineTest, DoesNotStartWhereTheEngineWouldEndTheProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the engine's sandbox runs for this user";
    EnvironmentGuard environment {"QT_QPA_PLATFORM", "QTWEBENGINE_DISABLE_SANDBOX",
                                  "QTWEBENGINE_CHROMIUM_FLAGS"};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    HtmlEngine engine;
    EXPECT_EQ(engine.start(), std::errc::operation_not_permitted);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// A bare X server resets when its last client leaves, and refuses
// connections meanwhile; this one ends instead, so that the moment cannot be
// missed. The display's probe stays connected until the application has its
// own connection: the server never finds itself without clients, and the
// application comes up (a platform plugin that cannot connect would end the
// process).
TEST(HtmlEngineTest, TheDisplayIsHeldFromItsProbeUntilTheApplicationHasIt)
{
    if (!XvfbScreen::missingTools().isEmpty())
        GTEST_SKIP() << "not installed: " << XvfbScreen::missingTools().toStdString();
    if (!SystemCallFilter::available())
        GTEST_SKIP() << "no system call filters here";
    XvfbScreen screen;
    ASSERT_TRUE(screen.start(XvfbScreen::LastClient::Ends))
        << "Xvfb did not start: " << screen.error().toStdString();
    const QByteArray display = screen.displayName().toLatin1();
    // The application's runtime directory, which goes with the test (the
    // child ends without cleaning up).
    const QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());

    ChildProcess application([&](int channel) -> QByteArray {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
        // The engine's sandbox would keep root from starting; the browser
        // itself never runs here.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
        if (!SystemCallFilter::handOver(channel, SystemCallFilter::watchCalls({SYS_connect})))
            return "no watch on the connections";
        HtmlEngine engine;
        const std::error_code error = engine.start();
        return error ? QByteArray("not started: ") + error.message().c_str() : "started";
    });
    constexpr int kPatienceMs = 60000;
    const int listener = receiveDescriptor(application.channel(), kPatienceMs);
    ASSERT_GE(listener, 0);
    int connections = 0;
    bool serverEnded = false;
    const bool served = SystemCallFilter::serveCalls(listener, application.channel(), kPatienceMs,
                                                     [&](const SystemCallFilter::WatchedCall &) {
                                                         // The application's own connection comes
                                                         // after the probe's; a server that the
                                                         // probe has left ends meanwhile.
                                                         if (++connections == 2)
                                                             serverEnded = screen.waitForEnd(2000);
                                                         return 0;
                                                     });
    ::close(listener);
    EXPECT_FALSE(serverEnded) << "the probe left the server before the application connected";
    // A platform plugin that cannot connect ends the process at once.
    ASSERT_TRUE(served) << "the application ended the process";
    EXPECT_GE(connections, 2);
    QByteArray result;
    ASSERT_TRUE(application.result(kPatienceMs, result)) << "the application ended the process";
    EXPECT_EQ(result, "started");
}

TEST(HtmlEngineTest, RefusesANonWidgetApplication)
{
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QCoreApplication core(argc, argv);
    HtmlEngine engine;
    EXPECT_EQ(engine.start(), std::errc::invalid_argument);
}

TEST(HtmlDialogPathTest, PageMustBeAReadableFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QUrl url;
    EXPECT_EQ(HtmlDialog::pageUrl(dir.filePath("absent.htm"), url),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(HtmlDialog::pageUrl(dir.path(), url), std::errc::is_a_directory);
    EXPECT_EQ(HtmlDialog::pageUrl(QString(), url), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(url.isEmpty()) << "untouched on failure";

    QFile page(dir.filePath("page one.htm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    ASSERT_FALSE(HtmlDialog::pageUrl(page.fileName(), url));
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_EQ(url.toLocalFile(), page.fileName());
}

TEST(HtmlDialogPathTest, BesideExecutableIsTheProgramsDirectory)
{
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    EXPECT_EQ(HtmlDialog::besideExecutable("page.htm"),
              QFileInfo(program).absolutePath() + "/page.htm");
}

} // namespace
