// The console on its own: usage, the command loop's reading and matching,
// and every command that needs an object it does not hold.
#include "tests/testconsole/ConsoleTestSupport.h"

#include <QTemporaryDir>

namespace {

const QByteArray kUsage =
    "Using this application as the following: \n"
    "  TavixTest <target_host> <temp_work_dir> <target_port>\n"
    "    target_host   - the host name or ip address, such as 192.0.2.10\n"
    "    temp_work_dir - the temporay work directory\n"
    "    target_port   - the port number which should be greater than 1000, such as 2080\n";

class UsageTest : public ::testing::TestWithParam<QStringList>
{};

TEST_P(UsageTest, WrongArgumentCountWritesTheUsageAndEndsWithOne)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ConsoleRun console;
    ASSERT_TRUE(console.start(GetParam(), work.path()));
    EXPECT_EQ(console.finish(), 1);
    EXPECT_EQ(console.output(), kUsage);
}

INSTANTIATE_TEST_SUITE_P(ArgumentCounts, UsageTest,
                         ::testing::Values(QStringList {}, QStringList {"127.0.0.1", "/tmp"},
                                           QStringList {"127.0.0.1", "/tmp", "2080", "extra"}),
                         [](const ::testing::TestParamInfo<QStringList> &info) {
                             return "Arguments" + std::to_string(info.param.size());
                         });

// Every command that needs an object, without one: it fails before its
// first prompt, so the next line is read as the next command.
std::vector<Exchange> missingObjects()
{
    const char *const host = "Host object doesn't exist!";
    const char *const session = "Session object doesn't exist!";
    const char *const file = "File object doesn't exist!";
    const char *const agent = "Agent object doesn't exist!";
    const std::vector<std::pair<const char *, const char *>> needs = {
        {"create session", host},
        {"stop server", session},
        {"reboot host", session},
        {"serialize session", session},
        {"lock session", session},
        {"unlock session", session},
        {"enable session message", session},
        {"disable session message", session},
        {"deSerialize session", session},
        {"close session", session},
        {"create file", session},
        {"lock file", file},
        {"unlock file", file},
        {"put file", file},
        {"get file", file},
        {"file version", file},
        {"file exists", file},
        {"close file", file},
        {"create agent", session},
        {"lock agent", agent},
        {"unlock agent", agent},
        {"agent command port", agent},
        {"agent message port", agent},
        {"agent message server port", agent},
        {"start agent", agent},
        {"agent command", agent},
        {"agent i command", agent},
        {"agent running", agent},
        {"kill agent", agent},
        {"enable agent message", agent},
        {"disable agent message", agent},
        {"close agent", agent},
    };
    std::vector<Exchange> exchanges;
    for (const auto &[word, missing] : needs)
        exchanges.push_back({QByteArray(word) + '\n', refusal(missing)});
    exchanges.push_back({"quit\n", ""});
    return exchanges;
}

struct Scenario
{
    const char *name;
    std::vector<Exchange> exchanges;
    // Input after the last exchange, which the program must not read.
    QByteArray unread = QByteArray();
    QString port = QStringLiteral("2080");
};

void PrintTo(const Scenario &scenario, std::ostream *os)
{
    *os << scenario.name;
}

class OfflineScenarioTest : public ::testing::TestWithParam<Scenario>
{};

TEST_P(OfflineScenarioTest, WritesExactlyThisAndEndsWithOne)
{
    const Scenario &scenario = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ConsoleRun console;
    ASSERT_TRUE(console.start({"127.0.0.1", work.path(), scenario.port}, work.path()));
    console.send(inputOf(scenario.exchanges) + scenario.unread);
    EXPECT_EQ(console.finish(), 1);
    EXPECT_TRUE(matchesTranscript(transcriptOf(scenario.exchanges), console.output()));
}

const QByteArray kHostExists = refusal("Host object has been exiting!");
const QByteArray kNoKey = "\nMemoryException : Host::createSession : The key is empty!\n";

INSTANTIATE_TEST_SUITE_P(
    Console, OfflineScenarioTest,
    ::testing::Values(
        Scenario {"InvalidAndEmptyCommands",
                  {{"xyz\n", "Invalid command.\n"},
                   {"\n", "Invalid command.\n"},
                   {" \t \n", "Invalid command.\n"},
                   {"Quit\n", "Invalid command.\n"},
                   {"delete  host\n", "Invalid command.\n"},
                   {"quit\n", ""}}},
        Scenario {"QuitWithBlanksEndsTheLoop", {{" \t quit \r\n", ""}}, "delete host\n"},
        Scenario {"EndOfInputEndsLikeQuit",
                  {{"delete host\n", "Host object deleted.\n"}, {"", "\n"}}},
        Scenario {"LastLineWithoutLineEndStillRuns",
                  {{"delete host", "Host object deleted.\n"}, {"", "\n"}}},
        Scenario {"EndOfInputAtAPromptEndsLikeQuit",
                  {{"new windows_host\noperator\n", "Input user name: Input password: \n"}}},
        Scenario {"LongLineIsCutAndItsRestIsNotTheNextLine",
                  {{QByteArray(497, ' ') + "quit\n", "Invalid command.\n"},
                   {"delete host\n", "Host object deleted.\n"},
                   {QByteArray(493, ' ') + "quit\n", ""}},
                  "delete host\n"},
        Scenario {"OneHostAtATime",
                  {{"new linux_host\n", "Linux_host object created.\n"},
                   {"new windows_host\n", kHostExists},
                   {"new linux_host\n", kHostExists},
                   {"delete host\n", "Host object deleted.\n"},
                   {"delete host\n", "Host object deleted.\n"},
                   {"new windows_host\na\nb\nc\n",
                    "Input user name: Input password: Input domain: Windows_host object "
                    "created.\n"},
                   {"new windows_host\n", kHostExists},
                   {"quit\n", ""}}},
        Scenario {"LinuxHostHasNoKeyForASession",
                  {{"new linux_host\n", "Linux_host object created.\n"},
                   {"create session\n", kNoKey},
                   {"quit\n", ""}}},
        Scenario {"PortThatIsNoNumberStartsNormally",
                  {{"new linux_host\n", "Linux_host object created.\n"}, {"quit\n", ""}},
                  QByteArray(),
                  QStringLiteral("port")},
        Scenario {"DeserializeNeedsNoSessionButAFile",
                  {{"deserialize session\nno-such.session\n",
                    "Input file name: \nIOException : Sesson::deSerialize : Failed to open "
                    "QIODevice!\n"},
                   {"quit\n", ""}}},
        Scenario {"EveryCommandNeedingAnObjectFailsBeforeItsPrompts", missingObjects()}),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

} // namespace
