#include "platform/htmldialog/HtmlDialog.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cerrno>
#include <unistd.h>

namespace {

const char kArgumentsScriptName[] = "dialogArguments";

} // namespace

HtmlDialog::HtmlDialog(const HtmlDialogOptions &options, QWidget *parent)
    : QDialog(parent)
    , m_options(options)
    , m_alive(std::make_shared<bool>(true))
{
    // A profile without a storage name keeps nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_page = new QWebEnginePage(m_profile, this);
    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);

    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, m_options.scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setSizeGripEnabled(false);

    connect(m_page, &QWebEnginePage::windowCloseRequested, this, &HtmlDialog::pageClosing);
    connect(m_page, &QWebEnginePage::titleChanged, this, &QWidget::setWindowTitle);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &QDialog::reject);
}

HtmlDialog::~HtmlDialog()
{
    *m_alive = false;
    // The page before its profile, the view before its page.
    delete m_view;
    delete m_page;
    delete m_profile;
}

QVariant HtmlDialog::run(const QUrl &page, const QString &arguments)
{
    m_result = QVariant();
    m_closing = false;

    QWebEngineScriptCollection &scripts = m_page->scripts();
    for (const QWebEngineScript &old : scripts.find(QLatin1String(kArgumentsScriptName)))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(QLatin1String(kArgumentsScriptName));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QLatin1String("window.dialogArguments = ") +
                         scriptStringLiteral(arguments) + QLatin1String(";"));
    scripts.insert(script);

    m_page->load(page);
    placeOnScreen();
    exec();
    return m_result;
}

void HtmlDialog::placeOnScreen()
{
    if (m_options.resizable) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(m_options.width, m_options.height);
    } else {
        setFixedSize(m_options.width, m_options.height);
    }
    if (!m_options.center)
        return;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void HtmlDialog::pageClosing()
{
    if (m_closing)
        return;
    m_closing = true;
    const std::shared_ptr<bool> alive = m_alive;
    m_page->runJavaScript(QStringLiteral("window.returnValue"),
                          [this, alive](const QVariant &value) {
                              if (!*alive || !isVisible())
                                  return;
                              m_result = value;
                              accept();
                          });
}

std::error_code HtmlDialog::pageUrl(const QString &path, QUrl &url)
{
    if (path.isEmpty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), R_OK) != 0)
        return std::error_code(errno, std::generic_category());
    if (QFileInfo(path).isDir())
        return std::make_error_code(std::errc::is_a_directory);
    url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    return std::error_code();
}

QString HtmlDialog::besideExecutable(const QString &name)
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return name;
    return QFileInfo(QFile::decodeName(QByteArray(path, length))).absolutePath() +
           QLatin1Char('/') + name;
}

QString HtmlDialog::scriptStringLiteral(const QString &text)
{
    static const char kHex[] = "0123456789abcdef";
    QString literal;
    literal.reserve(text.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\') {
            literal += QLatin1Char('\\');
            literal += c;
        } else if (u >= 0x20 && u < 0x7F) {
            literal += c;
        } else {
            literal += QLatin1String("\\u");
            literal += QLatin1Char(kHex[(u >> 12) & 0xF]);
            literal += QLatin1Char(kHex[(u >> 8) & 0xF]);
            literal += QLatin1Char(kHex[(u >> 4) & 0xF]);
            literal += QLatin1Char(kHex[u & 0xF]);
        }
    }
    literal += QLatin1Char('"');
    return literal;
}
