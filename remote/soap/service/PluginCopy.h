#ifndef PLUGINCOPY_H
#define PLUGINCOPY_H

#include "stdsoap2.h"

// The copy hook (fcopy) of the runtime plugins on the client's contexts:
// soap_copy fails (gives null) on such a context. Without a hook the runtime
// would hand the copy the original's plugin data, shared by both contexts'
// calls and freed with the original only. Nothing copies a client context.
inline int refusePluginCopy(struct soap *, struct soap_plugin *, struct soap_plugin *)
{
    return SOAP_PLUGIN_ERROR;
}

#endif
