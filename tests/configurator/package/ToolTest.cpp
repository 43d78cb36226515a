#include "tests/configurator/package/PackageTestSupport.h"

#include <QDir>
#include <QFile>

#include <string>

namespace {

const QString kProgram = QStringLiteral(ORVELKIT_PROGRAM);

Entries configurableEntries(const QString &descriptorName)
{
    return {{descriptorName, componentDescriptor("widget.dll")},
            {"cp_data.xml",
             configDescriptor("<configui><filename lang=\"en\">page_en.htm</filename></configui>",
                              "<config_file><filename>settings.dat</filename></config_file>")},
            {"page_en.htm", "<p>CONFIG_DATA</p>"},
            {"settings.dat", "old=1"}};
}

class ToolTest : public PackageFixture
{
protected:
    ProcessResult run(const QStringList &arguments,
                      const QProcessEnvironment &environment = QProcessEnvironment())
    {
        return runProgram(kProgram, arguments,
                          environment.isEmpty() ? toolEnvironment() : environment);
    }
    QByteArray trace() const { return readFileBytes(tracePath()); }
    // No platform that could show a window.
    QProcessEnvironment headlessEnvironment() const
    {
        QProcessEnvironment environment = toolEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        return environment;
    }
};

struct ArgumentCase
{
    std::string name;
    QStringList arguments;
    int count;
};

std::ostream &operator<<(std::ostream &out, const ArgumentCase &c)
{
    return out << c.name;
}

class ArgumentCountTest : public ToolTest, public ::testing::WithParamInterface<ArgumentCase>
{};

TEST_P(ArgumentCountTest, PrintsTheLineAndEndsWithMinusOne)
{
    const ProcessResult result = run(GetParam().arguments);
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.out,
              "An invalid number of command line parameters was passed to the program.\n");
    const QByteArray t = trace();
    EXPECT_EQ(countSessions(t), 1);
    EXPECT_TRUE(t.endsWith("TRACE session ending\r\n" + QByteArray(70, '/') + "\r\n"));
    EXPECT_EQ(traceMessages(t),
              QStringList {QStringLiteral("%1 is an invalid number of command line parameters")
                               .arg(GetParam().count)});
}

INSTANTIATE_TEST_SUITE_P(Counts, ArgumentCountTest,
                         ::testing::Values(ArgumentCase {"None", {}, 1},
                                           ArgumentCase {"Two", {"a.zip", "b.zip"}, 3},
                                           ArgumentCase {"Three", {"a.zip", "b.zip", "c.zip"}, 4}),
                         [](const auto &info) { return info.param.name; });

TEST_F(ToolTest, MissingFileFailsToInitialise)
{
    const QString missing = path("absent.zip");
    const ProcessResult result = run({missing});
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.out, "The component falied to initialize.\n");
    const QStringList messages = traceMessages(trace());
    EXPECT_TRUE(messages.contains(QStringLiteral("'%1' could not be found").arg(missing)));
    ASSERT_FALSE(messages.isEmpty());
    // The package is deleted after the trace has closed: its destructor writes nothing.
    EXPECT_EQ(messages.last(), "The package object was not properly initialized.");
    EXPECT_TRUE(trace().endsWith("TRACE session ending\r\n" + QByteArray(70, '/') + "\r\n"));
}

TEST_F(ToolTest, NotAZipArchiveIsLoadedAndConfiguresNothing)
{
    const QString archive = path("widget.zip");
    writeFileBytes(archive, "plain text, no archive\n");
    const ProcessResult result = run({archive});
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.isEmpty());
    const QStringList messages = traceMessages(trace());
    EXPECT_TRUE(messages.contains("The component could not be opened and failed with error -1"));
    EXPECT_FALSE(messages.contains("CWindowsPackage::GetLegacyConfigurationData()"));
    EXPECT_TRUE(messages.contains("CWindowsPackage::ConfigureComponent()"));
    EXPECT_FALSE(messages.contains("CWindowsPackage::ConfigureLegacyComponent()"));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last(), "CWindowsPackage::~WindowsPackage()");
    EXPECT_EQ(readFileBytes(archive), "plain text, no archive\n");
}

TEST_F(ToolTest, ArchiveWithoutConfigDescriptorEndsWithZero)
{
    const QString archive = path("widget.zip");
    writeArchive(archive,
                 {{"widget.xml", componentDescriptor("widget.dll")}, {"readme.txt", "hi"}});
    const QByteArray before = readFileBytes(archive);
    const ProcessResult result = run({archive});
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(traceMessages(trace()).contains("CWindowsPackage::ConfigureLegacyComponent()"));
    EXPECT_EQ(readFileBytes(archive), before);
}

TEST_F(ToolTest, RunsAppendWholeSessions)
{
    const QString archive = path("widget.zip");
    writeFileBytes(archive, "not an archive");
    ASSERT_TRUE(run({archive}).ran);
    const QByteArray first = trace();
    ASSERT_TRUE(run({}).ran);
    const QByteArray both = trace();
    EXPECT_TRUE(both.startsWith(first));
    EXPECT_EQ(countSessions(both), 2);
    EXPECT_EQ(both.count("TRACE session ending"), 2);
}

TEST_F(ToolTest, ArchivePathOutsideAsciiIsOpenedUnderItsOwnName)
{
    const QString archive = path(QString::fromUtf8("Kalender-Zürich.zip"));
    writeArchive(archive, configurableEntries(QString::fromUtf8("Kalender-Zürich.xml")));
    const ProcessResult result = run({archive}, headlessEnvironment());
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    const QStringList messages = traceMessages(trace());
    EXPECT_TRUE(messages.contains(
        QString::fromUtf8("CWindowsPackage::GetXMLFromComponent( 'Kalender-Zürich.xml' )")));
    EXPECT_TRUE(messages.contains("The configuration file name is 'page_en.htm'"));
}

struct HostileCase
{
    std::string name;
    QStringList generator; // arguments after the archive
    QString record;        // how the tool reports it
};

std::ostream &operator<<(std::ostream &out, const HostileCase &c)
{
    return out << c.name;
}

class HostilePackageTest : public ToolTest, public ::testing::WithParamInterface<HostileCase>
{};

// Packages built to exhaust memory or time: under a 1.5 GiB address-space
// limit the tool refuses them through its usual failure path and ends with
// its whole trace, leaving them as they are.
TEST_P(HostilePackageTest, IsRefusedWithinBounds)
{
    const HostileCase &c = GetParam();
    const QString archive = path("widget.zip");
    QStringList arguments {HOSTILE_PACKAGE, c.generator.first(), archive};
    const ProcessResult made = runProgram(PYTHON_PROGRAM, arguments + c.generator.mid(1),
                                          QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(made.ran && made.exitCode == 0) << made.err.toStdString();
    const QByteArray before = readFileBytes(archive);

#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves far more address space than any limit allows.
    const ProcessResult result = runProgram(kProgram, {archive}, headlessEnvironment());
#else
    const ProcessResult result =
        runProgram(PRLIMIT_PROGRAM, {"--as=1610612736", kProgram, archive}, headlessEnvironment());
#endif
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(trace().endsWith("TRACE session ending\r\n" + QByteArray(70, '/') + "\r\n"));
    EXPECT_TRUE(traceMessages(trace()).contains(c.record)) << c.record.toStdString();
    EXPECT_EQ(readFileBytes(archive), before);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, HostilePackageTest,
    ::testing::Values(HostileCase {"EntriesShareALocalHeaderWithLargeNameAndExtra",
                                   {"amplified", "20000", "65535", "65535", "empty"},
                                   "The component could not be opened and failed with error -7"},
                      HostileCase {"EntriesShareALocalHeaderWithALargeExtra",
                                   {"amplified", "20000", "1", "65535", "same"},
                                   "The component could not be opened and failed with error -7"},
                      HostileCase {"DataInflatesToAGibibyte",
                                   {"bomb", "1073741824"},
                                   "'settings.dat' holds 1073741824 bytes, more than the 4194304 "
                                   "bytes an entry may have to "
                                   "be read"},
                      HostileCase {"DescriptorNestedAHundredThousandDeep",
                                   {"nested", "100000"},
                                   "Failed to retrieve 'cp_data.xml' from the zip"}),
    [](const auto &info) { return info.param.name; });

struct DisplayCase
{
    std::string name;
    QString platform; // null: not set
    QString display;  // null: not set
};

std::ostream &operator<<(std::ostream &out, const DisplayCase &c)
{
    return out << c.name;
}

class NoDisplayTest : public ToolTest, public ::testing::WithParamInterface<DisplayCase>
{};

TEST_P(NoDisplayTest, DialogCannotStartAndNothingChanges)
{
    const QString archive = path("widget.zip");
    writeArchive(archive, configurableEntries("widget.xml"));
    const QByteArray before = readFileBytes(archive);
    QProcessEnvironment environment = headlessEnvironment();
    if (!GetParam().platform.isNull())
        environment.insert("QT_QPA_PLATFORM", GetParam().platform);
    if (!GetParam().display.isNull())
        environment.insert("DISPLAY", GetParam().display);

    const ProcessResult result = run({archive}, environment);
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    const QStringList messages = traceMessages(trace());
    EXPECT_TRUE(messages.contains("CWindowsPackage::ShowModalHTMLDialog()"));
    EXPECT_TRUE(messages.contains("Could not load the MS HTML library with error 6"));
    EXPECT_FALSE(messages.contains("CWindowsPackage::SaveLegacyConfigData( <value> )"));
    EXPECT_EQ(readFileBytes(archive), before);
}

INSTANTIATE_TEST_SUITE_P(Environments, NoDisplayTest,
                         ::testing::Values(DisplayCase {"NothingSet", QString(), QString()},
                                           DisplayCase {"X11WithoutDisplay", "xcb", QString()},
                                           DisplayCase {"X11DisplayNobodyServes", "xcb", ":4093"},
                                           DisplayCase {"WaylandWithoutDisplay", "wayland",
                                                        QString()}),
                         [](const auto &info) { return info.param.name; });

TEST_F(ToolTest, RootWithoutTheEnginesNoSandboxSwitchShowsNothing)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "the engine's sandbox runs for this user";
    const QString archive = path("widget.zip");
    writeArchive(archive, configurableEntries("widget.xml"));
    const QByteArray before = readFileBytes(archive);
    // A display the dialog could use, but not the switch the engine needs
    // to run as root.
    QProcessEnvironment environment = toolEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
    environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    const ProcessResult result = run({archive}, environment);
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    const QByteArray t = trace();
    EXPECT_TRUE(t.endsWith("TRACE session ending\r\n" + QByteArray(70, '/') + "\r\n"));
    const QStringList messages = traceMessages(t);
    EXPECT_TRUE(messages.contains("Could not load the MS HTML library with error 1"));
    EXPECT_FALSE(messages.contains("CWindowsPackage::SaveLegacyConfigData( <value> )"));
    EXPECT_EQ(readFileBytes(archive), before);
}

TEST_F(ToolTest, MissingDialogPageShowsNothing)
{
    // A copy of the program without the page beside it.
    const QString alone = path("alone");
    ASSERT_TRUE(QDir().mkpath(alone));
    const QString program = alone + "/orvelkit";
    ASSERT_TRUE(QFile::copy(kProgram, program));
    const QString archive = path("widget.zip");
    writeArchive(archive, configurableEntries("widget.xml"));
    const QByteArray before = readFileBytes(archive);
    // The engine comes up (a platform that shows windows, and the switch it
    // needs to run as root), so that only the page is missing.
    QProcessEnvironment environment = toolEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");

    const ProcessResult result = runProgram(program, {archive}, environment);
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    const QStringList messages = traceMessages(trace());
    EXPECT_TRUE(messages.contains("A pointer to the URL moniker could not be created with error 2"))
        << messages.join("\n").toStdString();
    EXPECT_EQ(readFileBytes(archive), before);
}

} // namespace
