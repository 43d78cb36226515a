// Service definition of the tavix remote-administration service and of the
// tavixMsg service of the local message server, for gSOAP's soapcpp2.
//
// Literal style: the body holds one element named after the operation (or its
// response); its children are unqualified and carry no xsi:type. In a name,
// "__" separates the prefix and a single "_" stands for "-", so that
// tavix__session_preNew is the element tavix:session-preNew and the call
// soap_call_tavix__session_preNew.
//
// Texts may be null, and a null text is left out of a message altogether (no
// empty or nil element): the response texts are declared optional ("0",
// minOccurs 0; the call stubs keep their signature), as the request texts are
// by default. An empty text is written with start and end tag.
//
// Operations without request children take one placeholder parameter that is
// never written. Operations without a result share tavix:voidResponse; pass it
// a holder, never a null pointer (gSOAP 2.8 treats a null holder as one-way and
// would not read the answer).
//
// Not for clang-format: soapcpp2 reads the directives only as "//gsoap".
// clang-format off

//gsoap tavix service name: tavix
//gsoap tavix service style: document
//gsoap tavix service encoding: literal
//gsoap tavix service namespace: http://tavix.invalid/tavix.xsd
//gsoap tavix schema namespace: http://tavix.invalid/tavix.xsd
//gsoap tavix schema elementForm: unqualified
//gsoap tavix schema attributeForm: unqualified

//gsoap tavixMsg service name: tavixMsg
//gsoap tavixMsg service style: document
//gsoap tavixMsg service encoding: literal
//gsoap tavixMsg service namespace: http://tavix.invalid/tavixMsg.xsd
//gsoap tavixMsg schema namespace: http://tavix.invalid/tavixMsg.xsd
//gsoap tavixMsg schema elementForm: unqualified
//gsoap tavixMsg schema attributeForm: unqualified

// The two child types: a nullable 8-bit string and a 32-bit signed integer.
typedef char *xsd__string;
typedef int xsd__int;

// Shared answer of every operation without a result; it has no children.
struct tavix__voidResponse
{
};

// Discovery and handshake.
int tavix__scan(xsd__string clientID, xsd__string &serverID 0);
int tavix__session_preNew(xsd__string request, xsd__string &response 0);
int tavix__session_new(xsd__string token, xsd__string &ip 0);

// Server and session.
int tavix__reboot(void *_param_1, struct tavix__voidResponse *out);
int tavix__stop(void *_param_1, struct tavix__voidResponse *out);
int tavix__end(void *_param_1, struct tavix__voidResponse *out);
int tavix__session_delete(void *_param_1, struct tavix__voidResponse *out);
int tavix__session_lock(void *_param_1, xsd__int &flag);
int tavix__session_unlock(void *_param_1, struct tavix__voidResponse *out);
int tavix__session_enableMsg(xsd__int port, struct tavix__voidResponse *out);
int tavix__session_disableMsg(void *_param_1, struct tavix__voidResponse *out);

// Agents.
int tavix__agent_new(xsd__int portVal, xsd__int &outPort);
int tavix__agent_delete(void *_param_1, struct tavix__voidResponse *out);
int tavix__agent_start(xsd__string cmdLine, struct tavix__voidResponse *out);
int tavix__agent_running(void *_param_1, xsd__int &flag);
int tavix__agent_normalExit(void *_param_1, xsd__int &flag);
int tavix__agent_exitStatus(void *_param_1, xsd__int &flag);
int tavix__agent_kill(void *_param_1, struct tavix__voidResponse *out);
int tavix__agent_lock(void *_param_1, xsd__int &flag);
int tavix__agent_unlock(void *_param_1, struct tavix__voidResponse *out);
int tavix__agent_enableMsg(xsd__int msgSvrPort, xsd__int port, xsd__int &outPort);
int tavix__agent_disableMsg(void *_param_1, struct tavix__voidResponse *out);
int tavix__agent_command0(xsd__string cmd, struct tavix__voidResponse *out);
int tavix__agent_command1(xsd__string cmd, xsd__string &result 0);

// Files; file-put's request and file-get's answer carry the file as a DIME
// attachment.
int tavix__file_new(void *_param_1, struct tavix__voidResponse *out);
int tavix__file_delete(void *_param_1, struct tavix__voidResponse *out);
int tavix__file_lock(void *_param_1, xsd__int &flag);
int tavix__file_unlock(void *_param_1, struct tavix__voidResponse *out);
int tavix__file_put(xsd__string fileStr, xsd__string checksum, struct tavix__voidResponse *out);
int tavix__file_get(xsd__string fileStr, xsd__string &checksum 0);
int tavix__file_exists(xsd__string fileStr, xsd__int &flag);
int tavix__file_version(xsd__string fileStr, xsd__string &ver 0);

// The local message server's service.
int tavixMsg__session(xsd__string id, xsd__string message, xsd__string &result 0);
int tavixMsg__agent(xsd__string id, xsd__string message, xsd__string &result 0);
