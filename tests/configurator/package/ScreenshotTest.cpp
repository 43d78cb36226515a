#include "tests/configurator/package/PackageTestSupport.h"
#include "tests/support/XvfbScreen.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>

namespace {

class ScreenshotTest : public PackageFixture
{};

TEST_F(ScreenshotTest, DialogRendersInARealWindow)
{
    if (!XvfbScreen::missingTools().isEmpty())
        GTEST_SKIP() << "not installed: " << XvfbScreen::missingTools().toStdString();

    XvfbScreen screen;
    ASSERT_TRUE(screen.start()) << "Xvfb did not start: " << screen.error().toStdString();
    const QString displayName = screen.displayName();

    const QString archive = path("sample-clock.zip");
    ASSERT_TRUE(QFile::copy(QStringLiteral(EXAMPLE_ARCHIVE), archive));
    const QByteArray before = readFileBytes(archive);
    QProcessEnvironment environment = toolEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("DISPLAY", displayName);
    // Xvfb has no GPU: software compositing from the start, instead of
    // Chromium probing GL under a loaded machine.
    environment.insert(
        "QTWEBENGINE_CHROMIUM_FLAGS",
        (environment.value("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu").trimmed());
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(ORVELKIT_PROGRAM), {archive});
    ASSERT_TRUE(tool.waitForStarted(30000));

    // Until the page has rendered: text brings many shades with it.
    const QString shot = path("screen.png");
    QImage image;
    int colours = 0;
    QDeadlineTimer deadline(120000);
    // Waiting for the tool's end keeps its state current (there is no event
    // loop here).
    while (!deadline.hasExpired() && tool.state() == QProcess::Running &&
           !tool.waitForFinished(500)) {
        const QImage grabbed = screen.grab(shot);
        if (grabbed.isNull())
            continue;
        image = grabbed;
        if ((colours = XvfbScreen::distinctColours(image)) > 64)
            break;
    }
    const bool stillRunning = tool.state() == QProcess::Running;
    tool.kill();
    tool.waitForFinished(30000);

    EXPECT_TRUE(stillRunning) << "the tool ended without an answer: "
                              << tool.readAllStandardError().toStdString();
    ASSERT_FALSE(image.isNull()) << "no screenshot could be taken";
    image.save(QStringLiteral("orvelkit-dialog.png")); // beside the test, for a human to look at
    EXPECT_GT(colours, 64) << "the screen stayed blank; the tool's trace:\n"
                           << readFileBytes(tracePath()).toStdString() << "its standard error:\n"
                           << tool.readAllStandardError().toStdString();
    EXPECT_EQ(image.size(), QSize(XvfbScreen::kWidth, XvfbScreen::kHeight));
    // Without a window manager the dialog is the only thing drawn: 640 x 480, centred.
    const QRect area = XvfbScreen::drawnArea(image);
    EXPECT_NEAR(area.width(), 640, 8);
    EXPECT_NEAR(area.height(), 480, 8);
    EXPECT_NEAR(area.center().x(), XvfbScreen::kWidth / 2, 8);
    EXPECT_NEAR(area.center().y(), XvfbScreen::kHeight / 2, 8);
    EXPECT_EQ(readFileBytes(archive), before) << "no answer, no change";
}

} // namespace
