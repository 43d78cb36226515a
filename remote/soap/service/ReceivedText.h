#ifndef RECEIVEDTEXT_H
#define RECEIVEDTEXT_H

#include <QString>

// A text the runtime read from an answer (an element's text, a fault string,
// a fault's literal detail), decoded as what it is: the client's contexts
// keep texts as UTF-8, so every character arrives as it was sent. A null
// pointer is a null text. (Request texts still go out in their 8-bit form.)
QString receivedText(const char *text);

#endif
