#include "platform/shares/ShareEnumerator.h"

#include "platform/shares/SambaShareEnumerator.h"

#include <mutex>
#include <string>

namespace {

std::mutex installedLock;

class ShareCategory : public std::error_category
{
public:
    const char *name() const noexcept override { return "share listing"; }
    std::string message(int status) const override
    {
        if (status == ShareEnumerator::kBadNetworkPath)
            return "The network path was not found";
        return "Share listing status " + std::to_string(status);
    }
};

std::shared_ptr<ShareEnumerator> &installed()
{
    static std::shared_ptr<ShareEnumerator> enumerator;
    return enumerator;
}

} // namespace

ShareEnumerator::~ShareEnumerator() = default;

const std::error_category &ShareEnumerator::category()
{
    static const ShareCategory kInstance;
    return kInstance;
}

std::shared_ptr<ShareEnumerator> ShareEnumerator::current()
{
    std::lock_guard<std::mutex> lock(installedLock);
    if (!installed())
        installed() = std::make_shared<SambaShareEnumerator>();
    return installed();
}

std::shared_ptr<ShareEnumerator> ShareEnumerator::install(
    std::shared_ptr<ShareEnumerator> enumerator)
{
    std::lock_guard<std::mutex> lock(installedLock);
    std::shared_ptr<ShareEnumerator> previous = std::move(installed());
    installed() = std::move(enumerator);
    if (!previous)
        previous = std::make_shared<SambaShareEnumerator>();
    return previous;
}
