#ifndef PROBEPACKAGE_H
#define PROBEPACKAGE_H

#include "configurator/CWindowsPackage.h"

// The package with its protected steps and state opened up for the tests.
class ProbePackage : public CWindowsPackage
{
public:
    using CWindowsPackage::ConfigureLegacyComponent;
    using CWindowsPackage::CWindowsPackage;
    using CWindowsPackage::GetLegacyConfigData;
    using CWindowsPackage::GetLegacyConfigUI;
    using CWindowsPackage::SaveLegacyConfigData;

    const QString &componentFileName() const { return m_componentFileName; }
    const QString &configUIFile() const { return m_configUIFile; }
    const QString &configDataFile() const { return m_configDataFile; }
    bool hasConfigUI() const { return m_hasConfigUI; }
    bool hasConfigData() const { return m_hasConfigData; }
    bool encryptConfigData() const { return m_encryptConfigData; }
    bool isLegacy() const { return m_isLegacy; }
};

#endif
