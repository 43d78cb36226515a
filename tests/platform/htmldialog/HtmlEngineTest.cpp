#include "HtmlDialog.h"
#include "HtmlEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

struct ProbeCase
{
    std::string name;
    const char *platform;  // null: not set
    const char *display;   // null: not set
    const char *wayland;   // null: not set
    bool available;
};

std::ostream &operator<<(std::ostream &out, const ProbeCase &c)
{
    return out << c.name;
}

class DisplayProbeTest : public ::testing::TestWithParam<ProbeCase>
{
protected:
    void SetUp() override
    {
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    void TearDown() override
    {
        for (const Saved &s : m_saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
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

TEST_P(DisplayProbeTest, TellsWhetherWindowsCanBeShown)
{
    const ProbeCase &c = GetParam();
    put("QT_QPA_PLATFORM", c.platform);
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    int error = 0;
    EXPECT_EQ(HtmlEngine::displayAvailable(&error), c.available);
    EXPECT_EQ(error, c.available ? 0 : ENXIO);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayProbeTest,
    ::testing::Values(ProbeCase{"Offscreen", "offscreen", nullptr, nullptr, true},
                      ProbeCase{"PlatformWithArguments", "vnc:size=800x600", nullptr, nullptr, true},
                      ProbeCase{"NothingSet", nullptr, nullptr, nullptr, false},
                      ProbeCase{"EmptyDisplay", "xcb", "", nullptr, false},
                      ProbeCase{"DisplayNobodyServes", "xcb", ":4093", nullptr, false},
                      ProbeCase{"MalformedDisplay", "xcb", "no display here", nullptr, false},
                      ProbeCase{"WaylandNamed", "wayland", nullptr, "wayland-0", true},
                      ProbeCase{"WaylandUnnamed", "wayland", nullptr, nullptr, false},
                      ProbeCase{"FallbackInTheList", "wayland;xcb;offscreen", nullptr, nullptr, true},
                      ProbeCase{"DefaultPlatformsWithWayland", nullptr, nullptr, "wayland-1", true}),
    [](const auto &info) { return info.param.name; });

TEST(HtmlEngineTest, RefusesANonWidgetApplication)
{
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QCoreApplication core(argc, argv);
    HtmlEngine engine;
    int error = 0;
    EXPECT_FALSE(engine.start(&error));
    EXPECT_EQ(error, EINVAL);
}

TEST(HtmlDialogPathTest, PageMustBeAReadableFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QUrl url;
    int error = 0;
    EXPECT_FALSE(HtmlDialog::pageUrl(dir.filePath("absent.htm"), &url, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(HtmlDialog::pageUrl(dir.path(), &url, &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(HtmlDialog::pageUrl(QString(), &url, &error));
    EXPECT_EQ(error, ENOENT);

    QFile page(dir.filePath("page one.htm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    ASSERT_TRUE(HtmlDialog::pageUrl(page.fileName(), &url, &error));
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
