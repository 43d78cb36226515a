#ifndef HTMLENGINE_H
#define HTMLENGINE_H

#include <memory>
#include <system_error>

class QApplication;
struct xcb_connection_t;

// The host of the browser engine: the widget application that Qt WebEngine
// runs in. A program that has none gets one from start(), made on demand
// like a library loaded at run time, and ended again with this object.
// Qt WebEngine cannot come up a second time in one process, so after an
// application made here has ended, later starts fail. Errors follow the
// convention of platform/ (platform/README.md).
class HtmlEngine
{
public:
    HtmlEngine();
    // Ends the application that start() made, if any.
    ~HtmlEngine();
    HtmlEngine(const HtmlEngine &) = delete;
    HtmlEngine &operator=(const HtmlEngine &) = delete;

    // Makes sure a widget application exists and that the engine can run in
    // it. Fails with ENXIO when no display can be reached, EINVAL when the
    // program runs a non-widget application, EALREADY when an application
    // made here has already ended, EPERM when the engine would refuse to run
    // its sandbox here.
    std::error_code start();

    // Whether the platform Qt will pick (QT_QPA_PLATFORM, else the desktop's
    // own) can show windows: an X display that accepts a connection, a
    // Wayland display that is named, or a platform that needs neither
    // (offscreen, vnc, ...). Probing never aborts, unlike a failed start of
    // Qt's platform plugin.
    static bool displayAvailable();

    // Whether the engine's sandbox lets it run in this process. With the
    // sandbox on, the engine refuses to run as root or with real, effective
    // and saved user or group ids that differ, and ends the whole process
    // when it tries; this tells beforehand. The sandbox is never switched
    // off here: that is the user's deliberate choice (sandboxSwitchedOff).
    static bool sandboxPermitsStart();
    // Whether the user has switched the sandbox off, read as Qt WebEngine
    // and its browser read it: QTWEBENGINE_DISABLE_SANDBOX set (to anything),
    // or a no-sandbox switch among the QTWEBENGINE_CHROMIUM_FLAGS.
    static bool sandboxSwitchedOff();

private:
    // As displayAvailable(); an X display's probe connection goes to `kept`.
    static bool displayAvailable(xcb_connection_t **kept);

    std::unique_ptr<QApplication> m_application;
};

#endif
