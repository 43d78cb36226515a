#include "PackageTestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Starts Xvfb on a display number of its own choosing; -1 when it cannot.
int startXvfb(QProcess &xvfb, const QString &program)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const int writeEnd = fds[1];
    xvfb.setChildProcessModifier([writeEnd] {
        if (::dup2(writeEnd, 3) < 0)
            ::_exit(126);
    });
    xvfb.start(program, {"-displayfd", "3", "-screen", "0",
                         QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight), "-br",
                         "-nolisten", "tcp"});
    ::close(writeEnd);
    QByteArray number;
    if (xvfb.waitForStarted(30000)) {
        QDeadlineTimer deadline(30000);
        pollfd p{fds[0], POLLIN, 0};
        while (!number.endsWith('\n') && !deadline.hasExpired()
               && ::poll(&p, 1, static_cast<int>(deadline.remainingTime())) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
    }
    ::close(fds[0]);
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    return ok ? display : -1;
}

int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

// The smallest rectangle holding every pixel that is not the black background.
QRect drawnArea(const QImage &image)
{
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                area |= QRect(x, y, 1, 1);
    return area;
}

class ScreenshotTest : public PackageFixture
{
};

TEST_F(ScreenshotTest, DialogRendersInARealWindow)
{
    const QString xvfbProgram = QStandardPaths::findExecutable("Xvfb");
    const QString importProgram = QStandardPaths::findExecutable("import");
    if (xvfbProgram.isEmpty() || importProgram.isEmpty())
        GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";

    QProcess xvfb;
    const int display = startXvfb(xvfb, xvfbProgram);
    ASSERT_GE(display, 0) << "Xvfb did not start: " << xvfb.readAllStandardError().toStdString();
    const QString displayName = QStringLiteral(":%1").arg(display);

    const QString archive = path("sample-clock.zip");
    ASSERT_TRUE(QFile::copy(QStringLiteral(EXAMPLE_ARCHIVE), archive));
    const QByteArray before = readFileBytes(archive);
    QProcessEnvironment environment = toolEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("DISPLAY", displayName);
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(ORVELKIT_PROGRAM), {archive});
    ASSERT_TRUE(tool.waitForStarted(30000));

    // Until the page has rendered: text brings many shades with it.
    const QString shot = path("screen.png");
    QImage image;
    int colours = 0;
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired() && tool.state() == QProcess::Running) {
        QThread::msleep(500);
        QProcess grab;
        grab.start(importProgram, {"-display", displayName, "-window", "root", shot});
        if (!grab.waitForFinished(30000) || grab.exitCode() != 0)
            continue;
        if (image.load(shot) && (colours = distinctColours(image)) > 64)
            break;
    }
    const bool stillRunning = tool.state() == QProcess::Running;
    tool.kill();
    tool.waitForFinished(30000);
    xvfb.terminate();
    if (!xvfb.waitForFinished(30000))
        xvfb.kill();

    EXPECT_TRUE(stillRunning) << "the tool ended without an answer: "
                              << tool.readAllStandardError().toStdString();
    ASSERT_FALSE(image.isNull()) << "no screenshot could be taken";
    image.save(QStringLiteral("orvelkit-dialog.png"));  // beside the test, for a human to look at
    EXPECT_GT(colours, 64) << "the screen stayed blank";
    EXPECT_EQ(image.size(), QSize(kScreenWidth, kScreenHeight));
    // Without a window manager the dialog is the only thing drawn: 640 x 480, centred.
    const QRect area = drawnArea(image);
    EXPECT_NEAR(area.width(), 640, 8);
    EXPECT_NEAR(area.height(), 480, 8);
    EXPECT_NEAR(area.center().x(), kScreenWidth / 2, 8);
    EXPECT_NEAR(area.center().y(), kScreenHeight / 2, 8);
    EXPECT_EQ(readFileBytes(archive), before) << "no answer, no change";
}

} // namespace
