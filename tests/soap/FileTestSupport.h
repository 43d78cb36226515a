#ifndef FILETESTSUPPORT_H
#define FILETESTSUPPORT_H

#include "remote/foundation/RAPIException.h"
#include "remote/soap/File.h"
#include "remote/soap/Session.h"

#include "tests/soap/ClientTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Runs `body`; a failure of the family fails the test with its message.
template <typename Body> bool succeeds(Body &&body)
{
    try {
        body();
        return true;
    } catch (const RAPIException &e) {
        ADD_FAILURE() << e.message().toStdString();
    }
    return false;
}

// Runs `body` and checks that it fails with a transport failure: a plain
// RAPIException carrying a SoapException's code and message.
template <typename Body> void expectPlainSoapFailure(Body &&body)
{
    try {
        body();
        ADD_FAILURE() << "no exception";
    } catch (const RAPIException &e) {
        EXPECT_EQ(typeid(e), typeid(RAPIException)) << e.message().toStdString();
        EXPECT_EQ(e.code(), SoapException().code()) << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("SoapException : ")))
            << e.message().toStdString();
    }
}

// A session logged in to a fresh server (no message server), with its file
// service, and a local directory for the workstation's side of transfers.
class FileFixture : public PeersFixture
{
protected:
    FileFixture();
    // `local` for the workstation's side, in place of a fresh one in the
    // temporary directory.
    explicit FileFixture(QTemporaryDir local);
    // A server started with `options` (never with a message server).
    explicit FileFixture(TavixPeers::Options options);
    void SetUp() override;

    QString localPath(const char *name) const
    {
        return m_local.filePath(QString::fromLatin1(name));
    }
    QString remotePath(const QString &name) const
    {
        return QDir(m_peers.rootDirectory()).filePath(name);
    }
    // How the session endpoint appears in texts: "127.0.0.1:port".
    QString where() const;
    // A fault the server raised, as the caller sees it.
    QString remoteFailure(const QString &detail) const;

    QTemporaryDir m_local;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<File> m_file;
};

#endif
