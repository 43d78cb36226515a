#include "configurator/CWindowsPackage.h"

#include "Common/trace/Trace.h"
#include "Common/xml.h"
#include "configurator/des/DesCrypt.h"
#include "configurator/zip/CZipFile.h"
#include "configurator/zip/CZipFileEntry.h"
#include "configurator/zip/ZipHelpers.h"
#include "platform/codepage/AnsiCodePage.h"
#include "platform/file/DosDateTime.h"
#include "platform/file/FileHandle.h"
#include "platform/file/FileOperations.h"
#include "platform/htmldialog/HtmlDialog.h"
#include "platform/htmldialog/HtmlDialogOptions.h"
#include "platform/htmldialog/HtmlEngine.h"
#include "platform/signals/EndingSignals.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace {

const char kConfigDescriptor[] = "cp_data.xml";
const char kDialogPage[] = "legacyconfig.htm";
const char kTempCopyName[] = "~kelnu.tm~";
const char kDialogOptions[] = "status:no; help:no; center:yes; "
                              "dialogWidth:640px; dialogHeight:480px; "
                              "resizable:yes; scroll:yes; ";
constexpr size_t kEntryTextSlack = 5;
// Descriptors, pages and data are small texts: an entry larger than its
// bound is not read, whatever its compressed size, so that no package can
// make the tool inflate and copy more. A parsed descriptor takes about 80
// times its size, so descriptors get the tighter bound.
constexpr uint32_t kMaxEntryTextBytes = 4u << 20;
constexpr uint32_t kMaxDescriptorBytes = 1u << 20;
// The page with its data put in, in characters: each "CONFIG_DATA" in the
// page takes the whole data, so a page full of markers would multiply it.
constexpr qsizetype kMaxPreparedPageLength = 16 << 20;

// 8-bit form of a text for the trace.
QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};

// The key of the configuration data: the component file name's Latin-1 bytes.
void SetDataKey(DesCrypt &des, const QString &componentFileName)
{
    unsigned char key[8];
    DesCrypt::MakeKey(componentFileName.toLatin1().constData(), key);
    des.SetKey(key);
}

} // namespace

CWindowsPackage::CWindowsPackage()
    : CBasePackage()
{
    TRACE("CWindowsPackage::CWindowsPackage()");
}

CWindowsPackage::CWindowsPackage(const QString &path)
    : CBasePackage(path)
{
    TRACE("CWindowsPackage::CWindowsPackage( '%s' )", local(path).constData());
    if (m_initialized)
        m_initialized = Initialize();
}

CWindowsPackage::~CWindowsPackage()
{
    TRACE("CWindowsPackage::~WindowsPackage()");
}

bool CWindowsPackage::Initialize()
{
    TRACE("CWindowsPackage::Initialize()");
    m_isLegacy = FileExistInComponent(QLatin1String(kConfigDescriptor));
    return GetConfigurationData();
}

bool CWindowsPackage::GetConfigurationData()
{
    TRACE("CWindowsPackage::GetConfigurationData()");
    if (m_isLegacy)
        return GetLegacyConfigurationData();
    return true;
}

bool CWindowsPackage::GetLegacyConfigurationData()
{
    TRACE("CWindowsPackage::GetLegacyConfigurationData()");
    m_componentFileName.clear();
    m_configUIFile.clear();
    m_configDataFile.clear();

    // The component descriptor is named after the archive.
    const QString descriptorName =
        QStringLiteral("%1.xml").arg(QFileInfo(m_componentPath).completeBaseName());
    std::unique_ptr<QDomDocument> document = GetXMLFromComponent(descriptorName);
    if (!document) {
        TRACE("Failed to retrieve the component XML file from the zip");
        return false;
    }
    const QDomElement fileName = GetElementByTagName(*document, QStringLiteral("filename"));
    if (fileName.isNull()) {
        TRACE("Filename node could not be found in the cpxml");
        return false;
    }
    m_componentFileName = fileName.text();
    document.reset(); // before the next one is parsed: at most one in memory

    document = GetXMLFromComponent(QLatin1String(kConfigDescriptor));
    if (!document) {
        TRACE("Failed to retrieve '%s' from the zip", kConfigDescriptor);
        return true;
    }
    const QDomElement configUI = GetElementByTagName(*document, QStringLiteral("configui"));
    if (configUI.isNull()) {
        TRACE("<configui> was not found in the config xml.");
        return false;
    }
    for (QDomElement child = GetFirstChildElement(configUI); !child.isNull();
         child = GetNextSiblingElement(child)) {
        TRACE("Config UI Child node name = '%s'", local(child.nodeName()).constData());
        if (child.nodeName() == QLatin1String("filename") &&
            child.attribute(QStringLiteral("lang")) == GetLanguageCode()) {
            TRACE("The configuration file name is '%s'", local(child.text()).constData());
            m_configUIFile = child.text();
            break;
        }
    }
    if (!m_configUIFile.isEmpty())
        m_hasConfigUI = FileExistInComponent(m_configUIFile);

    const QDomElement configFile = GetElementByTagName(*document, QStringLiteral("config_file"));
    if (configFile.isNull()) {
        TRACE("<config_file> was not found in the config xml.");
    } else {
        const QDomElement dataName =
            GetChildElementByTagName(configFile, QStringLiteral("filename"));
        if (!dataName.isNull()) {
            m_encryptConfigData =
                dataName.attribute(QStringLiteral("encrypt")) == QLatin1String("1");
            m_configDataFile = dataName.text();
            TRACE("The config data file is '%s'", local(m_configDataFile).constData());
        }
        if (!m_configDataFile.isEmpty())
            m_hasConfigData = FileExistInComponent(m_configDataFile);
    }
    return true;
}

QString CWindowsPackage::RemoveComments(const QString &text)
{
    const QLatin1String open("<!--");
    const QLatin1String close("-->");
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return text;
    const qsizetype end = text.lastIndexOf(close);
    if (end < start + open.size())
        return text;
    QString result = text;
    result.replace(start, end + close.size() - start, QLatin1Char('\n'));
    return result;
}

ZipResult CWindowsPackage::ReadEntryText(CZipFileEntry *entry, uint32_t largest, QByteArray *text)
{
    if (entry->uncompressedSize > largest) {
        TRACE("'%s' holds %u bytes, more than the %u bytes an entry may have to be read",
              entry->name.constData(), entry->uncompressedSize, largest);
        return ZIP_NO_MEMORY;
    }
    const size_t size = size_t(entry->uncompressedSize) + kEntryTextSlack;
    // Zeroed lazily by the system, so a large size costs only what is read.
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char *>(std::calloc(size, 1)));
    if (!buffer)
        return ZIP_NO_MEMORY;
    const ZipResult result = entry->ReadData(buffer.get(), entry->uncompressedSize);
    if (result == ZIP_OK)
        *text = QByteArray(buffer.get(), static_cast<qsizetype>(::strnlen(buffer.get(), size)));
    return result;
}

std::unique_ptr<QDomDocument> CWindowsPackage::GetXMLFromComponent(const QString &entryName)
{
    TRACE("CWindowsPackage::GetXMLFromComponent( '%s' )", local(entryName).constData());
    std::unique_ptr<CZipFile> zip = OpenZipFile();
    if (!zip)
        return nullptr;
    CZipFileEntry *entry = zip->FindEntry(entryName);
    if (!entry) {
        TRACE("'%s' could not be found in the component zip file", local(entryName).constData());
        CloseZipFile(std::move(zip));
        return nullptr;
    }
    std::unique_ptr<QDomDocument> document;
    QByteArray bytes;
    if (ReadEntryText(entry, kMaxDescriptorBytes, &bytes) != ZIP_OK) {
        TRACE("Failed to extract '%s' from the zip file.", local(entryName).constData());
    } else {
        document = ParseXMLString(RemoveComments(QString::fromUtf8(bytes)));
    }
    CloseZipFile(std::move(zip));
    return document;
}

bool CWindowsPackage::FileExistInComponent(const QString &entryName)
{
    TRACE("CWindowsPackage::FileExistInComponent( '%s' )", local(entryName).constData());
    std::unique_ptr<CZipFile> zip = OpenZipFile();
    if (!zip)
        return false;
    const bool found = zip->FindEntry(entryName) != nullptr;
    CloseZipFile(std::move(zip));
    return found;
}

std::unique_ptr<CZipFile> CWindowsPackage::OpenZipFile()
{
    TRACE("CWindowsPackage::OpenZipFile()");
    auto zip = std::make_unique<CZipFile>();
    const ZipResult result = zip->Open(m_componentPath, false);
    if (result != ZIP_OK) {
        TRACE("The component could not be opened and failed with error %d", result);
        return nullptr;
    }
    return zip;
}

void CWindowsPackage::CloseZipFile(std::unique_ptr<CZipFile> zip)
{
    TRACE("CPackage::CloseZipFile( <zip> )");
    if (zip)
        zip->Close();
}

bool CWindowsPackage::GetConfigUI(QString &text)
{
    TRACE("CWindowsPackage::GetConfigUI( '%s' )", local(text).constData());
    text = QString();
    return true;
}

bool CWindowsPackage::GetConfigData(QString &text)
{
    TRACE("CWindowsPackage::GetConfigData( '%s' )", local(text).constData());
    text = QString();
    return true;
}

bool CWindowsPackage::SaveConfigData(const QString &text)
{
    TRACE("CWindowsPackage::SaveConfigData( '%s' )", local(text).constData());
    return true;
}

void CWindowsPackage::ConfigureComponent()
{
    TRACE("CWindowsPackage::ConfigureComponent()");
    if (m_isLegacy)
        ConfigureLegacyComponent();
}

QString CWindowsPackage::PrepareLegacyPage(const QString &page, const QString &data)
{
    QString prepared = page;
    prepared.replace(QLatin1String("CONFIG_DATA"), data);
    prepared.replace(QLatin1String("IS_QXV?"), QLatin1String("1"));
    return prepared;
}

void CWindowsPackage::ConfigureLegacyComponent()
{
    QString page;
    QString data;
    QVariant input;
    QVariant output;
    TRACE("CWindowsPackage::ConfigureLegacyComponent()");
    if (!m_hasConfigUI)
        return;

    // A page or data that cannot be read leaves its text empty.
    GetLegacyConfigUI(page);
    if (m_hasConfigData)
        GetLegacyConfigData(data);

    const qsizetype markers = page.count(QLatin1String("CONFIG_DATA"));
    if (markers > 0 && data.size() > (kMaxPreparedPageLength - page.size()) / markers) {
        TRACE("The page with its data would exceed %lld characters; it is not shown.",
              static_cast<long long>(kMaxPreparedPageLength));
        return;
    }
    input = PrepareLegacyPage(page, data);
    ShowModalHTMLDialog(QLatin1String(kDialogPage), input, output);
    if (output.typeId() == QMetaType::QString) {
        if (!SaveLegacyConfigData(output.toString()))
            TRACE("SaveConfigData failed to save the configuration data.");
    }
}

bool CWindowsPackage::ReadLegacyEntry(const QString &entryName, bool traceMissing,
                                      const std::function<bool(const QByteArray &)> &use)
{
    std::unique_ptr<CZipFile> zip = OpenZipFile();
    if (!zip)
        return false;
    CZipFileEntry *entry = zip->FindEntry(entryName);
    if (!entry) {
        if (traceMissing)
            TRACE("Error occurred getting a handle to '%s' in the zip file.",
                  local(entryName).constData());
        CloseZipFile(std::move(zip));
        return false;
    }
    bool result = false;
    QByteArray bytes;
    if (ReadEntryText(entry, kMaxEntryTextBytes, &bytes) != ZIP_OK) {
        TRACE("An error occurred extracting the file to the buffer.");
    } else {
        TRACE("The file '%s' was successfully extracted from the component",
              local(entryName).constData());
        result = use(bytes);
    }
    CloseZipFile(std::move(zip));
    return result;
}

bool CWindowsPackage::GetLegacyConfigUI(QString &text)
{
    TRACE("CWindowsPackage::GetLegacyConfigUI( '%s' )", local(text).constData());
    text = QString();
    if (!m_hasConfigUI)
        return false;
    return ReadLegacyEntry(m_configUIFile, false, [&](const QByteArray &bytes) {
        text = QString::fromUtf8(bytes);
        return true;
    });
}

bool CWindowsPackage::GetLegacyConfigData(QString &text)
{
    TRACE("CWindowsPackage::GetLegacyConfigData( '%s' )", local(text).constData());
    text = QString();
    if (!m_hasConfigData) {
        TRACE("The component does not have any existing configuration or the zip file has not "
              "been opened.");
        return false;
    }
    return ReadLegacyEntry(m_configDataFile, true, [&](const QByteArray &bytes) {
        if (!m_encryptConfigData) {
            text = QString::fromUtf8(bytes);
            return true;
        }
        // Damaged text makes the decryption throw; that counts as a failed read.
        try {
            DesCrypt des;
            SetDataKey(des, m_componentFileName);
            std::unique_ptr<unsigned char[]> plain;
            size_t length = 0;
            des.DecryptFromString(bytes.constData(), &plain, &length);
            const char *start = reinterpret_cast<const char *>(plain.get());
            text = QString::fromUtf8(start, static_cast<qsizetype>(::strnlen(start, length)));
            return true;
        } catch (const std::exception &e) {
            TRACE("The configuration data in '%s' could not be decrypted: %s",
                  local(m_configDataFile).constData(), e.what());
            return false;
        }
    });
}

bool CWindowsPackage::ShowModalHTMLDialog(const QString &pageName, const QVariant &input,
                                          QVariant &output)
{
    TRACE("CWindowsPackage::ShowModalHTMLDialog()");
    // The engine outlives the dialog; it ends the application it had to make.
    HtmlEngine engine;
    if (const std::error_code error = engine.start()) {
        TRACE("Could not load the MS HTML library with error %d", error.value());
        return false;
    }
    const HtmlDialogOptions options = HtmlDialogOptions::parse(QLatin1String(kDialogOptions));
    QUrl page;
    if (const std::error_code error =
            HtmlDialog::pageUrl(HtmlDialog::besideExecutable(pageName), page)) {
        TRACE("A pointer to the URL moniker could not be created with error %d", error.value());
        return false;
    }
    HtmlDialog dialog(options);
    output = dialog.run(page, input.toString());
    return true;
}

bool CWindowsPackage::CreateTempCopy(QString *path)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString candidate = FileOperations::tempPath() + QLatin1String(kTempCopyName) +
                                  QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
        FileHandle file;
        const std::error_code error = file.open(candidate, FileHandle::CreateNew,
                                                FileHandle::NoFollow | FileHandle::OwnerOnly);
        if (!error) {
            *path = candidate;
            return true;
        }
        if (error != std::errc::file_exists)
            return false;
    }
    return false;
}

bool CWindowsPackage::SaveLegacyConfigData(const QString &value)
{
    TRACE("CWindowsPackage::SaveLegacyConfigData( <value> )");
    std::unique_ptr<CZipFile> zip = OpenZipFile();
    if (!zip)
        return false;
    if (zip->FindEntry(m_configDataFile)) {
        TRACE("Removing the existing config data file '%s'", local(m_configDataFile).constData());
        zip->RemoveEntry(m_configDataFile);
    }

    bool result = false;
    QString tempPath;
    // The copy goes also when the tool ends by a signal on the way.
    std::unique_ptr<EndingSignals::Cleanup> copyRemoval;
    const bool copyMade = CreateTempCopy(&tempPath);
    if (copyMade)
        copyRemoval = EndingSignals::removingFile(QFile::encodeName(tempPath).toStdString());
    if (!copyMade || zip->SaveAs(tempPath, true) != ZIP_OK) {
        TRACE("Failed to save the zip file to the temp file.");
    } else {
        TRACE("Zip file successfully saved to temp file");
        if (CZipFileEntry *entry = zip->AddEntry(m_configDataFile)) {
            uint16_t dosDate = 0;
            uint16_t dosTime = 0;
            if (!DosDateTime::currentLocal(dosDate, dosTime)) {
                entry->dosDate = dosDate;
                entry->dosTime = dosTime;
            }
            const QByteArray bytes = AnsiCodePage::fromUnicode(value);
            ZipResult written = ZIP_ERROR;
            if (m_encryptConfigData) {
                try {
                    DesCrypt des;
                    SetDataKey(des, m_componentFileName);
                    std::unique_ptr<char[]> text;
                    size_t length = 0;
                    des.EncryptToString(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                        static_cast<size_t>(bytes.size()), &text, &length);
                    written = entry->WriteData(text.get(), static_cast<uint32_t>(length), -1);
                } catch (const std::exception &) {
                    written = ZIP_ERROR;
                }
            } else {
                written =
                    entry->WriteData(bytes.constData(), static_cast<uint32_t>(bytes.size()), -1);
            }
            if (written != ZIP_OK) {
                TRACE("Failed to add the config data file entry to the zip.");
            } else if (zip->Save() != ZIP_OK) {
                TRACE("Failed to save the zip file.");
            } else {
                TRACE("Successfully saved the updated zip file.");
                zip->Close();
                result = !FileOperations::copyFile(tempPath, m_componentPath);
                if (result && FileOperations::deleteFile(tempPath)) {
                    // Nothing here deletes files at the next start of the
                    // system; the temporary directory is cleaned by the system.
                    TRACE("Queueing the temp file to be deleted on the next reboot.");
                    tempPath.clear();
                }
            }
        }
    }
    CloseZipFile(std::move(zip));
    // The copy's name is this run's alone: nothing else will reuse or remove it.
    if (!result && !tempPath.isEmpty())
        FileOperations::deleteFile(tempPath);
    return result;
}
