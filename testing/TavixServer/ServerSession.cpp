#include "testing/TavixServer/ServerSession.h"

#include "testing/TavixServer/TextDigest.h"

ServerSession::ServerSession(const QString &id)
    : m_id(id)
{}

bool ServerSession::acceptsToken(const QString &token, const QString &key) const
{
    for (const QString &nonce : m_validNonces) {
        if (TextDigest::sha1(nonce + key) == token)
            return true;
    }
    return false;
}

void ServerSession::answered(const QString &serverNonce, bool success)
{
    if (success)
        m_validNonces.clear();
    addValidNonce(serverNonce);
}

void ServerSession::requestCut(const QString &clientNonce)
{
    addValidNonce(clientNonce);
}

void ServerSession::addValidNonce(const QString &nonce)
{
    m_validNonces.push_back(nonce);
    while (m_validNonces.size() > kMaxValidNonces)
        m_validNonces.pop_front();
}

bool ServerSession::holdsNonce(const QString &text) const
{
    for (const QString &nonce : m_validNonces) {
        if (nonce == text)
            return true;
    }
    return false;
}
