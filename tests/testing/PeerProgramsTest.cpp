// The peer programs as standalone programs: --help documents every option,
// and a bad start-up setting (configuration, port) is refused.
#include "testing/support/TavixPeers.h"
#include "tests/support/FileBytes.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ProgramRun
{
    int exitCode;
    QString output;
};

ProgramRun run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

TEST(PeerPrograms, ServerHelpDocumentsEveryOption)
{
    const ProgramRun help = run(TavixPeers::serverProgram(), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *option : {"--config",
                               "--root",
                               "--port",
                               "--session-port",
                               "--msg-server-host",
                               "--msg-server-port",
                               "--io-timeout",
                               "--reply-timeout",
                               "session-message",
                               "misbehave",
                               "scan-proof",
                               "pre-login-proof",
                               "cookie-proof",
                               "file-get-checksum",
                               "empty-version",
                               "fault OP MESSAGE",
                               "no-cookie",
                               "cookie-domain",
                               "file-get-zero-checksum",
                               "behave",
                               "handshakeText=",
                               "key="})
        EXPECT_TRUE(help.output.contains(QLatin1String(option))) << option;
}

TEST(PeerPrograms, MessageServerHelpDocumentsEveryOption)
{
    const ProgramRun help = run(TavixPeers::messageServerProgram(), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *option : {"--dir", "--port", "--message-port", "--refuse",
                               "Tavix-Msg-Svr-Port-File.id", "refuse", "accept"})
        EXPECT_TRUE(help.output.contains(QLatin1String(option))) << option;
}

struct ConfigCase
{
    const char *name;
    QByteArray content;
    const char *complaint;
};

void PrintTo(const ConfigCase &c, std::ostream *os)
{
    *os << c.name;
}

// A fresh directory: the server's root, holding its configuration file.
class ServerStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        m_config = m_directory.filePath(QStringLiteral("server.conf"));
    }

    QTemporaryDir m_directory;
    QString m_config;
};

class ServerConfiguration : public ServerStart, public ::testing::WithParamInterface<ConfigCase>
{};

TEST_P(ServerConfiguration, BadConfigurationIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(writeFileBytes(m_config, GetParam().content));
    const ProgramRun refused =
        run(TavixPeers::serverProgram(),
            {QStringLiteral("--config"), m_config, QStringLiteral("--root"), m_directory.path()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.output.contains(QLatin1String(GetParam().complaint)))
        << refused.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, ServerConfiguration,
    ::testing::Values(ConfigCase {"NoKey", "handshakeText=6B29FC40-CA47-1067-B31D-00DD010662DA\n",
                                  "must set both"},
                      ConfigCase {"NoHandshakeText", "key=abc\n", "must set both"},
                      ConfigCase {"HandshakeTextNotAGuid", "handshakeText=not-a-guid\nkey=abc\n",
                                  "GUID form"},
                      ConfigCase {"UnknownSetting", "colour=blue\n", "unknown setting colour"}),
    [](const ::testing::TestParamInfo<ConfigCase> &info) { return std::string(info.param.name); });

struct PortCase
{
    const char *name;
    const char *value;
};

void PrintTo(const PortCase &c, std::ostream *os)
{
    *os << c.name;
}

class PortRefusal : public ServerStart, public ::testing::WithParamInterface<PortCase>
{};

TEST_P(PortRefusal, BothProgramsRefuseIt)
{
    ASSERT_NO_FATAL_FAILURE(
        writeFileBytes(m_config, "handshakeText=6B29FC40-CA47-1067-B31D-00DD010662DA\nkey=abc\n"));
    const QString port = QLatin1String(GetParam().value);

    const ProgramRun server = run(TavixPeers::serverProgram(),
                                  {QStringLiteral("--config"), m_config, QStringLiteral("--root"),
                                   m_directory.path(), QStringLiteral("--port=") + port});
    EXPECT_EQ(server.exitCode, 2);
    EXPECT_TRUE(server.output.contains(QLatin1String("--port must be a port number")))
        << server.output.toStdString();

    const ProgramRun messageServer =
        run(TavixPeers::messageServerProgram(), {QStringLiteral("--dir"), m_directory.path(),
                                                 QStringLiteral("--message-port=") + port});
    EXPECT_EQ(messageServer.exitCode, 2);
    EXPECT_TRUE(
        messageServer.output.contains(QLatin1String("ports must be numbers from 0 to 65535")))
        << messageServer.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Values, PortRefusal,
                         ::testing::Values(PortCase {"TooLarge", "65536"},
                                           PortCase {"Negative", "-1"},
                                           PortCase {"NotANumber", "80a"}, PortCase {"Empty", ""}),
                         [](const ::testing::TestParamInfo<PortCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(PeerPrograms, ServerWithoutConfigurationIsRefused)
{
    QTemporaryDir directory;
    const ProgramRun refused =
        run(TavixPeers::serverProgram(), {QStringLiteral("--root"), directory.path()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.output.contains(QLatin1String("--config and --root are required")));
}

} // namespace
