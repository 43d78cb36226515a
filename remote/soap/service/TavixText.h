#ifndef TAVIXTEXT_H
#define TAVIXTEXT_H

struct soap;

// How the service reads and writes a text element, where gSOAP 2.8 differs:
// the generated serializers are rewritten at build time (AdaptReaders.cmake)
// to call these in place of soap_instring and soap_outstring.
//
// Null and empty are different texts: a null text is never written (no empty
// or nil element) and a text element in self-closing form reads as null; an
// empty text is written with start and end tag and reads back as empty.

// soap_instring's arguments and result, except that the self-closing form
// gives a null text.
char **tavix_instring(struct soap *soap, const char *tag, char **p, const char *type, int t,
                      int flag, long minlen, long maxlen, const char *pattern);

// soap_outstring's arguments and result, except that an empty text keeps its
// start and end tag (gSOAP 2.8 writes the self-closing form).
int tavix_outstring(struct soap *soap, const char *tag, int id, char *const *p, const char *type,
                    int n);

// soap_element_end_in's arguments and result, except that the end of an
// element must be its own end tag with nothing but blanks before it: text
// left over in a structure (before or between its children) and an end tag
// of another name fail with the runtime's syntax errors. gSOAP 2.8 checks
// this only in its strict mode, which also refuses what the service's
// readers must accept (unknown, repeated and missing children).
int tavix_element_end_in(struct soap *soap, const char *tag);

// The same check for the ends of an answer's body and envelope (the client
// stubs call these in place of soap_body_end_in and soap_envelope_end_in).
int tavix_body_end_in(struct soap *soap);
int tavix_envelope_end_in(struct soap *soap);

#endif
