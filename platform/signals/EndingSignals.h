#ifndef PLATFORM_SIGNALS_ENDINGSIGNALS_H
#define PLATFORM_SIGNALS_ENDINGSIGNALS_H

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <signal.h>

// The signals that end the program by default (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) are taken by a thread of its own while this object lives, so that
// the program cleans up before it ends: the cleanups that exist then run,
// the newest first, and the program then ends by the signal, as its default
// action would have ended it. A signal the program was started with ignored
// stays ignored.
//
// Made in main before any other thread starts: the signals are blocked in
// the calling thread, and so in every thread it starts later.
class EndingSignals
{
public:
    EndingSignals();
    // Stops the thread; an ending signal that is pending or comes later then
    // ends the program at once.
    ~EndingSignals();
    EndingSignals(const EndingSignals &) = delete;
    EndingSignals &operator=(const EndingSignals &) = delete;

    // A step that runs when the program ends by one of the signals, for as
    // long as this object lives; it runs on the signal thread.
    class Cleanup
    {
    public:
        explicit Cleanup(std::function<void()> step);
        // Once a running step is done.
        ~Cleanup();
        Cleanup(const Cleanup &) = delete;
        Cleanup &operator=(const Cleanup &) = delete;

        // Runs the step now, where no ending can cut it short, and only now.
        void runNow();

    private:
        friend class EndingSignals;
        std::function<void()> m_step;
    };

    // A cleanup that removes the file `path` names (its bytes as the file
    // system takes them): for a file of the program's own, such as a copy in
    // the temporary directory, for as long as the program may leave it. Null
    // when there is no memory for it.
    static std::unique_ptr<Cleanup> removingFile(const std::string &path) noexcept;

private:
    void watch();

    sigset_t m_taken {};
    sigset_t m_mask {};
    int m_signals = -1;
    int m_stop = -1;
    std::thread m_thread;
};

#endif
