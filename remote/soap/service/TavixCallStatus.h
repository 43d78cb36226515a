#ifndef TAVIXCALLSTATUS_H
#define TAVIXCALLSTATUS_H

struct soap;

// Settles the status of one call of a generated client stub, so that every
// client of the tavix service sees the same statuses whatever the runtime's
// version makes of an odd answer:
//
//   int status = tavixCallStatus(soap, soap_call_tavix__session_lock(soap, url, nullptr, nullptr,
//   flag));
//
//   0                        success; the stub's output is valid
//   SOAP_SVR_FAULT (2)       a fault with code Server or Receiver
//   SOAP_CLI_FAULT (1)       a fault with code Client or Sender
//   SOAP_MUSTUNDERSTAND (8)  a fault with code MustUnderstand
//   kVersionMismatchStatus   a fault with code VersionMismatch, or an envelope
//   (32)                     in a foreign namespace
//   SOAP_FAULT (12)          a fault with any other code
//   SOAP_TAG_MISMATCH (3)    the body holds neither the expected answer nor a
//                            fault, or the answer has no SOAP envelope; the
//                            context's fault code is then Client (Sender)
//   SOAP_NO_TAG (6)          the body is empty
//   the HTTP status          an answer that is no fault under an HTTP status
//                            outside 2xx (only a fault may come with 500)
//   kOccursStatus (37)       a structure without a child it must have, or an
//                            element with more children than the context's
//                            maxoccurs (AnswerCheck.h)
//   SOAP_SYNTAX_ERROR (5),   an answer the check refused (AnswerCheck.h),
//   SOAP_LEVEL (50)          whatever the stub made of it; the context's
//                            fault code is then Client (Sender) and no fault
//                            the answer held is kept
//   anything else            the runtime's own number (connection, HTTP, send
//                            and receive failures), unchanged
//
// The fault classes are decided on the fault code as read, whatever prefix the
// answer bound to the envelope namespace (gSOAP 2.8 falls back to 12 when that
// prefix is not "SOAP-ENV"); a body holding another element gives 3 where 2.8
// gives the HTTP status; an empty body gives 6 where 2.8 reports success. The
// context keeps the settled status in its `error` field. Call it right after
// the stub, before anything else uses the context.
int tavixCallStatus(struct soap *soap, int status);

// The numbers callers know for two failures whose numbers differ in gSOAP 2.8
// (SOAP_VERSIONMISMATCH, SOAP_OCCURS).
inline constexpr int kVersionMismatchStatus = 32;
inline constexpr int kOccursStatus = 37;

#endif
