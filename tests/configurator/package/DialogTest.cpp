#include "platform/file/FileHandle.h"
#include "tests/configurator/package/PackageTestSupport.h"
#include "tests/support/SharedTemporaryDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <iostream>
#include <string>
#include <sys/stat.h>

namespace {

const QString kProgram = QStringLiteral(ORVELKIT_PROGRAM);
const QString kDialogPage = QStringLiteral(DIALOG_PAGE);
const QByteArray kKey = "widget.d"; // "widget.dll" has a byte of odd parity ('d')
const char kStubBytes[] = "MZ\x90\0self-extracting stub\r\n";
const QByteArray kStub(kStubBytes, sizeof kStubBytes - 1);

// A component page that answers by itself once loaded: OK with the value of
// `expression`, Cancel, or a number straight to the dialog.
QByteArray pageAnsweringOk(const QByteArray &body, const QByteArray &expression)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body +
           "<script>function getConfiguration() { return " + expression +
           "; }\n"
           "window.addEventListener('load', function () { parent.configDialog.ok(); });"
           "</script></body></html>";
}
QByteArray pageAnsweringCancel()
{
    return "<html><body><input id=\"v\" value=\"typed\"><script>"
           "function getConfiguration() { return document.getElementById('v').value; }\n"
           "window.addEventListener('load', function () { parent.configDialog.cancel(); });"
           "</script></body></html>";
}
QByteArray pageAnsweringNumber()
{
    return "<html><body><script>window.addEventListener('load', function () {"
           " parent.returnValue = 42; parent.close(); });</script></body></html>";
}

Entries componentEntries(bool encrypt, const QByteArray &page, const QByteArray &storedData)
{
    Entries entries {
        {"widget.xml", componentDescriptor("widget.dll")},
        {"cp_data.xml",
         configDescriptor("<configui><filename lang=\"de\">seite.htm</filename>"
                          "<filename lang=\"en\">page.htm</filename></configui>",
                          QStringLiteral("<config_file><filename encrypt=\"%1\">settings.dat"
                                         "</filename></config_file>")
                              .arg(encrypt ? "1" : "0"))},
        {"seite.htm", "<p>Deutsch</p>"},
        {"page.htm", page},
        {"widget.dll", QByteArray(5000, '\x7f')}};
    if (!storedData.isNull())
        entries.insert(entries.begin() + 2, {"settings.dat", storedData});
    return entries;
}

// The text with zero bytes up to a whole number of DES blocks.
QByteArray zeroPadded(const QByteArray &text)
{
    return text + QByteArray((8 - text.size() % 8) % 8, '\0');
}

// The stored form of an encrypted text, made with OpenSSL.
QByteArray encryptedText(const QByteArray &text)
{
    return opensslDesEncrypt(zeroPadded(text), kKey).toHex().toUpper() + QByteArray(1, '\0');
}

struct DialogCase
{
    std::string name;
    bool encrypt;
    QByteArray storedText; // null: no data entry yet
    QByteArray page;
    QByteArray stub;
    QByteArray saved; // null: the dialog gives no answer and nothing may change
};

std::ostream &operator<<(std::ostream &out, const DialogCase &c)
{
    return out << c.name;
}

class DialogTest : public PackageFixture, public ::testing::WithParamInterface<DialogCase>
{};

TEST_P(DialogTest, StoresWhatThePageAnswers)
{
    const DialogCase &c = GetParam();
    const QString archive = path("widget.zip");
    const QByteArray stored =
        c.storedText.isNull() || !c.encrypt ? c.storedText : encryptedText(c.storedText);
    writeArchive(archive, componentEntries(c.encrypt, c.page, stored), c.stub);
    const QByteArray beforeBytes = readFileBytes(archive);
    const QJsonObject before = readArchive(archive);

    QElapsedTimer timer;
    timer.start();
    const ProcessResult result = runProgram(kProgram, {archive}, toolEnvironment());
    std::cout << "[ wall time ] one run of orvelkit: " << timer.elapsed() << " ms" << std::endl;
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    const QStringList messages = traceMessages(readFileBytes(tracePath()));
    EXPECT_TRUE(messages.contains("CWindowsPackage::ShowModalHTMLDialog()"));
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();

    if (c.saved.isNull()) {
        EXPECT_EQ(readFileBytes(archive), beforeBytes);
        EXPECT_FALSE(messages.contains("CWindowsPackage::SaveLegacyConfigData( <value> )"));
        return;
    }
    EXPECT_TRUE(messages.contains("Successfully saved the updated zip file."));
    EXPECT_FALSE(messages.contains("SaveConfigData failed to save the configuration data."));

    const QJsonObject after = readArchive(archive);
    expectOnlyTheDataEntryRewritten(before, after, c.stub, "settings.dat");
    const QByteArray data = entryData(after, "settings.dat");
    if (c.encrypt) {
        ASSERT_TRUE(data.endsWith('\0'));
        EXPECT_EQ(opensslDesDecrypt(data.chopped(1), kKey), zeroPadded(c.saved));
    } else {
        EXPECT_EQ(data, c.saved);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DialogTest,
    ::testing::Values(
        DialogCase {"PlainAnswerKeepsTheStub", false, "old=1",
                    pageAnsweringOk("<span id=\"d\">CONFIG_DATA</span>",
                                    "'new:' + document.getElementById('d').textContent"),
                    kStub, "new:old=1"},
        DialogCase {"EncryptedDataInAndOut", true, "secret",
                    pageAnsweringOk("<span id=\"d\">CONFIG_DATA</span>",
                                    "'got:' + document.getElementById('d').textContent"),
                    QByteArray(), "got:secret"},
        DialogCase {
            "PreparedPageReachesTheDialog", false, "v=IS_QXV?",
            pageAnsweringOk("<i id=\"a\">CONFIG_DATA</i><i id=\"b\">CONFIG_DATA</i>"
                            "<i id=\"c\">IS_QXV?</i>",
                            "['a', 'b', 'c'].map(function (id) {"
                            " return document.getElementById(id).textContent; }).join('|')"),
            QByteArray(), "v=1|v=1|1"},
        DialogCase {"TextOutsideAsciiArrivesWhole", false, QByteArray(),
                    pageAnsweringOk("<b id=\"d\">Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x80\xA8 \"q\" \\</b>",
                                    "document.getElementById('d').textContent + ' \\u20ac'"),
                    QByteArray(),
                    "Gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x80\xA8 \"q\" \\ \xE2\x82\xAC"},
        DialogCase {"EmptyAnswerIsStored", false, "old=1", pageAnsweringOk("", "''"), QByteArray(),
                    ""},
        DialogCase {"EncryptedFirstSave", true, QByteArray(), pageAnsweringOk("", "'abc'"), kStub,
                    "abc"},
        DialogCase {"CancelChangesNothing", true, "secret", pageAnsweringCancel(), kStub,
                    QByteArray()},
        DialogCase {"NumberIsNoAnswer", false, "old=1", pageAnsweringNumber(), QByteArray(),
                    QByteArray()}),
    [](const auto &info) { return info.param.name; });

// Runs the tool as the user "nobody" when the tests run as root (file
// permissions do not bind root), in a directory tree that user can use.
class UnprivilegedRun : public PackageFixture
{
protected:
    UnprivilegedRun()
        : PackageFixture(sharedTemporaryDir())
    {}

    // Skips the test where the tool cannot run unprivileged.
    void prepareUnprivilegedRun()
    {
        if (!canRunUnprivileged())
            GTEST_SKIP() << "cannot run the tool as an unprivileged user here";
        if (runningAsRoot() && !othersCanReach(directory()))
            GTEST_SKIP() << kNoSharedTemporaryDir;
        const QString bin = path("bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(QFile::copy(kProgram, bin + "/orvelkit"));
        ASSERT_TRUE(QFile::copy(kDialogPage, bin + "/legacyconfig.htm"));
        m_program = bin + "/orvelkit";
        writeFileBytes(tracePath(), QByteArray());
        ASSERT_TRUE(chmodPath(path(""), 0755));
        ASSERT_TRUE(chmodPath(bin, 0755));
        ASSERT_TRUE(chmodPath(bin + "/legacyconfig.htm", 0644));
        ASSERT_TRUE(chmodPath(tracePath(), 0666));
        ASSERT_TRUE(chmodPath(tempDir(), 0777));
        ASSERT_TRUE(chmodPath(path("home"), 0777));
        ASSERT_TRUE(QDir().mkpath(path("store")));
    }
    void TearDown() override
    {
        // So that the directory can be removed by whoever runs the tests.
        chmodPath(path("store"), 0755);
    }

    static bool chmodPath(const QString &p, mode_t mode)
    {
        return ::chmod(QFile::encodeName(p).constData(), mode) == 0;
    }

    ProcessResult runUnprivileged(const QString &archive)
    {
        return runProgram(m_program, {archive}, toolEnvironment(), true);
    }

    QString m_program;
};

class UnprivilegedSaveTest : public UnprivilegedRun
{
protected:
    void SetUp() override
    {
        UnprivilegedRun::SetUp();
        if (!HasFatalFailure())
            prepareUnprivilegedRun();
    }
};

Entries answeringEntries()
{
    return componentEntries(true, pageAnsweringOk("", "'new=1'"), encryptedText("old=1"));
}

// The ways the archive can be closed to the tool's writing open; each run
// gets the archive's path and leaves it closed for the whole run.
class ClosedArchiveTest;
struct ClosedArchiveCase
{
    std::string name;
    bool unprivileged;
    ProcessResult (ClosedArchiveTest::*run)(const QString &archive);
};

std::ostream &operator<<(std::ostream &out, const ClosedArchiveCase &c)
{
    return out << c.name;
}

class ClosedArchiveTest : public UnprivilegedRun,
                          public ::testing::WithParamInterface<ClosedArchiveCase>
{
public:
    ProcessResult runOnAReadOnlyArchive(const QString &archive)
    {
        if (!chmodPath(path("store"), 0777) || !chmodPath(archive, 0444)) {
            ADD_FAILURE() << "the archive cannot be made read-only";
            return ProcessResult();
        }
        return runUnprivileged(archive);
    }

    ProcessResult runWhileAnotherOpenHoldsIt(const QString &archive)
    {
        FileHandle other;
        if (other.open(archive, FileHandle::ReadShared)) {
            ADD_FAILURE() << "the archive cannot be held open";
            return ProcessResult();
        }
        return runProgram(kProgram, {archive}, toolEnvironment());
    }

protected:
    void SetUp() override
    {
        UnprivilegedRun::SetUp();
        if (HasFatalFailure())
            return;
        if (GetParam().unprivileged)
            prepareUnprivilegedRun();
        else
            ASSERT_TRUE(QDir().mkpath(path("store")));
    }
};

TEST_P(ClosedArchiveTest, StaysUnchangedAndNoDialogIsShown)
{
    const QString archive = path("store/widget.zip");
    writeArchive(archive, answeringEntries());
    const QByteArray before = readFileBytes(archive);

    const ProcessResult result = (this->*GetParam().run)(archive);
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFileBytes(archive), before);
    const QStringList messages = traceMessages(readFileBytes(tracePath()));
    EXPECT_TRUE(messages.contains("The component could not be opened and failed with error -9"));
    EXPECT_FALSE(messages.contains("CWindowsPackage::ShowModalHTMLDialog()"));
    EXPECT_FALSE(messages.contains("CWindowsPackage::SaveLegacyConfigData( <value> )"));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ClosedArchiveTest,
    ::testing::Values(ClosedArchiveCase {"ReadOnlyToTheUser", true,
                                         &ClosedArchiveTest::runOnAReadOnlyArchive},
                      ClosedArchiveCase {"HeldByAnotherOpen", false,
                                         &ClosedArchiveTest::runWhileAnotherOpenHoldsIt}),
    [](const auto &info) { return info.param.name; });

TEST_F(UnprivilegedSaveTest, ArchiveInADirectoryThatTakesNoNewFilesIsSavedInPlace)
{
    // The archive may be written, but nothing may be created beside it, so
    // the final step writes the new archive over the old one's contents.
    const QString archive = path("store/widget.zip");
    writeArchive(archive, answeringEntries());
    ASSERT_TRUE(chmodPath(archive, 0666));
    ASSERT_TRUE(chmodPath(path("store"), 0555));
    const QJsonObject before = readArchive(archive);
    struct stat old;
    ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &old), 0);

    const ProcessResult result = runUnprivileged(archive);
    ASSERT_TRUE(result.ran) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    const QStringList messages = traceMessages(readFileBytes(tracePath()));
    EXPECT_TRUE(messages.contains("Successfully saved the updated zip file."));
    EXPECT_FALSE(messages.contains("SaveConfigData failed to save the configuration data."));
    const QJsonObject after = readArchive(archive);
    expectOnlyTheDataEntryRewritten(before, after, QByteArray(), "settings.dat");
    const QByteArray data = entryData(after, "settings.dat");
    ASSERT_TRUE(data.endsWith('\0'));
    EXPECT_EQ(opensslDesDecrypt(data.chopped(1), kKey), zeroPadded("new=1"));

    struct stat now;
    ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(now.st_mode & 07777, 0666u);
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
    EXPECT_EQ(QDir(path("store")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList {"widget.zip"});
}

} // namespace
