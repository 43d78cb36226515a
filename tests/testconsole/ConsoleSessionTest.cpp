// The console against the real peers: every command word, files, agents,
// host messages up to what the viewers show, and failed remote calls.
#include "tests/testconsole/ConsoleTestSupport.h"

#include "testing/support/PseudoRandomFile.h"
#include "tests/support/FileBytes.h"

#include <QDateTime>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

mode_t permissionBits(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

using ConsoleSessionTest = ConsoleFixture;

TEST_F(ConsoleSessionTest, EveryCommandWordSucceeds)
{
    const QByteArray source = "source.bin";
    ASSERT_TRUE(PseudoRandomFile::write(workPath(source), 1024 * 1024 + 3, 11));
    const QByteArray registrationPort = QByteArray::number(m_peers.registrationPort());
    const QByteArray messagePort = QByteArray::number(m_peers.messagePort());

    ASSERT_TRUE(startConsole());
    perform(login());
    perform({
        // The server lets a lock be taken once, until it is released.
        {"lock session\n", "Session locked.\n"},
        {"lock session\n", "Session lock failed.\n"},
        {"unlock session\n", "Session unlocked.\n"},
        {"serialize session\nsaved.session\n", "Input file name: Session was serialized.\n"},
        {"deserialize session\nsaved.session\n", "Input file name: Session object deserialized.\n"},
        {"serialize session\nsession.id\n", "Input file name: Session was serialized.\n"},
        {"deSerialize session\n", "Session object deSerialized from file session.id.\n"},
        {"create file\n", "File object created.\n"},
        {"lock file\n", "File locked.\n"},
        {"lock file\n", "File lock failed.\n"},
        {"unlock file\n", "File unlocked.\n"},
        {"put file\n" + source + "\ncopy.bin\n",
         "Input the source file: Input the target file: File is putted to target server.\n"},
        {"get file\ncopy.bin\nback.bin\n",
         "Input the source file: Input the target file: File is getted from target server.\n"},
        {"file version\ncopy.bin\n", "Input the target file: File version: {version}\n"},
        {"file exists\ncopy.bin\n", "Input the target file: File exists.\n"},
        {"file version\nmissing.bin\n", "Input the target file: Getting file version faied.\n"},
        {"file exists\nmissing.bin\n", "Input the target file: File doesn't exists.\n"},
        {"close file\n", "File close and File object is deleted.\n"},
        {"create agent\n", "Agent object created.\n"},
        {"lock agent\n", "Agent locked.\n"},
        {"lock agent\n", "Agent lock failed.\n"},
        {"unlock agent\n", "Agent unlocked.\n"},
        {"agent command port\n", "command port: {number}\n"},
        {"agent message port\n", "message port: 0\n"},
        {"agent message server port\n", "message server port: 0\n"},
        // The agent answers only lines that begin with "i".
        {"start agent\ngrep --line-buffered ^i\n", "Input the command line: Agent started.\n"},
        {"agent running\n", "Agent is running.\n"},
        {"agent command\nnot answered\n", "Input command: Agent command is excuted.\n"},
        {"agent i command\niping\n",
         "this command must beging with i, and this limitation is just for testing.\n"
         "Input i command: Command return: iping"},
        {"enable agent message\n0\n",
         "Input message server port: Agent host message registered.\n"},
        {"agent message port\n", "message port: " + messagePort + "\n"},
        {"agent message server port\n", "message server port: " + registrationPort + "\n"},
        {"disable agent message\n", "Agent host message removed.\n"},
        {"agent message server port\n", "message server port: 0\n"},
        {"kill agent\n", "Agent is killed.\n"},
        {"agent running\n", "Agent is not running.\n"},
        {"enable session message\n0\n",
         "Input message server port: Session host message registered.\n"},
        {"disable session message\n", "Session host message removed.\n"},
        {"close agent\n", "agent closed\nAgent closed and Agent object is deleted.\n"},
        {"close session\n", "Session closed and Session object is deleted.\n"},
        {"create session\n", "Session object created.\n"},
        {"reboot host\n", "Target server is rebooting.\n"},
        {"create session\n", "Session object created.\n"},
        {"stop server\n", "TavixServer is stopping.\n"},
        {"delete host\n", "Host object deleted.\n"},
        {"quit\n", ""},
    });
    EXPECT_EQ(m_console.finish(), 1);
    // The server's version of a file is its modification time in UTC.
    const QString copy = m_peers.rootDirectory() + QStringLiteral("/copy.bin");
    const QByteArray version = QFileInfo(copy)
                                   .lastModified()
                                   .toUTC()
                                   .toString(QStringLiteral("yyyy.MM.dd.HHmmss"))
                                   .toLatin1();
    EXPECT_TRUE(
        matchesTranscript(expectedTranscript().replace("{version}", version), m_console.output()));

    const QByteArray sent = readFileBytes(workPath(source));
    EXPECT_EQ(sent.size(), 1024 * 1024 + 3);
    EXPECT_TRUE(readFileBytes(copy) == sent) << "the target's copy differs";
    EXPECT_TRUE(readFileBytes(workPath(QStringLiteral("back.bin"))) == sent)
        << "the copy fetched back differs";
    // The session files hold the key: private from their creation.
    EXPECT_EQ(permissionBits(workPath(QStringLiteral("saved.session"))), mode_t(0600));
    EXPECT_EQ(permissionBits(workPath(QStringLiteral("session.id"))), mode_t(0600));
}

TEST_F(ConsoleSessionTest, EmptyVersionFailsTheVersionButTheFileExists)
{
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("empty-version")))
        << m_peers.error().toStdString();
    writeFileBytes(workPath(QStringLiteral("small.txt")), "small");
    ASSERT_TRUE(startConsole());
    perform(login());
    perform({
        {"create file\n", "File object created.\n"},
        {"put file\nsmall.txt\nsmall.txt\n",
         "Input the source file: Input the target file: File is putted to target server.\n"},
        {"file version\nsmall.txt\n", "Input the target file: Getting file version faied.\n"},
        {"file exists\nsmall.txt\n", "Input the target file: File exists.\n"},
    });
    quitAndCheckTranscript();
}

TEST_F(ConsoleSessionTest, CloseThatFailsKeepsTheSessionForASecondTry)
{
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("fault session-delete Not now")))
        << m_peers.error().toStdString();
    ASSERT_TRUE(startConsole());
    perform(login());
    perform({{"close session\n", "\nRemoteHostException : From 127.0.0.1:" +
                                     QByteArray::number(m_peers.sessionPort()) + " : Not now\n"}});
    ASSERT_TRUE(m_console.waitForOutput("Not now\n"));
    ASSERT_TRUE(m_peers.behave()) << m_peers.error().toStdString();
    perform({
        {"close session\n", "Session closed and Session object is deleted.\n"},
        {"lock session\n", refusal("Session object doesn't exist!")},
    });
    quitAndCheckTranscript();
}

TEST_F(ConsoleSessionTest, AgentAndFileGoWithTheSessionTheyWereMadeThrough)
{
    ASSERT_TRUE(startConsole());
    perform(login());
    perform({
        {"create agent\n", "Agent object created.\n"},
        {"enable agent message\n0\n",
         "Input message server port: Agent host message registered.\n"},
        {"create file\n", "File object created.\n"},
        // A new session: the old one's agent and file object are released.
        {"create session\n", "Session object created.\n"},
        {"agent running\n", refusal("Agent object doesn't exist!")},
        {"lock file\n", refusal("File object doesn't exist!")},
        {"create agent\n", "Agent object created.\n"},
        // A new agent replaces the one held.
        {"create agent\n", "Agent object created.\n"},
        {"agent running\n", "Agent is not running.\n"},
        {"create file\n", "File object created.\n"},
        {"close session\n", "Session closed and Session object is deleted.\n"},
        {"agent running\n", refusal("Agent object doesn't exist!")},
        {"file exists\n", refusal("File object doesn't exist!")},
    });
    quitAndCheckTranscript();
}

TEST_F(ConsoleSessionTest, SessionMessagesReachTheSessionViewerAsPlainText)
{
    const Exchange enable = {"enable session message\n0\n",
                             "Input message server port: Session host message registered.\n"};
    ASSERT_TRUE(startConsole());
    perform(login());
    // Only 8 characters of the port answer are taken; the rest is not a command.
    perform({{"enable session message\n123456789012\n", enable.output}});
    ASSERT_TRUE(m_console.waitForOutput(enable.output));

    ASSERT_TRUE(sendSessionMessage(QStringLiteral("first <b>bold</b> &amp; text")));
    ASSERT_TRUE(waitForShown(1));
    ASSERT_TRUE(sendSessionMessage(QStringLiteral("two\nlines\twith a tab \\ and backslash")));
    ASSERT_TRUE(waitForShown(2));

    // Enabled twice, each message is shown twice.
    perform({enable});
    ASSERT_TRUE(m_console.waitForOutput(enable.output));
    ASSERT_TRUE(sendSessionMessage(QStringLiteral("twice")));
    ASSERT_TRUE(waitForShown(4));

    perform({{"disable session message\n", "Session host message removed.\n"}});
    ASSERT_TRUE(m_console.waitForOutput("Session host message removed.\n"));
    ASSERT_TRUE(sendSessionMessage(QStringLiteral("to nobody"), 0));

    // Quit ends a registration that is still active.
    perform({enable});
    quitAndCheckTranscript();
    EXPECT_TRUE(sendSessionMessage(QStringLiteral("after quit"), 0));

    const std::vector<ShownParagraph> expected = {
        {kSessionViewer, 0, QStringLiteral("first <b>bold</b> &amp; text")},
        {kSessionViewer, 1, QStringLiteral("two\nlines\twith a tab \\ and backslash")},
        {kSessionViewer, 2, QStringLiteral("twice")},
        {kSessionViewer, 3, QStringLiteral("twice")},
    };
    EXPECT_EQ(shown(), expected);
}

TEST_F(ConsoleSessionTest, AgentOutputIsShownButNotItsEnd)
{
    // The agent echoes every line that is not empty; the server sends each
    // as a message of type 1, and the agent's end as one of type 2.
    const Exchange startAgent = {"start agent\ngrep --line-buffered .\n",
                                 "Input the command line: Agent started.\n"};
    ASSERT_TRUE(startConsole());
    perform(login());
    perform({
        {"create agent\n", "Agent object created.\n"},
        {"enable agent message\n0\n",
         "Input message server port: Agent host message registered.\n"},
        startAgent,
        {"agent command\none\n", "Input command: Agent command is excuted.\n"},
    });
    ASSERT_TRUE(waitForShown(1));

    // The end's message reaches the listener before the kill is answered,
    // and so before anything the next run of the agent writes.
    perform({
        {"kill agent\n", "Agent is killed.\n"},
        startAgent,
        {"agent command\n<i>two</i>\n", "Input command: Agent command is excuted.\n"},
    });
    ASSERT_TRUE(waitForShown(2));
    quitAndCheckTranscript();

    const std::vector<ShownParagraph> expected = {
        {kAgentViewer, 0, QStringLiteral("one")},
        {kAgentViewer, 1, QStringLiteral("<i>two</i>")},
    };
    EXPECT_EQ(shown(), expected);
}

TEST_F(ConsoleSessionTest, FailedEnableLeavesNoConnectionBehind)
{
    const QByteArray registration = "127.0.0.1:" + QByteArray::number(m_peers.registrationPort());
    ASSERT_EQ(m_peers.messageServer().command(QStringLiteral("refuse")),
              QStringLiteral("refuse on"));
    ASSERT_TRUE(startConsole());
    perform(login());
    perform({
        {"create agent\n", "Agent object created.\n"},
        {"start agent\ngrep --line-buffered .\n", "Input the command line: Agent started.\n"},
        {"enable session message\n0\n",
         "Input message server port: \nIOException : Session::registerHostMsg : registration "
         "failed at " +
             registration + "!\n"},
        {"enable agent message\n0\n",
         "Input message server port: \nIOException : Agent::registerHostMsg : registration "
         "failed at " +
             registration + "!\n"},
    });
    ASSERT_TRUE(m_console.waitForOutput("Agent::registerHostMsg : registration failed"));
    ASSERT_TRUE(sendSessionMessage(QStringLiteral("not registered"), 0));

    // Enabled once more, each message is shown once: the failed enable took
    // its connection away again.
    ASSERT_EQ(m_peers.messageServer().command(QStringLiteral("accept")),
              QStringLiteral("refuse off"));
    perform({
        {"enable session message\n0\n",
         "Input message server port: Session host message registered.\n"},
        {"enable agent message\n0\n",
         "Input message server port: Agent host message registered.\n"},
    });
    ASSERT_TRUE(m_console.waitForOutput("Agent host message registered.\n"));
    ASSERT_TRUE(sendSessionMessage(QStringLiteral("to the session")));
    ASSERT_TRUE(waitForShown(1));
    perform({{"agent command\nto the agent\n", "Input command: Agent command is excuted.\n"}});
    ASSERT_TRUE(waitForShown(2));
    quitAndCheckTranscript();

    const std::vector<ShownParagraph> expected = {
        {kSessionViewer, 0, QStringLiteral("to the session")},
        {kAgentViewer, 0, QStringLiteral("to the agent")},
    };
    EXPECT_EQ(shown(), expected);
}

TEST_F(ConsoleSessionTest, QuitEndsEvenWhenEndingTheRegistrationsFails)
{
    ASSERT_TRUE(startConsole());
    perform(login());
    perform({
        {"create agent\n", "Agent object created.\n"},
        {"enable agent message\n0\n",
         "Input message server port: Agent host message registered.\n"},
        {"enable session message\n0\n",
         "Input message server port: Session host message registered.\n"},
    });
    ASSERT_TRUE(m_console.waitForOutput("Session host message registered.\n"));
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("fault agent-disableMsg Agent says no")))
        << m_peers.error().toStdString();
    ASSERT_TRUE(m_peers.misbehave(QStringLiteral("fault session-disableMsg Session says no")))
        << m_peers.error().toStdString();

    // Both failures are shown, the agent's first; the listeners stop with
    // their owners and the program ends as always.
    const QByteArray from =
        "\nRemoteHostException : From 127.0.0.1:" + QByteArray::number(m_peers.sessionPort()) +
        " : ";
    quitAndCheckTranscript(from + "Agent says no\n" + from + "Session says no\n");
}

} // namespace
