#include "platform/file/FileHandle.h"
#include "tests/configurator/package/InProcessFixture.h"
#include "tests/configurator/package/ProbePackage.h"
#include "tests/support/QStringPrinter.h"

#include <algorithm>
#include <string>

namespace {

// "widget.dll" holds a byte of odd parity ('d'), so the key is just the
// name's first eight bytes.
const QByteArray kKey = "widget.d";

QByteArray cpData(const char *encrypt)
{
    return configDescriptor(
        "<configui><filename lang=\"en\">page_en.htm</filename></configui>",
        QStringLiteral(
            "<config_file><filename encrypt=\"%1\">settings.dat</filename></config_file>")
            .arg(QLatin1String(encrypt)));
}

Entries archiveWith(const QByteArray &page, const QByteArray &data, const char *encrypt)
{
    Entries entries {{"widget.xml", componentDescriptor("widget.dll")},
                     {"cp_data.xml", cpData(encrypt)},
                     {"page_en.htm", page}};
    if (!data.isNull())
        entries.push_back({"settings.dat", data});
    return entries;
}

class PackageDataTest : public InProcessFixture
{
protected:
    QString archive() const { return path("widget.zip"); }
};

TEST_F(PackageDataTest, PlainDataAndPageAreReadUpToTheirFirstZeroByte)
{
    const char pageBytes[] = "<p>Gr\xC3\xBC\xC3\x9F"
                             "e</p>\0hidden";
    const char dataBytes[] = "alpha=1\0beta=2";
    writeArchive(archive(), archiveWith(QByteArray(pageBytes, sizeof pageBytes - 1),
                                        QByteArray(dataBytes, sizeof dataBytes - 1), "0"));
    ProbePackage package(archive());
    QString page = "stale";
    QString data = "stale";
    EXPECT_TRUE(package.GetLegacyConfigUI(page));
    EXPECT_TRUE(package.GetLegacyConfigData(data));
    EXPECT_EQ(page, QString::fromUtf8("<p>Grüße</p>"));
    EXPECT_EQ(data, "alpha=1");
    const QStringList traced = messages();
    EXPECT_TRUE(traced.contains("CWindowsPackage::GetLegacyConfigUI( 'stale' )"));
    EXPECT_TRUE(
        traced.contains("The file 'page_en.htm' was successfully extracted from the component"));
    EXPECT_TRUE(
        traced.contains("The file 'settings.dat' was successfully extracted from the component"));
}

TEST_F(PackageDataTest, EncryptedDataIsDecryptedAndItsPaddingCut)
{
    // Written by OpenSSL, the way the tool stores it: upper-case hex and a zero byte.
    const QByteArray cipher = opensslDesEncrypt(QByteArray("abc").leftJustified(8, '\0'), kKey);
    const QByteArray hex = cipher.toHex().toUpper();
    ASSERT_EQ(hex.size(), 16);
    writeArchive(archive(), archiveWith("<p/>", hex + QByteArray(1, '\0'), "1"));
    ProbePackage package(archive());
    ASSERT_TRUE(package.encryptConfigData());
    QString data;
    EXPECT_TRUE(package.GetLegacyConfigData(data));
    EXPECT_EQ(data, "abc");
}

struct DamagedCase
{
    std::string name;
    QByteArray text;
};

std::ostream &operator<<(std::ostream &out, const DamagedCase &c)
{
    return out << c.name;
}

class DamagedDataTest : public PackageDataTest, public ::testing::WithParamInterface<DamagedCase>
{};

TEST_P(DamagedDataTest, CountsAsAFailedRead)
{
    writeArchive(archive(), archiveWith("<p/>", GetParam().text, "1"));
    ProbePackage package(archive());
    QString data = "stale";
    EXPECT_FALSE(package.GetLegacyConfigData(data));
    EXPECT_TRUE(data.isEmpty());
    bool traced = false;
    for (const QString &m : messages())
        traced = traced ||
                 m.startsWith("The configuration data in 'settings.dat' could not be decrypted");
    EXPECT_TRUE(traced);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedDataTest,
    ::testing::Values(DamagedCase {"LengthNotMultipleOf16", "0123456789ABCDEF0123"},
                      DamagedCase {"NotHexadecimal", "0123456789ABCDEG"},
                      DamagedCase {"PlainTextStoredAsEncrypted", "title=My clock; zone=UTC!!"}),
    [](const auto &info) { return info.param.name; });

// What happens to the archive between loading the package and reading an entry.
enum class Change
{
    None,
    EntryRemoved,   // the archive is rewritten without the entry
    ArchiveHeld,    // another open holds the archive
    EntryCorrupted, // the entry's data fails its CRC check
};

struct EntryReadCase
{
    std::string name;
    bool data;         // GetLegacyConfigData, else GetLegacyConfigUI
    QByteArray page;   // null: no page entry
    QByteArray stored; // null: no data entry
    const char *encrypt;
    Change change;
    bool result;
    QString text;
    QStringList records; // everything the read traces, in order
};

std::ostream &operator<<(std::ostream &out, const EntryReadCase &c)
{
    return out << c.name;
}

// Flips a bit of the CRC-32 in the named entry's local and central header,
// so that the two still agree and the data fails its check.
void corruptCrc(const QString &archive, const QByteArray &name)
{
    QByteArray bytes = readFileBytes(archive);
    const qsizetype local = localHeaderOf(bytes, name);
    const qsizetype central = centralHeaderOf(bytes, name);
    if (local < 0 || central < 0) {
        ADD_FAILURE() << "no headers of " << name.constData();
        return;
    }
    bytes[local + 14] = char(bytes[local + 14] ^ 0x01);
    bytes[central + 16] = char(bytes[central + 16] ^ 0x01);
    writeFileBytes(archive, bytes);
}

// The archive of a case: the page entry only when there is a page.
Entries caseEntries(const EntryReadCase &c)
{
    Entries entries = archiveWith(c.page, c.stored, c.encrypt);
    if (c.page.isNull())
        entries.erase(entries.begin() + 2);
    return entries;
}

class EntryReadTest : public PackageDataTest, public ::testing::WithParamInterface<EntryReadCase>
{};

TEST_P(EntryReadTest, TracesEachStepInOrder)
{
    const EntryReadCase &c = GetParam();
    writeArchive(archive(), caseEntries(c));
    ProbePackage package(archive());
    ASSERT_TRUE(package.IsInitialized());
    const QString entry = c.data ? QStringLiteral("settings.dat") : QStringLiteral("page_en.htm");
    FileHandle holder;
    switch (c.change) {
    case Change::None:
        break;
    case Change::EntryRemoved: {
        Entries entries = caseEntries(c);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry &e) { return e.first == entry; }),
                      entries.end());
        writeArchive(archive(), entries);
        break;
    }
    case Change::ArchiveHeld:
        ASSERT_FALSE(holder.open(archive(), FileHandle::ReadShared));
        break;
    case Change::EntryCorrupted:
        corruptCrc(archive(), entry.toLatin1());
        break;
    }

    const qsizetype before = messages().size();
    QString text = "in";
    EXPECT_EQ(c.data ? package.GetLegacyConfigData(text) : package.GetLegacyConfigUI(text),
              c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(messages().mid(before), c.records);
}

const QString kOpen = QStringLiteral("CWindowsPackage::OpenZipFile()");
const QString kClose = QStringLiteral("CPackage::CloseZipFile( <zip> )");
const QString kHeld = QStringLiteral("The component could not be opened and failed with error -9");
const QString kNotExtracted =
    QStringLiteral("An error occurred extracting the file to the buffer.");
const QString kUI = QStringLiteral("CWindowsPackage::GetLegacyConfigUI( 'in' )");
const QString kData = QStringLiteral("CWindowsPackage::GetLegacyConfigData( 'in' )");

QString extracted(const char *name)
{
    return QStringLiteral("The file '%1' was successfully extracted from the component")
        .arg(QLatin1String(name));
}

// Entries are read into memory up to 4 MiB.
constexpr int kLargest = 4 << 20;

QString tooLarge(const char *name)
{
    return QStringLiteral(
               "'%1' holds %2 bytes, more than the %3 bytes an entry may have to be read")
        .arg(QLatin1String(name))
        .arg(kLargest + 1)
        .arg(kLargest);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EntryReadTest,
    ::testing::Values(
        EntryReadCase {"PageRead",
                       false,
                       "<p>page</p>",
                       "a=1",
                       "0",
                       Change::None,
                       true,
                       "<p>page</p>",
                       {kUI, kOpen, extracted("page_en.htm"), kClose}},
        EntryReadCase {
            "NoPageAtLoad", false, QByteArray(), "a=1", "0", Change::None, false, "", {kUI}},
        EntryReadCase {"PageGoneSinceLoad",
                       false,
                       "<p>page</p>",
                       "a=1",
                       "0",
                       Change::EntryRemoved,
                       false,
                       "",
                       {kUI, kOpen, kClose}},
        EntryReadCase {"PageArchiveHeld",
                       false,
                       "<p>page</p>",
                       "a=1",
                       "0",
                       Change::ArchiveHeld,
                       false,
                       "",
                       {kUI, kOpen, kHeld}},
        EntryReadCase {"PageCorrupted",
                       false,
                       "<p>page</p>",
                       "a=1",
                       "0",
                       Change::EntryCorrupted,
                       false,
                       "",
                       {kUI, kOpen, kNotExtracted, kClose}},
        EntryReadCase {"PlainDataRead",
                       true,
                       "<p/>",
                       "a=1",
                       "0",
                       Change::None,
                       true,
                       "a=1",
                       {kData, kOpen, extracted("settings.dat"), kClose}},
        EntryReadCase {
            "NoDataAtLoad",
            true,
            "<p/>",
            QByteArray(),
            "0",
            Change::None,
            false,
            "",
            {kData,
             "The component does not have any existing configuration or the zip file has not "
             "been opened."}},
        EntryReadCase {"DataGoneSinceLoad",
                       true,
                       "<p/>",
                       "a=1",
                       "0",
                       Change::EntryRemoved,
                       false,
                       "",
                       {kData, kOpen,
                        "Error occurred getting a handle to 'settings.dat' in the zip file.",
                        kClose}},
        EntryReadCase {"DataArchiveHeld",
                       true,
                       "<p/>",
                       "a=1",
                       "0",
                       Change::ArchiveHeld,
                       false,
                       "",
                       {kData, kOpen, kHeld}},
        EntryReadCase {"DataCorrupted",
                       true,
                       "<p/>",
                       "a=1",
                       "0",
                       Change::EntryCorrupted,
                       false,
                       "",
                       {kData, kOpen, kNotExtracted, kClose}},
        EntryReadCase {"LargestPage",
                       false,
                       QByteArray(kLargest, 'p'),
                       "a=1",
                       "0",
                       Change::None,
                       true,
                       QString(kLargest, 'p'),
                       {kUI, kOpen, extracted("page_en.htm"), kClose}},
        EntryReadCase {"PageTooLarge",
                       false,
                       QByteArray(kLargest + 1, 'p'),
                       "a=1",
                       "0",
                       Change::None,
                       false,
                       "",
                       {kUI, kOpen, tooLarge("page_en.htm"), kNotExtracted, kClose}},
        EntryReadCase {"LargestData",
                       true,
                       "<p/>",
                       QByteArray(kLargest, 'd'),
                       "0",
                       Change::None,
                       true,
                       QString(kLargest, 'd'),
                       {kData, kOpen, extracted("settings.dat"), kClose}},
        EntryReadCase {"DataTooLarge",
                       true,
                       "<p/>",
                       QByteArray(kLargest + 1, 'd'),
                       "0",
                       Change::None,
                       false,
                       "",
                       {kData, kOpen, tooLarge("settings.dat"), kNotExtracted, kClose}},
        EntryReadCase {"EncryptedDataDamaged",
                       true,
                       "<p/>",
                       "0123456789ABCDEG",
                       "1",
                       Change::None,
                       false,
                       "",
                       {kData, kOpen, extracted("settings.dat"),
                        "The configuration data in 'settings.dat' could not be decrypted: Input "
                        "text contains a "
                        "non-hexadecimal character!",
                        kClose}}),
    [](const auto &info) { return info.param.name; });

TEST_F(PackageDataTest, WithoutDataTheDialogIsPreparedWithoutReadingIt)
{
    writeArchive(archive(), archiveWith("<p>CONFIG_DATA</p>", QByteArray(), "0"));
    ProbePackage package(archive());
    ASSERT_TRUE(package.hasConfigUI());
    ASSERT_FALSE(package.hasConfigData());
    package.ConfigureLegacyComponent();
    const QStringList traced = messages();
    EXPECT_FALSE(traced.contains("CWindowsPackage::GetLegacyConfigData( '' )"));
    EXPECT_FALSE(
        traced.contains("The component does not have any existing configuration or the zip "
                        "file has not been opened."));
    EXPECT_TRUE(traced.contains("CWindowsPackage::ShowModalHTMLDialog()"));
    // No display here: the dialog cannot start, and nothing is saved.
    EXPECT_TRUE(traced.contains("Could not load the MS HTML library with error 6"));
    EXPECT_FALSE(traced.contains("CWindowsPackage::SaveLegacyConfigData( <value> )"));
}

// Every "CONFIG_DATA" in the page takes the whole data: a page with many
// markers is not blown up beyond 16 Mi characters, and not shown.
TEST_F(PackageDataTest, PageWithItsDataIsBounded)
{
    const QByteArray data(1 << 20, 'd');
    for (int markers : {2, 17}) {
        writeArchive(archive(),
                     archiveWith(QByteArray("<p>CONFIG_DATA</p>").repeated(markers), data, "0"));
        ProbePackage package(archive());
        ASSERT_TRUE(package.hasConfigData());
        const qsizetype before = messages().size();
        package.ConfigureLegacyComponent();
        const QStringList traced = messages().mid(before);
        const bool refused = markers * data.size() > (16 << 20);
        EXPECT_EQ(traced.contains(
                      "The page with its data would exceed 16777216 characters; it is not shown."),
                  refused)
            << markers;
        EXPECT_EQ(traced.contains("CWindowsPackage::ShowModalHTMLDialog()"), !refused) << markers;
    }
}

TEST_F(PackageDataTest, WithoutPageNothingIsShown)
{
    writeArchive(archive(), archiveWith("<p/>", "a=1", "0"));
    setVariable("LANG", "fr_FR.UTF-8");
    ProbePackage package(archive());
    package.ConfigureComponent();
    const QStringList traced = messages();
    EXPECT_TRUE(traced.contains("CWindowsPackage::ConfigureLegacyComponent()"));
    EXPECT_FALSE(traced.contains("CWindowsPackage::GetLegacyConfigUI( '' )"));
    EXPECT_FALSE(traced.contains("CWindowsPackage::ShowModalHTMLDialog()"));
}

TEST_F(PackageDataTest, UnusedOperationsTraceTheirTextAndSucceed)
{
    writeArchive(archive(), archiveWith("<p/>", "a=1", "0"));
    ProbePackage package(archive());
    QString text = "in";
    EXPECT_TRUE(package.GetConfigUI(text));
    EXPECT_TRUE(text.isEmpty());
    text = "in";
    EXPECT_TRUE(package.GetConfigData(text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(package.SaveConfigData("out"));
    const QStringList traced = messages();
    EXPECT_TRUE(traced.contains("CWindowsPackage::GetConfigUI( 'in' )"));
    EXPECT_TRUE(traced.contains("CWindowsPackage::GetConfigData( 'in' )"));
    EXPECT_TRUE(traced.contains("CWindowsPackage::SaveConfigData( 'out' )"));
}

struct PrepareCase
{
    std::string name;
    QString page;
    QString data;
    QString prepared;
};

std::ostream &operator<<(std::ostream &out, const PrepareCase &c)
{
    return out << c.name;
}

class PreparePageTest : public ::testing::TestWithParam<PrepareCase>
{};

TEST_P(PreparePageTest, PutsTheDataInThenMarksTheQxvFlag)
{
    const PrepareCase &c = GetParam();
    EXPECT_EQ(CWindowsPackage::PrepareLegacyPage(c.page, c.data), c.prepared);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PreparePageTest,
    ::testing::Values(PrepareCase {"DataTwice", "<a>CONFIG_DATA</a><b>CONFIG_DATA</b>", "x=1",
                                   "<a>x=1</a><b>x=1</b>"},
                      PrepareCase {"FlagInPage", "if ('IS_QXV?' == '1')", "", "if ('1' == '1')"},
                      PrepareCase {"FlagInsideTheData", "[CONFIG_DATA]", "q=IS_QXV?", "[q=1]"},
                      PrepareCase {"NoData", "<i>CONFIG_DATA</i>", "", "<i></i>"},
                      PrepareCase {"CaseMatters", "config_data IS_QXV", "d", "config_data IS_QXV"},
                      PrepareCase {"DataHoldingTheMarkerIsNotReplacedAgain", "CONFIG_DATA",
                                   "CONFIG_DATA", "CONFIG_DATA"}),
    [](const auto &info) { return info.param.name; });

struct CommentCase
{
    std::string name;
    QString text;
    QString result;
};

std::ostream &operator<<(std::ostream &out, const CommentCase &c)
{
    return out << c.name;
}

class RemoveCommentsTest : public ::testing::TestWithParam<CommentCase>
{};

TEST_P(RemoveCommentsTest, ReplacesTheLongestMatchByALineFeed)
{
    EXPECT_EQ(CWindowsPackage::RemoveComments(GetParam().text), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RemoveCommentsTest,
    ::testing::Values(CommentCase {"None", "<a/>", "<a/>"},
                      CommentCase {"One", "<a><!-- x --></a>", "<a>\n</a>"},
                      CommentCase {"TwoTakeTheTextBetween", "<a><!-- x --><b/><!-- y --></a>",
                                   "<a>\n</a>"},
                      CommentCase {"Empty", "<a><!----></a>", "<a>\n</a>"},
                      CommentCase {"Unclosed", "<a><!-- x </a>", "<a><!-- x </a>"},
                      CommentCase {"CloseOverlappingOpen", "<a><!--></a>", "<a><!--></a>"},
                      CommentCase {"CloseBeforeOpen", "--> <!-- x", "--> <!-- x"},
                      CommentCase {"SpansLines", "1<!-- a\nb -->2", "1\n2"}),
    [](const auto &info) { return info.param.name; });

} // namespace
