#include "platform/htmldialog/HtmlDialog.h"
#include "platform/htmldialog/HtmlDialogOptions.h"
#include "platform/htmldialog/HtmlEngine.h"
#include "platform/runtime/PrivateRuntimeDirectory.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

// One widget application for the whole run: the engine cannot start twice
// in a process. Made here, not in main, so that listing the tests needs none.
// It finds a runtime directory that goes with the run, as the programs' do.
class ApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_runtimeDirectory.emplace("htmldialog-tests-runtime-");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        m_application.reset();
        m_runtimeDirectory.reset();
    }

private:
    int m_argc = 1;
    char m_name[16] = "htmldialog";
    char *m_argv[2] = {m_name, nullptr};
    std::optional<PrivateRuntimeDirectory> m_runtimeDirectory;
    std::unique_ptr<QApplication> m_application;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class HtmlDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Writes a page and gives its URL.
    QUrl page(const QByteArray &html, const QString &name = QStringLiteral("page.htm"))
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html);
        file.close();
        QUrl url;
        const std::error_code error = HtmlDialog::pageUrl(file.fileName(), url);
        EXPECT_FALSE(error) << error.message();
        return url;
    }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // A page that answers with `expression` as soon as it has loaded.
    QUrl answeringPage(const QByteArray &expression)
    {
        return page("<!DOCTYPE html><html><body><script>"
                    "window.addEventListener('load', function () { window.returnValue = " +
                    expression + "; window.close(); });</script></body></html>");
    }

private:
    QTemporaryDir m_dir;
};

TEST_F(HtmlDialogTest, UsesTheApplicationThatIsThere)
{
    HtmlEngine engine;
    const std::error_code error = engine.start();
    EXPECT_FALSE(error) << error.message();
}

struct ArgumentsCase
{
    std::string name;
    QString text;
};

std::ostream &operator<<(std::ostream &out, const ArgumentsCase &c)
{
    return out << c.name;
}

class DialogArgumentsTest : public HtmlDialogTest,
                            public ::testing::WithParamInterface<ArgumentsCase>
{};

TEST_P(DialogArgumentsTest, ComeBackUnchanged)
{
    HtmlDialog dialog {HtmlDialogOptions()};
    const QVariant answer = dialog.run(answeringPage("window.dialogArguments"), GetParam().text);
    ASSERT_EQ(answer.typeId(), QMetaType::QString);
    EXPECT_EQ(answer.toString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DialogArgumentsTest,
    ::testing::Values(
        ArgumentsCase {"Empty", ""}, ArgumentsCase {"Markup", "<p class=\"a\">x &amp; y</p>"},
        ArgumentsCase {"QuotesAndBackslashes", "'\"\\\\n\\"},
        ArgumentsCase {"ControlCharacters", QString::fromUtf8("a\r\nb\tc\x01"
                                                              "d") +
                                                QChar(0) + "e"},
        ArgumentsCase {"ScriptBreakers", "</script><script>window.returnValue='x'</script>"},
        ArgumentsCase {"BeyondAscii", QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                        "e \xE2\x80\xA8\xE2\x80\xA9 "
                                                        "\xF0\x9F\x98\x80 \xE2\x82\xAC")}),
    [](const auto &info) { return info.param.name; });

struct ReturnCase
{
    std::string name;
    QByteArray expression; // null: the page sets no return value
    int typeId;            // QMetaType id; UnknownType for an invalid variant
};

std::ostream &operator<<(std::ostream &out, const ReturnCase &c)
{
    return out << c.name;
}

class ReturnValueTest : public HtmlDialogTest, public ::testing::WithParamInterface<ReturnCase>
{};

TEST_P(ReturnValueTest, ComesBackAsTheEngineConvertsIt)
{
    const ReturnCase &c = GetParam();
    const QUrl url = c.expression.isNull()
                         ? page("<html><body><script>window.addEventListener('load', function () {"
                                " window.close(); });</script></body></html>")
                         : answeringPage(c.expression);
    HtmlDialog dialog {HtmlDialogOptions()};
    const QVariant answer = dialog.run(url, QString());
    EXPECT_EQ(answer.typeId(), c.typeId) << answer.typeName();
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReturnValueTest,
    ::testing::Values(ReturnCase {"String", "'text'", QMetaType::QString},
                      ReturnCase {"EmptyString", "''", QMetaType::QString},
                      ReturnCase {"WholeNumber", "42", QMetaType::Int},
                      ReturnCase {"Fraction", "42.5", QMetaType::Double},
                      ReturnCase {"Boolean", "true", QMetaType::Bool},
                      ReturnCase {"Object", "({ text: 'x' })", QMetaType::QVariantMap},
                      ReturnCase {"Undefined", "undefined", QMetaType::UnknownType},
                      ReturnCase {"NotSet", QByteArray(), QMetaType::UnknownType}),
    [](const auto &info) { return info.param.name; });

TEST_F(HtmlDialogTest, ClosedByTheUserGivesNoAnswer)
{
    // The page would answer, but only long after the user has closed the dialog.
    const QUrl url = page("<html><body><script>setTimeout(function () {"
                          " window.returnValue = 'late'; window.close(); }, 60000);</script>"
                          "</body></html>");
    HtmlDialog dialog {HtmlDialogOptions()};
    QTimer::singleShot(1500, &dialog, &QDialog::reject);
    EXPECT_FALSE(dialog.run(url, QStringLiteral("x")).isValid());
}

TEST_F(HtmlDialogTest, PageMayCloseAfterItsFrameNavigated)
{
    // Frames that load other documents lengthen the page's history; closing
    // must still work.
    const QUrl url = page("<html><body><iframe id=\"f\"></iframe><script>"
                          "var f = document.getElementById('f'); var loads = 0;"
                          "f.addEventListener('load', function () {"
                          "  loads += 1;"
                          "  if (loads < 3) { f.srcdoc = '<p>document ' + loads + '</p>'; return; }"
                          "  window.returnValue = 'after ' + history.length; window.close(); });"
                          "f.srcdoc = '<p>first</p>';"
                          "</script></body></html>");
    HtmlDialog dialog {HtmlDialogOptions()};
    const QVariant answer = dialog.run(url, QString());
    ASSERT_EQ(answer.typeId(), QMetaType::QString);
    EXPECT_TRUE(answer.toString().startsWith("after "));
}

TEST_F(HtmlDialogTest, OtherLocalFilesStayOutOfReach)
{
    QFile secret(filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    const QUrl url =
        page("<html><body><script>"
             "var request = new XMLHttpRequest();"
             "function answer(text) { window.returnValue = text; window.close(); }"
             "request.onload = function () { answer('read: ' + request.responseText); };"
             "request.onerror = function () { answer('refused'); };"
             "try { request.open('GET', " +
             QUrl::fromLocalFile(secret.fileName()).toEncoded().prepend('\'').append('\'') +
             "); request.send(); } catch (e) { answer('refused'); }"
             "</script></body></html>");
    HtmlDialog dialog {HtmlDialogOptions()};
    EXPECT_EQ(dialog.run(url, QString()).toString(), "refused");
}

TEST_F(HtmlDialogTest, TakesThePagesTitle)
{
    HtmlDialog dialog {HtmlDialogOptions()};
    const QUrl url =
        page("<html><head><title>Widget settings</title></head><body><script>"
             "setTimeout(function () { window.close(); }, 300);</script></body></html>");
    dialog.run(url, QString());
    EXPECT_EQ(dialog.windowTitle(), "Widget settings");
}

struct GeometryCase
{
    std::string name;
    QString options;
    QSize size;
    bool resizable;
};

std::ostream &operator<<(std::ostream &out, const GeometryCase &c)
{
    return out << c.name;
}

class DialogGeometryTest : public HtmlDialogTest, public ::testing::WithParamInterface<GeometryCase>
{};

TEST_P(DialogGeometryTest, FollowsTheOptions)
{
    const GeometryCase &c = GetParam();
    HtmlDialog dialog(HtmlDialogOptions::parse(c.options));
    QSize shownSize;
    QSize minimum;
    QSize maximum;
    QPoint centre;
    QTimer::singleShot(0, &dialog, [&] {
        shownSize = dialog.size();
        minimum = dialog.minimumSize();
        maximum = dialog.maximumSize();
        centre = dialog.geometry().center();
    });
    const QUrl url =
        page("<html><body><script>setTimeout(function () {"
             " window.returnValue = 'ok'; window.close(); }, 300);</script></body></html>");
    EXPECT_EQ(dialog.run(url, QString()).toString(), "ok");
    EXPECT_EQ(shownSize, c.size);
    EXPECT_EQ(minimum == maximum, !c.resizable);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((centre - screenCentre).manhattanLength(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Options, DialogGeometryTest,
    ::testing::Values(GeometryCase {"ToolDialog",
                                    "status:no; help:no; center:yes; dialogWidth:640px; "
                                    "dialogHeight:480px; resizable:yes; scroll:yes; ",
                                    QSize(640, 480), true},
                      GeometryCase {"FixedSmall",
                                    "dialogWidth:300px; dialogHeight:200px; resizable:no",
                                    QSize(300, 200), false}),
    [](const auto &info) { return info.param.name; });

} // namespace
