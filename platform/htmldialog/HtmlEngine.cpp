#include "HtmlEngine.h"

#include <QApplication>
#include <QByteArray>
#include <QList>

#include <cerrno>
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

bool xDisplayReachable()
{
    // An empty or missing DISPLAY makes the connection fail with a parse error.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

bool platformCanShow(const QByteArray &name)
{
    if (name == "xcb")
        return xDisplayReachable();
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

bool HtmlEngine::displayAvailable(int *error)
{
    QList<QByteArray> candidates;
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (chosen.trimmed().isEmpty()) {
        candidates << "xcb" << "wayland";
    } else {
        for (const QByteArray &entry : chosen.split(';')) {
            // "vnc:size=800x600" names the platform before its arguments.
            const qsizetype colon = entry.indexOf(':');
            candidates << (colon < 0 ? entry : entry.left(colon)).trimmed();
        }
    }
    for (const QByteArray &name : candidates) {
        if (platformCanShow(name))
            return true;
    }
    *error = ENXIO;
    return false;
}

bool HtmlEngine::start(int *error)
{
    if (QCoreApplication *existing = QCoreApplication::instance()) {
        if (qobject_cast<QApplication *>(existing))
            return true;
        *error = EINVAL;
        return false;
    }
    if (s_applicationEnded) {
        *error = EALREADY;
        return false;
    }
    if (!displayAvailable(error))
        return false;
    setProgramName();
    // Qt WebEngine shares its OpenGL context with the application's; this
    // must be set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    m_application = std::make_unique<QApplication>(s_argc, s_argv);
    return true;
}
