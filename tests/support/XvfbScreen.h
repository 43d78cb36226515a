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

    // Starts Xvfb on a display number of its own choosing; false (with what
    // Xvfb wrote in error()) when it does not come up.
    bool start();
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
