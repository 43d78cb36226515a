#ifndef GSOAPFILE_H
#define GSOAPFILE_H

#include <QtGlobal>

#include <cstddef>

class QFile;
struct soap;

// Ties the runtime's streamed DIME attachments to files on disk. A transfer
// registers its file for the calling thread; the callbacks, which the runtime
// calls on that thread inside the SOAP call, work on that file only (they
// ignore the handle, id, type and options they are given). No file is ever
// held in memory.
//
// Ownership of a registered file: dime_read_close deletes the file of a send,
// and a callback that fails to open the registered file deletes it; a receive
// registers its file already open, so no callback opens or deletes it. A file
// dime_write_open makes for a receive with nothing registered belongs to the
// registration alone: it goes when the thread registers something else or
// ends. A receive takes one attachment: a second write-open on the same
// registration is refused and ends the call.
//
// A send whose file ends before its announced size ends the call at once and
// closes the connection; sendCutShort() tells so afterwards.
//
// The callbacks never let a failure out. They report it to the runtime (their
// result, and `errnum`: 100 no file registered, 101 cannot open for reading,
// 102 cannot open for writing, 103 a second attachment, 104 a send's file cut
// short) and to the application log when one exists.
class GsoapFile
{
public:
    GsoapFile() = delete;

    // The largest file a transfer moves: a DIME record's length has 32 bits.
    static constexpr qint64 kLargestFile = 0xFFFFFFFF;

    // Registers `file` for the calling thread, replacing an earlier
    // registration (which is not deleted); null removes the registration.
    static void setFile(QFile *file);
    // The calling thread's registered file, or null.
    static QFile *getFile();
    // Whether the file of the calling thread's last send ended before the
    // size it was attached with; cleared by setFile.
    static bool sendCutShort();

    static void *dime_read_open(struct soap *soap, void *handle, const char *id, const char *type,
                                const char *options);
    static size_t dime_read(struct soap *soap, void *handle, char *buffer, size_t length);
    static void dime_read_close(struct soap *soap, void *handle);
    static void *dime_write_open(struct soap *soap, const char *id, const char *type,
                                 const char *options);
    static int dime_write(struct soap *soap, void *handle, const char *buffer, size_t length);
    static void dime_write_close(struct soap *soap, void *handle);
};

#endif
