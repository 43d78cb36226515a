#include "xml.h"

#include "Trace.h"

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
    for (QDomNode node = root.firstChild(); !node.isNull(); node = nextInDocumentOrder(node, root)) {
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

std::unique_ptr<QDomDocument> parse(const QString &text, const QString &failureHeading)
{
    auto document = std::make_unique<QDomDocument>();
    QString message;
    int line = 0;
    int column = 0;
    if (document->setContent(text, true, &message, &line, &column))
        return document;
    const QString record = failureHeading + QStringLiteral("Error Message: %1\n").arg(message)
                           + QStringLiteral("Line %1, Column %2").arg(line).arg(column);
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
        const QString record = QStringLiteral("Empty string received from ReadXMLFileToString(%1)").arg(path);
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
            styleDoc = nullptr;  // now owned by the stylesheet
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

void AppendBoolElement(QDomDocument &document, QDomElement &parent, const QString &name,
                       bool value)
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
