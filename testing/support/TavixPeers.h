#ifndef TAVIXPEERS_H
#define TAVIXPEERS_H

#include "testing/support/PeerProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Both peers for a test: a TavixMsgServer writing its port file into a fresh
// temporary directory, and a TavixServer configured (through a private
// configuration file) with a handshake text and a key, serving a fresh
// temporary root directory and sending host messages to that message server.
// Every port is picked at run time. Everything is stopped and removed when
// the object goes.
//
//   TavixPeers peers;
//   ASSERT_TRUE(peers.start()) << peers.error();
//   soap_call_tavix__scan(soap, peers.scanEndpoint(), nullptr, ...);
class TavixPeers
{
public:
    struct Options
    {
        bool separateSessionPort = true; // the scan answer names a second port
        bool withMessageServer = true;
        QString handshakeText = QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA");
        QString key = QStringLiteral("8C1B5E7A0F3D4296B8E4A1C7D9F20536");
        QStringList serverArguments;        // extra TavixServer arguments
        QStringList messageServerArguments; // extra TavixMsgServer arguments
        // When not empty, the server's root directory is a file system of its
        // own, a tmpfs mounted with these options ("size=1048576",
        // "nr_inodes=1") in a mount namespace of the server's, so that a test
        // can fill it; see ownFileSystems().
        QString rootFileSystem;
        // Above 0, the server may make no file larger than this (RLIMIT_FSIZE).
        qint64 fileSizeLimit = 0;
    };

    TavixPeers();
    explicit TavixPeers(Options options);
    ~TavixPeers();

    bool start();
    const QString &error() const { return m_error; }

    // The programs (built with this tree).
    static QString serverProgram();
    static QString messageServerProgram();

    // Whether a server can be given a root file system of its own here
    // (user and mount namespaces, util-linux's unshare); false with the reason.
    static bool ownFileSystems(QString *why);

    const Options &options() const { return m_options; }
    const QString &key() const { return m_options.key; }
    const QString &handshakeText() const { return m_options.handshakeText; }

    quint16 scanPort() const;
    quint16 sessionPort() const;
    // "http://127.0.0.1:<port>", kept alive by this object.
    const char *scanEndpoint() const { return m_scanEndpoint.constData(); }
    const char *sessionEndpoint() const { return m_sessionEndpoint.constData(); }

    // The TavixServer's root directory as the server sees it; file names of
    // the service are relative to it. A root on a file system of the server's
    // own is seen through the server's /proc entry, while the server runs.
    QString rootDirectory() const;
    // The directory holding the message server's port file.
    QString messageServerDirectory() const { return m_messageDirectory.path(); }
    quint16 registrationPort() const;
    quint16 messagePort() const;

    PeerProcess &server() { return m_server; }
    PeerProcess &messageServer() { return m_messageServer; }

    // Has the server send a session message now; returns the server's answer
    // ("session-message delivered N" or "session-message failed ...").
    QString sendSessionMessage(const QString &text);

    // Has the server answer wrongly in one more way until behave(): `what` is
    // a "misbehave" control line's argument ("cookie-proof", "fault
    // session-lock TEXT"; see TavixServer --help). True once the server
    // confirmed; else false with its answer in error().
    bool misbehave(const QString &what);
    // Has the server answer correctly again.
    bool behave();

private:
    Options m_options;
    QString m_error;
    QTemporaryDir m_root;
    QTemporaryDir m_messageDirectory;
    QTemporaryDir m_configDirectory;
    PeerProcess m_messageServer;
    PeerProcess m_server;
    QByteArray m_scanEndpoint;
    QByteArray m_sessionEndpoint;
};

#endif
