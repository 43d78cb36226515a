#ifndef DECLAREDLENGTH_H
#define DECLAREDLENGTH_H

struct soap;

// Makes `soap` read an answer no further than its Content-Length: bytes past
// the declared body are never read, so an answer that declares less than it
// sends is cut there (and then fails as the incomplete message it is). A
// chunked answer, or one without a length, is read as the runtime reads it.
// Installed as a runtime plugin, so it lives and dies with the context.
// Returns false when the runtime cannot register it.
bool readNoFurtherThanDeclared(struct soap *soap);

#endif
