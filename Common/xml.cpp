#include "Common/xml.h"

#include "Common/trace/Trace.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>

#include <mutex>

namespace {

// Pre-order successor of `node` inside `root`, or null past the last one.
QDomNode nextInDocumentOrder(const QDomNode &node, const QDomNode &root)
{
    if (node.hasChildNodes())
        return node.firstChild();
    QDomNode current = node;
    while (!current.isNull() && current != root) {
        const QDomNode sibling = current.nextSibling();
        if (!sibling.isNull())
            return sibling;
        current = current.parentNode();
    }
    return QDomNode();
}

bool isNamed(const QDomNode &node, const QString &tag)
{
    return node.isElement() && node.nodeName() == tag;
}

QDomElement firstDescendant(const QDomNode &root, const QString &tag)
{
    if (root.isNull())
        return QDomElement();
    for (QDomNode node = root.firstChild(); !node.isNull();
         node = nextInDocumentOrder(node, root)) {
        if (isNamed(node, tag))
            return node.toElement();
    }
    return QDomElement();
}

QString firstTextOf(const QDomElement &element)
{
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText() || child.isCDATASection())
            return child.toCharacterData().data();
    }
    return QString();
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QDomElement newTextElement(QDomDocument &document, const QString &name, const QString &text)
{
    QDomElement element = document.createElement(name);
    element.appendChild(document.createTextNode(text));
    return element;
}

// What a document may ask of Qt's DOM parser. Its time grows with the square
// of the nesting depth and of an element's attribute count, and an internal
// document type declaration multiplies work and memory: each short entity
// reference may stand for thousands of elements, each default attribute is
// added to every element of its type. No descriptor needs any of them.
constexpr int kMaxElementDepth = 256;
constexpr int kMaxAttributes = 256;

bool startsWithAt(const QString &text, qsizetype at, const char *what)
{
    return QStringView(text).mid(at).startsWith(QLatin1String(what));
}

// The first position past `from` where `text` holds `end`, or -1.
qsizetype after(const QString &text, qsizetype from, const char *end)
{
    const qsizetype at = text.indexOf(QLatin1String(end), from);
    return at < 0 ? -1 : at + static_cast<qsizetype>(qstrlen(end));
}

// Looks through the markup of `text` for what the bounds above refuse,
// without parsing it: on a finding, its message and the position of the
// markup it is about. Text that is not well-formed is left to the parser,
// which reports it.
bool exceedsBounds(const QString &text, QString *message, qsizetype *position)
{
    int depth = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(QLatin1Char('<'), at)) >= 0) {
        *position = at;
        if (startsWithAt(text, at, "<!--")) {
            at = after(text, at + 4, "-->");
        } else if (startsWithAt(text, at, "<![CDATA[")) {
            at = after(text, at + 9, "]]>");
        } else if (startsWithAt(text, at, "<?")) {
            at = after(text, at + 2, "?>");
        } else if (startsWithAt(text, at, "</")) {
            --depth;
            at = after(text, at + 2, ">");
        } else {
            // A start tag or a declaration: it ends at the first '>' outside
            // quotes; each '=' outside quotes is one attribute.
            const bool declaration = startsWithAt(text, at, "<!");
            int attributes = 0;
            QChar quote;
            qsizetype end = at + 1;
            for (; end < text.size(); ++end) {
                const QChar c = text.at(end);
                if (!quote.isNull()) {
                    if (c == quote)
                        quote = QChar();
                } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                    quote = c;
                } else if (c == QLatin1Char('>')) {
                    break;
                } else if (c == QLatin1Char('=')) {
                    ++attributes;
                } else if (c == QLatin1Char('[') && declaration) {
                    *message =
                        QStringLiteral("Internal document type declarations are not accepted");
                    return true;
                }
            }
            if (end >= text.size())
                return false;
            if (!declaration && attributes > kMaxAttributes) {
                *message =
                    QStringLiteral("An element has more than %1 attributes").arg(kMaxAttributes);
                return true;
            }
            if (!declaration && text.at(end - 1) != QLatin1Char('/') &&
                ++depth > kMaxElementDepth) {
                *message =
                    QStringLiteral("Elements are nested more than %1 deep").arg(kMaxElementDepth);
                return true;
            }
            at = end + 1;
        }
        if (at < 0)
            return false;
    }
    return false;
}

std::unique_ptr<QDomDocument> parse(const QString &text, const QString &failureHeading)
{
    QString message;
    qsizetype position = 0;
    int line = 0;
    int column = 0;
    if (exceedsBounds(text, &message, &position)) {
        const QStringView before = QStringView(text).left(position);
        line = static_cast<int>(before.count(QLatin1Char('\n'))) + 1;
        column = static_cast<int>(position - (before.lastIndexOf(QLatin1Char('\n')) + 1)) + 1;
    } else {
        auto document = std::make_unique<QDomDocument>();
        if (document->setContent(text, true, &message, &line, &column))
            return document;
    }
    const QString record = failureHeading + QStringLiteral("Error Message: %1\n").arg(message) +
                           QStringLiteral("Line %1, Column %2").arg(line).arg(column);
    TRACE("%s", record.toLocal8Bit().constData());
    return nullptr;
}

} // namespace

std::unique_ptr<QDomDocument> ParseXMLString(const QString &text)
{
    if (text.isEmpty()) {
        TRACE("Empty string passed for XML parsing.");
        return nullptr;
    }
    return parse(text, QStringLiteral("ERROR: Unable to parse XML string\n"));
}

QString ReadXMLFileToString(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

std::unique_ptr<QDomDocument> ParseXMLFile(const QString &path)
{
    const QString text = ReadXMLFileToString(path);
    if (text.isEmpty()) {
        const QString record =
            QStringLiteral("Empty string received from ReadXMLFileToString(%1)").arg(path);
        TRACE("%s", record.toLocal8Bit().constData());
        return nullptr;
    }
    return parse(text, QStringLiteral("ERROR: Unable to parse XML file %1\n").arg(path));
}

int WriteXMLFile(const QDomDocument &document, const QString &path, int indent)
{
    const QString text = document.toString(indent);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        return -1;
    return static_cast<int>(text.size());
}

QString TransformXML(const QString &xml, const QString &stylesheet)
{
    // The libraries' global state is set up and torn down per call.
    static std::mutex transformMutex;
    std::lock_guard<std::mutex> lock(transformMutex);

    const int options = XML_PARSE_NOENT | XML_PARSE_DTDLOAD;
    const QByteArray sourceText = xml.toUtf8();
    const QByteArray styleText = stylesheet.toUtf8();
    QString output;

    xmlDocPtr source = xmlReadMemory(sourceText.constData(), static_cast<int>(sourceText.size()),
                                     "source.xml", "UTF-8", options);
    xmlDocPtr styleDoc = xmlReadMemory(styleText.constData(), static_cast<int>(styleText.size()),
                                       "style.xml", "UTF-8", options);
    xsltStylesheetPtr style = nullptr;
    if (styleDoc) {
        style = xsltParseStylesheetDoc(styleDoc);
        if (style)
            styleDoc = nullptr; // now owned by the stylesheet
    }
    if (source && style) {
        xmlDocPtr result = xsltApplyStylesheet(style, source, nullptr);
        if (result) {
            xmlChar *buffer = nullptr;
            int size = 0;
            xmlDocDumpFormatMemoryEnc(result, &buffer, &size, "UTF-8", 1);
            if (buffer) {
                output = QString::fromUtf8(reinterpret_cast<const char *>(buffer), size);
                xmlFree(buffer);
            }
            xmlFreeDoc(result);
        }
    }
    if (style)
        xsltFreeStylesheet(style);
    if (styleDoc)
        xmlFreeDoc(styleDoc);
    if (source)
        xmlFreeDoc(source);
    xsltCleanupGlobals();
    xmlCleanupParser();
    return output;
}

QDomElement AppendElement(QDomDocument &document, const QString &name)
{
    QDomElement element = document.createElement(name);
    document.appendChild(element);
    return element;
}

QDomElement AppendChildElement(QDomDocument &document, QDomElement &parent, const QString &name)
{
    QDomElement element = document.createElement(name);
    parent.appendChild(element);
    return element;
}

void AppendTextElement(QDomDocument &document, QDomElement &parent, const QString &name,
                       const QString &text)
{
    parent.appendChild(newTextElement(document, name, text));
}

void AppendBoolElement(QDomDocument &document, QDomElement &parent, const QString &name, bool value)
{
    AppendTextElement(document, parent, name, boolText(value));
}

void SetTextElement(QDomDocument &document, QDomElement &parent, const QString &name,
                    const QString &text)
{
    const QDomElement replacement = newTextElement(document, name, text);
    QDomElement existing = firstDescendant(parent, name);
    if (existing.isNull())
        parent.appendChild(replacement);
    else
        existing.parentNode().replaceChild(replacement, existing);
}

void SetBoolElement(QDomDocument &document, QDomElement &parent, const QString &name, bool value)
{
    SetTextElement(document, parent, name, boolText(value));
}

QDomElement GetDocumentElement(const QDomDocument &document)
{
    return document.documentElement();
}

QDomElement GetElementByTagName(const QDomDocument &document, const QString &tag)
{
    return firstDescendant(document, tag);
}

QDomNode GetFirstNodeByTagName(const QDomDocument &document, const QString &tag)
{
    return GetElementByTagName(document, tag);
}

QDomElement GetChildElementByTagName(const QDomElement &element, const QString &tag)
{
    return firstDescendant(element, tag);
}

QDomNode GetFirstChildNodeByTagName(const QDomElement &element, const QString &tag)
{
    return GetChildElementByTagName(element, tag);
}

QDomElement GetFirstChildElement(const QDomNode &node)
{
    return node.firstChild().toElement();
}

QDomElement GetLastChildElement(const QDomNode &node)
{
    return node.lastChild().toElement();
}

QDomElement GetNextSiblingElement(const QDomNode &node)
{
    return node.nextSibling().toElement();
}

QDomElement GetPreviousSiblingElement(const QDomNode &node)
{
    return node.previousSibling().toElement();
}

QDomElement GetFirstChildElementOfTag(const QDomDocument &document, const QString &tag)
{
    return GetFirstChildElement(GetElementByTagName(document, tag));
}

QDomElement GetLastChildElementOfTag(const QDomDocument &document, const QString &tag)
{
    return GetLastChildElement(GetElementByTagName(document, tag));
}

bool GetElementText(const QDomElement &element, const QString &tag, QString &text)
{
    const QDomElement found = firstDescendant(element, tag);
    if (found.isNull())
        return false;
    text = firstTextOf(found);
    return true;
}

bool GetElementTextList(const QDomElement &element, const QString &tag, QStringList &list)
{
    bool any = false;
    if (element.isNull())
        return false;
    for (QDomNode node = element.firstChild(); !node.isNull();
         node = nextInDocumentOrder(node, element)) {
        if (isNamed(node, tag)) {
            list.append(firstTextOf(node.toElement()));
            any = true;
        }
    }
    return any;
}

QDomElement FindElementByAttribute(const QDomDocument &document, const QString &tag,
                                   const QString &attribute, const QString &value)
{
    for (QDomNode node = document.firstChild(); !node.isNull();
         node = nextInDocumentOrder(node, document)) {
        if (isNamed(node, tag)) {
            const QDomElement element = node.toElement();
            if (element.hasAttribute(attribute) && element.attribute(attribute) == value)
                return element;
        }
    }
    return QDomElement();
}

void RemoveElementByTagName(QDomDocument &document, const QString &tag)
{
    QDomElement element = GetElementByTagName(document, tag);
    RemoveNode(element);
}

void RemoveNode(QDomNode &node)
{
    QDomNode parent = node.parentNode();
    if (!node.isNull() && !parent.isNull())
        parent.removeChild(node);
}
