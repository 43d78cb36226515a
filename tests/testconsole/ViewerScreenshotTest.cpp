// Both viewers on a real X screen, before and after a message arrived.
#include "tests/testconsole/ConsoleTestSupport.h"

#include "tests/support/XvfbScreen.h"

#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace {

// Left of it the agent viewer, right of it the session viewer.
constexpr int kBetweenViewers = 575;

bool isBackground(const QImage &image, int x, int y)
{
    return (image.pixel(x, y) & 0xFFFFFF) == 0;
}

int differingPixels(const QImage &a, const QImage &b, int fromX, int toX)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = fromX; x < toX; ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

class ViewerScreenshotTest : public ConsoleFixture
{
protected:
    // Screenshots until one satisfies `done` (given it and the one before);
    // the last one taken.
    QImage grabUntil(XvfbScreen &screen,
                     const std::function<bool(const QImage &, const QImage &)> &done)
    {
        const QString shot = workPath(QStringLiteral("screen.png"));
        QImage previous;
        QImage image;
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            const QImage grabbed = screen.grab(shot);
            if (!grabbed.isNull()) {
                previous = image;
                image = grabbed;
                if (!previous.isNull() && done(image, previous))
                    break;
            }
            QThread::msleep(200);
        }
        return image;
    }
};

TEST_F(ViewerScreenshotTest, BothViewersAreDrawnWhereTheyWerePlacedAndShowTheMessage)
{
    if (!XvfbScreen::missingTools().isEmpty())
        GTEST_SKIP() << "not installed: " << XvfbScreen::missingTools().toStdString();
    XvfbScreen screen;
    ASSERT_TRUE(screen.start()) << "Xvfb did not start: " << screen.error().toStdString();

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), screen.displayName());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString());
    ASSERT_TRUE(startConsole(environment));
    perform(login());
    perform({{"enable session message\n0\n",
              "Input message server port: Session host message registered.\n"}});
    ASSERT_TRUE(m_console.waitForOutput("Session host message registered.\n"));

    // Without a window manager each window is exactly where it was placed;
    // the screen around them stays black.
    const QImage before = grabUntil(screen, [](const QImage &image, const QImage &previous) {
        return !isBackground(image, 50, 50) && !isBackground(image, 600, 50) && image == previous;
    });
    ASSERT_FALSE(before.isNull()) << "no screenshot could be taken";
    EXPECT_GT(XvfbScreen::distinctColours(before), 16) << "the windows are blank";
    EXPECT_EQ(XvfbScreen::drawnArea(before).topLeft(), QPoint(50, 50));
    EXPECT_FALSE(isBackground(before, 50, 50));
    EXPECT_TRUE(isBackground(before, 49, 49));
    EXPECT_FALSE(isBackground(before, 600, 50));
    EXPECT_TRUE(isBackground(before, 599, 49));

    ASSERT_TRUE(sendSessionMessage(QStringLiteral("A message from the target")));
    ASSERT_TRUE(waitForShown(1));
    const QImage after = grabUntil(screen, [&](const QImage &image, const QImage &) {
        return differingPixels(before, image, kBetweenViewers, image.width()) > 0;
    });
    quitAndCheckTranscript();

    after.save(QStringLiteral("testconsole-viewers.png")); // beside the test, for a human
    // The message's text is drawn in the session viewer; the agent viewer
    // stays as it was.
    EXPECT_GT(differingPixels(before, after, kBetweenViewers, after.width()), 50);
    EXPECT_EQ(differingPixels(before, after, 0, kBetweenViewers), 0);
}

} // namespace
