#include "tests/configurator/package/InProcessFixture.h"
#include "tests/configurator/package/ProbePackage.h"

#include <QFile>

#include <algorithm>
#include <functional>
#include <string>
#include <sys/file.h>

namespace {

const QString kPages = QStringLiteral("  <configui>\n"
                                      "    <filename lang=\"de\">seite_de.htm</filename>\n"
                                      "    <filename lang=\"en\">page_en.htm</filename>\n"
                                      "  </configui>");
const QString kEncryptedData = QStringLiteral(
    "  <config_file>\n    <filename encrypt=\"1\">settings.dat</filename>\n  </config_file>");

// The usual archive: descriptor, configuration descriptor, both pages, data.
Entries usualEntries(const QByteArray &cpData)
{
    return {{"widget.xml", componentDescriptor("widget.dll")},
            {"cp_data.xml", cpData},
            {"seite_de.htm", "<p>Seite</p>"},
            {"page_en.htm", "<p>Page</p>"},
            {"settings.dat", "plain=1"}};
}

Entries without(Entries entries, const QString &name)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry &e) { return e.first == name; }),
                  entries.end());
    return entries;
}

// A descriptor filled up to `size` bytes with blanks after its end.
QByteArray padded(const QByteArray &descriptor, int size)
{
    return descriptor + QByteArray(size - descriptor.size(), ' ');
}

struct LoadCase
{
    std::string name;
    QString lang;
    std::function<Entries()> entries;
    QString archiveName = QStringLiteral("widget.zip");
    bool initialized = true;
    bool legacy = true;
    QString uiFile;
    bool hasUI = false;
    QString dataFile;
    bool hasData = false;
    bool encrypt = false;
    QStringList records; // each traced at least once
    QStringList absent;  // none of these traced
};

std::ostream &operator<<(std::ostream &out, const LoadCase &c)
{
    return out << c.name;
}

LoadCase usual(std::string name, QString lang)
{
    LoadCase c;
    c.name = std::move(name);
    c.lang = std::move(lang);
    c.entries = [] { return usualEntries(configDescriptor(kPages, kEncryptedData)); };
    c.dataFile = QStringLiteral("settings.dat");
    c.hasData = true;
    c.encrypt = true;
    return c;
}

std::vector<LoadCase> loadCases()
{
    std::vector<LoadCase> cases;

    LoadCase english = usual("EnglishChosenThoughSecond", "en_GB.UTF-8");
    english.uiFile = "page_en.htm";
    english.hasUI = true;
    english.records = {"Language returned is 'en_GB.UTF-8'",
                       "The configuration file name is 'page_en.htm'",
                       "The config data file is 'settings.dat'"};
    cases.push_back(english);

    LoadCase german = usual("GermanChosenFirst", "de_DE.UTF-8");
    german.uiFile = "seite_de.htm";
    german.hasUI = true;
    german.records = {"The configuration file name is 'seite_de.htm'"};
    german.absent = {"The configuration file name is 'page_en.htm'"};
    cases.push_back(german);

    LoadCase french = usual("FrenchHasNoPage", "fr_FR.UTF-8");
    french.records = {"Language returned is 'fr_FR.UTF-8'",
                      "Config UI Child node name = 'filename'"};
    french.absent = {"The configuration file name is 'seite_de.htm'",
                     "The configuration file name is 'page_en.htm'"};
    cases.push_back(french);

    LoadCase oneComment = usual("OneCommentIsRemoved", "en_US.UTF-8");
    oneComment.entries = [] {
        return usualEntries(
            configDescriptor("  <configui>\n    <filename lang=\"de\">seite_de.htm</filename>\n"
                             "    <!-- English comes second -->\n"
                             "    <filename lang=\"en\">page_en.htm</filename>\n  </configui>",
                             kEncryptedData));
    };
    oneComment.uiFile = "page_en.htm";
    oneComment.hasUI = true;
    cases.push_back(oneComment);

    LoadCase twoComments = usual("TwoCommentsTakeTheTextBetween", "en_US.UTF-8");
    twoComments.entries = [] {
        return usualEntries(
            "<?xml version=\"1.0\"?>\n<!-- the widget's settings -->\n<configuration>\n"
            "  <configui>\n    <filename lang=\"de\">seite_de.htm</filename>\n"
            "    <!-- English comes second -->\n"
            "    <filename lang=\"en\">page_en.htm</filename>\n  </configui>\n"
            "  <config_file><filename encrypt=\"1\">settings.dat</filename></config_file>\n"
            "</configuration>\n");
    };
    twoComments.dataFile.clear();
    twoComments.hasData = false;
    twoComments.encrypt = false;
    twoComments.records = {"Failed to retrieve 'cp_data.xml' from the zip"};
    twoComments.absent = {"Config UI Child node name = 'filename'"};
    cases.push_back(twoComments);

    LoadCase encryptTrue = usual("EncryptTrueMeansPlain", "en_US.UTF-8");
    encryptTrue.entries = [] {
        return usualEntries(configDescriptor(
            kPages,
            "<config_file><filename encrypt=\"true\">settings.dat</filename></config_file>"));
    };
    encryptTrue.uiFile = "page_en.htm";
    encryptTrue.hasUI = true;
    encryptTrue.encrypt = false;
    cases.push_back(encryptTrue);

    LoadCase nested = usual("DataNameNestedDeeper", "en_US.UTF-8");
    nested.entries = [] {
        return usualEntries(configDescriptor(
            kPages, "<config_file><store><place><filename encrypt=\"1\">settings.dat</filename>"
                    "</place></store></config_file>"));
    };
    nested.uiFile = "page_en.htm";
    nested.hasUI = true;
    cases.push_back(nested);

    LoadCase noPage = usual("PageEntryMissing", "en_US.UTF-8");
    noPage.entries = [] {
        return without(usualEntries(configDescriptor(kPages, kEncryptedData)), "page_en.htm");
    };
    noPage.uiFile = "page_en.htm";
    noPage.hasUI = false;
    cases.push_back(noPage);

    LoadCase noData = usual("DataEntryMissing", "en_US.UTF-8");
    noData.entries = [] {
        return without(usualEntries(configDescriptor(kPages, kEncryptedData)), "settings.dat");
    };
    noData.uiFile = "page_en.htm";
    noData.hasUI = true;
    noData.hasData = false;
    cases.push_back(noData);

    LoadCase caseless = usual("EntryNamesIgnoreCase", "en_US.UTF-8");
    caseless.entries = [] {
        return usualEntries(configDescriptor(
            "<configui><filename lang=\"en\">PAGE_EN.HTM</filename></configui>", kEncryptedData));
    };
    caseless.uiFile = "PAGE_EN.HTM";
    caseless.hasUI = true;
    cases.push_back(caseless);

    LoadCase textFirst = usual("TextEndsTheWalk", "en_US.UTF-8");
    textFirst.entries = [] {
        return usualEntries(configDescriptor(
            "<configui>pages:<filename lang=\"en\">page_en.htm</filename></configui>",
            kEncryptedData));
    };
    textFirst.absent = {"Config UI Child node name = 'filename'"};
    cases.push_back(textFirst);

    LoadCase noConfigFile = usual("NoConfigFileElement", "en_US.UTF-8");
    noConfigFile.entries = [] { return usualEntries(configDescriptor(kPages, "")); };
    noConfigFile.uiFile = "page_en.htm";
    noConfigFile.hasUI = true;
    noConfigFile.dataFile.clear();
    noConfigFile.hasData = false;
    noConfigFile.encrypt = false;
    noConfigFile.records = {"<config_file> was not found in the config xml."};
    cases.push_back(noConfigFile);

    LoadCase noConfigUI = usual("NoConfigUIElement", "en_US.UTF-8");
    noConfigUI.entries = [] { return usualEntries(configDescriptor("", kEncryptedData)); };
    noConfigUI.initialized = false;
    noConfigUI.dataFile.clear();
    noConfigUI.hasData = false;
    noConfigUI.encrypt = false;
    noConfigUI.records = {"<configui> was not found in the config xml."};
    cases.push_back(noConfigUI);

    LoadCase badXml = usual("ConfigDescriptorNotWellFormed", "en_US.UTF-8");
    badXml.entries = [] { return usualEntries("<configuration><configui></configuration>"); };
    badXml.dataFile.clear();
    badXml.hasData = false;
    badXml.encrypt = false;
    badXml.records = {"Failed to retrieve 'cp_data.xml' from the zip"};
    cases.push_back(badXml);

    // Descriptors are small: one over 1 MiB is not read, one nested deeper
    // than any descriptor needs is not parsed.
    LoadCase largest = usual("LargestConfigDescriptor", "en_US.UTF-8");
    largest.entries = [] {
        return usualEntries(padded(configDescriptor(kPages, kEncryptedData), 1 << 20));
    };
    largest.uiFile = "page_en.htm";
    largest.hasUI = true;
    cases.push_back(largest);

    LoadCase huge = usual("ConfigDescriptorTooLarge", "en_US.UTF-8");
    huge.entries = [] {
        return usualEntries(padded(configDescriptor(kPages, kEncryptedData), (1 << 20) + 1));
    };
    huge.dataFile.clear();
    huge.hasData = false;
    huge.encrypt = false;
    huge.records = {"'cp_data.xml' holds 1048577 bytes, more than the 1048576 bytes an entry may "
                    "have to be read",
                    "Failed to extract 'cp_data.xml' from the zip file.",
                    "Failed to retrieve 'cp_data.xml' from the zip"};
    cases.push_back(huge);

    LoadCase deep = usual("ConfigDescriptorNestedTooDeep", "en_US.UTF-8");
    deep.entries = [] {
        const QString nesting = QString("<n>").repeated(300) + QString("</n>").repeated(300);
        return usualEntries(configDescriptor(kPages + nesting, kEncryptedData));
    };
    deep.dataFile.clear();
    deep.hasData = false;
    deep.encrypt = false;
    deep.records = {"Failed to retrieve 'cp_data.xml' from the zip"};
    deep.absent = {"Config UI Child node name = 'filename'"};
    cases.push_back(deep);

    LoadCase noCpData = usual("NoConfigDescriptor", "en_US.UTF-8");
    noCpData.entries = [] {
        return without(usualEntries(configDescriptor(kPages, kEncryptedData)), "cp_data.xml");
    };
    noCpData.legacy = false;
    noCpData.dataFile.clear();
    noCpData.hasData = false;
    noCpData.encrypt = false;
    noCpData.absent = {"CWindowsPackage::GetLegacyConfigurationData()"};
    cases.push_back(noCpData);

    LoadCase noDescriptor = usual("NoComponentDescriptor", "en_US.UTF-8");
    noDescriptor.entries = [] {
        return without(usualEntries(configDescriptor(kPages, kEncryptedData)), "widget.xml");
    };
    noDescriptor.initialized = false;
    noDescriptor.dataFile.clear();
    noDescriptor.hasData = false;
    noDescriptor.encrypt = false;
    noDescriptor.records = {"'widget.xml' could not be found in the component zip file",
                            "Failed to retrieve the component XML file from the zip"};
    cases.push_back(noDescriptor);

    LoadCase noFilename = usual("DescriptorWithoutFilename", "en_US.UTF-8");
    noFilename.entries = [] {
        Entries e = usualEntries(configDescriptor(kPages, kEncryptedData));
        e[0].second = "<component><name>Widget</name></component>";
        return e;
    };
    noFilename.initialized = false;
    noFilename.dataFile.clear();
    noFilename.hasData = false;
    noFilename.encrypt = false;
    noFilename.records = {"Filename node could not be found in the cpxml"};
    cases.push_back(noFilename);

    LoadCase dotted = usual("DescriptorNamedAfterLastExtension", "en_US.UTF-8");
    dotted.archiveName = "a.b.zip";
    dotted.entries = [] {
        Entries e = usualEntries(configDescriptor(kPages, kEncryptedData));
        e[0].first = "a.b.xml";
        return e;
    };
    dotted.uiFile = "page_en.htm";
    dotted.hasUI = true;
    dotted.records = {"CWindowsPackage::GetXMLFromComponent( 'a.b.xml' )"};
    cases.push_back(dotted);

    return cases;
}

class PackageLoadingTest : public InProcessFixture, public ::testing::WithParamInterface<LoadCase>
{};

TEST_P(PackageLoadingTest, ReadsWhatTheDescriptorsSay)
{
    const LoadCase &c = GetParam();
    setVariable("LANG", c.lang.toLocal8Bit());
    const QString archive = path(c.archiveName);
    writeArchive(archive, c.entries());
    const QByteArray before = readFileBytes(archive);

    ProbePackage package(archive);
    EXPECT_EQ(package.IsInitialized(), c.initialized);
    EXPECT_EQ(package.isLegacy(), c.legacy);
    if (c.initialized && c.legacy) {
        EXPECT_EQ(package.componentFileName(), "widget.dll");
    }
    EXPECT_EQ(package.configUIFile(), c.uiFile);
    EXPECT_EQ(package.hasConfigUI(), c.hasUI);
    EXPECT_EQ(package.configDataFile(), c.dataFile);
    EXPECT_EQ(package.hasConfigData(), c.hasData);
    EXPECT_EQ(package.encryptConfigData(), c.encrypt);

    const QStringList traced = messages();
    for (const QString &record : c.records)
        EXPECT_TRUE(traced.contains(record)) << record.toStdString();
    for (const QString &record : c.absent)
        EXPECT_FALSE(traced.contains(record)) << record.toStdString();
    EXPECT_EQ(readFileBytes(archive), before) << "loading must not change the archive";
}

INSTANTIATE_TEST_SUITE_P(Descriptors, PackageLoadingTest, ::testing::ValuesIn(loadCases()),
                         [](const auto &info) { return info.param.name; });

class PackageOpeningTest : public InProcessFixture
{};

TEST_F(PackageOpeningTest, NotAZipArchiveCountsAsLoadedWithNothingToConfigure)
{
    const QString archive = path("widget.zip");
    writeFileBytes(archive, "This is a text file, not an archive.\n");
    ProbePackage package(archive);
    EXPECT_TRUE(package.IsInitialized());
    EXPECT_FALSE(package.isLegacy());
    EXPECT_TRUE(messages().contains("The component could not be opened and failed with error -1"));
}

TEST_F(PackageOpeningTest, EmptyPathAndMissingFileAreNotInitialised)
{
    {
        ProbePackage package {QString()};
        EXPECT_FALSE(package.IsInitialized());
    }
    {
        ProbePackage package(path("absent.zip"));
        EXPECT_FALSE(package.IsInitialized());
    }
    const QStringList traced = messages();
    EXPECT_TRUE(traced.contains("An empty component was passed to the function. This is invalid."));
    EXPECT_TRUE(traced.contains(QStringLiteral("'%1' could not be found").arg(path("absent.zip"))));
    // Nothing past the base class's check runs.
    EXPECT_FALSE(traced.contains("CWindowsPackage::Initialize()"));
}

TEST_F(PackageOpeningTest, ArchiveHeldByAnotherOpenCountsAsNotConfigurable)
{
    const QString archive = path("widget.zip");
    writeArchive(archive, usualEntries(configDescriptor(kPages, kEncryptedData)));
    QFile holder(archive);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);
    ProbePackage package(archive);
    EXPECT_TRUE(package.IsInitialized());
    EXPECT_FALSE(package.isLegacy());
    EXPECT_TRUE(messages().contains("The component could not be opened and failed with error -9"));
}

} // namespace
