#ifndef HANDSHAKETEXT_H
#define HANDSHAKETEXT_H

#include <QString>

// The secret text that a session's handshake proves on both ends; the target
// server is configured with the same text. It comes from the environment
// variable TAVIX_HANDSHAKE_TEXT when that is set, else a built-in default,
// and is read once, before the first session is made.
class HandshakeText
{
public:
    HandshakeText() = delete;

    static constexpr char kEnvironmentVariable[] = "TAVIX_HANDSHAKE_TEXT";

    // The configured text, as read (it is not validated here).
    static QString value();
    // 36 characters: groups of 8, 4, 4, 4 and 12 hexadecimal digits joined by "-".
    static bool isGuidText(const QString &text);
};

#endif
