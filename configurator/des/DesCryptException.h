#ifndef DESCRYPTEXCEPTION_H
#define DESCRYPTEXCEPTION_H

#include <exception>

// The failure of a DesCrypt operation: a message of at most 1023 characters
// (longer texts are cut). Thrown by value.
class DesCryptException : public std::exception
{
public:
    explicit DesCryptException(const char *message);
    const char *what() const noexcept override;

private:
    char m_message[1024];
};

#endif
