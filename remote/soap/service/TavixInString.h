#ifndef TAVIXINSTRING_H
#define TAVIXINSTRING_H

struct soap;

// Reads a text element for the generated readers, with soap_instring's
// arguments and result, except that a text element in self-closing form gives
// a null text (start and end tag with nothing between still give an empty
// one). The generated readers are rewritten at build time to call it.
char **tavix_instring(struct soap *soap, const char *tag, char **p, const char *type, int t, int flag,
                      long minlen, long maxlen, const char *pattern);

#endif
