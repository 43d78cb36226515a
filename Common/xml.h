#ifndef COMMON_XML_H
#define COMMON_XML_H

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>
#include <QStringList>

#include <memory>

// XML helpers over Qt's DOM. Element names are compared exactly with the
// node name; "first" means first in document order. Look-ups give a null
// element or node, or false, when nothing matches. Parse failures are written
// to the trace and give a null document.

// Parses with namespace processing; null (and one trace record) on failure.
std::unique_ptr<QDomDocument> ParseXMLString(const QString &text);
std::unique_ptr<QDomDocument> ParseXMLFile(const QString &path);
// The whole file decoded as UTF-8; empty when it cannot be opened.
QString ReadXMLFileToString(const QString &path);
// Writes the document's text, indented by `indent`, as UTF-8 (the file is
// created or emptied); the text's length in characters, or -1.
int WriteXMLFile(const QDomDocument &document, const QString &path, int indent);
// Applies an XSLT stylesheet with libxml2 and libxslt (entities substituted,
// external DTDs loaded, so give it trusted texts only) and returns the result
// document serialised with indentation; empty when either text does not parse.
QString TransformXML(const QString &xml, const QString &stylesheet);

QDomElement AppendElement(QDomDocument &document, const QString &name);
QDomElement AppendChildElement(QDomDocument &document, QDomElement &parent, const QString &name);
void AppendTextElement(QDomDocument &document, QDomElement &parent, const QString &name,
                       const QString &text);
void AppendBoolElement(QDomDocument &document, QDomElement &parent, const QString &name,
                       bool value);
// Replaces the first descendant of `parent` named `name` with a new element
// holding `text`, or appends one when there is none.
void SetTextElement(QDomDocument &document, QDomElement &parent, const QString &name,
                    const QString &text);
void SetBoolElement(QDomDocument &document, QDomElement &parent, const QString &name, bool value);

QDomElement GetDocumentElement(const QDomDocument &document);
// The first element of the whole document named `tag`.
QDomElement GetElementByTagName(const QDomDocument &document, const QString &tag);
QDomNode GetFirstNodeByTagName(const QDomDocument &document, const QString &tag);
// The first descendant (at any depth) of `element` named `tag`.
QDomElement GetChildElementByTagName(const QDomElement &element, const QString &tag);
QDomNode GetFirstChildNodeByTagName(const QDomElement &element, const QString &tag);
// The first, last, next or previous node as an element: null when that node
// is not an element, even if elements lie beyond it.
QDomElement GetFirstChildElement(const QDomNode &node);
QDomElement GetLastChildElement(const QDomNode &node);
QDomElement GetNextSiblingElement(const QDomNode &node);
QDomElement GetPreviousSiblingElement(const QDomNode &node);
QDomElement GetFirstChildElementOfTag(const QDomDocument &document, const QString &tag);
QDomElement GetLastChildElementOfTag(const QDomDocument &document, const QString &tag);
// The data of the first text child of the first descendant named `tag`.
bool GetElementText(const QDomElement &element, const QString &tag, QString &text);
// The same for every descendant named `tag`, appended in document order.
bool GetElementTextList(const QDomElement &element, const QString &tag, QStringList &list);
QDomElement FindElementByAttribute(const QDomDocument &document, const QString &tag,
                                   const QString &attribute, const QString &value);
void RemoveElementByTagName(QDomDocument &document, const QString &tag);
void RemoveNode(QDomNode &node);

#endif
