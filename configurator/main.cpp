#include "Common/trace/Trace.h"
#include "Common/trace/TraceSettings.h"
#include "configurator/CWindowsPackage.h"
#include "platform/runtime/PrivateRuntimeDirectory.h"
#include "platform/signals/EndingSignals.h"

#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Before the browser engine starts its threads, so that each leaves those
    // signals to it.
    EndingSignals endingSignals;
    // The engine's application looks for a runtime directory; where the
    // environment names none it can use, it gets one that goes with the tool.
    PrivateRuntimeDirectory runtimeDirectory("orvelkit-runtime-");

    const std::string tracePath = TraceSettings::ToolTracePath();
    TRACE_BEGIN(tracePath.c_str());

    if (argc != 2) {
        TRACE("%d is an invalid number of command line parameters", argc);
        TraceEnd();
        std::fputs("An invalid number of command line parameters was passed to the program.\n",
                   stdout);
        return -1;
    }

    // The path's bytes in the file system's own encoding, so that the archive
    // is opened under the very name it was given.
    auto *package = new CWindowsPackage(QFile::decodeName(argv[1]));
    if (!package->IsInitialized()) {
        TRACE("The package object was not properly initialized.");
        TraceEnd();
        // Spelling as operators and peers know it; keep it.
        std::fputs("The component falied to initialize.\n", stdout);
        delete package;
        return -1;
    }
    package->ConfigureComponent();
    delete package;
    TraceEnd();
    return 0;
}
