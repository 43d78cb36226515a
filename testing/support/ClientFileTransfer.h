#ifndef CLIENTFILETRANSFER_H
#define CLIENTFILETRANSFER_H

#include <QString>

#include <cstddef>

struct soap;

// Streams a file through the runtime's DIME callbacks on the client side, for
// the requests the peer tests make by hand: the source of a file-put, or the
// target of a file-get. The file is never held in memory. While installed,
// the context's `user` field points to this object, and the context has no
// bound on the length or the time of an answer; the destructor gives the
// context its own bounds and DIME write callbacks back.
//
//   ClientFileTransfer upload(soap);
//   upload.attach(path);                 // DIME output on, file attached
//   soap_call_tavix__file_put(...);
class ClientFileTransfer
{
public:
    explicit ClientFileTransfer(struct soap *soap);
    ~ClientFileTransfer(); // uninstalls and closes

    // file-put: switches DIME output on and attaches the file; false when it cannot be opened.
    bool attach(const QString &path);
    // file-get: the attachment of the answer is written into `path` (created or emptied).
    bool receiveInto(const QString &path);

private:
    static ClientFileTransfer *of(struct soap *soap);
    static void *readOpen(struct soap *soap, void *handle, const char *id, const char *type,
                          const char *options);
    static size_t read(struct soap *soap, void *handle, char *buffer, size_t length);
    static void readClose(struct soap *soap, void *handle);
    static void *writeOpen(struct soap *soap, const char *id, const char *type,
                           const char *options);
    static int write(struct soap *soap, void *handle, const char *buffer, size_t length);
    static void writeClose(struct soap *soap, void *handle);

    struct soap *m_soap;
    unsigned long long m_maxAnswerLength;
    int m_answerDeadline;
    // The context's own DIME write callbacks, back with the destructor.
    void *(*m_writeOpen)(struct soap *, const char *, const char *, const char *);
    int (*m_write)(struct soap *, void *, const char *, size_t);
    void (*m_writeClose)(struct soap *, void *);
    int m_fd = -1;
};

#endif
