#include "testing/common/ControlChannel.h"

#include "platform/posix/SystemCall.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

ControlChannel::ControlChannel(Handler handler)
    : m_handler(std::move(handler))
    , m_notifier(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read))
{
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readInput(); });
}

ControlChannel::~ControlChannel() = default;

QString ControlChannel::unescape(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            result.append(c);
            continue;
        }
        const QChar next = text.at(++i);
        if (next == QLatin1Char('n'))
            result.append(QLatin1Char('\n'));
        else if (next == QLatin1Char('r'))
            result.append(QLatin1Char('\r'));
        else
            result.append(next);
    }
    return result;
}

void ControlChannel::answer(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

void ControlChannel::readInput()
{
    char buffer[4096];
    const ssize_t got =
        SystemCall::retryOnEintr([&] { return ::read(STDIN_FILENO, buffer, sizeof(buffer)); });
    if (got <= 0) {
        m_notifier->setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    m_pending.append(buffer, got);
    int lineEnd;
    while ((lineEnd = m_pending.indexOf('\n')) >= 0) {
        QString line = QString::fromLocal8Bit(m_pending.left(lineEnd));
        m_pending.remove(0, lineEnd + 1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int space = line.indexOf(QLatin1Char(' '));
        const QString command = space < 0 ? line : line.left(space);
        const QString argument = space < 0 ? QString() : line.mid(space + 1);
        if (command.isEmpty())
            continue;
        answer(m_handler(command, argument));
    }
}
