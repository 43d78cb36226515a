// The message viewer in process, on the offscreen platform.
#include "testconsole/ClientInfo.h"

#include "platform/runtime/PrivateRuntimeDirectory.h"
#include "tests/support/FileBytes.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The application finds a runtime directory that goes with the run, as the
// console's does.
class ApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_runtimeDirectory.emplace("viewer-tests-runtime-");
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        m_application.reset();
        m_runtimeDirectory.reset();
    }

private:
    int m_argc = 1;
    char m_name[16] = "clientinfo";
    char *m_argv[2] = {m_name, nullptr};
    std::optional<PrivateRuntimeDirectory> m_runtimeDirectory;
    std::unique_ptr<QApplication> m_application;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

QTextDocument *documentOf(ClientInfo &viewer)
{
    return viewer.findChild<QTextEdit *>()->document();
}

std::vector<QString> paragraphsOf(ClientInfo &viewer)
{
    std::vector<QString> paragraphs;
    for (QTextBlock block = documentOf(viewer)->begin(); block.isValid(); block = block.next())
        paragraphs.push_back(block.text());
    return paragraphs;
}

TEST(ClientInfo, MessagesFromTwoThreadsArriveWholeInOrderOneParagraphEach)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString log = work.filePath(QStringLiteral("shown.log"));
    qputenv(ClientInfo::kShownLogVariable, QFile::encodeName(log));
    ClientInfo viewer(QStringLiteral("Viewer"));
    qunsetenv(ClientInfo::kShownLogVariable);

    // Both threads call the slot as listeners' router threads do, at once.
    constexpr int kPerThread = 500;
    std::atomic<int> ready {0};
    auto send = [&](char name) {
        ++ready;
        while (ready < 2) {}
        for (int i = 0; i < kPerThread; ++i)
            viewer.getMsg(QStringLiteral("%1 %2 of a longer message text\n").arg(name).arg(i));
    };
    std::thread first(send, 'A');
    std::thread second(send, 'B');
    first.join();
    second.join();
    EXPECT_EQ(documentOf(viewer)->blockCount(), 1) << "shown before the GUI thread handled it";
    QCoreApplication::sendPostedEvents();

    const std::vector<QString> paragraphs = paragraphsOf(viewer);
    ASSERT_EQ(paragraphs.size(), size_t(2 * kPerThread));
    int next[2] = {0, 0};
    QByteArray expectedLog;
    for (size_t number = 0; number < paragraphs.size(); ++number) {
        const QString &text = paragraphs[number];
        const int thread = text.startsWith(QLatin1Char('A')) ? 0 : 1;
        EXPECT_EQ(text, QStringLiteral("%1 %2 of a longer message text")
                            .arg(QLatin1Char(thread == 0 ? 'A' : 'B'))
                            .arg(next[thread]));
        ++next[thread];
        expectedLog +=
            "Viewer\t" + QByteArray::number(qulonglong(number)) + '\t' + text.toUtf8() + '\n';
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
    EXPECT_EQ(readFileBytes(log), expectedLog);
}

TEST(ClientInfo, MessagesAreShownAsPlainTextOneParagraphEach)
{
    struct Case
    {
        QString message;
        QString shown;
    };
    const QChar lineBreak = QChar::LineSeparator;
    const std::vector<Case> cases = {
        {QStringLiteral("<b>bold</b> &amp; <br><i>"), QStringLiteral("<b>bold</b> &amp; <br><i>")},
        {QString(), QString()},
        {QStringLiteral("line one\nline two\n"),
         QStringLiteral("line one") + lineBreak + "line two"},
        {QStringLiteral("empty line:\r\n\r\nend\r\n"),
         QStringLiteral("empty line:") + lineBreak + lineBreak + "end"},
        {QStringLiteral("a\rb") + QChar(QChar::ParagraphSeparator) + "c",
         QStringLiteral("a") + lineBreak + "b" + lineBreak + "c"},
        {QStringLiteral("<table><tr><td>cell</td></tr></table>"),
         QStringLiteral("<table><tr><td>cell</td></tr></table>")},
    };
    ClientInfo viewer(QStringLiteral("Viewer"));
    for (const Case &c : cases)
        viewer.getMsg(c.message);
    QCoreApplication::sendPostedEvents();

    const std::vector<QString> paragraphs = paragraphsOf(viewer);
    ASSERT_EQ(paragraphs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(paragraphs[i], cases[i].shown) << "message " << i;
    // Nothing became a frame or a table.
    EXPECT_EQ(documentOf(viewer)->rootFrame()->childFrames().size(), 0);
}

TEST(ClientInfo, QuitClosesOnlyItsOwnWindow)
{
    ClientInfo agent(QStringLiteral("Agent Message Viewer"));
    ClientInfo session(QStringLiteral("Session Message Viewer"));
    agent.show();
    session.show();
    agent.findChild<QPushButton *>()->click();
    EXPECT_FALSE(agent.isVisible());
    EXPECT_TRUE(session.isVisible());
    EXPECT_EQ(agent.findChild<QPushButton *>()->text(), QStringLiteral("Quit"));
}

} // namespace
