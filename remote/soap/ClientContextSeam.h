#ifndef CLIENTCONTEXTSEAM_H
#define CLIENTCONTEXTSEAM_H

// The tests' seam into newClientContext (ClientContext.h). Only tests include
// this header; nothing in the library calls it, so a program's contexts keep
// their operations' own time-outs.

// Caps the whole-answer deadline of the contexts made from now on at
// `seconds` (0 takes the cap away), for runs that cannot wait for the
// operations' own time-outs.
void capAnswerDeadline(int seconds);

#endif
