// Linked into every test program of the ThreadSanitizer build.
//
// Qt's own QMutex is futex-based and invisible to ThreadSanitizer unless Qt
// itself is built with it. QThread::wait() that finds the thread already
// finished synchronises only through that mutex, so destroying the QThread
// right after looks like a race with the wakeAll() at the very end of the
// thread. The suppression covers that one Qt-internal pattern.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n";
}
