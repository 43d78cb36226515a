#include "remote/soap/service/XmlEscape.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase
{
    const char *name;
    QString plain;   // input of xmlEscape
    QString escaped; // its result
};

void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class XmlEscapeTable : public ::testing::TestWithParam<EscapeCase>
{};

TEST_P(XmlEscapeTable, EscapesOnlyTheFirstOccurrenceOfEachCharacter)
{
    const EscapeCase &c = GetParam();
    const QString result = xmlEscape(c.plain);
    EXPECT_EQ(result, c.escaped);
    EXPECT_EQ(result.isNull(), c.escaped.isNull());
}

TEST_P(XmlEscapeTable, UnescapeRestoresTheLatin1Text)
{
    const EscapeCase &c = GetParam();
    const QString latin1 = c.plain.isNull() ? QString() : QString::fromLatin1(c.plain.toLatin1());
    const QString result = xmlUnescape(c.escaped);
    EXPECT_EQ(result, latin1);
    EXPECT_EQ(result.isNull(), c.plain.isNull());
}

const QString kEuro = QString(QChar(0x20AC));

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscapeTable,
    ::testing::Values(
        EscapeCase {"Null", QString(), QString()},
        EscapeCase {"Empty", QLatin1String(""), QLatin1String("")},
        EscapeCase {"Plain", QStringLiteral("ls -l /tmp"), QStringLiteral("ls -l /tmp")},
        EscapeCase {"TwoLessThan", QStringLiteral("a<b<c"), QStringLiteral("a&lt;b<c")},
        EscapeCase {"LessThanBeforeAmpersand", QStringLiteral("x<y&z"),
                    QStringLiteral("x&lt;y&amp;z")},
        EscapeCase {"AllFiveOnce", QStringLiteral("&<>\"'"),
                    QStringLiteral("&amp;&lt;&gt;&quot;&#39;")},
        EscapeCase {"AllFiveTwice", QStringLiteral("&<>\"'&<>\"'"),
                    QStringLiteral("&amp;&lt;&gt;&quot;&#39;&<>\"'")},
        EscapeCase {"TwoAmpersandsInAFileName", QStringLiteral("a&b&c.txt"),
                    QStringLiteral("a&amp;b&c.txt")},
        EscapeCase {"AnEntityInTheText", QStringLiteral("&amp;"), QStringLiteral("&amp;amp;")},
        EscapeCase {"Latin1Kept", QString::fromLatin1("caf\xe9 <\xff>"),
                    QString::fromLatin1("caf\xe9 &lt;\xff&gt;")},
        EscapeCase {"OutsideLatin1BecomesQuestionMark",
                    QStringLiteral("5") + kEuro + QStringLiteral("<"), QStringLiteral("5?&lt;")}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

struct UnescapeCase
{
    const char *name;
    QString escaped;
    QString plain;
};

void PrintTo(const UnescapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class XmlUnescapeTable : public ::testing::TestWithParam<UnescapeCase>
{};

TEST_P(XmlUnescapeTable, ReplacesTheFirstOccurrenceOfEachEntityInOrder)
{
    const UnescapeCase &c = GetParam();
    const QString result = xmlUnescape(c.escaped);
    EXPECT_EQ(result, c.plain);
    EXPECT_EQ(result.isNull(), c.plain.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlUnescapeTable,
    ::testing::Values(
        UnescapeCase {"Null", QString(), QString()},
        UnescapeCase {"Empty", QLatin1String(""), QLatin1String("")},
        UnescapeCase {"AmpersandThenLt", QStringLiteral("&amp;lt;"), QStringLiteral("<")},
        UnescapeCase {"OnlyFirstOfTwo", QStringLiteral("&lt;&lt;"), QStringLiteral("<&lt;")},
        UnescapeCase {"AllFive", QStringLiteral("&#39;&quot;&gt;&lt;&amp;"),
                      QStringLiteral("'\"><&")},
        UnescapeCase {"ApostropheEntityOnlyNumeric", QStringLiteral("&apos;"),
                      QStringLiteral("&apos;")},
        UnescapeCase {"OutsideLatin1BecomesQuestionMark", QStringLiteral("&lt;") + kEuro,
                      QStringLiteral("<?")},
        UnescapeCase {"GtCompletedByAmp", QStringLiteral("&amp;gt;&gt;"), QStringLiteral(">&gt;")},
        UnescapeCase {"BeyondTheBmpBecomesOneQuestionMark",
                      QString::fromUtf8("a\xF0\x9F\x98\x80&lt;\xF4\x8F\xBF\xBD"),
                      QStringLiteral("a?<?")}),
    [](const ::testing::TestParamInfo<UnescapeCase> &info) {
        return std::string(info.param.name);
    });

// The table's second check forms its expectation with Qt's own Latin-1 form,
// which holds two "?" for such a character.
TEST(XmlEscape, BeyondTheBmpBecomesOneQuestionMark)
{
    EXPECT_EQ(xmlEscape(QString::fromUtf8("a\xF0\x9F\x98\x80<")), QStringLiteral("a?&lt;"));
}

TEST(XmlEscapeRoundTrip, TextWithRepeatedSpecialCharactersSurvives)
{
    const QString text =
        QStringLiteral("if [ \"$a\" < '$b' ] && [ 1 > 0 ]; then echo \"<ok>\" & fi");
    EXPECT_EQ(xmlUnescape(xmlEscape(text)), text);
}

} // namespace
