#ifndef ANSWERREADING_H
#define ANSWERREADING_H

struct soap;

// How every answer on a context is read, installed as a runtime plugin that
// lives and dies with the context (which can then no longer be copied:
// soap_copy gives null):
//
// - No further than its Content-Length: bytes past the declared body are
//   never read, so an answer that declares less than it sends is cut there
//   (and then fails as the incomplete message it is). A chunked answer, or
//   one without a length, is read as the runtime reads it.
// - A Content-Length that is not a decimal number (a sign, anything but
//   digits, more than 64 bits) fails the call with SOAP_HDR, the runtime's
//   number for a header it cannot take, and one that declares more than the
//   context's largest answer fails it with SOAP_LENGTH; one that declares
//   more than the context receives in all (recv_maxlength) fails it with
//   SOAP_EOF, as the runtime fails an answer that passes that. Each is refused
//   once all the headers (and so the answer's cookie) are read, before any
//   of the body is read or allocated, whatever the answer's HTTP status, and
//   the connection is shut at once.
// - Within the context's deadline: counted from the first receive after a
//   request has been sent (a put's file with it), the whole answer must
//   arrive within the deadline, and no receive waits longer than the time
//   left (nor longer than the context's receive time-out). Past the deadline
//   the call fails as a receive that timed out (SOAP_EOF).
//
// Returns false when the runtime cannot register the plugin.
bool installAnswerReading(struct soap *soap);

// The whole-answer deadline of the answers read from now on, in seconds; 0
// (the default) sets none.
void setAnswerDeadline(struct soap *soap, int seconds);
int answerDeadline(struct soap *soap);

// The most an answer may declare in its Content-Length, in bytes; the
// default takes any length.
void setLargestAnswer(struct soap *soap, unsigned long long bytes);
// Whether the last answer was refused for declaring more than that.
bool answerDeclaredTooLarge(struct soap *soap);

#endif
