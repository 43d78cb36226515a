#ifndef SOCKETDEVICE_H
#define SOCKETDEVICE_H

#include <cstdint>
#include <mutex>
#include <system_error>

// A blocking IPv4 TCP socket. Errors follow the convention of platform/
// (platform/README.md); a closed device is EBADF.
//
// The device closes itself when a read finds the end of the stream or a reset
// connection, and when a send finds the connection gone; `writeBlock` then
// returns 0. `readBlock` and `writeBlock` keep the counted form of the stream
// socket device that Socket's reading and sending rules are written against:
// a count, 0 at the end of the stream, -1 on failure (also on a closed device).
//
// `close` may be called from another thread while one thread is blocked in the
// device: it wakes that thread (the blocked read returns 0, a blocked accept
// fails) and the descriptor is released only once nobody uses it any more, so
// its number cannot be reused under the blocked call. Every other operation is
// meant for one thread at a time.
class SocketDevice
{
public:
    // A new stream socket (invalid when the system refuses one).
    SocketDevice();
    // Adopts an open descriptor, connected or listening; the device owns it.
    explicit SocketDevice(int socket);
    virtual ~SocketDevice();

    SocketDevice(const SocketDevice &) = delete;
    SocketDevice &operator=(const SocketDevice &) = delete;

    bool isValid() const;
    // The descriptor, -1 once closed.
    int socket() const;

    // Addresses and ports are in host byte order.
    std::error_code setAddressReusable(bool enable);
    // False also when it cannot be read.
    bool addressReusable() const;
    std::error_code bind(std::uint32_t address, std::uint16_t port);
    std::error_code listen(int backlog);
    // Blocks for the next connection and gives its descriptor.
    std::error_code accept(int &descriptor);
    std::error_code connect(std::uint32_t address, std::uint16_t port);

    std::int64_t readBlock(char *data, std::uint64_t maxlen);
    std::int64_t writeBlock(const char *data, std::uint64_t len);

    virtual void close();
    // Sends go straight to the kernel; there is nothing of our own to push.
    virtual void flush();

    // The local address and port, as last bound or connected (kept after close).
    std::uint32_t address() const;
    std::uint16_t port() const;
    // True while the descriptor is open and the system knows a peer for it.
    bool hasPeer() const;

    // Waits up to msecs for a descriptor to become readable (a listening
    // socket: a connection is waiting); `readable` stays false at the time-out.
    static std::error_code waitForReadable(int socket, int msecs, bool &readable);

private:
    int acquire() const;
    void release() const;
    void closeDescriptor();
    void fetchLocalAddress();

    mutable std::mutex m_lock;
    int m_fd;
    mutable int m_users = 0;        // blocking calls running on m_fd
    mutable int m_closedInUse = -1; // closed while in use: the last user releases it
    std::uint32_t m_address = 0;
    std::uint16_t m_port = 0;
};

#endif
