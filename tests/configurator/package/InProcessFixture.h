#ifndef INPROCESSFIXTURE_H
#define INPROCESSFIXTURE_H

#include "tests/configurator/package/PackageTestSupport.h"

#include <QByteArray>
#include <QStringList>

#include <map>

// Drives the package classes inside the test process: the trace goes to
// this test's file, the temporary directory is this test's, and no display
// can be reached, so a dialog is never shown here (that is the end-to-end
// tests' part).
class InProcessFixture : public PackageFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    void setVariable(const char *name, const QByteArray &value);
    void unsetVariable(const char *name);
    // The messages traced so far (the session stays open).
    QStringList messages() const;

private:
    void remember(const char *name);
    std::map<QByteArray, std::pair<bool, QByteArray>> m_saved;
};

#endif
