// What the console shows for texts from the target and for failure texts
// that name local files, in a UTF-8 locale.
#include "testconsole/LocaleText.h"

#include "remote/foundation/RAPIException.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The literals of this file are UTF-8; single bytes beyond ASCII are escapes.
class LocaleTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *before = std::getenv("LC_ALL");
        m_hadLocale = before != nullptr;
        if (before)
            m_locale = before;
        ::setenv("LC_ALL", "C.UTF-8", 1);
    }
    void TearDown() override
    {
        if (m_hadLocale)
            ::setenv("LC_ALL", m_locale.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    bool m_hadLocale = false;
    std::string m_locale;
};

// Characters made from bytes, as the client library hands texts on.
QString eightBit(const char *bytes)
{
    return QString::fromLatin1(bytes);
}

TEST_F(LocaleTextTest, TextsFromTheTargetShowTheirLetters)
{
    const struct
    {
        QString text;
        QString shown;
    } cases[] = {
        {eightBit("h\xc3\xa9llo w\xc3\xb6rld \xce\xa9"), QString::fromUtf8("héllo wörld Ω")},
        {eightBit("h\xe9llo w\xf6rld"), QString::fromUtf8("héllo wörld")},
        {eightBit("caf\xc3\xa9 \xff"), eightBit("caf\xc3\xa9 \xff")},
        {QString::fromUtf8("beyond 8 bits: Ω"), QString::fromUtf8("beyond 8 bits: Ω")},
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QString(""), QString("")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocaleText::shown(c.text), c.shown) << c.text.toStdString();
    EXPECT_TRUE(LocaleText::shown(QString()).isNull());
}

// A local text as the client library was given it, typed as its UTF-8 bytes.
LocaleText::Local typedAsUtf8(const QString &given)
{
    return {given, given.toUtf8()};
}

TEST_F(LocaleTextTest, FailuresNamingLocalTextsShowThemAsTyped)
{
    const QString missing = QString::fromUtf8("no such été нет.bin");
    // A name whose Latin-1 bytes happen to be valid UTF-8 stays itself.
    const QString lookalike = QString::fromUtf8("Ã©.bin");
    // Bytes that are no UTF-8 go back out as they came in.
    const LocaleText::Local latin1 = {eightBit("lat\xe9.txt"), "lat\xe9.txt"};
    const struct
    {
        QString message;
        QList<LocaleText::Local> local;
        QByteArray written;
    } cases[] = {
        {RAPIException(QStringLiteral("Source file ") + missing + QStringLiteral(" gone!"))
             .message(),
         {typedAsUtf8(missing)},
         "RAPIException : Source file no such été нет.bin gone!"},
        {RAPIException(eightBit("caf\xc3\xa9 ") + lookalike).message(),
         {typedAsUtf8(lookalike)},
         "RAPIException : café Ã©.bin"},
        {RAPIException(missing + QLatin1Char(' ') + missing).message(),
         {typedAsUtf8(lookalike), typedAsUtf8(missing)},
         "RAPIException : no such été нет.bin no such été нет.bin"},
        {RAPIException(QStringLiteral("File name ") + latin1.given + QStringLiteral(" refused!"))
             .message(),
         {latin1},
         "RAPIException : File name lat\xe9.txt refused!"},
        {RAPIException(QStringLiteral("no names")).message(),
         {typedAsUtf8(missing)},
         "RAPIException : no names"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocaleText::forTerminal(c.message, c.local).toStdString(),
                  c.written.toStdString());
}

} // namespace
