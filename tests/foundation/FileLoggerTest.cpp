#include "remote/foundation/FileLogger.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/SwallowAndLog.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The time stamp as the system locale renders "MMM-dd-yyyy hh:mm:ss ap".
QString stampPattern()
{
    const QLocale locale = QLocale::system();
    QStringList months;
    for (int m = 1; m <= 12; ++m)
        months << QRegularExpression::escape(locale.monthName(m, QLocale::ShortFormat));
    return QStringLiteral("(?:%1)-(?:0[1-9]|[12][0-9]|3[01])-[0-9]{4} "
                          "(?:0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9] (?:%2|%3)")
        .arg(months.join(QLatin1Char('|')), QRegularExpression::escape(locale.amText().toLower()),
             QRegularExpression::escape(locale.pmText().toLower()));
}

QString headerPattern()
{
    const QString slashes = QStringLiteral("/{75}");
    return QStringLiteral("\\r\\n") + slashes + QStringLiteral("\\r\\nLogging begins at ") +
           stampPattern() + QStringLiteral("\\r\\n") + slashes + QStringLiteral("\\r\\n");
}

QString entryPattern(const QString &message)
{
    return stampPattern() + QStringLiteral(" : ") + QRegularExpression::escape(message) +
           QStringLiteral("\\r\\n");
}

QString fileText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The messages of the entries in the file, in order.
QStringList messages(const QString &path)
{
    QStringList out;
    const QRegularExpression entry(QStringLiteral("^") + stampPattern() +
                                       QStringLiteral(" : (.*)\\r$"),
                                   QRegularExpression::MultilineOption);
    auto it = entry.globalMatch(fileText(path));
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

void matchWhole(const QString &text, const QString &pattern)
{
    const QRegularExpression re(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"));
    ASSERT_TRUE(re.isValid()) << re.errorString().toStdString();
    EXPECT_TRUE(re.match(text).hasMatch()) << "file:\n"
                                           << text.toStdString() << "\npattern:\n"
                                           << pattern.toStdString();
}

class FileLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { delete FileLogger::logger(); }

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_dir;
};

TEST_F(FileLoggerTest, HeaderIsAppendedAndEntriesAreStampedByteForByte)
{
    const QString file = path("app.log");
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents\r\n");
    }
    FileLogger *log = FileLogger::createLogger(file);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(FileLogger::logger(), log);
    EXPECT_TRUE(log->log(QStringLiteral("first entry")));
    EXPECT_TRUE(log->log(QString()));
    EXPECT_TRUE(log->log(QStringLiteral("two\nlines")));
    delete log;

    matchWhole(fileText(file), QStringLiteral("old contents\\r\\n") + headerPattern() +
                                   entryPattern(QStringLiteral("first entry")) +
                                   entryPattern(QString()) +
                                   entryPattern(QStringLiteral("two\nlines")));
}

struct Latin1Case
{
    const char *name;
    QString message;
    QString written;
};

void PrintTo(const Latin1Case &c, std::ostream *os)
{
    *os << c.name;
}

class FileLoggerLatin1 : public FileLoggerTest, public ::testing::WithParamInterface<Latin1Case>
{};

TEST_P(FileLoggerLatin1, LineTravelsAsLatin1)
{
    const QString file = path("latin1.log");
    FileLogger *log = FileLogger::createLogger(file);
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->log(GetParam().message));
    delete log;
    matchWhole(fileText(file), headerPattern() + entryPattern(GetParam().written));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FileLoggerLatin1,
    ::testing::Values(
        Latin1Case {"euro",
                    QString::fromUtf8("a\xE2\x82\xAC"
                                      "b"),
                    QStringLiteral("a?b")},
        Latin1Case {"cjk", QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC"), QStringLiteral("??")},
        Latin1Case {"latin1", QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9")},
        Latin1Case {"embeddedNul", QString::fromLatin1("x\0y", 3), QStringLiteral("x")}),
    [](const ::testing::TestParamInfo<Latin1Case> &info) { return info.param.name; });

TEST_F(FileLoggerTest, DestructionWritesEveryQueuedLine)
{
    const QString file = path("drain.log");
    FileLogger *log = FileLogger::createLogger(file);
    ASSERT_NE(log, nullptr);
    QStringList sent;
    for (int i = 0; i < 5000; ++i) {
        sent << QStringLiteral("line %1").arg(i);
        ASSERT_TRUE(log->log(sent.back()));
    }
    delete log;
    EXPECT_EQ(FileLogger::logger(), nullptr);
    EXPECT_EQ(messages(file), sent);
}

TEST_F(FileLoggerTest, DisabledLogRefusesLines)
{
    const QString file = path("disable.log");
    FileLogger *log = FileLogger::createLogger(file);
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->log(QStringLiteral("before")));
    log->disable();
    EXPECT_FALSE(log->log(QStringLiteral("while disabled")));
    log->enable();
    EXPECT_TRUE(log->log(QStringLiteral("after")));
    delete log;
    EXPECT_EQ(messages(file), QStringList({QStringLiteral("before"), QStringLiteral("after")}));
}

TEST_F(FileLoggerTest, OneLogAtATimeAndRecreatedAfterDestruction)
{
    EXPECT_EQ(FileLogger::createLogger(QString()), nullptr);
    EXPECT_EQ(FileLogger::logger(), nullptr);
    EXPECT_EQ(FileLogger::createLogger(path("no-such-dir/app.log")), nullptr);
    EXPECT_EQ(FileLogger::logger(), nullptr);

    const QString file = path("app.log");
    FileLogger *first = FileLogger::createLogger(file);
    ASSERT_NE(first, nullptr);
    // A second request returns the open log; the other file is never opened.
    EXPECT_EQ(FileLogger::createLogger(path("other.log")), first);
    EXPECT_FALSE(QFile::exists(path("other.log")));
    EXPECT_TRUE(first->log(QStringLiteral("one")));
    delete first;
    EXPECT_EQ(FileLogger::logger(), nullptr);

    FileLogger *second = FileLogger::createLogger(file);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(FileLogger::logger(), second);
    EXPECT_TRUE(second->log(QStringLiteral("two")));
    delete second;

    matchWhole(fileText(file), headerPattern() + entryPattern(QStringLiteral("one")) +
                                   headerPattern() + entryPattern(QStringLiteral("two")));
}

TEST_F(FileLoggerTest, LinesFromManyThreadsStayWholeAndInOrder)
{
    const QString file = path("threads.log");
    FileLogger *log = FileLogger::createLogger(file);
    ASSERT_NE(log, nullptr);
    const int threads = 4, perThread = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            FileLogger *mine = FileLogger::logger();
            for (int i = 0; i < perThread; ++i)
                mine->log(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    }
    for (std::thread &w : writers)
        w.join();
    delete log;

    std::vector<int> next(threads, 0);
    const QRegularExpression form(QStringLiteral("^thread (\\d) line (\\d+)$"));
    const QStringList lines = messages(file);
    ASSERT_EQ(lines.size(), threads * perThread);
    for (const QString &line : lines) {
        const auto m = form.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++) << line.toStdString();
    }
}

// The idiom that destructors and thread bodies use to swallow and log.
struct SwallowCase
{
    const char *name;
    std::function<void()> body;
    bool fixedTextOnly;
    QString suffix;
    QString entry; // null: nothing logged
};

void PrintTo(const SwallowCase &c, std::ostream *os)
{
    *os << c.name;
}

void raiseFamily()
{
    throw FileException(QStringLiteral("X::y : Broken!"));
}
void raiseOther()
{
    throw std::runtime_error("outside");
}

class SwallowAndLogTest : public FileLoggerTest, public ::testing::WithParamInterface<SwallowCase>
{
protected:
    bool run(FileLogger *log) const
    {
        const SwallowCase &c = GetParam();
        return c.fixedTextOnly ? swallowAndLogText(log, "X::~X : Unknown exception!", c.body)
                               : swallowAndLog(log, "X::~X : Unknown exception!", c.body, c.suffix);
    }
};

TEST_P(SwallowAndLogTest, WritesOneEntryOnlyWhenALogExists)
{
    const SwallowCase &c = GetParam();
    EXPECT_EQ(run(nullptr), c.entry.isNull()); // without a log: no trace, nothing escapes

    const QString file = path("swallow.log");
    FileLogger *log = FileLogger::createLogger(file);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(run(log), c.entry.isNull());
    delete log;
    EXPECT_EQ(messages(file), c.entry.isNull() ? QStringList() : QStringList(c.entry));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SwallowAndLogTest,
    ::testing::Values(
        SwallowCase {"success", [] {}, false, QString(), QString()},
        SwallowCase {"familyMessage", raiseFamily, false, QString(),
                     QStringLiteral("FileException : X::y : Broken!")},
        SwallowCase {"otherFixedText", raiseOther, false, QString(),
                     QStringLiteral("X::~X : Unknown exception!")},
        SwallowCase {"familyWithSuffix", raiseFamily, false, QStringLiteral(" Listener id is 7"),
                     QStringLiteral("FileException : X::y : Broken! Listener id is 7")},
        SwallowCase {"otherWithSuffix", raiseOther, false, QStringLiteral(" Listener id is 7"),
                     QStringLiteral("X::~X : Unknown exception! Listener id is 7")},
        SwallowCase {"familyAsFixedText", raiseFamily, true, QString(),
                     QStringLiteral("X::~X : Unknown exception!")},
        SwallowCase {"otherAsFixedText", raiseOther, true, QString(),
                     QStringLiteral("X::~X : Unknown exception!")}),
    [](const ::testing::TestParamInfo<SwallowCase> &info) { return info.param.name; });

} // namespace
