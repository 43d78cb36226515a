#include "remote/foundation/Latin1Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Latin1Case
{
    const char *name;
    QString text;
    QByteArray bytes; // its 8-bit form
};

void PrintTo(const Latin1Case &c, std::ostream *os)
{
    *os << c.name;
}

class Latin1Form : public ::testing::TestWithParam<Latin1Case>
{};

TEST_P(Latin1Form, HoldsOneByteForEachCharacter)
{
    const Latin1Case &c = GetParam();
    EXPECT_EQ(latin1Bytes(c.text), c.bytes);
    EXPECT_EQ(deepLatin1(c.text), QString::fromLatin1(c.bytes));
}

const QChar kHigh(0xD83D);
const QChar kLow(0xDE00);

INSTANTIATE_TEST_SUITE_P(
    Texts, Latin1Form,
    ::testing::Values(Latin1Case {"Latin1Kept", QString::fromUtf8("caf\xC3\xA9 \xC3\xBF\x01"),
                                  "caf\xE9 \xFF\x01"},
                      Latin1Case {"BeyondLatin1", QString::fromUtf8("5 \xE2\x82\xAC"), "5 ?"},
                      Latin1Case {"BeyondTheBmp",
                                  QString::fromUtf8("a\xF0\x9F\x98\x80"
                                                    "b\xF4\x8F\xBF\xBD"),
                                  "a?b?"},
                      Latin1Case {"TwoBeyondTheBmp",
                                  QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), "??"},
                      // Surrogates that make no pair are a character each.
                      Latin1Case {"LoneHighSurrogate", QString(kHigh) + QStringLiteral("b"), "?b"},
                      Latin1Case {"HighSurrogateAtTheEnd", QStringLiteral("a") + kHigh, "a?"},
                      Latin1Case {"LowBeforeHighSurrogate", QString(kLow) + QString(kHigh), "??"}),
    [](const ::testing::TestParamInfo<Latin1Case> &info) { return std::string(info.param.name); });

TEST(Latin1Form, NullStaysNullAndEmptyStaysEmpty)
{
    EXPECT_TRUE(deepLatin1(QString()).isNull());
    const QString empty = deepLatin1(QLatin1String(""));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
}

} // namespace
