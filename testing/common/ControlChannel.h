#ifndef CONTROLCHANNEL_H
#define CONTROLCHANNEL_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// Control lines on standard input, answers on standard output. Only the
// process that started the peer holds its standard input, so no other local
// user can drive it. The end of standard input ends the program.
class ControlChannel : public QObject
{
public:
    // Returns the answer line for one command line (without line ends).
    using Handler = std::function<QString(const QString &command, const QString &argument)>;

    explicit ControlChannel(Handler handler);
    ~ControlChannel() override;

    // Decodes "\n", "\r" and "\\" in an argument.
    static QString unescape(const QString &text);
    // Prints one line on standard output and flushes it.
    static void answer(const QString &line);

private:
    void readInput();

    Handler m_handler;
    QByteArray m_pending;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

#endif
