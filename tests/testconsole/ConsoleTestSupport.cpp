#include "tests/testconsole/ConsoleTestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#ifndef TAVIXTEST_PROGRAM
#error "TAVIXTEST_PROGRAM must name the TavixTest executable"
#endif

const QByteArray kPass = "\n" + QByteArray(48, '-') + "\ncommand: ";
const QString kAgentViewer = QStringLiteral("Agent Message Viewer");
const QString kSessionViewer = QStringLiteral("Session Message Viewer");

QByteArray inputOf(const std::vector<Exchange> &exchanges)
{
    QByteArray input;
    for (const Exchange &exchange : exchanges)
        input += exchange.input;
    return input;
}

QByteArray transcriptOf(const std::vector<Exchange> &exchanges)
{
    QByteArray transcript;
    for (const Exchange &exchange : exchanges)
        transcript += kPass + exchange.output;
    return transcript;
}

::testing::AssertionResult matchesTranscript(const QByteArray &expected, const QByteArray &actual)
{
    QString pattern = QRegularExpression::escape(QString::fromLatin1(expected));
    pattern.replace(QRegularExpression::escape(QStringLiteral("{number}")),
                    QStringLiteral("[0-9]+"));
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    if (whole.match(QString::fromLatin1(actual)).hasMatch())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected:\n[" << expected.toStdString()
                                         << "]\nactual:\n[" << actual.toStdString() << "]";
}

QByteArray refusal(const char *text)
{
    return QByteArray("\nRAPIException : TavixTest::main : ") + text + "\n";
}

ConsoleRun::ConsoleRun()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ConsoleRun::~ConsoleRun()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

QString ConsoleRun::program()
{
    return QStringLiteral(TAVIXTEST_PROGRAM);
}

bool ConsoleRun::start(const QStringList &arguments, const QString &workDirectory,
                       const QProcessEnvironment &environment, const QStringList &launcher)
{
    QProcessEnvironment combined = QProcessEnvironment::systemEnvironment();
    combined.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The application log stays with the run.
    combined.insert(QStringLiteral("TAVIXTEST_LOG"),
                    QDir(workDirectory).filePath(QStringLiteral("TavixTest.log")));
    combined.insert(environment);
    m_process.setProcessEnvironment(combined);
    m_process.setWorkingDirectory(workDirectory);
    if (launcher.isEmpty())
        m_process.start(program(), arguments);
    else
        m_process.start(launcher.first(), launcher.mid(1) + QStringList {program()} + arguments);
    return m_process.waitForStarted(30000);
}

void ConsoleRun::send(const QByteArray &input)
{
    m_process.write(input);
    m_process.waitForBytesWritten(30000);
}

void ConsoleRun::readAvailable()
{
    m_output += m_process.readAllStandardOutput();
}

bool ConsoleRun::waitForOutput(const QByteArray &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readAvailable();
        const qsizetype found = m_output.indexOf(text, m_searchFrom);
        if (found >= 0) {
            m_searchFrom = found + text.size();
            return true;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

int ConsoleRun::finish(int timeoutMs)
{
    m_process.closeWriteChannel();
    const bool ended = m_process.waitForFinished(timeoutMs);
    readAvailable();
    if (!ended) {
        m_process.kill();
        m_process.waitForFinished(30000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void PrintTo(const ShownParagraph &paragraph, std::ostream *os)
{
    *os << paragraph.viewer.toStdString() << " #" << paragraph.number << " \""
        << paragraph.text.toStdString() << '"';
}

const QByteArray ConsoleFixture::kUser = "operator";
// ":" and "@" inside a part do no harm: the parts are simply joined.
const QByteArray ConsoleFixture::kPassword = "Pa55:w@rd";
const QByteArray ConsoleFixture::kDomain = "lab.example";

namespace {

TavixPeers::Options optionsWithConsoleKey(const QByteArray &keyText)
{
    TavixPeers::Options options;
    options.key = QString::fromLatin1(
        QCryptographicHash::hash(keyText, QCryptographicHash::Md5).toHex().toUpper());
    return options;
}

QString unescapedLogText(const QString &text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size()) {
            ++i;
            const QChar escaped = text.at(i);
            result += escaped == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                      : escaped == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                                                    : escaped;
        } else {
            result += text.at(i);
        }
    }
    return result;
}

} // namespace

ConsoleFixture::ConsoleFixture()
    : m_peers(optionsWithConsoleKey(kUser + ':' + kPassword + '@' + kDomain))
{}

void ConsoleFixture::SetUp()
{
    ASSERT_TRUE(m_work.isValid());
    ASSERT_TRUE(m_peers.start()) << m_peers.error().toStdString();
}

QProcessEnvironment ConsoleFixture::consoleEnvironment(const QProcessEnvironment &extra) const
{
    QProcessEnvironment environment = extra;
    environment.insert(QStringLiteral("TAVIX_HANDSHAKE_TEXT"), m_peers.handshakeText());
    environment.insert(QStringLiteral("TAVIXTEST_VIEWER_LOG"), viewerLogPath());
    return environment;
}

bool ConsoleFixture::startConsole(const QProcessEnvironment &extra, const QString &messageDirectory)
{
    return m_console.start(
        {QStringLiteral("127.0.0.1"),
         messageDirectory.isNull() ? m_peers.messageServerDirectory() : messageDirectory,
         QString::number(m_peers.scanPort())},
        m_work.path(), consoleEnvironment(extra));
}

bool ConsoleFixture::startConsoleWithDirectory(const QProcessEnvironment &extra,
                                               const QByteArray &messageDirectory)
{
    // Arguments reach a process as UTF-8; a shell's printf makes the bytes
    // from octal escapes.
    QString escaped;
    for (const char byte : messageDirectory)
        escaped += QStringLiteral("\\0%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
    return m_console.start(
        {QStringLiteral("127.0.0.1"), escaped, QString::number(m_peers.scanPort())}, m_work.path(),
        consoleEnvironment(extra),
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("directory=$(printf '%b' \"$2\") && exec \"$0\" \"$1\" \"$directory\" "
                        "\"$3\"")});
}

std::vector<Exchange> ConsoleFixture::login()
{
    return {
        {"new windows_host\n" + kUser + '\n' + kPassword + '\n' + kDomain + '\n',
         "Input user name: Input password: Input domain: Windows_host object created.\n"},
        {"create session\n", "Session object created.\n"},
    };
}

std::vector<ShownParagraph> ConsoleFixture::shown() const
{
    std::vector<ShownParagraph> paragraphs;
    QFile log(viewerLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return paragraphs;
    QList<QByteArray> lines = log.readAll().split('\n');
    lines.removeLast(); // empty, or a line still being written
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3) {
            ADD_FAILURE() << "viewer log line: " << line.toStdString();
            continue;
        }
        paragraphs.push_back({QString::fromUtf8(fields[0]), fields[1].toInt(),
                              unescapedLogText(QString::fromUtf8(fields[2]))});
    }
    return paragraphs;
}

bool ConsoleFixture::waitForShown(size_t count, int timeoutMs) const
{
    // Polls the log the program appends to until it holds enough.
    const QDeadlineTimer deadline(timeoutMs);
    while (shown().size() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void ConsoleFixture::perform(const std::vector<Exchange> &passes)
{
    m_passes.insert(m_passes.end(), passes.begin(), passes.end());
    m_console.send(inputOf(passes));
}

void ConsoleFixture::quitAndCheckTranscript(const QByteArray &output)
{
    perform({{"quit\n", output}});
    EXPECT_EQ(m_console.finish(), 1);
    EXPECT_TRUE(matchesTranscript(expectedTranscript(), m_console.output()));
}

bool ConsoleFixture::sendSessionMessage(const QString &text, int expectedDeliveries)
{
    const QString answer = m_peers.sendSessionMessage(text);
    EXPECT_EQ(answer, QStringLiteral("session-message delivered %1").arg(expectedDeliveries));
    return answer == QStringLiteral("session-message delivered %1").arg(expectedDeliveries);
}
