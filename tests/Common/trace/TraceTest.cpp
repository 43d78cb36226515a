#include "Common/trace/Trace.h"
#include "Common/trace/TraceBanner.h"
#include "Common/trace/TraceSettings.h"
#include "tests/support/FileBytes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kSlashes(70, '/');

// The whole file as text, for std::string's searches.
std::string textOf(const QString &path)
{
    return readFileBytes(path).toStdString();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string endingLines()
{
    return kSlashes + "\r\nTRACE session ending\r\n" + kSlashes + "\r\n";
}

class TraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("run.trace");
    }
    void TearDown() override { TraceEnd(); }

    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(TraceTest, WholeSession)
{
    const QDateTime before = QDateTime::currentDateTime();
    TraceBegin(qPrintable(m_path), "C:\\work\\configurator\\main.cpp");
    const int line = __LINE__ + 1;
    TRACE("value %d of '%s'", 42, "name");
    TraceEnd();
    const QDateTime after = QDateTime::currentDateTime();

    const std::string text = textOf(m_path);
    const QRegularExpression session(
        QStringLiteral(
            "^/{70}\r\nmain\\.cpp: TRACE session beginning (\\d\\d)\\\\(\\d\\d)\\\\(\\d{4}), "
            "(\\d\\d):(\\d\\d):(\\d\\d) (am|pm)\r\n/{70}\r\n"
            "TraceTest\\.cpp\\[%1\\]: value 42 of 'name'\r\n"
            "/{70}\r\nTRACE session ending\r\n/{70}\r\n$")
            .arg(line));
    const QRegularExpressionMatch m = session.match(QString::fromStdString(text));
    ASSERT_TRUE(m.hasMatch()) << text;

    int hour = m.captured(4).toInt() % 12;
    if (m.captured(7) == "pm")
        hour += 12;
    const QDateTime banner(
        QDate(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt()),
        QTime(hour, m.captured(5).toInt(), m.captured(6).toInt()));
    // The banner's whole seconds come from time(), which reads the coarse
    // clock: up to a tick behind the fine one, so it may still show the
    // second before the one `before` fell in.
    EXPECT_GE(banner, before.addMSecs(-before.time().msec()).addSecs(-1));
    EXPECT_LE(banner, after.addSecs(1));
}

struct BannerCase
{
    const char *label;
    int year, month, day, hour, minute, second;
    const char *date;
    const char *time;
};

void PrintTo(const BannerCase &c, std::ostream *os)
{
    *os << c.label;
}

class TraceBannerText : public ::testing::TestWithParam<BannerCase>
{};

TEST_P(TraceBannerText, DateAndTwelveHourTime)
{
    const BannerCase &c = GetParam();
    std::tm local {};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    EXPECT_EQ(TraceBanner::DateText(local), c.date);
    EXPECT_EQ(TraceBanner::TimeText(local), c.time);
    EXPECT_EQ(TraceBanner::BeginLine("src\\main.cpp", local),
              std::string("main.cpp: TRACE session beginning ") + c.date + ", " + c.time + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Trace, TraceBannerText,
    ::testing::Values(
        BannerCase {"EarlyAfternoon", 2024, 3, 3, 13, 5, 7, "03\\03\\2024", "01:05:07 pm"},
        BannerCase {"Midnight", 2023, 12, 31, 0, 0, 0, "12\\31\\2023", "12:00:00 am"},
        BannerCase {"Noon", 2025, 7, 4, 12, 30, 59, "07\\04\\2025", "12:30:59 pm"},
        BannerCase {"LastMorningSecond", 2001, 1, 9, 11, 59, 59, "01\\09\\2001", "11:59:59 am"}),
    [](const ::testing::TestParamInfo<BannerCase> &info) { return std::string(info.param.label); });

class TraceMessageLength : public TraceTest, public ::testing::WithParamInterface<size_t>
{};

TEST_P(TraceMessageLength, WrittenWhole)
{
    const std::string name(GetParam(), 'n');
    TraceBegin(qPrintable(m_path), "main.cpp");
    TRACE("%s", name.c_str());
    TRACE("'%s'", name.c_str());
    TraceEnd();
    const std::string text = textOf(m_path);
    EXPECT_NE(text.find("]: " + name + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("]: '" + name + "'\r\n"), std::string::npos);
}

// Around the 1024-byte steps in which the format buffer grows.
INSTANTIATE_TEST_SUITE_P(Trace, TraceMessageLength,
                         ::testing::Values(1022, 1023, 1024, 1025, 2047, 2048, 70000));

TEST_F(TraceTest, NothingIsWrittenOutsideASession)
{
    TRACE("before any session");
    EXPECT_FALSE(QFile::exists(m_path));

    TraceBegin(qPrintable(m_path), "main.cpp");
    TRACE("inside");
    TraceEnd();
    const std::string closed = textOf(m_path);
    TRACE("after the end %s", "x");
    __VuqDbgTrace("raw %d", 1);
    TraceLocation(__FILE__, __LINE__);
    TraceEnd();
    EXPECT_EQ(textOf(m_path), closed);
    EXPECT_EQ(count(closed, "]: inside\r\n"), 1u);
    EXPECT_EQ(count(closed, "TRACE session ending"), 1u);
}

TEST_F(TraceTest, SessionsAreAppendedAndThePathIsKept)
{
    writeFileBytes(m_path, "an earlier run\r\n");
    TraceBegin(qPrintable(m_path), "main.cpp");
    TRACE("first");
    TraceEnd();
    const std::string afterFirst = textOf(m_path);

    TraceBegin(nullptr, "main.cpp"); // the path given before stays in force
    TRACE("second");
    TraceEnd();
    const std::string text = textOf(m_path);

    ASSERT_EQ(text.compare(0, afterFirst.size(), afterFirst), 0) << "the first session was lost";
    EXPECT_EQ(text.compare(0, 16, "an earlier run\r\n"), 0);
    EXPECT_EQ(count(text, "TRACE session beginning"), 2u);
    EXPECT_EQ(count(text, "TRACE session ending"), 2u);
    const std::string second = text.substr(afterFirst.size());
    EXPECT_EQ(second.compare(0, 72, kSlashes + "\r\n"), 0);
    EXPECT_NE(second.find("]: second\r\n"), std::string::npos);
    EXPECT_EQ(second.substr(second.size() - endingLines().size()), endingLines());
}

TEST_F(TraceTest, NestedBeginReopensNothing)
{
    const QString other = m_dir.filePath("other.trace");
    TraceBegin(qPrintable(m_path), "main.cpp");
    TraceBegin(qPrintable(other), "other.cpp");
    TRACE("record");
    TraceEnd();
    EXPECT_FALSE(QFile::exists(other));
    const std::string text = textOf(m_path);
    EXPECT_EQ(count(text, "TRACE session beginning"), 1u);
    EXPECT_EQ(count(text, "]: record\r\n"), 1u);

    TraceBegin(nullptr, "main.cpp");
    TraceEnd();
    EXPECT_EQ(count(textOf(m_path), "TRACE session beginning"), 2u) << "the nested path was taken";
}

TEST_F(TraceTest, PercentSignsInArgumentsStayText)
{
    TraceBegin(qPrintable(m_path), "main.cpp");
    TRACE("%s", "100% done %s %n %d");
    TraceEnd();
    EXPECT_NE(textOf(m_path).find("]: 100% done %s %n %d\r\n"), std::string::npos);
}

TEST_F(TraceTest, AnUnopenableTraceIsHarmless)
{
    TraceBegin(m_dir.path().toLocal8Bit().constData(), "main.cpp"); // a directory
    TRACE("lost");
    TraceEnd();
    TraceBegin(qPrintable(m_path), "main.cpp");
    TRACE("kept");
    TraceEnd();
    const std::string text = textOf(m_path);
    EXPECT_EQ(count(text, "]: kept\r\n"), 1u);
    EXPECT_EQ(count(text, "lost"), 0u);
}

struct BaseNameCase
{
    const char *path;
    const char *base;
};

void PrintTo(const BaseNameCase &c, std::ostream *os)
{
    *os << '"' << c.path << '"';
}

class TraceBaseName : public ::testing::TestWithParam<BaseNameCase>
{};

TEST_P(TraceBaseName, LastNonEmptyComponent)
{
    EXPECT_EQ(BaseName(GetParam().path), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceBaseName,
                         ::testing::Values(BaseNameCase {"c:\\src\\tool\\main.cpp", "main.cpp"},
                                           BaseNameCase {"/work/src/xml.cpp", "xml.cpp"},
                                           BaseNameCase {"mixed/dir\\name.cpp", "name.cpp"},
                                           BaseNameCase {"dir\\sub\\", "sub"},
                                           BaseNameCase {"plain.cpp", "plain.cpp"},
                                           BaseNameCase {"", ""}));

TEST(TraceBaseNameLimits, AtMost511Characters)
{
    const std::string longName(600, 'x');
    EXPECT_EQ(BaseName(("dir\\" + longName).c_str()), std::string(511, 'x'));
    EXPECT_EQ(BaseName(nullptr), "");
}

class TraceSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : {"HOME", "ORVELKIT_TRACE"}) {
            const char *value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(TraceSettingsTest, PathsLieInTheHomeDirectoryUnlessConfigured)
{
    ::setenv("HOME", "/home/someone", 1);
    ::unsetenv("ORVELKIT_TRACE");
    EXPECT_EQ(TraceSettings::DefaultTracePath(), "/home/someone/vuqsprt.trace");
    EXPECT_EQ(TraceSettings::ToolTracePath(), "/home/someone/orvelkit.trace");
    ::setenv("ORVELKIT_TRACE", "", 1);
    EXPECT_EQ(TraceSettings::ToolTracePath(), "/home/someone/orvelkit.trace");
    ::setenv("ORVELKIT_TRACE", "/var/log/tool.trace", 1);
    EXPECT_EQ(TraceSettings::ToolTracePath(), "/var/log/tool.trace");
    EXPECT_EQ(TraceSettings::DefaultTracePath(), "/home/someone/vuqsprt.trace");
    ::unsetenv("HOME");
    EXPECT_FALSE(TraceSettings::HomeDirectory().empty());
}

// Runs in a process of its own, where no session has named a path yet.
TEST(TraceDefaultPathDeathTest, FirstSessionWithoutAPathUsesTheDefault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString expected = home.filePath("vuqsprt.trace");
    EXPECT_EXIT(
        {
            ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
            TraceBegin(nullptr, "main.cpp");
            TRACE("default");
            TraceEnd();
            const bool written = textOf(expected).find("]: default\r\n") != std::string::npos;
            // exit() destroys nothing on the stack: the child removes its own
            // directory.
            home.remove();
            std::exit(written ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
