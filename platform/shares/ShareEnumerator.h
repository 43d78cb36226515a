#ifndef SHAREENUMERATOR_H
#define SHAREENUMERATOR_H

#include <QString>

#include <memory>
#include <vector>

// Lists the shares a server offers, page by page: each call returns one page
// of entries (share name and the share's local path on the server) and a
// status: success (last page), more data (call again with the same resume
// handle), or an error status such as bad network path.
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

    static constexpr int Success = 0;
    static constexpr int BadNetworkPath = 53;
    static constexpr int MoreData = 234;

    virtual ~ShareEnumerator();

    // One page of `server`'s shares ("\\" + host), starting at
    // `resumeHandle` (0 for the first call), which it advances. `shares` is
    // replaced by the page's entries. Returns Success, MoreData or an error.
    virtual int enumerate(const QString &server, unsigned int &resumeHandle,
                          std::vector<Share> &shares) = 0;

    // The enumerator in use; never null.
    static std::shared_ptr<ShareEnumerator> current();
    // Installs `enumerator` (null: back to the default) and returns the one
    // that was in use.
    static std::shared_ptr<ShareEnumerator> install(std::shared_ptr<ShareEnumerator> enumerator);
};

#endif
