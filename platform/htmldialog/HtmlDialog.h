#ifndef HTMLDIALOG_H
#define HTMLDIALOG_H

#include "platform/htmldialog/HtmlDialogOptions.h"

#include <QDialog>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <system_error>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// A modal dialog that shows one HTML page. The page receives a string as
// window.dialogArguments, defined before any of its own scripts run, and
// answers by setting window.returnValue and calling window.close(). The
// dialog needs a widget application (see HtmlEngine).
//
// The page runs in a private, off-the-record browser profile and, although
// it comes from a file, may not read other local files.
class HtmlDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HtmlDialog(const HtmlDialogOptions &options, QWidget *parent = nullptr);
    ~HtmlDialog() override;

    // Shows `page` until the page closes itself or the user closes the
    // dialog. The result is the page's window.returnValue at the moment it
    // closed itself, as Qt WebEngine converts script values (a string becomes
    // a QString, a number a double, undefined an invalid variant); invalid
    // when the user closed the dialog or the page's renderer ended.
    QVariant run(const QUrl &page, const QString &arguments);

    // The URL of a page file; fails when the file cannot be read (errors as
    // platform/README.md describes them).
    static std::error_code pageUrl(const QString &path, QUrl &url);
    // The path of `name` in the directory of the running program.
    static QString besideExecutable(const QString &name);
    // A script string literal, in double quotes, that evaluates to `text`;
    // only printable ASCII is written as itself.
    static QString scriptStringLiteral(const QString &text);

private:
    void pageClosing();
    void placeOnScreen();

    HtmlDialogOptions m_options;
    QWebEngineProfile *m_profile = nullptr;
    QWebEnginePage *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
    QVariant m_result;
    bool m_closing = false;
    // Script callbacks may arrive while the dialog is being destroyed.
    std::shared_ptr<bool> m_alive;
};

#endif
