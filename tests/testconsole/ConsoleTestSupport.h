#ifndef CONSOLETESTSUPPORT_H
#define CONSOLETESTSUPPORT_H

#include "testing/support/TavixPeers.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

// What the program writes before it reads each command word.
extern const QByteArray kPass;

// One pass of the command loop: the lines it reads (the command word and the
// answers to its prompts) and what it writes after the word, up to the next
// pass.
struct Exchange
{
    QByteArray input;
    QByteArray output;
};
QByteArray inputOf(const std::vector<Exchange> &exchanges);
// Every pass's prompt followed by its output.
QByteArray transcriptOf(const std::vector<Exchange> &exchanges);
// The output equals the transcript, where "{number}" stands for any decimal number.
::testing::AssertionResult matchesTranscript(const QByteArray &expected, const QByteArray &actual);
// What a command that finds no object of a kind it needs, or a host when it
// makes one, writes: the text with its class prefix between line ends.
QByteArray refusal(const char *text);

// The real TavixTest program, driven through its standard input; its
// standard error goes to the test's.
class ConsoleRun
{
public:
    ConsoleRun();
    ~ConsoleRun();
    ConsoleRun(const ConsoleRun &) = delete;
    ConsoleRun &operator=(const ConsoleRun &) = delete;

    static QString program();

    // Runs the program in `workDirectory` with the test's environment plus
    // `environment` (headless by default, with its application log in
    // `workDirectory`); `launcher`, when given, is the command that runs it,
    // with the program and its arguments after it.
    bool start(const QStringList &arguments, const QString &workDirectory,
               const QProcessEnvironment &environment = QProcessEnvironment(),
               const QStringList &launcher = QStringList());
    void send(const QByteArray &input);
    // Waits until `text` appears in the output after what earlier waits found.
    bool waitForOutput(const QByteArray &text, int timeoutMs = 60000);
    // Ends the program's standard input and waits for it to end; its exit
    // code, or -1 when it crashed or had to be killed.
    int finish(int timeoutMs = 120000);
    const QByteArray &output() const { return m_output; }

private:
    void readAvailable();

    QProcess m_process;
    QByteArray m_output;
    qsizetype m_searchFrom = 0;
};

// One paragraph a viewer showed, as the program's viewer log records it.
struct ShownParagraph
{
    QString viewer;
    int number;
    QString text;

    bool operator==(const ShownParagraph &other) const
    {
        return viewer == other.viewer && number == other.number && text == other.text;
    }
};
void PrintTo(const ShownParagraph &paragraph, std::ostream *os);

extern const QString kAgentViewer;   // "Agent Message Viewer"
extern const QString kSessionViewer; // "Session Message Viewer"

// Both peers, a work directory and the program against them. The server's
// key is the one "new windows_host" forms from kUser, kPassword and kDomain.
class ConsoleFixture : public ::testing::Test
{
protected:
    static const QByteArray kUser;
    static const QByteArray kPassword;
    static const QByteArray kDomain;

    ConsoleFixture();

    void SetUp() override;

    // The program against the peers: 127.0.0.1, the message server's
    // directory (or `messageDirectory`), the server's scan port;
    // `environment` adds to what it gets.
    bool startConsole(const QProcessEnvironment &environment = QProcessEnvironment(),
                      const QString &messageDirectory = QString());
    // startConsole with a message server directory given as bytes, which
    // need not be UTF-8.
    bool startConsoleWithDirectory(const QProcessEnvironment &environment,
                                   const QByteArray &messageDirectory);
    // "new windows_host" with the right credentials and "create session".
    static std::vector<Exchange> login();

    QString workDirectory() const { return m_work.path(); }
    QString workPath(const QString &name) const { return m_work.filePath(name); }
    QString viewerLogPath() const { return workPath(QStringLiteral("viewers.log")); }
    std::vector<ShownParagraph> shown() const;
    // Waits until the viewers have shown `count` paragraphs in all.
    bool waitForShown(size_t count, int timeoutMs = 60000) const;
    // Has the server send a session message; true when it reached one registration.
    bool sendSessionMessage(const QString &text, int expectedDeliveries = 1);

    // Sends the lines of these passes; their output is expected in turn.
    void perform(const std::vector<Exchange> &passes);
    // Everything performed so far, as transcriptOf gives it.
    QByteArray expectedTranscript() const { return transcriptOf(m_passes); }
    // Quits, expecting `output` from quit, and checks the exit code and the
    // whole output.
    void quitAndCheckTranscript(const QByteArray &output = QByteArray());

    TavixPeers m_peers;
    ConsoleRun m_console;

private:
    QProcessEnvironment consoleEnvironment(const QProcessEnvironment &extra) const;

    QTemporaryDir m_work;
    std::vector<Exchange> m_passes;
};

#endif
