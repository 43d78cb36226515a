#ifndef RAPIEXCEPTION_H
#define RAPIEXCEPTION_H

#include <QString>

// Root of the remote API's exception family. Thrown by value, caught by
// reference; the message is a deep copy of its Latin-1 form.
class RAPIException
{
public:
    explicit RAPIException(QString text);
    RAPIException();
    RAPIException(const RAPIException &other);
    RAPIException &operator=(const RAPIException &other);
    ~RAPIException();

    QString message() const;
    void setMessage(const QString &text);
    int code() const;
    void setCode(int code);
    // A line end, the message, a line end; each line end flushes stdout.
    void print() const;

protected:
    RAPIException(int code, const char *className, const QString &text);
    explicit RAPIException(int code);

private:
    int m_code;
    QString m_message;
};

// Derived classes add no state; each only fixes its code and name.
#define RAPI_DECLARE_EXCEPTION(Name, Base)                                                         \
    class Name : public Base                                                                       \
    {                                                                                              \
    public:                                                                                        \
        explicit Name(QString text);                                                               \
        Name();                                                                                    \
        Name(const Name &other) = default;                                                         \
        Name &operator=(const Name &other) = default;                                              \
                                                                                                   \
    protected:                                                                                     \
        Name(int code, const char *className, const QString &text)                                 \
            : Base(code, className, text)                                                          \
        {}                                                                                         \
        explicit Name(int code)                                                                    \
            : Base(code)                                                                           \
        {}                                                                                         \
    };

RAPI_DECLARE_EXCEPTION(IOException, RAPIException)
RAPI_DECLARE_EXCEPTION(FileException, IOException)
RAPI_DECLARE_EXCEPTION(DuplicatedException, RAPIException)
RAPI_DECLARE_EXCEPTION(MemoryException, RAPIException)
RAPI_DECLARE_EXCEPTION(SoapException, RAPIException)
RAPI_DECLARE_EXCEPTION(UnknownException, RAPIException)
RAPI_DECLARE_EXCEPTION(RemoteHostException, RAPIException)
RAPI_DECLARE_EXCEPTION(ViolentException, RAPIException)

#undef RAPI_DECLARE_EXCEPTION

#endif
