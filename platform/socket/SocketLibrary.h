#ifndef SOCKETLIBRARY_H
#define SOCKETLIBRARY_H

// Process-wide count of the objects that need the socket library. On Linux
// the library needs no start-up, so taking a reference cannot fail; the count
// keeps the pairing of every taker with its release visible.
class SocketLibrary
{
public:
    static void acquire();
    static void release();
    // References held right now (all threads).
    static int references();

    // One reference for the lifetime of its holder. Every construction, copies
    // included, takes one; assignment takes none and gives none back.
    class Reference
    {
    public:
        Reference() { acquire(); }
        Reference(const Reference &) { acquire(); }
        Reference &operator=(const Reference &) { return *this; }
        ~Reference() { release(); }
    };

    SocketLibrary() = delete;
};

#endif
