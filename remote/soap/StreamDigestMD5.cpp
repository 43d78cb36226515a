#include "remote/soap/StreamDigestMD5.h"

#include <algorithm>
#include <cstring>

namespace {

// A whole number of 64-byte blocks.
constexpr std::size_t kChunkSize = std::size_t(1) << 20;
constexpr int kMaxChunks = 4;
const unsigned char kNoTail[1] = {};

} // namespace

StreamDigestMD5::StreamDigestMD5() = default;

StreamDigestMD5::~StreamDigestMD5()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void StreamDigestMD5::add(const char *data, std::size_t length)
{
    m_bytes += length;
    while (length > 0) {
        if (!m_filling) {
            std::unique_lock<std::mutex> guard(m_mutex);
            if (m_free.empty() && m_chunks < kMaxChunks) {
                ++m_chunks;
                m_filling.reset(new unsigned char[kChunkSize]);
            } else {
                m_changed.wait(guard, [&] { return !m_free.empty(); });
                m_filling = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        const std::size_t piece = std::min(length, kChunkSize - m_filled);
        std::memcpy(m_filling.get() + m_filled, data, piece);
        m_filled += piece;
        data += piece;
        length -= piece;
        if (m_filled == kChunkSize)
            handOver();
    }
}

void StreamDigestMD5::handOver()
{
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_full.push_back(std::move(m_filling));
    }
    m_filled = 0;
    m_changed.notify_all();
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void StreamDigestMD5::run()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    for (;;) {
        m_changed.wait(guard, [&] { return m_stop || !m_full.empty(); });
        if (m_full.empty())
            return;
        Chunk chunk = std::move(m_full.front());
        m_full.pop_front();
        m_busy = true;
        guard.unlock();
        m_state.addBlocks(chunk.get(), kChunkSize / 64);
        guard.lock();
        m_busy = false;
        m_free.push_back(std::move(chunk));
        m_changed.notify_all();
    }
}

QString StreamDigestMD5::digest()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_changed.wait(guard, [&] { return m_full.empty() && !m_busy; });
    // Nothing at all runs no block, as FileDigestMD5 does for an empty file.
    if (m_bytes == 0)
        return m_state.hexText();
    Md5State last = m_state;
    const std::size_t whole = m_filled / 64;
    if (whole > 0)
        last.addBlocks(m_filling.get(), whole);
    last.finish(m_filling ? m_filling.get() + whole * 64 : kNoTail, m_filled - whole * 64,
                m_bytes * 8);
    return last.hexText();
}
