#include "TavixInString.h"

#include "stdsoap2.h"

char **tavix_instring(struct soap *soap, const char *tag, char **p, const char *type, int t, int flag,
                      long minlen, long maxlen, const char *pattern)
{
    // Peeking is idempotent: the element stays for soap_instring to match and read.
    const bool selfClosing = soap_peek_element(soap) == SOAP_OK && !soap->body;
    char **text = soap_instring(soap, tag, p, type, t, flag, minlen, maxlen, pattern);
    if (text && selfClosing)
        *text = nullptr;
    return text;
}
