#include "platform/codepage/AnsiCodePage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

namespace {

struct CodesetCase
{
    const char *codeset;
    QByteArray expected; // for "a", a-umlaut, euro sign
};

void PrintTo(const CodesetCase &c, std::ostream *os)
{
    *os << c.codeset;
}

class AnsiEncoding : public ::testing::TestWithParam<CodesetCase>
{};

TEST_P(AnsiEncoding, EncodesInTheNamedSet)
{
    const QString text = QString::fromUtf8("a\xc3\xa4\xe2\x82\xac");
    EXPECT_EQ(AnsiCodePage::fromUnicode(text, GetParam().codeset).toHex(),
              GetParam().expected.toHex());
}

INSTANTIATE_TEST_SUITE_P(
    AnsiCodePage, AnsiEncoding,
    ::testing::Values(CodesetCase {"UTF-8", QByteArray("a\xc3\xa4\xe2\x82\xac")},
                      CodesetCase {"ISO-8859-15", QByteArray("a\xe4\xa4")},
                      CodesetCase {"CP1252", QByteArray("a\xe4\x80")},
                      // The C locale's ASCII and unknown sets are read as UTF-8.
                      CodesetCase {"ANSI_X3.4-1968", QByteArray("a\xc3\xa4\xe2\x82\xac")},
                      CodesetCase {"no-such-set", QByteArray("a\xc3\xa4\xe2\x82\xac")}),
    [](const ::testing::TestParamInfo<CodesetCase> &info) {
        std::string name;
        for (const char *c = info.param.codeset; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(AnsiCodePage, FollowsTheLocaleOfTheEnvironment)
{
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(AnsiCodePage::localeCodeset(), QByteArray("UTF-8"));
    EXPECT_EQ(AnsiCodePage::fromUnicode(QString::fromUtf8("\xc3\xa4")), QByteArray("\xc3\xa4"));
}

TEST(AnsiCodePage, NullAndEmptyStayApart)
{
    EXPECT_TRUE(AnsiCodePage::fromUnicode(QString()).isNull());
    const QByteArray empty = AnsiCodePage::fromUnicode(QString(""));
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(empty.isEmpty());
}

} // namespace
