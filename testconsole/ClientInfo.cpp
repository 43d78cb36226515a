#include "testconsole/ClientInfo.h"

#include "testconsole/LocaleText.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// A message as the text of one paragraph: its closing line end goes, the
// others become line breaks within the paragraph. What a document would take
// for the end of a paragraph or a frame never reaches it.
QString paragraphText(QString text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(text.endsWith(QLatin1String("\r\n")) ? 2 : 1);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar &c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
        else if (c == QChar(0xFDD0) || c == QChar(0xFDD1))
            c = QChar::ReplacementCharacter;
    }
    return text;
}

QString escapedForLog(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QChar::LineSeparator, QLatin1String("\\n"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return text;
}

} // namespace

ClientInfo::ClientInfo(QString title)
    : m_title(title)
    , m_shownLog(qEnvironmentVariable(kShownLogVariable))
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(title, this);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    m_view = new QTextEdit(this);
    m_view->setReadOnly(true);
    layout->addWidget(m_view);
    auto *quit = new QPushButton(tr("Quit"), this);
    layout->addWidget(quit);
    connect(quit, &QPushButton::clicked, this, &QWidget::close);
}

ClientInfo::~ClientInfo() = default;

void ClientInfo::getMsg(const QString &str)
{
    // Posted events of one receiver are handled in the order they were posted.
    QMetaObject::invokeMethod(
        this, [this, text = str] { appendParagraph(text); }, Qt::QueuedConnection);
}

void ClientInfo::appendParagraph(const QString &text)
{
    // Inserted through a cursor, the text stays text: markup in it is shown
    // as it is.
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    if (m_hasParagraph)
        cursor.insertBlock();
    cursor.insertText(paragraphText(LocaleText::shown(text)));
    m_hasParagraph = true;
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    if (!m_shownLog.isEmpty())
        logShown(cursor.block());
}

void ClientInfo::logShown(const QTextBlock &paragraph) const
{
    QFile log(m_shownLog);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    log.write((m_title + QLatin1Char('\t') + QString::number(paragraph.blockNumber()) +
               QLatin1Char('\t') + escapedForLog(paragraph.text()) + QLatin1Char('\n'))
                  .toUtf8());
}
