#include "platform/posix/SystemCall.h"

#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

namespace {

// Moves all `length` bytes through `transfer` (one write or send of at most
// the bytes given); `done` counts what was moved. A transfer that takes
// nothing cannot make progress.
template <typename Transfer>
std::error_code transferAll(const void *buffer, std::size_t length, std::size_t &done,
                            Transfer transfer)
{
    done = 0;
    if (length > 0 && !buffer)
        return std::make_error_code(std::errc::invalid_argument);
    const auto *bytes = static_cast<const char *>(buffer);
    while (done < length) {
        const ssize_t n =
            SystemCall::retryOnEintr([&] { return transfer(bytes + done, length - done); });
        if (n < 0)
            return SystemCall::lastError();
        if (n == 0)
            return std::make_error_code(std::errc::io_error);
        done += static_cast<std::size_t>(n);
    }
    return std::error_code();
}

} // namespace

std::error_code SystemCall::readAll(int fd, void *buffer, std::size_t length, std::size_t &got)
{
    got = 0;
    if (length > 0 && !buffer)
        return std::make_error_code(std::errc::invalid_argument);
    auto *bytes = static_cast<char *>(buffer);
    while (got < length) {
        const ssize_t n = retryOnEintr([&] { return ::read(fd, bytes + got, length - got); });
        if (n < 0)
            return lastError();
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return std::error_code();
}

std::error_code SystemCall::writeAll(int fd, const void *buffer, std::size_t length,
                                     std::size_t &written)
{
    return transferAll(buffer, length, written, [fd](const char *from, std::size_t count) {
        return ::write(fd, from, count);
    });
}

std::error_code SystemCall::writeAll(int fd, const void *buffer, std::size_t length)
{
    std::size_t written = 0;
    return writeAll(fd, buffer, length, written);
}

std::error_code SystemCall::sendAll(int socket, const void *buffer, std::size_t length)
{
    std::size_t sent = 0;
    return transferAll(buffer, length, sent, [socket](const char *from, std::size_t count) {
        return ::send(socket, from, count, MSG_NOSIGNAL);
    });
}

std::error_code SystemCall::spawn(const std::string &path,
                                  const std::vector<std::string> &arguments,
                                  const posix_spawn_file_actions_t *actions, pid_t &pid)
{
    std::vector<char *> argv {const_cast<char *>(path.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), environ);
    return std::error_code(spawned, std::generic_category());
}
