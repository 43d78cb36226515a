#include "tests/configurator/package/InProcessFixture.h"

#include "Common/trace/Trace.h"

void InProcessFixture::SetUp()
{
    PackageFixture::SetUp();
    if (HasFatalFailure())
        return;
    setVariable("TMPDIR", tempDir().toLocal8Bit());
    setVariable("QT_QPA_PLATFORM", "xcb");
    unsetVariable("DISPLAY");
    unsetVariable("WAYLAND_DISPLAY");
    setVariable("LANG", "en_US.UTF-8");
    TraceBegin(tracePath().toLocal8Bit().constData(), __FILE__);
}

void InProcessFixture::TearDown()
{
    TraceEnd();
    for (const auto &[name, value] : m_saved) {
        if (value.first)
            qputenv(name.constData(), value.second);
        else
            qunsetenv(name.constData());
    }
    m_saved.clear();
}

void InProcessFixture::remember(const char *name)
{
    if (m_saved.count(name) == 0)
        m_saved[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
}

void InProcessFixture::setVariable(const char *name, const QByteArray &value)
{
    remember(name);
    qputenv(name, value);
}

void InProcessFixture::unsetVariable(const char *name)
{
    remember(name);
    qunsetenv(name);
}

QStringList InProcessFixture::messages() const
{
    return traceMessages(readFileBytes(tracePath()));
}
