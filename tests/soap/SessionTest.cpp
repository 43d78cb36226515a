// Sessions, agents and files of the client library against a real
// TavixServer and TavixMsgServer.
#include "remote/soap/Session.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/File.h"
#include "remote/soap/Host.h"
#include "remote/soap/SoapSession.h"

#include "tests/soap/ClientTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ClientSession = PeersFixture;

TEST_F(ClientSession, LogsInLocksAndCloses)
{
    std::unique_ptr<Session> session;
    try {
        session = login();
    } catch (const RAPIException &e) {
        FAIL() << e.message().toStdString();
    }
    ASSERT_TRUE(session);
    EXPECT_EQ(session->address().port(), m_peers.sessionPort());
    EXPECT_EQ(session->cookie().value().size(), 32);
    EXPECT_TRUE(session->lock());
    session->unlock();
    session->close();
    EXPECT_EQ(session->cookie().value(), Session::placeholder());
}

TEST_F(ClientSession, PutsAndGetsAFile)
{
    auto session = login();
    auto file = session->createFile();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString source = local.filePath(QStringLiteral("source.bin"));
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(100000, 'x'));
    out.close();
    try {
        file->put(source, QStringLiteral("copy.bin"));
        file->get(QStringLiteral("copy.bin"), source + QStringLiteral(".back"));
        EXPECT_FALSE(file->version(QStringLiteral("copy.bin")).isNull());
        EXPECT_TRUE(file->version(QStringLiteral("missing.bin")).isNull());
    } catch (const RAPIException &e) {
        FAIL() << e.message().toStdString();
    }
    QFile back(source + QStringLiteral(".back"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray(100000, 'x'));
}

TEST_F(ClientSession, RunsAnAgent)
{
    auto session = login();
    auto agent = session->createAgent(0);
    try {
        agent->start(QStringLiteral("/bin/cat"));
        QString result;
        agent->command(QStringLiteral("hello\n"), result);
        EXPECT_EQ(result, QStringLiteral("hello"));
        EXPECT_TRUE(agent->running());
        agent->kill();
        agent->close();
    } catch (const RAPIException &e) {
        FAIL() << e.message().toStdString();
    }
}

} // namespace
