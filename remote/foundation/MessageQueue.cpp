#include "remote/foundation/MessageQueue.h"

void MessageQueue::put(std::unique_ptr<QString> text)
{
    if (!text)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_stopped)
        return; // freed with `text`
    m_texts.push_back(std::move(text));
    m_arrived.notify_all();
}

std::unique_ptr<QString> MessageQueue::take()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_arrived.wait(guard, [this] { return m_stopped || !m_texts.empty(); });
    std::unique_ptr<QString> first;
    if (!m_texts.empty()) {
        first = std::move(m_texts.front());
        m_texts.pop_front();
    }
    return first;
}

void MessageQueue::start()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopped = false;
    m_texts.clear();
}

void MessageQueue::stop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopped = true;
    m_arrived.notify_all();
}

bool MessageQueue::isEmpty()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_texts.empty();
}

void MessageQueue::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_texts.clear();
}
