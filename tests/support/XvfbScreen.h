#ifndef XVFBSCREEN_H
#define XVFBSCREEN_H

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

// A virtual X screen for a test (Xvfb, 1024 x 768, black, no window
// manager), and screenshots of it through ImageMagick's import.
//
//   if (!XvfbScreen::missingTools().isEmpty()) GTEST_SKIP() << ...;
//   XvfbScreen screen;
//   ASSERT_TRUE(screen.start());
//   ... run a program with DISPLAY=screen.displayName() ...
//   const QImage shot = screen.grab(path);
class XvfbScreen
{
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    XvfbScreen() = default;
    ~XvfbScreen();
    XvfbScreen(const XvfbScreen &) = delete;
    XvfbScreen &operator=(const XvfbScreen &) = delete;

    // Empty when Xvfb and import are installed, else what is missing.
    static QString missingTools();

    // What the server does when its last client leaves. A bare X server
    // resets then and refuses connections meanwhile; a desktop's always has
    // clients. Stays: it goes on as it is, as a desktop's would. Ends: it
    // ends, so that a program that leaves it for a moment finds no server.
    enum class LastClient
    {
        Stays,
        Ends
    };

    // Starts Xvfb on a display number of its own choosing; false (with what
    // Xvfb wrote in error()) when it does not come up.
    bool start(LastClient lastClient = LastClient::Stays);
    // Waits up to `timeoutMs` for the server to end; true when it has.
    bool waitForEnd(int timeoutMs);
    QString error() const { return m_error; }
    // ":N"
    QString displayName() const;

    // A screenshot of the whole screen, also saved at `path`; a null image
    // when none could be taken.
    QImage grab(const QString &path);

    static int distinctColours(const QImage &image);
    // The smallest rectangle holding every pixel that is not the black background.
    static QRect drawnArea(const QImage &image);

private:
    QProcess m_xvfb;
    int m_display = -1;
    QString m_error;
};

#endif
