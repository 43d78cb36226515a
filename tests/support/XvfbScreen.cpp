#include "tests/support/XvfbScreen.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

QString xvfbProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
}

QString importProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("import"));
}

} // namespace

XvfbScreen::~XvfbScreen()
{
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(30000))
            m_xvfb.kill();
        m_xvfb.waitForFinished(30000);
    }
}

QString XvfbScreen::missingTools()
{
    QString missing;
    if (xvfbProgram().isEmpty())
        missing += QStringLiteral("Xvfb ");
    if (importProgram().isEmpty())
        missing += QStringLiteral("import (ImageMagick)");
    return missing.trimmed();
}

bool XvfbScreen::start(LastClient lastClient)
{
    // Xvfb writes the display number it chose to descriptor 3.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int writeEnd = fds[1];
    m_xvfb.setChildProcessModifier([writeEnd] {
        if (::dup2(writeEnd, 3) < 0)
            ::_exit(126);
    });
    m_xvfb.start(xvfbProgram(),
                 {"-displayfd", "3", "-screen", "0",
                  QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight), "-br", "-nolisten", "tcp",
                  lastClient == LastClient::Stays ? "-noreset" : "-terminate"});
    ::close(writeEnd);
    QByteArray number;
    if (m_xvfb.waitForStarted(30000)) {
        QDeadlineTimer deadline(30000);
        pollfd p {fds[0], POLLIN, 0};
        while (!number.endsWith('\n') && !deadline.hasExpired() &&
               ::poll(&p, 1, static_cast<int>(deadline.remainingTime())) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
    }
    ::close(fds[0]);
    bool ok = false;
    m_display = number.trimmed().toInt(&ok);
    if (!ok) {
        m_display = -1;
        m_error = QString::fromLocal8Bit(m_xvfb.readAllStandardError());
    }
    return ok;
}

bool XvfbScreen::waitForEnd(int timeoutMs)
{
    return m_xvfb.state() == QProcess::NotRunning || m_xvfb.waitForFinished(timeoutMs);
}

QString XvfbScreen::displayName() const
{
    return QStringLiteral(":%1").arg(m_display);
}

QImage XvfbScreen::grab(const QString &path)
{
    QProcess grab;
    grab.start(importProgram(), {"-display", displayName(), "-window", "root", path});
    QImage image;
    if (grab.waitForFinished(30000) && grab.exitStatus() == QProcess::NormalExit &&
        grab.exitCode() == 0)
        image.load(path);
    return image;
}

int XvfbScreen::distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

QRect XvfbScreen::drawnArea(const QImage &image)
{
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                area |= QRect(x, y, 1, 1);
    return area;
}
