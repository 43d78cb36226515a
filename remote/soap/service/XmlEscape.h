#ifndef XMLESCAPE_H
#define XMLESCAPE_H

#include <QString>

// The escaping that both ends of the tavix service apply to free text
// (command lines, commands, file names on the way out; command results,
// versions and fault texts on the way back).
//
// Works on the Latin-1 form of the text (latin1Bytes: any other character
// becomes one "?") and changes only the FIRST occurrence of each of the five
// characters, in the fixed order "&", "<", ">", '"', "'"; a null text stays
// null. This is what the peer does, so it must not be "fixed" into a full
// escape.
QString xmlEscape(QString text);

// The mirror of xmlEscape: replaces the first occurrence of "&amp;", "&lt;",
// "&gt;", "&quot;" and "&#39;", in that order, by its character. A character
// produced by one step may complete an entity for a later one ("&amp;lt;"
// gives "<").
QString xmlUnescape(QString text);

#endif
