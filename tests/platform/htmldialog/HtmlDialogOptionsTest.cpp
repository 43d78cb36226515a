#include "platform/htmldialog/HtmlDialogOptions.h"
#include "platform/htmldialog/HtmlDialog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct OptionsCase
{
    std::string name;
    QString text;
    int width;
    int height;
    bool center;
    bool resizable;
    bool scroll;
};

std::ostream &operator<<(std::ostream &out, const OptionsCase &c)
{
    return out << c.name;
}

class HtmlDialogOptionsTest : public ::testing::TestWithParam<OptionsCase>
{};

TEST_P(HtmlDialogOptionsTest, ReadsWhatItCanHonour)
{
    const OptionsCase &c = GetParam();
    const HtmlDialogOptions options = HtmlDialogOptions::parse(c.text);
    EXPECT_EQ(options.width, c.width);
    EXPECT_EQ(options.height, c.height);
    EXPECT_EQ(options.center, c.center);
    EXPECT_EQ(options.resizable, c.resizable);
    EXPECT_EQ(options.scroll, c.scroll);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, HtmlDialogOptionsTest,
    ::testing::Values(
        OptionsCase {"Empty", "", 640, 480, true, false, true},
        OptionsCase {"ToolOptions",
                     "status:no; help:no; center:yes; dialogWidth:640px; dialogHeight:480px; "
                     "resizable:yes; scroll:yes; ",
                     640, 480, true, true, true},
        OptionsCase {"OtherValues",
                     "dialogWidth:300px;dialogHeight:200;center:0;resizable:on;scroll:off", 300,
                     200, false, true, false},
        OptionsCase {"NamesIgnoreCase", "DIALOGWIDTH: 320PX ; Center: No", 320, 480, false, false,
                     true},
        OptionsCase {"UnknownUnitsAndNonsenseKeepDefaults",
                     "dialogWidth:20em; dialogHeight:-5px; center:maybe; colour:red; lonely", 640,
                     480, true, false, true}),
    [](const auto &info) { return info.param.name; });

struct LiteralCase
{
    std::string name;
    QString text;
    QString literal;
};

std::ostream &operator<<(std::ostream &out, const LiteralCase &c)
{
    return out << c.name;
}

class ScriptLiteralTest : public ::testing::TestWithParam<LiteralCase>
{};

TEST_P(ScriptLiteralTest, EscapesEverythingButPrintableAscii)
{
    EXPECT_EQ(HtmlDialog::scriptStringLiteral(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptLiteralTest,
    ::testing::Values(LiteralCase {"Empty", "", "\"\""},
                      LiteralCase {"Plain", "<p id='a'>x</p>", "\"<p id='a'>x</p>\""},
                      LiteralCase {"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      LiteralCase {"LineEnds", "a\r\nb\x7f", "\"a\\u000d\\u000ab\\u007f\""},
                      LiteralCase {"ScriptEndTag", "</script>", "\"</script>\""},
                      LiteralCase {"LineSeparatorAndSurrogates",
                                   QString::fromUtf8("\xE2\x80\xA8\xF0\x9F\x98\x80"),
                                   "\"\\u2028\\ud83d\\ude00\""},
                      LiteralCase {"Zero", QString(QChar(0)), "\"\\u0000\""}),
    [](const auto &info) { return info.param.name; });

} // namespace
