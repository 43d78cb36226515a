// The namespace table of the tavix and tavixMsg services, generated with the
// stubs; every program that uses the service links it exactly once.
#include "soapH.h"
#include "tavix.nsmap"
