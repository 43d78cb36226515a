#include "remote/soap/service/ReceivedText.h"

QString receivedText(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}
