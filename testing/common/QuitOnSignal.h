#ifndef QUITONSIGNAL_H
#define QUITONSIGNAL_H

#include <QObject>

#include <memory>

class QSocketNotifier;

// Ends the Qt event loop on SIGTERM or SIGINT (and ignores SIGPIPE, so a
// peer that goes away shows as a failed write), so that a peer program
// cleans up when it is asked to stop.
class QuitOnSignal : public QObject
{
public:
    QuitOnSignal();
    ~QuitOnSignal() override;

private:
    int m_signalFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

#endif
