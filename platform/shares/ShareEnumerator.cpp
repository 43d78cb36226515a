#include "ShareEnumerator.h"

#include "SambaShareEnumerator.h"

#include <mutex>

namespace {

std::mutex installedLock;

std::shared_ptr<ShareEnumerator> &installed()
{
    static std::shared_ptr<ShareEnumerator> enumerator;
    return enumerator;
}

} // namespace

ShareEnumerator::~ShareEnumerator() = default;

std::shared_ptr<ShareEnumerator> ShareEnumerator::current()
{
    std::lock_guard<std::mutex> lock(installedLock);
    if (!installed())
        installed() = std::make_shared<SambaShareEnumerator>();
    return installed();
}

std::shared_ptr<ShareEnumerator> ShareEnumerator::install(std::shared_ptr<ShareEnumerator> enumerator)
{
    std::lock_guard<std::mutex> lock(installedLock);
    std::shared_ptr<ShareEnumerator> previous = std::move(installed());
    installed() = std::move(enumerator);
    if (!previous)
        previous = std::make_shared<SambaShareEnumerator>();
    return previous;
}
