#include "remote/foundation/RAPIException.h"

#include "remote/foundation/Latin1Text.h"

#include <iostream>

RAPIException::RAPIException(QString text)
    : RAPIException(1, "RAPIException", text)
{}
RAPIException::RAPIException()
    : m_code(1)
{}
RAPIException::RAPIException(int code)
    : m_code(code)
{}

RAPIException::RAPIException(int code, const char *className, const QString &text)
    : m_code(code)
    , m_message(QString::fromLatin1(className) + QStringLiteral(" : ") + deepLatin1(text))
{}

RAPIException::RAPIException(const RAPIException &other)
    : m_code(other.m_code)
    , m_message(deepLatin1(other.m_message))
{}

RAPIException &RAPIException::operator=(const RAPIException &other)
{
    m_code = other.m_code;
    m_message = deepLatin1(other.m_message);
    return *this;
}

RAPIException::~RAPIException() = default;

QString RAPIException::message() const
{
    return deepLatin1(m_message);
}
void RAPIException::setMessage(const QString &text)
{
    m_message = deepLatin1(text);
}
int RAPIException::code() const
{
    return m_code;
}
void RAPIException::setCode(int code)
{
    m_code = code;
}

void RAPIException::print() const
{
    std::cout << std::endl << m_message.toLatin1().constData() << std::endl;
}

#define RAPI_DEFINE_EXCEPTION(Name, Base, Code)                                                    \
    Name::Name(QString text)                                                                       \
        : Base(Code, #Name, text)                                                                  \
    {}                                                                                             \
    Name::Name()                                                                                   \
        : Base(Code)                                                                               \
    {}

RAPI_DEFINE_EXCEPTION(IOException, RAPIException, 6)
RAPI_DEFINE_EXCEPTION(FileException, IOException, 2)
RAPI_DEFINE_EXCEPTION(MemoryException, RAPIException, 4)
RAPI_DEFINE_EXCEPTION(SoapException, RAPIException, 5)
RAPI_DEFINE_EXCEPTION(UnknownException, RAPIException, 7)
RAPI_DEFINE_EXCEPTION(RemoteHostException, RAPIException, 8)
RAPI_DEFINE_EXCEPTION(ViolentException, RAPIException, 9)

// The one default that carries a message: the bare class name.
DuplicatedException::DuplicatedException(QString text)
    : RAPIException(3, "DuplicatedException", text)
{}
DuplicatedException::DuplicatedException()
    : RAPIException(3)
{
    setMessage(QStringLiteral("DuplicatedException"));
}
