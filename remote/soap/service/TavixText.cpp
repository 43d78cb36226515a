#include "remote/soap/service/TavixText.h"

#include "stdsoap2.h"

char **tavix_instring(struct soap *soap, const char *tag, char **p, const char *type, int t,
                      int flag, long minlen, long maxlen, const char *pattern)
{
    // Peeking is idempotent: the element stays for soap_instring to match and read.
    const bool selfClosing = soap_peek_element(soap) == SOAP_OK && !soap->body;
    char **text = soap_instring(soap, tag, p, type, t, flag, minlen, maxlen, pattern);
    if (text && selfClosing)
        *text = nullptr;
    return text;
}

int tavix_outstring(struct soap *soap, const char *tag, int id, char *const *p, const char *type,
                    int n)
{
    if (!*p || **p)
        return soap_outstring(soap, tag, id, p, type, n);
    if (soap_element_begin_out(soap, tag, id, type) || soap_element_end_out(soap, tag))
        return soap->error;
    return SOAP_OK;
}
