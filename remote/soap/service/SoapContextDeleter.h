#ifndef SOAPCONTEXTDELETER_H
#define SOAPCONTEXTDELETER_H

#include "stdsoap2.h"

#include <memory>

// Frees a context made with soap_new, with everything the runtime allocated
// in it (deserialized objects and temporary data), when its owner goes:
//
//   SoapContextPtr soap(soap_new());
struct SoapContextDeleter
{
    void operator()(struct soap *soap) const
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
};

using SoapContextPtr = std::unique_ptr<struct soap, SoapContextDeleter>;

#endif
