#ifndef PLATFORM_POSIX_SYSTEMCALL_H
#define PLATFORM_POSIX_SYSTEMCALL_H

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

// System calls that a signal may interrupt or cut short. Every layer above
// goes through these instead of writing its own retry loop. The error
// convention of platform/ (see platform/README.md) holds here too.
class SystemCall
{
public:
    // Calls `call` again for as long as it fails with EINTR; its last result.
    // A failure is a result of -1 with errno set, as system calls report it.
    template <typename Call> static auto retryOnEintr(Call &&call) -> decltype(call())
    {
        decltype(call()) result;
        do {
            errno = 0;
            result = call();
        } while (result == -1 && errno == EINTR);
        return result;
    }

    // errno as an error code of the generic category.
    static std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

    // Reads until `length` bytes or the end of the file. `got` is the number
    // read, also when a read fails part way.
    static std::error_code readAll(int fd, void *buffer, std::size_t length, std::size_t &got);
    // Writes all `length` bytes, continuing after short and interrupted writes.
    // `written` is the number written, also when a write fails part way.
    static std::error_code writeAll(int fd, const void *buffer, std::size_t length,
                                    std::size_t &written);
    static std::error_code writeAll(int fd, const void *buffer, std::size_t length);
    // writeAll for a connected socket: a peer that has gone is EPIPE, never SIGPIPE.
    static std::error_code sendAll(int socket, const void *buffer, std::size_t length);

    // Runs the program in the file `path` in a new process, with `path`
    // and then `arguments` as its argument vector, this process's
    // environment and `actions` (or none); `pid` is the new process's.
    static std::error_code spawn(const std::string &path, const std::vector<std::string> &arguments,
                                 const posix_spawn_file_actions_t *actions, pid_t &pid);

    SystemCall() = delete;
};

#endif
