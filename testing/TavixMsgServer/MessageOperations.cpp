// The operations the generated dispatcher (soap_serve) calls. The message
// server serves the two tavixMsg operations; every tavix operation belongs to
// the target server and is answered as not implemented.
#include "soapH.h"
#include "testing/TavixMsgServer/MessageServer.h"

namespace {

MessageServer &server(struct soap *soap)
{
    return *static_cast<MessageServer *>(soap->user);
}

} // namespace

int tavixMsg__session(struct soap *soap, char *id, char *message, char *&result)
{
    return server(soap).deliver(soap, "session", id, message, result);
}

int tavixMsg__agent(struct soap *soap, char *id, char *message, char *&result)
{
    return server(soap).deliver(soap, "agent", id, message, result);
}

#define TAVIX_NOT_SERVED_HERE(operation, ...)                                                      \
    int operation(struct soap *, __VA_ARGS__)                                                      \
    {                                                                                              \
        return SOAP_NO_METHOD;                                                                     \
    }

TAVIX_NOT_SERVED_HERE(tavix__scan, char *, char *&)
TAVIX_NOT_SERVED_HERE(tavix__session_preNew, char *, char *&)
TAVIX_NOT_SERVED_HERE(tavix__session_new, char *, char *&)
TAVIX_NOT_SERVED_HERE(tavix__reboot, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__stop, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__end, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__session_delete, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__session_lock, void *, int &)
TAVIX_NOT_SERVED_HERE(tavix__session_unlock, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__session_enableMsg, int, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__session_disableMsg, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__agent_new, int, int &)
TAVIX_NOT_SERVED_HERE(tavix__agent_delete, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__agent_start, char *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__agent_running, void *, int &)
TAVIX_NOT_SERVED_HERE(tavix__agent_normalExit, void *, int &)
TAVIX_NOT_SERVED_HERE(tavix__agent_exitStatus, void *, int &)
TAVIX_NOT_SERVED_HERE(tavix__agent_kill, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__agent_lock, void *, int &)
TAVIX_NOT_SERVED_HERE(tavix__agent_unlock, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__agent_enableMsg, int, int, int &)
TAVIX_NOT_SERVED_HERE(tavix__agent_disableMsg, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__agent_command0, char *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__agent_command1, char *, char *&)
TAVIX_NOT_SERVED_HERE(tavix__file_new, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__file_delete, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__file_lock, void *, int &)
TAVIX_NOT_SERVED_HERE(tavix__file_unlock, void *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__file_put, char *, char *, struct tavix__voidResponse *)
TAVIX_NOT_SERVED_HERE(tavix__file_get, char *, char *&)
TAVIX_NOT_SERVED_HERE(tavix__file_exists, char *, int &)
TAVIX_NOT_SERVED_HERE(tavix__file_version, char *, char *&)
