#include "testconsole/Commander.h"

#include "platform/file/FileOperations.h"
#include "remote/foundation/DataDigestMD5.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/File.h"
#include "remote/soap/Host.h"
#include "remote/soap/PortText.h"
#include "remote/soap/Session.h"
#include "testconsole/ClientInfo.h"
#include "testconsole/ConsoleInput.h"
#include "testconsole/LocaleText.h"

#include <QApplication>
#include <QFile>

#include <iostream>
#include <optional>

namespace {

constexpr int kRuleLength = 48;

// Spelling as operators and peers know it; keep it.
const char kHostExistsText[] = "TavixTest::main : Host object has been exiting!";
const char kDirectoryRefusalText[] = "Message server directory ";

QString remoteText(const QByteArray &typed)
{
    return QString::fromLatin1(typed);
}

void writeText(const QString &text)
{
    const QByteArray bytes = LocaleText::forTerminal(text);
    std::cout.write(bytes.constData(), std::streamsize(bytes.size()));
}

void say(const char *text)
{
    std::cout << text << '\n';
}

void say(const QString &text)
{
    writeText(text);
    std::cout << '\n';
}

QByteArray ask(const char *prompt)
{
    std::cout << prompt;
    return ConsoleInput::readLine();
}

template <typename T> T &held(const std::unique_ptr<T> &object, const char *missingText)
{
    if (!object)
        throw RAPIException(QString::fromLatin1(missingText));
    return *object;
}

// Runs a step whose failure is shown and goes no further: a failure of the
// family with its message, any other as "Unknown exception!". The local texts
// the step gave the client library show in full in its failure texts.
template <typename Step>
void showFailure(Step &&step, const QList<LocaleText::Local> &localTexts) noexcept
{
    try {
        try {
            step();
        } catch (const RAPIException &e) {
            const QByteArray message = LocaleText::forTerminal(e.message(), localTexts);
            std::cout << std::endl;
            std::cout.write(message.constData(), std::streamsize(message.size()));
            std::cout << std::endl;
        } catch (...) {
            std::cout << "Unknown exception!" << std::endl;
        }
    } catch (...) {
        // Writing the failure failed: nothing more can be shown.
    }
}

} // namespace

const Commander::CommandWord Commander::kCommands[] = {
    {"new linux_host", &Commander::newLinuxHost},
    {"new windows_host", &Commander::newWindowsHost},
    {"delete host", &Commander::deleteHost},
    {"create session", &Commander::createSession},
    {"stop server", &Commander::stopServer},
    {"reboot host", &Commander::rebootHost},
    {"deserialize session", &Commander::deserializeNamedSession},
    {"serialize session", &Commander::serializeSession},
    {"lock session", &Commander::lockSession},
    {"unlock session", &Commander::unlockSession},
    {"enable session message", &Commander::enableSessionMessage},
    {"disable session message", &Commander::disableSessionMessage},
    {"deSerialize session", &Commander::deserializeSessionId},
    {"close session", &Commander::closeSession},
    {"create file", &Commander::createFile},
    {"lock file", &Commander::lockFile},
    {"unlock file", &Commander::unlockFile},
    {"put file", &Commander::putFile},
    {"get file", &Commander::getFile},
    {"file version", &Commander::fileVersion},
    {"file exists", &Commander::fileExists},
    {"close file", &Commander::closeFile},
    {"create agent", &Commander::createAgent},
    {"lock agent", &Commander::lockAgent},
    {"unlock agent", &Commander::unlockAgent},
    {"agent command port", &Commander::agentCommandPort},
    {"agent message port", &Commander::agentMessagePort},
    {"agent message server port", &Commander::agentMessageServerPort},
    {"start agent", &Commander::startAgent},
    {"agent command", &Commander::agentCommand},
    {"agent i command", &Commander::agentICommand},
    {"agent running", &Commander::agentRunning},
    {"kill agent", &Commander::killAgent},
    {"enable agent message", &Commander::enableAgentMessage},
    {"disable agent message", &Commander::disableAgentMessage},
    {"close agent", &Commander::closeAgent},
};

Commander::Commander(QString host, QString port, ClientInfo *agentViewer, ClientInfo *sessionViewer,
                     QByteArray messageServerDirectory)
    : m_addr(host, portFromUnsignedText(port))
    , m_agentViewer(agentViewer)
    , m_sessionViewer(sessionViewer)
    , m_messageServerDirectory(std::move(messageServerDirectory))
{}

Commander::~Commander() = default;

void Commander::run()
{
    // Each pass shows its own failure; none ends the loop or leaves the thread.
    bool leave = false;
    while (!leave) {
        m_localTexts.clear();
        showFailure(
            [this, &leave] {
                try {
                    std::cout << '\n' << std::string(kRuleLength, '-') << '\n' << "command: ";
                    const QString word = remoteText(ConsoleInput::readLine()).trimmed();
                    if (word == QLatin1String("quit"))
                        leave = true;
                    else
                        runCommand(word);
                } catch (const ConsoleInput::EndOfInput &end) {
                    // Ends like quit; the line end keeps what follows off the
                    // prompt, where the prompt is still this program's.
                    if (!end.inBackground)
                        std::cout << std::endl;
                    leave = true;
                }
            },
            m_localTexts);
    }
    quit();
}

void Commander::runCommand(const QString &word)
{
    for (const CommandWord &command : kCommands) {
        if (word == QLatin1String(command.word)) {
            (this->*command.command)();
            return;
        }
    }
    say("Invalid command.");
}

void Commander::quit() noexcept
{
    // The agent's remote calls go through the session, so its registration
    // ends first. When ending one fails, deleting its owner still stops the
    // listener.
    showFailure(
        [this] {
            if (m_agent)
                m_agent->unregisterHostMsg();
        },
        {});
    showFailure(
        [this] {
            if (m_session)
                m_session->unregisterHostMsg();
        },
        {});
    // Released in the order they depend on each other: the agent and the
    // file object use their session, the session came from the host.
    m_agent.reset();
    m_file.reset();
    m_session.reset();
    m_host.reset();
    std::cout.flush();
    // Widgets belong to the GUI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            QApplication::closeAllWindows();
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

QString Commander::localName(const QByteArray &typed, const char *refusalText)
{
    // Texts for the target stay the 8-bit bytes that were typed.
    const std::optional<QString> name = FileOperations::nameOf(typed);
    if (!name) {
        const QString asTyped = QString::fromLatin1(typed);
        m_localTexts.append({asTyped, typed});
        throw FileException(QStringLiteral("TavixTest::main : ") + QLatin1String(refusalText) +
                            asTyped + QStringLiteral(" cannot reach the file system as typed!"));
    }
    m_localTexts.append({*name, typed});
    return *name;
}

QString Commander::messageServerDirectory()
{
    return localName(m_messageServerDirectory, kDirectoryRefusalText);
}

Host &Commander::host() const
{
    return held(m_host, "TavixTest::main : Host object doesn't exist!");
}

Session &Commander::session() const
{
    return held(m_session, "TavixTest::main : Session object doesn't exist!");
}

Agent &Commander::agent() const
{
    return held(m_agent, "TavixTest::main : Agent object doesn't exist!");
}

File &Commander::file() const
{
    return held(m_file, "TavixTest::main : File object doesn't exist!");
}

void Commander::replaceSession(std::unique_ptr<Session> next)
{
    m_agent.reset();
    m_file.reset();
    m_session = std::move(next);
}

template <typename Owner>
void Commander::enableMessages(const std::unique_ptr<Owner> &held,
                               Owner &(Commander::*require)() const, ClientInfo *viewer,
                               const std::function<void(Owner &, const QString &)> &registerOwner,
                               const char *successText)
{
    try {
        Owner &owner = (this->*require)();
        std::cout << "Input message server port: ";
        ConsoleInput::readLine(ConsoleInput::kPortBufferSize, ConsoleInput::kPortLimit);
        const QString directory = messageServerDirectory();
        // Connected only while no listener of the owner runs: a registration
        // still active ends first.
        owner.unregisterHostMsg();
        QObject::connect(&owner, &Owner::hostMsg, viewer, &ClientInfo::getMsg,
                         Qt::DirectConnection);
        registerOwner(owner, directory);
        say(successText);
    } catch (const RAPIException &e) {
        if (held)
            QObject::disconnect(held.get(), &Owner::hostMsg, viewer, &ClientInfo::getMsg);
        throw RAPIException(e);
    }
}

template <typename Owner> void Commander::disableMessages(Owner &owner, ClientInfo *viewer)
{
    // Disconnected once nothing listens any more.
    owner.unregisterHostMsg();
    QObject::disconnect(&owner, &Owner::hostMsg, viewer, &ClientInfo::getMsg);
}

void Commander::newLinuxHost()
{
    if (m_host)
        throw RAPIException(QString::fromLatin1(kHostExistsText));
    m_host = std::make_unique<Host>(m_addr, Host::Linux);
    say("Linux_host object created.");
}

void Commander::newWindowsHost()
{
    if (m_host)
        throw RAPIException(QString::fromLatin1(kHostExistsText));
    m_host = std::make_unique<Host>(m_addr, Host::Windows);
    const QByteArray user = ask("Input user name: ");
    const QByteArray password = ConsoleInput::readHiddenLine("Input password: ");
    const QByteArray domain = ask("Input domain: ");
    const QByteArray keyText = user + ':' + password + '@' + domain;
    DataDigestMD5 digest(keyText.constData(), int(keyText.size()));
    m_host->setKey(digest.digest());
    say("Windows_host object created.");
}

void Commander::deleteHost()
{
    m_host.reset();
    say("Host object deleted.");
}

void Commander::createSession()
{
    replaceSession(host().createSession());
    say("Session object created.");
}

void Commander::stopServer()
{
    session().stopServer();
    say("TavixServer is stopping.");
}

void Commander::rebootHost()
{
    session().rebootHost();
    say("Target server is rebooting.");
}

void Commander::deserializeNamedSession()
{
    QFile file(localName(ask("Input file name: ")));
    replaceSession(Session::deSerialize(&file));
    say("Session object deserialized.");
}

void Commander::serializeSession()
{
    Session &current = session();
    QFile file(localName(ask("Input file name: ")));
    current.serialize(&file);
    say("Session was serialized.");
}

void Commander::lockSession()
{
    say(session().lock() ? "Session locked." : "Session lock failed.");
}

void Commander::unlockSession()
{
    session().unlock();
    say("Session unlocked.");
}

void Commander::enableSessionMessage()
{
    enableMessages<Session>(
        m_session, &Commander::session, m_sessionViewer,
        [](Session &owner, const QString &directory) { owner.registerHostMsg(directory, 0); },
        "Session host message registered.");
}

void Commander::disableSessionMessage()
{
    disableMessages(session(), m_sessionViewer);
    say("Session host message removed.");
}

void Commander::deserializeSessionId()
{
    session(); // only while a session is held
    QFile file(QStringLiteral("session.id"));
    replaceSession(Session::deSerialize(&file));
    say("Session object deSerialized from file session.id.");
}

void Commander::closeSession()
{
    session().close();
    replaceSession(nullptr);
    say("Session closed and Session object is deleted.");
}

void Commander::createFile()
{
    m_file = session().createFile();
    say("File object created.");
}

void Commander::lockFile()
{
    say(file().lock() ? "File locked." : "File lock failed.");
}

void Commander::unlockFile()
{
    file().unlock();
    say("File unlocked.");
}

void Commander::putFile()
{
    File &current = file();
    const QByteArray source = ask("Input the source file: ");
    const QByteArray target = ask("Input the target file: ");
    current.put(localName(source), remoteText(target));
    // Spelling as operators and peers know it; keep it.
    say("File is putted to target server.");
}

void Commander::getFile()
{
    File &current = file();
    const QByteArray source = ask("Input the source file: ");
    const QByteArray target = ask("Input the target file: ");
    current.get(remoteText(source), localName(target));
    // Spelling as operators and peers know it; keep it.
    say("File is getted from target server.");
}

void Commander::fileVersion()
{
    File &current = file();
    const QString version = current.version(remoteText(ask("Input the target file: ")));
    // Spelling as operators and peers know it; keep it.
    if (version.isEmpty())
        say("Getting file version faied.");
    else
        say(QStringLiteral("File version: ") + version);
}

void Commander::fileExists()
{
    File &current = file();
    const QString version = current.version(remoteText(ask("Input the target file: ")));
    // Spelling as operators and peers know it; keep it.
    say(version.isNull() ? "File doesn't exists." : "File exists.");
}

void Commander::closeFile()
{
    file().close();
    m_file.reset();
    // Spelling as operators and peers know it; keep it.
    say("File close and File object is deleted.");
}

void Commander::createAgent()
{
    m_agent = session().createAgent(0);
    say("Agent object created.");
}

void Commander::lockAgent()
{
    say(agent().lock() ? "Agent locked." : "Agent lock failed.");
}

void Commander::unlockAgent()
{
    agent().unlock();
    say("Agent unlocked.");
}

void Commander::agentCommandPort()
{
    say(QStringLiteral("command port: ") + QString::number(agent().port()));
}

void Commander::agentMessagePort()
{
    say(QStringLiteral("message port: ") + QString::number(agent().msgPort()));
}

void Commander::agentMessageServerPort()
{
    say(QStringLiteral("message server port: ") + QString::number(agent().msgSvrPort()));
}

void Commander::startAgent()
{
    Agent &current = agent();
    current.start(remoteText(ask("Input the command line: ")));
    say("Agent started.");
}

void Commander::agentCommand()
{
    Agent &current = agent();
    current.command(remoteText(ask("Input command: ")) + QLatin1Char('\n'));
    // Spelling as operators and peers know it; keep it.
    say("Agent command is excuted.");
}

void Commander::agentICommand()
{
    Agent &current = agent();
    // Spelling as operators and peers know it; keep it.
    say("this command must beging with i, and this limitation is just for testing.");
    const QString command = remoteText(ask("Input i command: ")) + QLatin1Char('\n');
    QString result;
    current.command(command, result);
    // Spelling as operators and peers know it; keep it.
    if (result.isEmpty())
        say("Command execuation failed.");
    else
        writeText(QStringLiteral("Command return: ") + result);
}

void Commander::agentRunning()
{
    say(agent().running() ? "Agent is running." : "Agent is not running.");
}

void Commander::killAgent()
{
    agent().kill();
    say("Agent is killed.");
}

void Commander::enableAgentMessage()
{
    enableMessages<Agent>(
        m_agent, &Commander::agent, m_agentViewer,
        [](Agent &owner, const QString &directory) { owner.registerHostMsg(directory, 0, 0); },
        "Agent host message registered.");
}

void Commander::disableAgentMessage()
{
    disableMessages(agent(), m_agentViewer);
    say("Agent host message removed.");
}

void Commander::closeAgent()
{
    agent().close();
    say("agent closed");
    m_agent.reset();
    say("Agent closed and Agent object is deleted.");
}
