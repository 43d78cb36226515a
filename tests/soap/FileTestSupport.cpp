#include "tests/soap/FileTestSupport.h"

#include <utility>

namespace {

TavixPeers::Options serverOnly(TavixPeers::Options options = TavixPeers::Options())
{
    options.withMessageServer = false;
    return options;
}

} // namespace

FileFixture::FileFixture()
    : PeersFixture(serverOnly())
{}

FileFixture::FileFixture(TavixPeers::Options options)
    : PeersFixture(serverOnly(std::move(options)))
{}

FileFixture::FileFixture(QTemporaryDir local)
    : PeersFixture(serverOnly())
    , m_local(std::move(local))
{}

void FileFixture::SetUp()
{
    PeersFixture::SetUp();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_local.isValid());
    m_session = login();
    ASSERT_TRUE(m_session);
    ASSERT_TRUE(succeeds([&] { m_file = m_session->createFile(); }));
}

QString FileFixture::where() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_peers.sessionPort());
}

QString FileFixture::remoteFailure(const QString &detail) const
{
    return QStringLiteral("RemoteHostException : From ") + where() + QStringLiteral(" : ") + detail;
}
