#ifndef SOAPAGENT_H
#define SOAPAGENT_H

#include "remote/soap/Agent.h"
#include "remote/soap/ClientContext.h"

#include <functional>

class SoapSession;

// An Agent over the tavix SOAP service. Made by SoapSession::createAgent;
// each operation is one call to the session's endpoint, proved with the
// session's cookie chain on a context the agent keeps for its whole life.
// Failures reach the caller with their own class.
class SoapAgent : public Agent
{
public:
    SoapAgent(SoapSession *session, quint16 port);
    // Stops a listener that still runs, then releases the context; nothing is
    // sent and no registration is ended.
    ~SoapAgent() override;

    quint16 enableHostMsg(quint16 msgSvrPort, quint16 port) override;
    void disableHostMsg() override;
    void start(QString cmdLine) override;
    void command(QString cmd, QString &result) override;
    void command(QString cmd) override;
    void kill() override;
    bool running() override;
    bool normalExit() override;
    int exitStatus() override;
    void close() override;
    bool lock() override;
    void unlock() override;

private:
    void call(const char *illegalServerText, const std::function<int(const char *url)> &stub);
    int callForFlag(const char *illegalServerText,
                    int (*stub)(struct soap *, const char *, const char *, void *, int &));

    SoapSession *m_soapSession;
    ClientContextPtr m_context;
};

#endif
