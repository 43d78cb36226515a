#ifndef COMMANDER_H
#define COMMANDER_H

#include "remote/foundation/HostAddress.h"
#include "testconsole/LocaleText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class Agent;
class ClientInfo;
class File;
class Host;
class Session;

// The console's command thread: writes a prompt, reads a command word from
// standard input, runs it against the remote objects it holds and writes the
// outcome, until "quit" or the end of standard input. It is the only user of
// those objects, so remote calls never overlap. Host messages of the session
// and the agent go to the two viewers while they are enabled.
//
// At most one object of each kind is held. The agent and the file object are
// always those of the session held: when the session is closed or replaced,
// they are released with it (nothing is closed on the target), since they
// cannot work without it. A new agent or file object replaces the old one
// likewise.
//
// Local file names (and the message server's directory) go to the file
// system as the bytes typed. Qt takes file names as UTF-8, so one whose bytes
// would reach it as another name is refused before anything is sent or
// written.
class Commander : public QThread
{
public:
    // `port` is read as an unsigned decimal number (anything else gives 0)
    // and cut to 16 bits. `messageServerDirectory` is the program's second
    // argument, as its bytes.
    Commander(QString host, QString port, ClientInfo *agentViewer, ClientInfo *sessionViewer,
              QByteArray messageServerDirectory);
    ~Commander() override;

protected:
    void run() override;

private:
    using Command = void (Commander::*)();
    struct CommandWord
    {
        const char *word;
        Command command;
    };
    static const CommandWord kCommands[];

    void runCommand(const QString &word);
    // A local name or directory for the client library, kept for showing
    // its failure texts; refused when its bytes would reach the file system
    // as another name.
    QString localName(const QByteArray &typed, const char *refusalText = "File name ");
    QString messageServerDirectory();
    void quit() noexcept;

    Host &host() const;
    Session &session() const;
    Agent &agent() const;
    File &file() const;
    // The agent and file object go with the session they were made through.
    void replaceSession(std::unique_ptr<Session> next);
    // Connects the owner's host messages to `viewer` and registers them,
    // under a handler that leaves neither behind when it fails.
    template <typename Owner>
    void enableMessages(const std::unique_ptr<Owner> &held, Owner &(Commander::*require)() const,
                        ClientInfo *viewer,
                        const std::function<void(Owner &, const QString &)> &registerOwner,
                        const char *successText);
    template <typename Owner> void disableMessages(Owner &owner, ClientInfo *viewer);

    void newLinuxHost();
    void newWindowsHost();
    void deleteHost();
    void createSession();
    void stopServer();
    void rebootHost();
    void deserializeNamedSession();
    void serializeSession();
    void lockSession();
    void unlockSession();
    void enableSessionMessage();
    void disableSessionMessage();
    void deserializeSessionId();
    void closeSession();
    void createFile();
    void lockFile();
    void unlockFile();
    void putFile();
    void getFile();
    void fileVersion();
    void fileExists();
    void closeFile();
    void createAgent();
    void lockAgent();
    void unlockAgent();
    void agentCommandPort();
    void agentMessagePort();
    void agentMessageServerPort();
    void startAgent();
    void agentCommand();
    void agentICommand();
    void agentRunning();
    void killAgent();
    void enableAgentMessage();
    void disableAgentMessage();
    void closeAgent();

    HostAddress m_addr;
    ClientInfo *m_agentViewer;
    ClientInfo *m_sessionViewer;
    QByteArray m_messageServerDirectory;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Agent> m_agent;
    std::unique_ptr<File> m_file;
    // The local texts the current command gave the client library.
    QList<LocaleText::Local> m_localTexts;
};

#endif
