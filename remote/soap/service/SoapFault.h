#ifndef SOAPFAULT_H
#define SOAPFAULT_H

#include <QByteArray>

class RAPIException;
struct soap;

// The convention by which an exception raised on the target travels as a SOAP
// fault: the fault string is "RAPI_RemoteException", ":" and the exception's
// code; the detail is the exception's whole message. Both are escaped with
// xmlEscape; the detail goes on the wire as it stands (literal XML content),
// so the receiver unescapes it itself.

// The marker a client compares the first 20 characters of a fault string with.
inline constexpr char kRapiRemoteException[] = "RAPI_RemoteException";
inline constexpr int kRapiRemoteExceptionLength = sizeof(kRapiRemoteException) - 1;

// Per-thread copies of the texts of the last fault the thread raised (null
// until it raises one). They keep the texts alive while the runtime uses them
// and are released when the thread raises its next fault or ends.
extern thread_local QByteArray faultStringHolder;
extern thread_local QByteArray faultDetailHolder;

// Server side: turns `exception` into a receiver fault on `soap` (fault code
// SOAP-ENV:Server, or SOAP-ENV:Receiver in a SOAP 1.2 context; the detail only
// when its text is not empty) and returns the status the server's operation
// returns to the runtime (SOAP_FAULT).
int raiseSoapFault(struct soap *soap, const RAPIException &exception);

#endif
