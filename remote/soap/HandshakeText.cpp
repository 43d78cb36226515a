#include "remote/soap/HandshakeText.h"

#include <QRegularExpression>

#include <cstdlib>

namespace {

// Used when the environment names no text; a deployment sets its own.
constexpr char kDefaultText[] = "4F9A2C71-3B8E-4D05-A6E2-91C7D0B35F18";

QString readOnce()
{
    const char *configured = std::getenv(HandshakeText::kEnvironmentVariable);
    return QString::fromLatin1(configured ? configured : kDefaultText);
}

} // namespace

QString HandshakeText::value()
{
    static const QString kText = readOnce();
    return kText;
}

bool HandshakeText::isGuidText(const QString &text)
{
    static const QRegularExpression kGuid(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return kGuid.match(text).hasMatch();
}
