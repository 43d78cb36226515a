#ifndef COOKIE_H
#define COOKIE_H

#include <QString>
#include <QtGlobal>

class QIODevice;

// One named HTTP cookie: name, value, path, expiry, a plain integer attribute
// and domain. Every text is stored and handed out as a deep copy of its
// Latin-1 form, so copies never share data and null stays null.
//
// Stream format (QDataStream, Qt 3.3 version 6, big-endian), in this order:
// name, value, path as 8-bit strings (u32 length counting the NUL, the bytes,
// the NUL; a null string is length 0), expires as i64, attribute as i32,
// domain as an 8-bit string.
class Cookie
{
public:
    Cookie();
    explicit Cookie(const QString &name);
    Cookie(const Cookie &other);
    Cookie &operator=(const Cookie &other);
    ~Cookie();

    QString name() const;
    QString value() const;
    QString path() const;
    QString domain() const;
    qint64 expires() const;
    int attribute() const;

    void setValue(const QString &value);
    void setPath(const QString &path);
    void setDomain(const QString &domain);
    void setExpires(qint64 expires);
    void setAttribute(int attribute);

    // Writes the stream format. A device that is not open is opened
    // write-only and closed again; an open one is used as it is.
    // Raises IOException when the device cannot be opened.
    void serialize(QIODevice *device) const;
    // Reads the stream format into this cookie, item by item. A device that is
    // not open is opened read-only and closed again after success. Raises
    // IOException when the device cannot be opened or a string is missing
    // (a null string counts as missing); the items read before stay replaced.
    void deSerialize(QIODevice *device);

private:
    QString m_name;
    QString m_value;
    QString m_path;
    qint64 m_expires;
    int m_attribute;
    QString m_domain;
};

#endif
