#ifndef UUID_H
#define UUID_H

#include <QString>

// The text of a freshly created UUID: 36 lower-case characters in groups of
// 8, 4, 4, 4 and 12 hexadecimal digits joined by "-", without braces.
class Uuid
{
public:
    Uuid();
    Uuid(const Uuid &other);
    Uuid &operator=(const Uuid &other);
    ~Uuid();

    bool operator==(const Uuid &other) const;
    QString toString() const;

private:
    QString m_text;
};

#endif
