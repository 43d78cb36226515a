#ifndef CBASEPACKAGE_H
#define CBASEPACKAGE_H

#include <QDomDocument>
#include <QString>

#include <memory>

// One component package: a ZIP archive with the component's files and its
// XML descriptors. The base keeps what the descriptors say about the
// component's configuration page and data; a platform's package reads them
// and shows the page. Every operation traces its name on entry and reports
// success as a bool.
class CBasePackage
{
public:
    // Ends uninitialised: there is no archive.
    CBasePackage();
    // Initialised when a file exists at `path`.
    explicit CBasePackage(const QString &path);
    virtual ~CBasePackage();
    CBasePackage(const CBasePackage &) = delete;
    CBasePackage &operator=(const CBasePackage &) = delete;

    bool Initialize(const QString &path);
    bool IsInitialized() const { return m_initialized; }

    // Shows the component's configuration page and stores what it returns.
    virtual void ConfigureComponent() = 0;
    // The named entry parsed as XML (comments removed first); null when it
    // is missing, unreadable or not well-formed.
    virtual std::unique_ptr<QDomDocument> GetXMLFromComponent(const QString &entryName) = 0;
    // Reads the descriptors.
    virtual bool GetConfigurationData() = 0;
    virtual bool GetConfigUI(QString &text) = 0;
    virtual bool GetConfigData(QString &text) = 0;
    virtual bool SaveConfigData(const QString &text) = 0;
    virtual bool FileExistInComponent(const QString &entryName) = 0;
    // The user's two-letter language code: the start of LANG when set, else
    // of the system locale's name.
    virtual QString GetLanguageCode();

protected:
    QString m_componentPath;
    // The descriptor's component file name; also the key text of the
    // configuration data's encryption.
    QString m_componentFileName;
    // Entry names of the page for the user's language and of the data.
    QString m_configUIFile;
    QString m_configDataFile;
    bool m_hasConfigUI = false;
    bool m_hasConfigData = false;
    bool m_encryptConfigData = false;
    bool m_initialized = false;
};

#endif
