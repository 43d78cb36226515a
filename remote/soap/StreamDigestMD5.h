#ifndef STREAMDIGESTMD5_H
#define STREAMDIGESTMD5_H

#include "remote/foundation/Md5State.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The MD5 text of a stream of bytes, formed while the stream goes on: whole
// chunks are digested on a thread of its own, so that the stream's writer
// does not wait for the digest. Memory stays bounded: a writer that gets
// ahead by more than a few chunks waits. The result equals FileDigestMD5's
// for a file holding the same bytes (including its result for no bytes).
class StreamDigestMD5
{
public:
    StreamDigestMD5();
    ~StreamDigestMD5();
    StreamDigestMD5(const StreamDigestMD5 &) = delete;
    StreamDigestMD5 &operator=(const StreamDigestMD5 &) = delete;

    // Adds a copy of the bytes. Only one thread adds.
    void add(const char *data, std::size_t length);
    // Waits until every added byte is digested; the 32 upper-case
    // hexadecimal characters of the digest so far.
    QString digest();

private:
    using Chunk = std::unique_ptr<unsigned char[]>;

    void handOver();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_full;  // waiting for the digest thread
    std::vector<Chunk> m_free; // digested, to be filled again
    int m_chunks = 0;          // chunks that exist
    bool m_busy = false;       // the digest thread works on a chunk
    bool m_stop = false;
    Md5State m_state; // the digest thread's while it runs
    std::uint64_t m_bytes = 0;

    Chunk m_filling; // the writer's
    std::size_t m_filled = 0;
    std::thread m_thread;
};

#endif
