#ifndef PORTTEXT_H
#define PORTTEXT_H

#include <QString>
#include <QtGlobal>

// Port numbers read from text (port files, session files, answers, the
// command line) are never range-checked: the number is cut to its low 16 bits.

// An unsigned decimal number with optional white space around it; anything
// else, or a number beyond 32 bits, gives 0.
quint16 portFromUnsignedText(const QString &text);
// A signed decimal number with optional white space around it; anything
// else, or a number outside the signed 32-bit range, gives 0.
quint16 portFromSignedText(const QString &text);

#endif
