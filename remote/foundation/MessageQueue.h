#ifndef MESSAGEQUEUE_H
#define MESSAGEQUEUE_H

#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// Texts handed from threads that produce them to the one thread that takes
// them, in order; owns every text in it. The log's line queue and the
// listener's message queue are this, each with its own way of passing
// failures on. Standard primitives rather than Qt's: ThreadSanitizer follows
// a condition wait on them. Failures of the primitives or of the allocator
// pass through as the standard library raises them.
class MessageQueue
{
public:
    MessageQueue() = default;
    MessageQueue(const MessageQueue &) = delete;
    MessageQueue &operator=(const MessageQueue &) = delete;

    // Appends the text and wakes the taker; a stopped queue frees it. A null
    // text is ignored.
    void put(std::unique_ptr<QString> text);
    // The first text, waiting while the queue is empty and not stopped;
    // null once it is stopped and empty.
    std::unique_ptr<QString> take();
    // Frees what is queued and accepts texts again.
    void start();
    // Refuses further texts and wakes the taker; queued ones can still be taken.
    void stop();
    bool isEmpty();
    // Frees what is queued.
    void clear();

private:
    bool m_stopped = false;
    std::deque<std::unique_ptr<QString>> m_texts;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
};

#endif
