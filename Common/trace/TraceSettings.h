#ifndef TRACESETTINGS_H
#define TRACESETTINGS_H

#include <string>

// Where trace files go unless told otherwise.
class TraceSettings
{
public:
    // The trace facility's own default: "vuqsprt.trace" in the home directory.
    static std::string DefaultTracePath();
    // The configuration tool's trace: the ORVELKIT_TRACE environment variable
    // when set and not empty, else "orvelkit.trace" in the home directory.
    static std::string ToolTracePath();
    // $HOME when set, else the user database's entry; "." when neither is known.
    static std::string HomeDirectory();
};

#endif
