#include "Common/xml.h"

#include "Common/trace/Trace.h"

#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char kFixture[] = R"(<?xml version="1.0"?>
<root>
  <!-- a comment before the first child element -->
  <a id="1"><b>first b</b><c><b>nested b</b></c></a>
  <b>top b</b>
  <list><item>one</item><item>two</item><item/></list>
  <configui><filename lang="de">de.htm</filename><!-- stop --><filename lang="en">en.htm</filename></configui>
  <config_file><group><filename encrypt="1">data.txt</filename></group></config_file>
</root>)";

QString textOf(const QDomElement &e)
{
    return e.isNull() ? QStringLiteral("<null>") : e.text();
}

class XmlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_tracePath = m_dir.filePath("xml.trace");
        TraceBegin(m_tracePath.toLocal8Bit().constData(), __FILE__);
        m_document = ParseXMLString(QString::fromUtf8(kFixture));
        ASSERT_TRUE(m_document);
    }
    void TearDown() override { TraceEnd(); }

    // The records of the session so far, without the framing lines.
    QStringList records()
    {
        QFile file(m_tracePath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList result;
        const QString text = QString::fromUtf8(file.readAll());
        static const QRegularExpression kRecord(
            QStringLiteral("^[^/\r\n][^\r]*?\\[\\d+\\]: ([^\r]*)\r\n"),
            QRegularExpression::MultilineOption);
        for (auto it = kRecord.globalMatch(text); it.hasNext();)
            result << it.next().captured(0);
        return result;
    }

    QTemporaryDir m_dir;
    QString m_tracePath;
    std::unique_ptr<QDomDocument> m_document;
};

TEST_F(XmlTest, FirstElementOfTheDocumentInDocumentOrder)
{
    EXPECT_EQ(textOf(GetElementByTagName(*m_document, "b")), "first b");
    EXPECT_EQ(GetFirstNodeByTagName(*m_document, "b").toElement().text(), "first b");
    EXPECT_EQ(textOf(GetElementByTagName(*m_document, "root")),
              textOf(m_document->documentElement()));
    EXPECT_TRUE(GetElementByTagName(*m_document, "missing").isNull());
    EXPECT_TRUE(GetElementByTagName(*m_document, "*").isNull())
        << "names are compared, not matched";
    EXPECT_TRUE(GetElementByTagName(*m_document, "B").isNull()) << "names are case-sensitive";
}

TEST_F(XmlTest, DescendantsAtAnyDepth)
{
    const QDomElement c = GetElementByTagName(*m_document, "c");
    EXPECT_EQ(textOf(GetChildElementByTagName(c, "b")), "nested b");
    const QDomElement configFile = GetElementByTagName(*m_document, "config_file");
    const QDomElement filename = GetChildElementByTagName(configFile, "filename");
    EXPECT_EQ(textOf(filename), "data.txt") << "a grandchild is found";
    EXPECT_EQ(filename.attribute("encrypt"), "1");
    EXPECT_EQ(GetFirstChildNodeByTagName(configFile, "filename").toElement().text(), "data.txt");
    EXPECT_TRUE(GetChildElementByTagName(c, "c").isNull()) << "the element itself is no descendant";
    EXPECT_TRUE(GetChildElementByTagName(QDomElement(), "b").isNull());
}

TEST_F(XmlTest, SiblingWalkStopsAtTheFirstNonElement)
{
    const QDomElement root = m_document->documentElement();
    EXPECT_TRUE(GetFirstChildElement(root).isNull()) << "the first child is a comment";
    EXPECT_EQ(GetNextSiblingElement(root.firstChild()).attribute("id"), "1");

    QStringList seen;
    const QDomElement configui = GetElementByTagName(*m_document, "configui");
    for (QDomElement child = GetFirstChildElement(configui); !child.isNull();
         child = GetNextSiblingElement(child))
        seen << child.attribute("lang");
    EXPECT_EQ(seen, QStringList {"de"});

    EXPECT_EQ(GetLastChildElement(configui).attribute("lang"), "en");
    EXPECT_TRUE(GetPreviousSiblingElement(GetLastChildElement(configui)).isNull());
    EXPECT_EQ(textOf(GetFirstChildElementOfTag(*m_document, "list")), "one");
    EXPECT_TRUE(GetLastChildElementOfTag(*m_document, "list").text().isEmpty());
    EXPECT_EQ(GetPreviousSiblingElement(GetLastChildElementOfTag(*m_document, "list")).text(),
              "two");
    EXPECT_TRUE(GetFirstChildElementOfTag(*m_document, "missing").isNull());
}

TEST_F(XmlTest, InstructionsCountAsNodesAndBlankTextDoesNot)
{
    auto withInstruction = ParseXMLString("<r><?step one?><e/></r>");
    ASSERT_TRUE(withInstruction);
    EXPECT_TRUE(GetFirstChildElement(withInstruction->documentElement()).isNull());
    auto withBlanks = ParseXMLString("<r>\n    <e/>\n</r>");
    ASSERT_TRUE(withBlanks);
    EXPECT_EQ(GetFirstChildElement(withBlanks->documentElement()).tagName(), "e");
}

TEST_F(XmlTest, ElementTexts)
{
    const QDomElement root = m_document->documentElement();
    QString text = "untouched";
    EXPECT_TRUE(GetElementText(root, "item", text));
    EXPECT_EQ(text, "one");
    EXPECT_FALSE(GetElementText(root, "missing", text));
    EXPECT_EQ(text, "one");

    QStringList items {"before"};
    EXPECT_TRUE(GetElementTextList(root, "item", items));
    EXPECT_EQ(items, (QStringList {"before", "one", "two", ""}));
    QStringList none;
    EXPECT_FALSE(GetElementTextList(root, "missing", none));
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(XmlTest, ElementByAttribute)
{
    EXPECT_EQ(textOf(FindElementByAttribute(*m_document, "filename", "lang", "en")), "en.htm");
    EXPECT_TRUE(FindElementByAttribute(*m_document, "filename", "lang", "EN").isNull());
    EXPECT_TRUE(FindElementByAttribute(*m_document, "filename", "lang", "").isNull());
    EXPECT_EQ(textOf(FindElementByAttribute(*m_document, "filename", "encrypt", "1")), "data.txt");
}

TEST_F(XmlTest, BuildingAndRemoving)
{
    QDomDocument built;
    QDomElement top = AppendElement(built, "settings");
    QDomElement group = AppendChildElement(built, top, "group");
    AppendTextElement(built, group, "name", "first");
    AppendBoolElement(built, top, "enabled", true);
    SetTextElement(built, top, "name", "replaced"); // replaces the nested one in place
    SetBoolElement(built, top, "visible", false);   // appended: none yet
    EXPECT_EQ(built.toString(-1),
              "<settings><group><name>replaced</name></group><enabled>true</enabled>"
              "<visible>false</visible></settings>");

    RemoveElementByTagName(built, "group");
    RemoveElementByTagName(built, "missing");
    QDomElement enabled = GetElementByTagName(built, "enabled");
    RemoveNode(enabled);
    QDomNode loose = built.createElement("loose");
    RemoveNode(loose);
    EXPECT_EQ(built.toString(-1), "<settings><visible>false</visible></settings>");
    EXPECT_EQ(textOf(GetDocumentElement(built)), "false");
}

TEST_F(XmlTest, FilesRoundTripAsUtf8)
{
    const QString path = m_dir.filePath("written.xml");
    QDomDocument built;
    QDomElement top = AppendElement(built, "r");
    AppendTextElement(built, top, "t", QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));
    const int length = WriteXMLFile(built, path, 2);
    EXPECT_EQ(length, built.toString(2).size());
    EXPECT_EQ(ReadXMLFileToString(path), built.toString(2));
    auto reread = ParseXMLFile(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(GetElementByTagName(*reread, "t").text(), QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ(WriteXMLFile(built, m_dir.filePath("no/such/dir.xml"), 2), -1);
    EXPECT_TRUE(ReadXMLFileToString(m_dir.filePath("missing.xml")).isEmpty());
    EXPECT_TRUE(records().isEmpty()) << "look-ups and good parses trace nothing";
}

TEST_F(XmlTest, EmptyTextIsTraced)
{
    EXPECT_FALSE(ParseXMLString(QString()));
    const QStringList r = records();
    ASSERT_EQ(r.size(), 1);
    EXPECT_TRUE(
        QRegularExpression("^xml\\.cpp\\[\\d+\\]: Empty string passed for XML parsing\\.\r\n$")
            .match(r.first())
            .hasMatch())
        << r.first().toStdString();
}

TEST_F(XmlTest, ParseErrorIsOneRecord)
{
    EXPECT_FALSE(ParseXMLString("<root>\n<open></root>"));
    const QStringList r = records();
    ASSERT_EQ(r.size(), 1);
    EXPECT_TRUE(QRegularExpression("^xml\\.cpp\\[\\d+\\]: ERROR: Unable to parse XML string\n"
                                   "Error Message: [^\n\r]+\nLine 2, Column \\d+\r\n$")
                    .match(r.first())
                    .hasMatch())
        << r.first().toStdString();
}

QString nested(int depth)
{
    return QString("<n>").repeated(depth) + QString("</n>").repeated(depth);
}

QString withAttributes(int count)
{
    QString tag = "<a";
    for (int i = 0; i < count; ++i)
        tag += QString(" b%1=\"%1\"").arg(i);
    return tag + "/>";
}

struct BoundCase
{
    const char *label;
    QString text;
    const char *refusal; // null: the text parses
    int column;          // where the refusal points, on line 1
};

void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << c.label;
}

class XmlBoundsTest : public XmlTest, public ::testing::WithParamInterface<BoundCase>
{};

// Nesting, attributes and internal document type declarations make Qt's
// parser slow or large; documents that go beyond what a descriptor needs
// are refused through the usual parse failure, before the parser sees them.
TEST_P(XmlBoundsTest, RefusesWhatNoDescriptorNeeds)
{
    const BoundCase &c = GetParam();
    const std::unique_ptr<QDomDocument> parsed = ParseXMLString(c.text);
    const QStringList r = records();
    if (!c.refusal) {
        EXPECT_TRUE(parsed);
        EXPECT_TRUE(r.isEmpty()) << r.join("").toStdString();
        return;
    }
    EXPECT_FALSE(parsed);
    ASSERT_EQ(r.size(), 1);
    EXPECT_TRUE(r.first().endsWith(QString("ERROR: Unable to parse XML string\nError Message: %1\n"
                                           "Line 1, Column %2\r\n")
                                       .arg(c.refusal)
                                       .arg(c.column)))
        << r.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Xml, XmlBoundsTest,
    ::testing::Values(
        BoundCase {"NestedToTheLimit", nested(256), nullptr, 0},
        BoundCase {"NestedOneLevelTooDeep", nested(257), "Elements are nested more than 256 deep",
                   769},
        BoundCase {"NestedAHundredThousandDeep", nested(100000),
                   "Elements are nested more than 256 deep", 769},
        BoundCase {"EmptyElementsDoNotNest", "<r>" + QString("<n/>").repeated(5000) + "</r>",
                   nullptr, 0},
        BoundCase {"ClosedElementsDoNotNest", "<r>" + nested(200).repeated(50) + "</r>", nullptr,
                   0},
        BoundCase {"MarkupInCommentsSectionsAndInstructionsDoesNotNest",
                   "<r><!--" + QString("<n>").repeated(300) + "--><![CDATA[" +
                       QString("<n>").repeated(300) + "]]><?pi " + QString("<n>").repeated(300) +
                       "?></r>",
                   nullptr, 0},
        BoundCase {"AttributesToTheLimit", withAttributes(256), nullptr, 0},
        BoundCase {"OneAttributeTooMany", "<r>" + withAttributes(257) + "</r>",
                   "An element has more than 256 attributes", 4},
        BoundCase {"QuotedEqualsSignsAreNoAttributes",
                   "<a b='" + QString("=>").repeated(300) + "' c=\"" + QString("=").repeated(300) +
                       "\"/>",
                   nullptr, 0},
        BoundCase {"ExternalDocumentTypeOnly", "<!DOCTYPE a SYSTEM \"a[1].dtd\"><a/>", nullptr, 0},
        BoundCase {"InternalDocumentTypeDeclaration",
                   "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"<n/><n/>\">]><a>&e;&e;</a>",
                   "Internal document type declarations are not accepted", 22}),
    [](const ::testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.label); });

TEST_F(XmlTest, FileFailuresAreTracedWithThePathAsText)
{
    const QString bad = m_dir.filePath("100%s%n.xml");
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<a><b></a>");
    file.close();
    const QString missing = m_dir.filePath("%d-missing.xml");

    EXPECT_FALSE(ParseXMLFile(bad));
    EXPECT_FALSE(ParseXMLFile(missing));
    const QStringList r = records();
    ASSERT_EQ(r.size(), 2);
    EXPECT_TRUE(r[0].contains("]: ERROR: Unable to parse XML file " + bad + "\nError Message: "))
        << r[0].toStdString();
    EXPECT_TRUE(QRegularExpression("\nLine 1, Column \\d+\r\n$").match(r[0]).hasMatch());
    EXPECT_TRUE(
        r[1].endsWith("]: Empty string received from ReadXMLFileToString(" + missing + ")\r\n"))
        << r[1].toStdString();
}

const char kCatalog[] = R"(<?xml version="1.0"?>
<!DOCTYPE catalog [ <!ENTITY maker "Acme &amp; Sons"> ]>
<catalog>
  <cd><title>Older</title><year>1985</year><label>&maker;</label></cd>
  <cd><title>Newer</title><year>1999</year><label>Other</label></cd>
</catalog>)";

const char kStylesheet[] = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/catalog">
    <titles count="{count(cd)}">
      <xsl:for-each select="cd">
        <xsl:sort select="year" data-type="number" order="descending"/>
        <t year="{year}" label="{label}"><xsl:value-of select="title"/></t>
      </xsl:for-each>
    </titles>
  </xsl:template>
</xsl:stylesheet>)";

TEST(XmlTransform, AppliesAStylesheet)
{
    for (int run = 0; run < 2; ++run) { // the libraries are set up again after each clean-up
        const QString result = TransformXML(kCatalog, kStylesheet);
        QDomDocument out;
        ASSERT_TRUE(out.setContent(result)) << result.toStdString();
        const QDomElement titles = out.documentElement();
        EXPECT_EQ(titles.tagName(), "titles");
        EXPECT_EQ(titles.attribute("count"), "2");
        const QDomElement first = titles.firstChildElement("t");
        EXPECT_EQ(first.text(), "Newer");
        EXPECT_EQ(first.nextSiblingElement("t").text(), "Older");
        EXPECT_EQ(first.nextSiblingElement("t").attribute("label"), "Acme & Sons")
            << "entity substituted";
        EXPECT_TRUE(result.contains("\n  <t ")) << "indented: " << result.toStdString();
    }
}

TEST(XmlTransform, UnparsableInputGivesNothing)
{
    EXPECT_TRUE(TransformXML("<catalog>", kStylesheet).isEmpty());
    EXPECT_TRUE(TransformXML(kCatalog, "<xsl:stylesheet").isEmpty());
    EXPECT_TRUE(TransformXML(kCatalog, "<notxsl/>").isEmpty());
    EXPECT_TRUE(TransformXML(QString(), QString()).isEmpty());
}

} // namespace
