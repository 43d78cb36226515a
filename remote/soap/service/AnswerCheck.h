#ifndef ANSWERCHECK_H
#define ANSWERCHECK_H

struct soap;

// The check every answer to a client stub of the service passes, byte by
// byte as it arrives and before the runtime reads it, from the envelope's
// start on. gSOAP 2.8 reads texts without telling what it made of them: a
// reference to a character XML does not allow (&#0; ends a C string where it
// stands), bytes that are not UTF-8, and references it reads only in part
// (&#x000E9;, &bogus;) all reach the caller cut or changed; and its bounds
// on nesting and repeats pass by every element it skips. The check refuses
// an answer that holds
//
// - a character XML does not allow (the control characters but tab, line
//   feed and carriage return, the surrogates, U+FFFE, U+FFFF, anything
//   beyond U+10FFFF), written as it is or as a character reference, or
//   bytes that are not UTF-8 (unless an XML declaration names ISO-8859-*
//   or Latin*, as the runtime finds it, which then reads them as Latin-1),
// - a reference that is not one of XML's own (&lt; &gt; &amp; &quot; &apos;
//   and character references, decimal or with a lower-case x hexadecimal)
//   or that the runtime cannot read whole (more than 6 characters between
//   & and ;, as in &#x000E9;), or
// - an end tag whose name is not its element's
//
// with the runtime's number for a syntax error (SOAP_SYNTAX_ERROR); and one
// that holds
//
// - an element nested deeper than the context's maxlevel (SOAP_LEVEL), or
// - an element holding more child elements than the context's maxoccurs
//   (SOAP_OCCURS).
//
// Comments, CDATA sections and processing instructions are checked for
// their characters only. The XML of a DIME answer is its first record's
// data (carried on by further records when chunked); attachments are never
// looked at. In a MIME answer the check ends at the first boundary.
//
// After a refusal the runtime gets nothing more of the answer, so it stops
// where it stands; tavixCallStatus reports the refusal whatever the stub
// made of the rest. The check is a runtime plugin of the context, which can
// then no longer be copied (soap_copy gives null).

// In place of soap_begin in the client stubs (AdaptClient.cmake): forgets
// the previous answer's check and begins a new call.
void tavix_begin(struct soap *soap);

// In place of soap_envelope_begin_in in the client stubs: the check starts
// with what the runtime holds of the answer's XML, then the envelope is read.
int tavix_envelope_begin_in(struct soap *soap);

// The runtime's number with which the check refused the answer of the call
// begun last on `soap`, or 0 when it refused nothing.
int tavixAnswerRefusal(struct soap *soap);

#endif
