#ifndef SERVERSESSION_H
#define SERVERSESSION_H

#include "testing/TavixServer/ServerAgent.h"

#include <QString>

#include <deque>
#include <memory>

// One logged-in session of the target server.
//
// The cookie chain: every answer carries a new server nonce; the next request
// must carry the token H(nonce + key) of a nonce the client may have read. A
// client reads every successful answer but not always a failed one (it skips
// the failed answers of the session's own operations), so a successful answer
// makes its nonce the only valid one, and a failed answer adds its nonce to
// those still valid. A request that got no answer at all leaves the client
// renewing from its own request cookie, whose client nonce then counts too.
class ServerSession
{
public:
    explicit ServerSession(const QString &id);

    const QString &id() const { return m_id; }

    bool acceptsToken(const QString &token, const QString &key) const;
    void answered(const QString &serverNonce, bool success);
    // A proved request ended before any of its answer went out.
    void requestCut(const QString &clientNonce);
    // Whether `text` is one of the nonces whose token this session takes.
    bool holdsNonce(const QString &text) const;

    bool fileService = false;
    std::unique_ptr<ServerAgent> agent;
    int messageNumber = 0; // session messages: registration number at the message server; 0: off
    QString messageHost;

private:
    static constexpr std::size_t kMaxValidNonces = 16;

    void addValidNonce(const QString &nonce);

    QString m_id;
    std::deque<QString> m_validNonces;
};

#endif
