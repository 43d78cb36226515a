#include "configurator/CBasePackage.h"

#include "Common/trace/Trace.h"

#include <QFileInfo>
#include <QLocale>

CBasePackage::CBasePackage()
{
    TRACE("CBasePackage::CBasePackage()");
    m_initialized = Initialize(QString());
}

CBasePackage::CBasePackage(const QString &path)
{
    TRACE("CBasePackage::CBasePackage( '%s' )", path.toLocal8Bit().constData());
    m_initialized = Initialize(path);
}

CBasePackage::~CBasePackage() = default;

bool CBasePackage::Initialize(const QString &path)
{
    TRACE("CBasePackage::Initialize( '%s' )", path.toLocal8Bit().constData());
    m_componentPath.clear();
    m_componentFileName.clear();
    m_configUIFile.clear();
    m_configDataFile.clear();
    m_hasConfigUI = false;
    m_hasConfigData = false;
    m_encryptConfigData = false;

    if (path.isEmpty()) {
        TRACE("An empty component was passed to the function. This is invalid.");
        return false;
    }
    if (!QFileInfo(path).isFile()) {
        TRACE("'%s' could not be found", path.toLocal8Bit().constData());
        return false;
    }
    m_componentPath = path;
    return true;
}

QString CBasePackage::GetLanguageCode()
{
    TRACE("CBasePackage::GetLanguageCode()");
    QString name = qEnvironmentVariable("LANG");
    if (name.isEmpty())
        name = QLocale::system().name();
    TRACE("Language returned is '%s'", name.toLocal8Bit().constData());
    return name.left(2);
}
