#ifndef CLIENTINFO_H
#define CLIENTINFO_H

#include <QString>
#include <QWidget>

class QTextBlock;
class QTextEdit;

// A message viewer: a top-level window showing its title, centred, above a
// read-only view of the messages it was given and a "Quit" button that
// closes this window only.
//
// Messages are shown as plain text, never read as markup, one paragraph per
// message; a message of 8-bit characters shows its bytes decoded in the
// locale's encoding when they are valid in it, else its Latin-1 letters; the
// line ends within a message become line breaks inside its paragraph, and the
// line end that closes it is dropped.
//
// For tests, and for users who cannot see the window: when the environment
// variable TAVIXTEST_VIEWER_LOG names a file, every paragraph shown is also
// appended to it, after it was shown, as one line: the viewer's title, a
// tab, the paragraph's number (from 0), a tab and the paragraph's text as
// the view holds it, with "\" written as "\\", each line break as "\n" and
// each tab as "\t".
class ClientInfo : public QWidget
{
    Q_OBJECT

public:
    static constexpr char kShownLogVariable[] = "TAVIXTEST_VIEWER_LOG";

    explicit ClientInfo(QString title);
    ~ClientInfo() override;

public slots:
    // May be called on any thread (listeners call it on their router
    // threads): the text is shown on the GUI thread, after every text that
    // arrived before it.
    void getMsg(const QString &str);

private:
    void appendParagraph(const QString &text);
    void logShown(const QTextBlock &paragraph) const;

    QTextEdit *m_view;
    QString m_title;
    QString m_shownLog;
    bool m_hasParagraph = false;
};

#endif
