#include "platform/htmldialog/HtmlDialogOptions.h"

#include <QStringList>

namespace {

// A flag value; leaves `flag` alone when the text is none of the known forms.
void readFlag(const QString &value, bool *flag)
{
    const QString v = value.toLower();
    if (v == QLatin1String("yes") || v == QLatin1String("on") || v == QLatin1String("1"))
        *flag = true;
    else if (v == QLatin1String("no") || v == QLatin1String("off") || v == QLatin1String("0"))
        *flag = false;
}

// A size in pixels; leaves `size` alone for other units, zero or nonsense.
void readPixels(const QString &value, int *size)
{
    QString v = value.toLower();
    if (v.endsWith(QLatin1String("px")))
        v.chop(2);
    bool ok = false;
    const int n = v.trimmed().toInt(&ok);
    if (ok && n > 0)
        *size = n;
}

} // namespace

HtmlDialogOptions HtmlDialogOptions::parse(const QString &text)
{
    HtmlDialogOptions options;
    const QStringList pairs = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype colon = pair.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = pair.left(colon).trimmed().toLower();
        const QString value = pair.mid(colon + 1).trimmed();
        if (name == QLatin1String("dialogwidth"))
            readPixels(value, &options.width);
        else if (name == QLatin1String("dialogheight"))
            readPixels(value, &options.height);
        else if (name == QLatin1String("center"))
            readFlag(value, &options.center);
        else if (name == QLatin1String("resizable"))
            readFlag(value, &options.resizable);
        else if (name == QLatin1String("scroll"))
            readFlag(value, &options.scroll);
    }
    return options;
}
