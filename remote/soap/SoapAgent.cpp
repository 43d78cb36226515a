#include "remote/soap/SoapAgent.h"

#include "remote/foundation/FileLogger.h"
#include "remote/foundation/SwallowAndLog.h"
#include "remote/soap/SoapSession.h"
#include "remote/soap/service/ReceivedText.h"
#include "remote/soap/service/XmlEscape.h"

#include "soapH.h"

namespace {

constexpr ClientTimeouts kAgentTimeouts {120, 120};

} // namespace

SoapAgent::SoapAgent(SoapSession *session, quint16 port)
    : Agent(session, port)
    , m_soapSession(session)
    , m_context(newClientContext(kAgentTimeouts))
{}

SoapAgent::~SoapAgent()
{
    stopListening();
    // Spelling as operators and peers know it; keep it.
    swallowAndLogText(FileLogger::logger(), "SoapAgent::~SoapAgent : Unkonwn exception!",
                      [this] { m_context.reset(); });
}

void SoapAgent::call(const char *illegalServerText, const std::function<int(const char *url)> &stub)
{
    freeAnswers(m_context.get());
    m_soapSession->callRemote(m_context.get(), SoapSession::TokenOnFailure::Renew,
                              illegalServerText, stub);
}

int SoapAgent::callForFlag(const char *illegalServerText,
                           int (*stub)(struct soap *, const char *, const char *, void *, int &))
{
    int flag = 0;
    call(illegalServerText,
         [&](const char *url) { return stub(m_context.get(), url, nullptr, nullptr, flag); });
    return flag;
}

quint16 SoapAgent::enableHostMsg(quint16 msgSvrPort, quint16 port)
{
    int outPort = 0;
    call("SoapAgent::enableHostMsg : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__agent_enableMsg(m_context.get(), url, nullptr, msgSvrPort, port,
                                                outPort);
    });
    return quint16(outPort);
}

void SoapAgent::disableHostMsg()
{
    tavix__voidResponse out;
    call("SoapAgent::disableHostMsg : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__agent_disableMsg(m_context.get(), url, nullptr, nullptr, &out);
    });
}

void SoapAgent::start(QString cmdLine)
{
    QByteArray text = xmlEscape(cmdLine).toLatin1();
    tavix__voidResponse out;
    call("SoapAgent::start : Illegal remote server from ", [&](const char *url) {
        return soap_call_tavix__agent_start(m_context.get(), url, nullptr,
                                            cmdLine.isNull() ? nullptr : text.data(), &out);
    });
}

void SoapAgent::command(QString cmd, QString &result)
{
    QByteArray text = xmlEscape(cmd).toLatin1();
    char *answer = nullptr;
    call("SoapAgent::command : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__agent_command1(m_context.get(), url, nullptr,
                                               cmd.isNull() ? nullptr : text.data(), answer);
    });
    result = xmlUnescape(receivedText(answer));
}

void SoapAgent::command(QString cmd)
{
    QByteArray text = xmlEscape(cmd).toLatin1();
    tavix__voidResponse out;
    call("SoapAgent::command : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__agent_command0(m_context.get(), url, nullptr,
                                               cmd.isNull() ? nullptr : text.data(), &out);
    });
}

void SoapAgent::kill()
{
    tavix__voidResponse out;
    call("SoapAgent::kill : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__agent_kill(m_context.get(), url, nullptr, nullptr, &out);
    });
}

bool SoapAgent::running()
{
    return callForFlag("SoapAgent::running : Illegal remote server ",
                       soap_call_tavix__agent_running) != 0;
}

bool SoapAgent::normalExit()
{
    // The running operation's text, as peers and operators know it.
    return callForFlag("SoapAgent::running : Illegal remote server ",
                       soap_call_tavix__agent_normalExit) != 0;
}

int SoapAgent::exitStatus()
{
    return callForFlag("SoapAgent::running : Illegal remote server ",
                       soap_call_tavix__agent_exitStatus);
}

void SoapAgent::close()
{
    unregisterHostMsg();
    tavix__voidResponse out;
    call("SoapAgent::close : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__agent_delete(m_context.get(), url, nullptr, nullptr, &out);
    });
}

bool SoapAgent::lock()
{
    return callForFlag("SoapAgent::lock : Illegal remote server ", soap_call_tavix__agent_lock) !=
           0;
}

void SoapAgent::unlock()
{
    tavix__voidResponse out;
    call("SoapAgent::unlock : Illegal remote server ", [&](const char *url) {
        return soap_call_tavix__agent_unlock(m_context.get(), url, nullptr, nullptr, &out);
    });
}
