#include "remote/foundation/Uuid.h"

#include "remote/foundation/Latin1Text.h"

#include <QUuid>

Uuid::Uuid()
    : m_text(QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

Uuid::Uuid(const Uuid &other)
    : m_text(deepLatin1(other.m_text))
{}

Uuid &Uuid::operator=(const Uuid &other)
{
    m_text = deepLatin1(other.m_text);
    return *this;
}

Uuid::~Uuid() = default;

bool Uuid::operator==(const Uuid &other) const
{
    return m_text == other.m_text;
}

QString Uuid::toString() const
{
    return deepLatin1(m_text);
}
