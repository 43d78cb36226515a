#include "platform/socket/SocketLibrary.h"

#include <atomic>

namespace {
std::atomic<int> referenceCount {0};
}

void SocketLibrary::acquire()
{
    referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void SocketLibrary::release()
{
    referenceCount.fetch_sub(1, std::memory_order_relaxed);
}

int SocketLibrary::references()
{
    return referenceCount.load(std::memory_order_relaxed);
}
