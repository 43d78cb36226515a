// The operations the generated dispatcher (soap_serve) calls, each handed to
// the TargetServer the request belongs to.
#include "soapH.h"
#include "testing/TavixServer/RequestState.h"
#include "testing/TavixServer/TargetServer.h"

namespace {

TargetServer &server(struct soap *soap)
{
    return *RequestState::of(soap)->server();
}

} // namespace

int tavix__scan(struct soap *soap, char *clientID, char *&serverID)
{
    return server(soap).scan(soap, clientID, serverID);
}

int tavix__session_preNew(struct soap *soap, char *request, char *&response)
{
    return server(soap).sessionPreNew(soap, request, response);
}

int tavix__session_new(struct soap *soap, char *token, char *&ip)
{
    return server(soap).sessionNew(soap, token, ip);
}

int tavix__reboot(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).reboot(soap);
}

int tavix__stop(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).stop(soap);
}

int tavix__end(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).end(soap);
}

int tavix__session_delete(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).sessionDelete(soap);
}

int tavix__session_lock(struct soap *soap, void *, int &flag)
{
    return server(soap).sessionLock(soap, flag);
}

int tavix__session_unlock(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).sessionUnlock(soap);
}

int tavix__session_enableMsg(struct soap *soap, int port, struct tavix__voidResponse *)
{
    return server(soap).sessionEnableMsg(soap, port);
}

int tavix__session_disableMsg(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).sessionDisableMsg(soap);
}

int tavix__agent_new(struct soap *soap, int portVal, int &outPort)
{
    return server(soap).agentNew(soap, portVal, outPort);
}

int tavix__agent_delete(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).agentDelete(soap);
}

int tavix__agent_start(struct soap *soap, char *cmdLine, struct tavix__voidResponse *)
{
    return server(soap).agentStart(soap, cmdLine);
}

int tavix__agent_running(struct soap *soap, void *, int &flag)
{
    return server(soap).agentRunning(soap, flag);
}

int tavix__agent_normalExit(struct soap *soap, void *, int &flag)
{
    return server(soap).agentNormalExit(soap, flag);
}

int tavix__agent_exitStatus(struct soap *soap, void *, int &flag)
{
    return server(soap).agentExitStatus(soap, flag);
}

int tavix__agent_kill(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).agentKill(soap);
}

int tavix__agent_lock(struct soap *soap, void *, int &flag)
{
    return server(soap).agentLock(soap, flag);
}

int tavix__agent_unlock(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).agentUnlock(soap);
}

int tavix__agent_enableMsg(struct soap *soap, int msgSvrPort, int port, int &outPort)
{
    return server(soap).agentEnableMsg(soap, msgSvrPort, port, outPort);
}

int tavix__agent_disableMsg(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).agentDisableMsg(soap);
}

int tavix__agent_command0(struct soap *soap, char *cmd, struct tavix__voidResponse *)
{
    return server(soap).agentCommand0(soap, cmd);
}

int tavix__agent_command1(struct soap *soap, char *cmd, char *&result)
{
    return server(soap).agentCommand1(soap, cmd, result);
}

int tavix__file_new(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).fileNew(soap);
}

int tavix__file_delete(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).fileDelete(soap);
}

int tavix__file_lock(struct soap *soap, void *, int &flag)
{
    return server(soap).fileLock(soap, flag);
}

int tavix__file_unlock(struct soap *soap, void *, struct tavix__voidResponse *)
{
    return server(soap).fileUnlock(soap);
}

int tavix__file_put(struct soap *soap, char *fileStr, char *checksum, struct tavix__voidResponse *)
{
    return server(soap).filePut(soap, fileStr, checksum);
}

int tavix__file_get(struct soap *soap, char *fileStr, char *&checksum)
{
    return server(soap).fileGet(soap, fileStr, checksum);
}

int tavix__file_exists(struct soap *soap, char *fileStr, int &flag)
{
    return server(soap).fileExists(soap, fileStr, flag);
}

int tavix__file_version(struct soap *soap, char *fileStr, char *&ver)
{
    return server(soap).fileVersion(soap, fileStr, ver);
}

// The message server's operations are not served here.
int tavixMsg__session(struct soap *, char *, char *, char *&)
{
    return SOAP_NO_METHOD;
}

int tavixMsg__agent(struct soap *, char *, char *, char *&)
{
    return SOAP_NO_METHOD;
}
