#include "testing/common/QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

QuitOnSignal::QuitOnSignal()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // Blocked in this (the main) thread before any other thread starts, so
    // every later thread inherits the mask and the signals wait for signalfd.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    m_signalFd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signalFd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_signalFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info;
        while (::read(m_signalFd, &info, sizeof(info)) == sizeof(info)) {}
        QCoreApplication::quit();
    });
}

QuitOnSignal::~QuitOnSignal()
{
    m_notifier.reset();
    if (m_signalFd >= 0)
        ::close(m_signalFd);
}
