#ifndef REQUESTSTATE_H
#define REQUESTSTATE_H

#include "stdsoap2.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <memory>

class TargetServer;

// The state of the one request a context is serving: the server it belongs to,
// whether anything of an answer went out, and the DIME attachment of the
// request or answer, streamed between the runtime and a file so that no file
// is ever held in memory. A received attachment goes into a temporary file in
// the root directory (the runtime reads it before the operation runs, so its
// final name is not known yet); the operation renames it, and one it did not
// take is removed before the first byte of the answer goes out, so that a
// client that has its answer finds no trace of a refused upload. When the file
// cannot be made or written (a full disk), what was written goes at once and
// the rest of the attachment is read and dropped, so that the operation can
// still answer. An attachment to send is read from an open file.
class RequestState
{
public:
    // Attaches the state to `soap` for one request: `user`, the six DIME
    // callbacks and the answer hook. The destructor detaches it again.
    RequestState(TargetServer *server, const QString &spoolDirectory, struct soap *soap);
    ~RequestState();
    RequestState(const RequestState &) = delete;
    RequestState &operator=(const RequestState &) = delete;

    static RequestState *of(struct soap *soap);

    TargetServer *server() const { return m_server; }

    // The received attachment: its temporary file, or empty when none came
    // or it could not be stored.
    QString received() const;
    // Why the received attachment could not be stored (an errno value), or 0.
    int receiveError() const { return m_receiveError; }
    // Gives the received file up (it was renamed); the state no longer removes it.
    void releaseReceived();

    // Opens `path` for sending; returns its size, -1 when it cannot be opened.
    qint64 openForSending(const QString &path);
    // The handle to hand to soap_set_dime_attachment.
    char *sendHandle() { return reinterpret_cast<char *>(this); }

    // Whether anything of an answer went out, or the operation chose to
    // answer by itself; a request that ends without either was cut by its client.
    bool answered() const { return m_answered; }
    void markAnswered() { m_answered = true; }

private:
    void discardReceived();
    void failReceiving(int error);

    static int answer(struct soap *soap, int status, ULONG64 count);
    static int send(struct soap *soap, const char *data, size_t length);
    static void *writeOpen(struct soap *soap, const char *id, const char *type,
                           const char *options);
    static int write(struct soap *soap, void *handle, const char *buffer, size_t length);
    static void writeClose(struct soap *soap, void *handle);
    static void *readOpen(struct soap *soap, void *handle, const char *id, const char *type,
                          const char *options);
    static size_t read(struct soap *soap, void *handle, char *buffer, size_t length);
    static void readClose(struct soap *soap, void *handle);

    TargetServer *m_server;
    struct soap *m_soap;
    int (*m_answer)(struct soap *, int, ULONG64); // the runtime's own answer writer
    int (*m_send)(struct soap *, const char *, size_t); // the runtime's own sender
    bool m_answered = false;
    QString m_spoolDirectory;
    QString m_receivedPath;
    int m_receiveFd = -1;
    bool m_attachmentArrived = false;
    int m_receiveError = 0;
    int m_sendFd = -1;
    // Read ahead of the runtime, which asks for an attachment 2 KiB at a time.
    std::unique_ptr<char[]> m_sendBuffer;
    std::size_t m_sendStart = 0;
    std::size_t m_sendEnd = 0;
};

#endif
