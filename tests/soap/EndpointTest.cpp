// Calls whose endpoint names no host: they fail as a connection failure before
// anything is sent, and never on the program's own standard input and output.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Agent.h"
#include "remote/soap/ClientContext.h"
#include "remote/soap/File.h"
#include "remote/soap/Session.h"
#include "remote/soap/SoapSession.h"

#include "soapH.h"
#include "tests/soap/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>

namespace {

// Standard input and output replaced while the object lives: input at its end
// at once, output into a pipe whose bytes are kept.
class StandardStreamsCaptured
{
public:
    StandardStreamsCaptured()
    {
        std::fflush(stdout);
        std::cout.flush();
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(m_output, O_CLOEXEC) != 0)
            return;
        ::close(input[1]);
        m_savedIn = ::dup(STDIN_FILENO);
        m_savedOut = ::dup(STDOUT_FILENO);
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(m_output[1], STDOUT_FILENO);
        ::close(input[0]);
        ::close(m_output[1]);
        m_active = true;
    }
    ~StandardStreamsCaptured() { restore(); }

    bool active() const { return m_active; }

    // Puts the streams back; what reached standard output meanwhile.
    QByteArray restore()
    {
        if (!m_active)
            return m_written;
        std::fflush(stdout);
        ::dup2(m_savedIn, STDIN_FILENO);
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::close(m_savedIn);
        ::close(m_savedOut);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_output[0], buffer, sizeof(buffer))) > 0)
            m_written.append(buffer, got);
        ::close(m_output[0]);
        m_active = false;
        return m_written;
    }

private:
    int m_output[2] {-1, -1};
    int m_savedIn = -1;
    int m_savedOut = -1;
    bool m_active = false;
    QByteArray m_written;
};

struct HostlessCase
{
    const char *name;
    std::function<void(Session &session, Agent &agent, File &file)> call;
    bool passedOnPlain; // file operations pass failures on as a plain RAPIException
};

void PrintTo(const HostlessCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostlessEndpoint : public PeersFixture, public ::testing::WithParamInterface<HostlessCase>
{};

TEST_P(HostlessEndpoint, FailsBeforeAnythingIsSent)
{
    auto session = login();
    ASSERT_TRUE(session);
    auto agent = session->createAgent(0);
    auto file = session->createFile();
    const HostAddress endpoint = session->address();
    session->setAddress(HostAddress(QString(), endpoint.port()));

    StandardStreamsCaptured streams;
    ASSERT_TRUE(streams.active());
    const auto call = [&] { GetParam().call(*session, *agent, *file); };
    const QString message =
        QStringLiteral("SoapException : SoapSession::remoteCatch : gSoap error. Error number is 28 "
                       "with :%1!No host in the endpo")
            .arg(endpoint.port());
    if (GetParam().passedOnPlain)
        expectExactThrow<RAPIException>(call, 5, message);
    else
        expectExactThrow<SoapException>(call, 5, message);
    EXPECT_EQ(streams.restore(), QByteArray());

    // Nothing reached the server, and the cookie chain holds.
    session->setAddress(endpoint);
    EXPECT_TRUE(session->lock());
    EXPECT_FALSE(agent->running());
    EXPECT_FALSE(file->exists(QStringLiteral("missing")));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostlessEndpoint,
    ::testing::Values(
        HostlessCase {"SessionLock", [](Session &s, Agent &, File &) { s.lock(); }, false},
        HostlessCase {"AgentRunning", [](Session &, Agent &a, File &) { a.running(); }, false},
        HostlessCase {"FileExists",
                      [](Session &, Agent &, File &f) { f.exists(QStringLiteral("missing")); },
                      true}),
    [](const ::testing::TestParamInfo<HostlessCase> &info) {
        return std::string(info.param.name);
    });

// A login to an address without a host (the constructor's plain RAPIException).
TEST(HostlessLogin, FailsBeforeAnythingIsSent)
{
    StandardStreamsCaptured streams;
    ASSERT_TRUE(streams.active());
    expectExactThrow<RAPIException>(
        [] { SoapSession(HostAddress(QString(), 1234), QStringLiteral("key")); }, 5,
        QStringLiteral("SoapException : SoapSession::remoteCatch : gSoap error. Error number is 28 "
                       "with :1234!No host in the endpo"));
    EXPECT_EQ(streams.restore(), QByteArray());
}

// Even a stub called without that check, on a context of the library, finds
// no standard stream to talk on: it fails and writes nothing.
TEST(HostlessContext, HasNoStandardStreamsToFallBackOn)
{
    ClientContextPtr context = newClientContext({5, 5});
    StandardStreamsCaptured streams;
    ASSERT_TRUE(streams.active());
    int flag = 0;
    const int status =
        soap_call_tavix__session_lock(context.get(), "http://:1234", nullptr, nullptr, flag);
    EXPECT_EQ(streams.restore(), QByteArray());
    EXPECT_NE(status, SOAP_OK);
}

} // namespace
