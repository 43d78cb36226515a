#include "remote/soap/Agent.h"

#include "remote/foundation/FailureConvention.h"
#include "remote/soap/Session.h"

namespace {

constexpr int kMessageHeaderLength = 4;

} // namespace

Agent::Agent(Session *session, quint16 port)
    : m_session(session)
    , m_port(port)
    , m_registration(this, HostMsgRegistration::Kind::Agent)
{}

Agent::~Agent() = default;

void Agent::stopListening() noexcept
{
    m_registration.abandon();
}

void Agent::registerHostMsg(const QString &directory, quint16 /*msgSvrPort*/, quint16 port)
{
    passOnAsRAPI(
        [&] {
            unregisterHostMsg();
            m_registration.begin(directory, m_session->cookie().value(), m_session->ip());
            m_msgPort = enableHostMsg(m_registration.remoteMsgPort(), port);
        },
        [this] { unregisterHostMsg(); });
}

void Agent::unregisterHostMsg()
{
    if (!m_registration.active())
        return;
    // The target server is told first, while the listener still runs.
    disableHostMsg();
    m_registration.end(m_session->cookie().value(), m_session->ip());
    m_msgPort = 0;
}

void Agent::route(const QString &msg)
{
    // The type is the first character as a digit; the body follows a
    // four-character header, unless the message is shorter than that.
    const char16_t first = msg.isEmpty() ? u'\0' : msg.at(0).unicode();
    const int type = first >= u'0' && first <= u'9' ? first - u'0' : 0;
    const QString body = msg.size() >= kMessageHeaderLength ? msg.mid(kMessageHeaderLength) : msg;
    if (type == 1)
        emit hostMsg(body);
    else if (type == 2)
        emit quitMsg();
}
