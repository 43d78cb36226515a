// A stale port file can name a port that is free again, and the first free
// port from 1100 upward is where a registration's own listener goes: the
// registration then connects to its own listener, which takes the block as a
// message and never replies. Listeners of other suites take ports from 1100
// upward too, so this suite runs alone.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/Session.h"

#include "tests/soap/MessageTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

constexpr quint16 kFirstListenerPort = 1100;

// The first port from 1100 upward that 127.0.0.1 can bind now, the way a
// listener binds it (no address reuse); 0 when there is none.
quint16 firstFreeListenerPort()
{
    for (quint32 port = kFirstListenerPort; port <= 65535; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (bound)
            return quint16(port);
    }
    return 0;
}

class OwnListener : public PeersFixture
{
protected:
    void SetUp() override
    {
        PeersFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_portDirectory.isValid());
        m_session = login();
        ASSERT_TRUE(m_session);
    }

    QTemporaryDir m_portDirectory;
    std::unique_ptr<Session> m_session;
};

TEST_F(OwnListener, RegistrationThatReachesItEndsByTheReplyTimeOut)
{
    MessageCatcher catcher;
    catcher.watch(*m_session);
    const quint16 port = firstFreeListenerPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(writePortFile(m_portDirectory.path(), QByteArray::number(port) + "\n"));
    // A runtime that starts a thread of its own along with the process's first
    // one (ThreadSanitizer does) has done so before the threads are counted.
    std::thread([] {}).join();
    const std::set<int> threadsBefore = threadIds();

    QString failure;
    try {
        m_session->registerHostMsg(m_portDirectory.path(), 0);
    } catch (const RAPIException &e) {
        failure = e.message();
    }

    // The session's own listener took the block and routed it as a message.
    if (catcher.hostMsgs().filter(QStringLiteral("listener register")).isEmpty())
        GTEST_SKIP() << "another process took port " << port
                     << " meanwhile: " << failure.toStdString();
    EXPECT_EQ(failure,
              QStringLiteral("IOException : Session::registerHostMsg : registration failed at "
                             "127.0.0.1:") +
                  QString::number(port) + QLatin1Char('!'));
    EXPECT_EQ(m_session->msgSvrPort(), 0);
    EXPECT_EQ(m_session->remoteMsgPort(), 0);
    EXPECT_TRUE(threadsEnd(newThreads(threadsBefore, threadIds()))) << "a listener thread is left";
}

} // namespace
