// The console in a UTF-8 locale against the real peers: local names come
// back on the terminal as they were typed, and texts from the target show
// their letters on the terminal and in the viewers, whether the target wrote
// them in UTF-8 or in Latin-1.
#include "tests/testconsole/ConsoleTestSupport.h"

#include "testing/support/PseudoRandomFile.h"
#include "tests/support/FileBytes.h"

namespace {

// The literals of this file are UTF-8; Latin-1 bytes are written as escapes.
const QByteArray kMissing = "no such été нет.bin";
const QByteArray kMissingDirectory = "no such été нет";

QProcessEnvironment utf8Locale()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

// A text whose characters are the bytes given: what the target puts on the wire.
QString wireText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

using ConsoleLocaleTest = ConsoleFixture;

TEST_F(ConsoleLocaleTest, LocalNamesComeBackAsTyped)
{
    const QByteArray blob = "blob été нет.bin";
    ASSERT_TRUE(PseudoRandomFile::write(workPath(QString::fromUtf8(blob)), 70000, 5));
    ASSERT_TRUE(startConsole(utf8Locale()));
    perform(login());
    perform({
        {"create file\n", "File object created.\n"},
        {"put file\n" + kMissing + "\ncopy.bin\n",
         "Input the source file: Input the target file: \nFileException : SoapFile::put : "
         "Source file " +
             kMissing + " doesn't exist!\n"},
        {"get file\ncopy.bin\n" + kMissingDirectory + "/back.bin\n",
         "Input the source file: Input the target file: \nFileException : SoapFile::get : "
         "Failed to open target file" +
             kMissingDirectory + "/back.bin!\n"},
        {"put file\n" + blob + "\ncopy.bin\n",
         "Input the source file: Input the target file: File is putted to target server.\n"},
        {"get file\ncopy.bin\nback " + blob + "\n",
         "Input the source file: Input the target file: File is getted from target server.\n"},
    });
    quitAndCheckTranscript();
    const QByteArray sent = readFileBytes(workPath(QString::fromUtf8(blob)));
    EXPECT_EQ(sent.size(), 70000);
    EXPECT_TRUE(readFileBytes(workPath(QString::fromUtf8("back " + blob))) == sent)
        << "the copy fetched back differs";
}

TEST_F(ConsoleLocaleTest, MessageServerDirectoryComesBackAsGiven)
{
    const QString directory = workPath(QString::fromUtf8(kMissingDirectory));
    const QByteArray portFile = directory.toUtf8() + "/Tavix-Msg-Svr-Port-File.id";
    ASSERT_TRUE(startConsole(utf8Locale(), directory));
    perform(login());
    perform({
        {"enable session message\n0\n",
         "Input message server port: \nFileException : Session::registerHostMsg : File " +
             portFile + " doesn't exist!\n"},
    });
    quitAndCheckTranscript();
}

// A line an agent answers with, as it reaches the console, and as the
// console shows it.
struct AnswerText
{
    QByteArray wire;
    QByteArray shown;
};

TEST_F(ConsoleLocaleTest, AnswersFromTheTargetShowTheirLetters)
{
    const std::vector<AnswerText> answers = {
        {"ihéllo wörld Ω", "ihéllo wörld Ω"},
        // From an older target, in Latin-1.
        {"ih\xe9llo w\xf6rld", "ihéllo wörld"},
        {"iplain", "iplain"},
    };
    ASSERT_TRUE(startConsole(utf8Locale()));
    perform(login());
    perform({
        {"create agent\n", "Agent object created.\n"},
        {"start agent\ncat\n", "Input the command line: Agent started.\n"},
    });
    for (const AnswerText &answer : answers)
        perform({{"agent i command\n" + answer.wire + "\n",
                  "this command must beging with i, and this limitation is just for testing.\n"
                  "Input i command: Command return: " +
                      answer.shown}});
    quitAndCheckTranscript();
}

// A host message's bytes, and the text a viewer shows for them.
struct MessageText
{
    QByteArray wire;
    QString shown;
};

const std::vector<MessageText> kMessages = {
    {"héllo wörld Ω", QStringLiteral(u"h\u00e9llo w\u00f6rld \u03a9")},
    // From an older target, in Latin-1.
    {"h\xe9llo w\xf6rld", QStringLiteral(u"h\u00e9llo w\u00f6rld")},
    // Bytes that are not UTF-8 in part only: the whole message is Latin-1.
    {"caf\xc3\xa9 \xff", QStringLiteral(u"caf\u00c3\u00a9 \u00ff")},
};

TEST_F(ConsoleLocaleTest, SessionMessagesShowTheirLetters)
{
    const Exchange enable = {"enable session message\n0\n",
                             "Input message server port: Session host message registered.\n"};
    ASSERT_TRUE(startConsole(utf8Locale()));
    perform(login());
    perform({enable});
    ASSERT_TRUE(m_console.waitForOutput(enable.output));
    std::vector<ShownParagraph> expected;
    for (const MessageText &message : kMessages) {
        ASSERT_TRUE(sendSessionMessage(wireText(message.wire)));
        expected.push_back({kSessionViewer, int(expected.size()), message.shown});
        ASSERT_TRUE(waitForShown(expected.size()));
    }
    quitAndCheckTranscript();
    EXPECT_EQ(shown(), expected);
}

TEST_F(ConsoleLocaleTest, AgentMessagesShowTheirLetters)
{
    ASSERT_TRUE(startConsole(utf8Locale()));
    perform(login());
    perform({
        {"create agent\n", "Agent object created.\n"},
        {"enable agent message\n0\n",
         "Input message server port: Agent host message registered.\n"},
        {"start agent\ncat\n", "Input the command line: Agent started.\n"},
    });
    std::vector<ShownParagraph> expected;
    for (const MessageText &message : kMessages) {
        perform({{"agent command\n" + message.wire + "\n",
                  "Input command: Agent command is excuted.\n"}});
        expected.push_back({kAgentViewer, int(expected.size()), message.shown});
        ASSERT_TRUE(waitForShown(expected.size()));
    }
    quitAndCheckTranscript();
    EXPECT_EQ(shown(), expected);
}

} // namespace
