// Agents of the client library against a real TavixServer, seen through a
// relay that shows each SOAP exchange and can alter the server's answers.
#include "remote/soap/Agent.h"
#include "remote/foundation/ListenerRouter.h"
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Session.h"

#include "tests/soap/MessageTestSupport.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <ostream>

namespace {

using AgentOperations = RelayedSession;

// Replaces the text of the first element `name` in an answer, or removes the
// element when `text` is null.
QByteArray withElement(QByteArray response, const QByteArray &name, const QString &text)
{
    const QByteArray open = '<' + name + '>';
    const QByteArray close = "</" + name + '>';
    const qsizetype from = response.indexOf(open);
    const qsizetype to = response.indexOf(close, from);
    if (from < 0 || to < 0)
        return response;
    if (text.isNull())
        return response.remove(from, to + close.size() - from);
    return response.replace(from + open.size(), to - from - open.size(), text.toLatin1());
}

// An answer whose cookie carries a proof over some other nonce.
QByteArray withWrongProof(QByteArray response)
{
    const QString value = sessionCookie(response, true);
    if (value.size() < 40)
        return response;
    const QString wrong = value.left(value.size() - 40) + sha1Text(QStringLiteral("not the nonce"));
    return response.replace(value.toLatin1(), wrong.toLatin1());
}

TEST_F(AgentOperations, AgentIsMadeOnThePortTheServerAnswers)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(4321);
    ASSERT_TRUE(agent);
    const SoapRelay::Exchange made = m_relay->exchanges().back();
    ASSERT_EQ(made.operation, QByteArray("agent-new"));
    EXPECT_EQ(elementText(made.request, QStringLiteral("portVal")), QStringLiteral("4321"));
    EXPECT_EQ(QString::number(agent->port()),
              elementText(made.response, QStringLiteral("outPort")));
    EXPECT_EQ(agent->session(), m_session.get());
    EXPECT_EQ(agent->msgPort(), 0);
    EXPECT_EQ(agent->msgSvrPort(), 0);
    EXPECT_EQ(agent->remoteMsgPort(), 0);
}

TEST_F(AgentOperations, RunsAProgramAndTakesItsAnswers)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    EXPECT_FALSE(agent->running()) << "not started yet";
    agent->start(QStringLiteral("/bin/cat"));
    EXPECT_TRUE(agent->running());

    // Free text crosses with its first special characters escaped, both ways.
    const QString texts[] = {QStringLiteral("plain"), QStringLiteral("a<b<c"),
                             QStringLiteral("1 > 0 & \"q\" 'a'"), QStringLiteral("x&amp;y")};
    for (const QString &text : texts) {
        QString result = QStringLiteral("untouched");
        agent->command(text + QLatin1Char('\n'), result);
        EXPECT_EQ(result, text);
    }

    EXPECT_TRUE(agent->lock());
    EXPECT_FALSE(agent->lock()) << "held already";
    agent->unlock();
    EXPECT_TRUE(agent->lock());
    agent->unlock();

    agent->kill();
    EXPECT_FALSE(agent->running());
    EXPECT_FALSE(agent->normalExit());
    EXPECT_EQ(agent->exitStatus(), 9) << "the server reports the signal that ended it";
}

TEST_F(AgentOperations, CommandTextsGoEscapedOnlyAtTheirFirstSpecialCharacters)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    // A shell that runs cat, with the special characters as its name.
    agent->start(QStringLiteral("/bin/sh -c cat a<b<c&d"));
    EXPECT_EQ(elementText(m_relay->exchanges().back().request, QStringLiteral("cmdLine")),
              QStringLiteral("/bin/sh -c cat a&lt;b<c&amp;d"));

    QString result;
    agent->command(QStringLiteral("p>q>r\n"), result);
    EXPECT_EQ(elementText(m_relay->exchanges().back().request, QStringLiteral("cmd")),
              QStringLiteral("p&gt;q>r\n"));
    EXPECT_EQ(result, QStringLiteral("p>q>r"));
    agent->command(QStringLiteral("'quiet'\n"));
    EXPECT_EQ(m_relay->exchanges().back().operation, QByteArray("agent-command0"));
    EXPECT_EQ(elementText(m_relay->exchanges().back().request, QStringLiteral("cmd")),
              QStringLiteral("&#39;quiet'\n"));
}

TEST_F(AgentOperations, FailedCommandLeavesTheResultAsItWas)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    QString result = QStringLiteral("untouched");
    expectExactThrow<RemoteHostException>(
        [&] { agent->command(QStringLiteral("anyone?\n"), result); }, 8,
        QStringLiteral("RemoteHostException : From ") + relayAddress() +
            QStringLiteral(" : IOException : TavixServer::agent-command1 : Agent is not running!"));
    EXPECT_EQ(result, QStringLiteral("untouched"));
}

TEST_F(AgentOperations, AnswerWithoutResultGivesANullText)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    agent->start(QStringLiteral("/bin/cat"));
    m_relay->setRewrite([](const QByteArray &operation, QByteArray response) {
        return operation == "agent-command1" ? withElement(response, "result", QString())
                                             : response;
    });
    QString result = QStringLiteral("untouched");
    agent->command(QStringLiteral("echo\n"), result);
    EXPECT_TRUE(result.isNull()) << result.toStdString();
}

TEST_F(AgentOperations, CloseWithoutRegistrationSendsOnlyTheDelete)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    const qsizetype before = m_relay->exchanges().size();
    agent->close();
    EXPECT_EQ(operationsSince(before), QList<QByteArray> {"agent-delete"});
    // The remote agent is gone; the object stays usable for the owner to delete.
    expectExactThrow<RemoteHostException>(
        [&] { agent->running(); }, 8,
        QStringLiteral("RemoteHostException : From ") + relayAddress() +
            QStringLiteral(" : RAPIException : TavixServer::agent-running : No agent, call "
                           "agent-new first!"));
}

// After a failed call an agent operation takes its next token from the
// failed answer's cookie; the session's own operations keep theirs.
TEST_F(AgentOperations, FailedCallRenewsTheTokenFromItsAnswer)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    EXPECT_THROW(agent->command(QStringLiteral("nobody listens\n")), RemoteHostException);
    EXPECT_FALSE(agent->running());

    const std::vector<SoapRelay::Exchange> exchanges = m_relay->exchanges();
    ASSERT_GE(exchanges.size(), 2u);
    const SoapRelay::Exchange &failed = exchanges[exchanges.size() - 2];
    const SoapRelay::Exchange &next = exchanges.back();
    ASSERT_EQ(failed.operation, QByteArray("agent-command0"));
    ASSERT_TRUE(failed.response.contains("Agent is not running!"));
    const QString answered = sessionCookie(failed.response, true);
    ASSERT_GT(answered.size(), 72) << answered.toStdString();
    const QString serverNonce = answered.mid(32, answered.size() - 72);
    EXPECT_EQ(sessionCookie(next.request, false).right(40), sha1Text(serverNonce + m_peers.key()));
    EXPECT_NE(sessionCookie(next.request, false).right(40),
              sessionCookie(failed.request, false).right(40));

    // The contrast: a failed session operation (another session holds the
    // lock) leaves the token as it was.
    std::unique_ptr<Session> other = login();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->lock());
    EXPECT_THROW(m_session->unlock(), RemoteHostException);
    EXPECT_FALSE(m_session->lock());
    const std::vector<SoapRelay::Exchange> later = m_relay->exchanges();
    const SoapRelay::Exchange &failedUnlock = later[later.size() - 2];
    ASSERT_EQ(failedUnlock.operation, QByteArray("session-unlock"));
    ASSERT_TRUE(failedUnlock.response.contains("The lock is held by another session!"));
    EXPECT_EQ(sessionCookie(later.back().request, false).right(40),
              sessionCookie(failedUnlock.request, false).right(40));
}

// ---------------------------------------------------------------------------
// Results as the server may send them, through the relay.

enum class Query
{
    Running,
    NormalExit,
    ExitStatus,
    Lock,
    EnableHostMsg
};

struct FlagCase
{
    const char *name;
    Query query;
    QString sent; // the answer's number; null: the element is left out
    int expected; // bools as 0 and 1
};

void PrintTo(const FlagCase &c, std::ostream *os)
{
    *os << c.name;
}

class AgentResults : public RelayedSession, public ::testing::WithParamInterface<FlagCase>
{};

TEST_P(AgentResults, AreTakenFromTheAnswer)
{
    const FlagCase &c = GetParam();
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    const QByteArray element = c.query == Query::EnableHostMsg ? "outPort" : "flag";
    m_relay->setRewrite([&](const QByteArray &, QByteArray response) {
        return withElement(response, element, c.sent);
    });
    int result = -1;
    switch (c.query) {
    case Query::Running:
        result = agent->running();
        break;
    case Query::NormalExit:
        result = agent->normalExit();
        break;
    case Query::ExitStatus:
        result = agent->exitStatus();
        break;
    case Query::Lock:
        result = agent->lock();
        break;
    case Query::EnableHostMsg:
        result = agent->enableHostMsg(1, 2);
        break;
    }
    EXPECT_EQ(result, c.expected);
    // The rewritten answer is what the client read.
    const QString read =
        elementText(m_relay->exchanges().back().response, QString::fromLatin1(element));
    EXPECT_EQ(read.isNull(), c.sent.isNull());
    EXPECT_EQ(read, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Agent, AgentResults,
    ::testing::Values(
        FlagCase {"ExitStatusNegative", Query::ExitStatus, QStringLiteral("-5"), -5},
        FlagCase {"ExitStatusLowest", Query::ExitStatus, QStringLiteral("-2147483648"), INT_MIN},
        FlagCase {"ExitStatusAbsent", Query::ExitStatus, QString(), 0},
        FlagCase {"RunningAnyNonZero", Query::Running, QStringLiteral("7"), 1},
        FlagCase {"RunningAbsent", Query::Running, QString(), 0},
        FlagCase {"NormalExitNegative", Query::NormalExit, QStringLiteral("-1"), 1},
        FlagCase {"NormalExitZero", Query::NormalExit, QStringLiteral("0"), 0},
        FlagCase {"LockAnyNonZero", Query::Lock, QStringLiteral("2"), 1},
        FlagCase {"LockAbsent", Query::Lock, QString(), 0},
        FlagCase {"OutPortCutTo16Bits", Query::EnableHostMsg, QStringLiteral("70000"), 4464},
        FlagCase {"OutPortAbsent", Query::EnableHostMsg, QString(), 0}),
    [](const ::testing::TestParamInfo<FlagCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An answer whose proof is wrong fails each operation with its own text.

struct ProofCase
{
    const char *name;
    bool started; // the agent runs a program before the call
    std::function<void(Agent &)> call;
    const char *text;
};

void PrintTo(const ProofCase &c, std::ostream *os)
{
    *os << c.name;
}

class AgentWrongProof : public RelayedSession, public ::testing::WithParamInterface<ProofCase>
{};

TEST_P(AgentWrongProof, FailsWithTheOperationsText)
{
    const ProofCase &c = GetParam();
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    if (c.started)
        agent->start(QStringLiteral("/bin/cat"));
    m_relay->setRewrite([](const QByteArray &, QByteArray response) {
        return withWrongProof(std::move(response));
    });
    expectExactThrow<RemoteHostException>([&] { c.call(*agent); }, 8,
                                          QStringLiteral("RemoteHostException : ") +
                                              QLatin1String(c.text) + relayEndpoint() +
                                              QLatin1Char('!'));
    // The server did answer the call: only its proof was wrong.
    EXPECT_TRUE(m_relay->exchanges().back().response.contains(" 200 OK"));
}

INSTANTIATE_TEST_SUITE_P(
    Agent, AgentWrongProof,
    ::testing::Values(ProofCase {"EnableHostMsg", false, [](Agent &a) { a.enableHostMsg(1, 2); },
                                 "SoapAgent::enableHostMsg : Illegal remote server "},
                      ProofCase {"DisableHostMsg", false, [](Agent &a) { a.disableHostMsg(); },
                                 "SoapAgent::disableHostMsg : Illegal remote server "},
                      ProofCase {"Start", false,
                                 [](Agent &a) { a.start(QStringLiteral("/bin/cat")); },
                                 "SoapAgent::start : Illegal remote server from "},
                      ProofCase {"CommandWithResult", true,
                                 [](Agent &a) {
                                     QString result;
                                     a.command(QStringLiteral("x\n"), result);
                                 },
                                 "SoapAgent::command : Illegal remote server "},
                      ProofCase {"Command", true,
                                 [](Agent &a) { a.command(QStringLiteral("x\n")); },
                                 "SoapAgent::command : Illegal remote server "},
                      ProofCase {"Kill", true, [](Agent &a) { a.kill(); },
                                 "SoapAgent::kill : Illegal remote server "},
                      ProofCase {"Running", false, [](Agent &a) { a.running(); },
                                 "SoapAgent::running : Illegal remote server "},
                      ProofCase {"NormalExit", false, [](Agent &a) { a.normalExit(); },
                                 "SoapAgent::running : Illegal remote server "},
                      ProofCase {"ExitStatus", false, [](Agent &a) { a.exitStatus(); },
                                 "SoapAgent::running : Illegal remote server "},
                      ProofCase {"Close", false, [](Agent &a) { a.close(); },
                                 "SoapAgent::close : Illegal remote server "},
                      ProofCase {"Lock", false, [](Agent &a) { a.lock(); },
                                 "SoapAgent::lock : Illegal remote server "},
                      ProofCase {"Unlock", false, [](Agent &a) { a.unlock(); },
                                 "SoapAgent::unlock : Illegal remote server "}),
    [](const ::testing::TestParamInfo<ProofCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST_F(AgentOperations, MetaObjectsGiveTheAbstractClassNames)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    EXPECT_STREQ(agent->metaObject()->className(), "Agent");
    EXPECT_STREQ(m_session->metaObject()->className(), "Session");
    EXPECT_EQ(agent->qt_metacast("ListenerRouter"), static_cast<ListenerRouter *>(agent.get()));
    EXPECT_EQ(m_session->qt_metacast("ListenerRouter"),
              static_cast<ListenerRouter *>(m_session.get()));

    const QMetaObject *meta = agent->metaObject();
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 2);
    const QMetaMethod hostMsg = meta->method(meta->methodOffset());
    const QMetaMethod quitMsg = meta->method(meta->methodOffset() + 1);
    EXPECT_EQ(hostMsg.methodSignature(), QByteArray("hostMsg(QString)"));
    EXPECT_EQ(hostMsg.methodType(), QMetaMethod::Signal);
    EXPECT_EQ(hostMsg.parameterNames(), QList<QByteArray> {"msg"});
    EXPECT_EQ(quitMsg.methodSignature(), QByteArray("quitMsg()"));
    EXPECT_EQ(quitMsg.methodType(), QMetaMethod::Signal);

    const QMetaObject *sessionMeta = m_session->metaObject();
    ASSERT_EQ(sessionMeta->methodCount() - sessionMeta->methodOffset(), 1);
    EXPECT_EQ(sessionMeta->method(sessionMeta->methodOffset()).methodSignature(),
              QByteArray("hostMsg(QString)"));
}

// ---------------------------------------------------------------------------
// The agent's message types, handed to route as the listener would.

struct RouteCase
{
    const char *name;
    QString msg;
    QStringList hostMsgs;
    int quits;
};

void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.name;
}

class AgentRoute : public PeersFixture, public ::testing::WithParamInterface<RouteCase>
{};

TEST_P(AgentRoute, EmitsByTheMessageType)
{
    const RouteCase &c = GetParam();
    std::unique_ptr<Session> session = login();
    ASSERT_TRUE(session);
    std::unique_ptr<Agent> agent = session->createAgent(0);
    MessageCatcher catcher;
    catcher.watch(*agent);
    agent->route(c.msg);
    EXPECT_EQ(catcher.hostMsgs(), c.hostMsgs);
    EXPECT_EQ(catcher.quits(), c.quits);
}

INSTANTIATE_TEST_SUITE_P(
    Agent, AgentRoute,
    ::testing::Values(
        RouteCase {"HostMsg", QStringLiteral("1000Hello"), {QStringLiteral("Hello")}, 0},
        RouteCase {"Quit", QStringLiteral("2000"), {}, 1},
        RouteCase {"QuitWithText", QStringLiteral("2000gone"), {}, 1},
        RouteCase {"OtherDigitDropped", QStringLiteral("3000x"), {}, 0},
        RouteCase {"NotADigitDropped", QStringLiteral("x000y"), {}, 0},
        RouteCase {"EmptyDropped", QStringLiteral(""), {}, 0},
        RouteCase {"FourCharactersGiveEmptyBody", QStringLiteral("1abc"), {QStringLiteral("")}, 0},
        RouteCase {"ShortMessageIsItsOwnBody", QStringLiteral("1ab"), {QStringLiteral("1ab")}, 0}),
    [](const ::testing::TestParamInfo<RouteCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST_F(AgentOperations, AgentThatEndsByItselfReportsItsExit)
{
    std::unique_ptr<Agent> agent = m_session->createAgent(0);
    MessageCatcher catcher;
    catcher.watch(*agent);
    agent->registerHostMsg(m_peers.messageServerDirectory(), 0, 0);
    agent->start(QStringLiteral("/bin/sh -c \"read line; exit 3\""));
    agent->command(QStringLiteral("go\n"));
    // The server announces the end as a quit message once it knows the status.
    ASSERT_TRUE(catcher.waitForQuits(1));
    EXPECT_FALSE(agent->running());
    EXPECT_TRUE(agent->normalExit());
    EXPECT_EQ(agent->exitStatus(), 3);
    agent->close();
}

} // namespace
