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

namespace {

// Runs one end-tag read of the runtime in its strict mode, which checks the
// end tag's name and what stands before it; the context's mode is kept.
template <typename Read> int strictly(struct soap *soap, Read &&read)
{
    const auto strict = soap->mode & SOAP_XML_STRICT;
    soap->mode |= SOAP_XML_STRICT;
    const int status = read();
    soap->mode = (soap->mode & ~decltype(soap->mode)(SOAP_XML_STRICT)) | strict;
    return status;
}

} // namespace

int tavix_element_end_in(struct soap *soap, const char *tag)
{
    return strictly(soap, [&] { return soap_element_end_in(soap, tag); });
}

int tavix_body_end_in(struct soap *soap)
{
    return strictly(soap, [&] { return soap_body_end_in(soap); });
}

int tavix_envelope_end_in(struct soap *soap)
{
    return strictly(soap, [&] { return soap_envelope_end_in(soap); });
}
