#ifndef REQUESTSTATE_H
#define REQUESTSTATE_H

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <memory>

class TargetServer;
struct soap;

// The state of the one request a context is serving: the server it belongs to
// and the DIME attachment of the request or answer, streamed between the
// runtime and a file so that no file is ever held in memory. A received attachment
// goes into a temporary file in the root directory (the runtime reads it
// before the operation runs, so its final name is not known yet); the
// operation then renames it or it is removed with the state. An attachment to
// send is read from an open file.
class RequestState
{
public:
    RequestState(TargetServer *server, const QString &spoolDirectory);
    ~RequestState();
    RequestState(const RequestState &) = delete;
    RequestState &operator=(const RequestState &) = delete;

    // Installs the six DIME callbacks on a context whose `user` field points
    // to its current RequestState.
    static void install(struct soap *soap);
    static RequestState *of(struct soap *soap);

    TargetServer *server() const { return m_server; }

    // The received attachment: its temporary file, or empty when none came.
    QString received() const;
    // Gives the received file up (it was renamed); the state no longer removes it.
    void releaseReceived();

    // Opens `path` for sending; returns its size, -1 when it cannot be opened.
    qint64 openForSending(const QString &path);
    // The handle to hand to soap_set_dime_attachment.
    char *sendHandle() { return reinterpret_cast<char *>(this); }

private:
    static void *writeOpen(struct soap *soap, const char *id, const char *type, const char *options);
    static int write(struct soap *soap, void *handle, const char *buffer, size_t length);
    static void writeClose(struct soap *soap, void *handle);
    static void *readOpen(struct soap *soap, void *handle, const char *id, const char *type, const char *options);
    static size_t read(struct soap *soap, void *handle, char *buffer, size_t length);
    static void readClose(struct soap *soap, void *handle);

    TargetServer *m_server;
    QString m_spoolDirectory;
    QString m_receivedPath;
    int m_receiveFd = -1;
    bool m_receiveFailed = false;
    int m_sendFd = -1;
    // Read ahead of the runtime, which asks for an attachment 2 KiB at a time.
    std::unique_ptr<char[]> m_sendBuffer;
    std::size_t m_sendStart = 0;
    std::size_t m_sendEnd = 0;
};

#endif
