#ifndef CWINDOWSPACKAGE_H
#define CWINDOWSPACKAGE_H

#include "configurator/CBasePackage.h"
#include "configurator/zip/ZipResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class CZipFile;
class CZipFileEntry;

// The package of a component archive on this platform. The archive is never
// kept open: each operation opens it exclusively for reading and writing and
// closes it before it returns. A component is configurable ("legacy") when
// the archive holds "cp_data.xml"; its page is then shown in a modal HTML
// dialog, the page "legacyconfig.htm" beside the executable, and the text
// the dialog returns is stored as the configuration data entry.
class CWindowsPackage : public CBasePackage
{
public:
    CWindowsPackage();
    explicit CWindowsPackage(const QString &path);
    ~CWindowsPackage() override;

    bool Initialize();

    void ConfigureComponent() override;
    std::unique_ptr<QDomDocument> GetXMLFromComponent(const QString &entryName) override;
    bool GetConfigurationData() override;
    bool GetConfigUI(QString &text) override;
    bool GetConfigData(QString &text) override;
    bool SaveConfigData(const QString &text) override;
    bool FileExistInComponent(const QString &entryName) override;

    // The page text with the data put in: every "CONFIG_DATA" replaced by
    // the data, then every "IS_QXV?" by "1".
    static QString PrepareLegacyPage(const QString &page, const QString &data);
    // Every match of the wildcard pattern "<!--*-->" replaced by a line feed;
    // the one, longest match runs from the first comment's start to the last
    // comment's end.
    static QString RemoveComments(const QString &text);

protected:
    bool GetLegacyConfigurationData();
    void ConfigureLegacyComponent();
    bool GetLegacyConfigUI(QString &text);
    bool GetLegacyConfigData(QString &text);
    // Shows the named page from the executable's directory, handing it
    // `input` and taking back what the page returned. True when the dialog
    // could be shown, whatever it returned.
    bool ShowModalHTMLDialog(const QString &pageName, const QVariant &input, QVariant &output);
    // Writes `value` as the configuration data entry through a temporary
    // copy of the archive, which then replaces the archive; true only when
    // it has. Every failure leaves the archive as it was.
    bool SaveLegacyConfigData(const QString &value);

    std::unique_ptr<CZipFile> OpenZipFile();
    void CloseZipFile(std::unique_ptr<CZipFile> zip);

    bool m_isLegacy = false;

private:
    // An entry's data in a zeroed buffer of its uncompressed size and 5
    // bytes more, up to the first zero byte; the archive module's result.
    // An entry of more than `largest` bytes is not read (traced, ZIP_NO_MEMORY).
    static ZipResult ReadEntryText(CZipFileEntry *entry, uint32_t largest, QByteArray *text);
    // Reads the named entry's text from a fresh open of the archive and hands
    // it to `use` before the archive is closed again, tracing each step (a
    // missing entry only with `traceMissing`). False when the archive, the
    // entry or its data cannot be read, else what `use` returns.
    bool ReadLegacyEntry(const QString &entryName, bool traceMissing,
                         const std::function<bool(const QByteArray &)> &use);
    // Creates an empty file with a fresh name beginning with "~kelnu.tm~" in
    // the temporary directory, for this process alone.
    static bool CreateTempCopy(QString *path);
};

#endif
