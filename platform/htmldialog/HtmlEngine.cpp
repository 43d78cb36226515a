#include "platform/htmldialog/HtmlEngine.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QScopeGuard>
#include <QString>
#include <QStringList>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Qt keeps references to the argument count and vector for the
// application's whole life.
int s_argc = 1;
QByteArray s_programName("htmldialog");
char *s_argv[] = {nullptr, nullptr};

bool s_applicationEnded = false;

void setProgramName()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path));
    if (length > 0) {
        const QByteArray full(path, length);
        const QByteArray base = full.mid(full.lastIndexOf('/') + 1);
        if (!base.isEmpty())
            s_programName = base;
    }
    s_argv[0] = s_programName.data();
}

// Whether DISPLAY names an X server that takes a connection. The connection
// goes to `kept` where it is given: an X server that its last client leaves
// resets and refuses connections meanwhile, so the probe stays connected
// until the application has a connection of its own.
bool xDisplayReachable(xcb_connection_t **kept)
{
    // An empty or missing DISPLAY makes the connection fail with a parse error.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    if (ok && kept)
        *kept = connection;
    else
        xcb_disconnect(connection);
    return ok;
}

// The arguments of a flags text, split as Qt WebEngine splits its flags
// variable: at blanks, double quotes grouping (and left out).
QStringList splitFlags(const QString &text)
{
    QStringList arguments;
    QString argument;
    enum
    {
        Between,
        Plain,
        Quoted
    } state = Between;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            state = state == Quoted ? Plain : Quoted;
        } else if (c == QLatin1Char(' ') && state != Quoted) {
            if (state == Plain)
                arguments << argument;
            argument.clear();
            state = Between;
        } else {
            argument += c;
            if (state == Between)
                state = Plain;
        }
    }
    if (!argument.isEmpty())
        arguments << argument;
    return arguments;
}

bool isAsciiSpace(QChar c)
{
    return c == QLatin1Char(' ') || (c.unicode() >= 0x09 && c.unicode() <= 0x0D);
}

// The browser's own reading of an argument: ASCII blanks around it ignored.
QStringView trimmedArgument(QStringView argument)
{
    while (!argument.isEmpty() && isAsciiSpace(argument.front()))
        argument = argument.mid(1);
    while (!argument.isEmpty() && isAsciiSpace(argument.back()))
        argument.chop(1);
    return argument;
}

// A switch is "--name" or "-name", optionally followed by "=value".
bool isNoSandboxSwitch(QStringView argument)
{
    const qsizetype prefix = argument.startsWith(QLatin1String("--")) ? 2
                             : argument.startsWith(QLatin1Char('-'))  ? 1
                                                                      : 0;
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    return prefix > 0 &&
           argument.mid(prefix, equals < 0 ? -1 : equals - prefix) == QLatin1String("no-sandbox");
}

bool platformCanShow(const QByteArray &name, xcb_connection_t **kept)
{
    if (name == "xcb")
        return xDisplayReachable(kept);
    if (name.startsWith("wayland"))
        return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    return !name.isEmpty();
}

} // namespace

HtmlEngine::HtmlEngine() = default;

HtmlEngine::~HtmlEngine()
{
    if (m_application) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_application.reset();
        s_applicationEnded = true;
    }
}

bool HtmlEngine::displayAvailable()
{
    return displayAvailable(nullptr);
}

bool HtmlEngine::displayAvailable(xcb_connection_t **kept)
{
    QList<QByteArray> candidates;
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (chosen.trimmed().isEmpty()) {
        candidates << "xcb"
                   << "wayland";
    } else {
        for (const QByteArray &entry : chosen.split(';')) {
            // "vnc:size=800x600" names the platform before its arguments.
            const qsizetype colon = entry.indexOf(':');
            candidates << (colon < 0 ? entry : entry.left(colon)).trimmed();
        }
    }
    for (const QByteArray &name : candidates) {
        if (platformCanShow(name, kept))
            return true;
    }
    return false;
}

bool HtmlEngine::sandboxSwitchedOff()
{
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    const QStringList flags = splitFlags(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"));
    for (const QString &flag : flags) {
        const QStringView argument = trimmedArgument(flag);
        if (argument == QLatin1String("--")) // the end of the switches
            break;
        if (isNoSandboxSwitch(argument))
            return true;
    }
    return false;
}

bool HtmlEngine::sandboxPermitsStart()
{
    if (sandboxSwitchedOff())
        return true;
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    return ruid == euid && euid == suid && rgid == egid && egid == sgid && euid != 0;
}

std::error_code HtmlEngine::start()
{
    QCoreApplication *existing = QCoreApplication::instance();
    if (existing && !qobject_cast<QApplication *>(existing))
        return std::make_error_code(std::errc::invalid_argument);
    if (!existing && s_applicationEnded)
        return std::make_error_code(std::errc::connection_already_in_progress); // EALREADY
    xcb_connection_t *probe = nullptr;
    const auto leaveProbe = qScopeGuard([&probe] {
        if (probe)
            xcb_disconnect(probe);
    });
    if (!existing && !displayAvailable(&probe))
        return std::make_error_code(std::errc::no_such_device_or_address); // ENXIO
    // The engine would end the process, and the program with it.
    if (!sandboxPermitsStart())
        return std::make_error_code(std::errc::operation_not_permitted);
    if (existing)
        return std::error_code();
    setProgramName();
    // Qt WebEngine shares its OpenGL context with the application's; this
    // must be set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    m_application = std::make_unique<QApplication>(s_argc, s_argv);
    return std::error_code();
}
