#ifndef SHAREENUMERATOR_H
#define SHAREENUMERATOR_H

#include <QString>

#include <memory>
#include <system_error>
#include <vector>

// Lists the shares a server offers, page by page: each call returns one page
// of entries (share name and the share's local path on the server) and tells
// whether more pages follow. Errors follow the convention of platform/
// (platform/README.md); a failed listing is a status number of the system's
// share listing (BadNetworkPath, say) in category().
//
// The process-wide enumerator is the default (SambaShareEnumerator) unless
// one has been installed; tests install their own table.
class ShareEnumerator
{
public:
    struct Share
    {
        QString name;
        QString path;
    };

    static constexpr int kBadNetworkPath = 53;

    static const std::error_category &category();
    static std::error_code error(int status) { return std::error_code(status, category()); }

    virtual ~ShareEnumerator();

    // One page of `server`'s shares ("\\" + host), starting at
    // `resumeHandle` (0 for the first call), which it advances. `shares` is
    // replaced by the page's entries; `more` tells whether to call again with
    // the same resume handle for the next page. A failure leaves `shares`
    // empty and `more` false.
    virtual std::error_code enumerate(const QString &server, unsigned int &resumeHandle,
                                      std::vector<Share> &shares, bool &more) = 0;

    // The enumerator in use; never null.
    static std::shared_ptr<ShareEnumerator> current();
    // Installs `enumerator` (null: back to the default) and returns the one
    // that was in use.
    static std::shared_ptr<ShareEnumerator> install(std::shared_ptr<ShareEnumerator> enumerator);
};

#endif
