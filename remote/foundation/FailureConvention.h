#ifndef FAILURECONVENTION_H
#define FAILURECONVENTION_H

#include "remote/foundation/RAPIException.h"

#include <utility>

// The two ways an operation hands a failure on after releasing what it holds.
// `body` does the work, `release` frees what the operation holds; a failure of
// the family leaves as a plain RAPIException copy (same code and message, the
// derived class is dropped on purpose).

// Other failures pass unchanged.
template <typename Body, typename Release>
auto passOnAsRAPI(Body &&body, Release &&release) -> decltype(body())
{
    try {
        return std::forward<Body>(body)();
    } catch (const RAPIException &e) {
        release();
        throw RAPIException(e);
    }
}

// Other failures become UnknownException with `unknownText`
// ("Class::operation : Unknown exception!").
template <typename Body, typename Release>
auto passOnAsRAPIOrUnknown(const char *unknownText, Body &&body, Release &&release)
    -> decltype(body())
{
    try {
        return std::forward<Body>(body)();
    } catch (const RAPIException &e) {
        release();
        throw RAPIException(e);
    } catch (...) {
        release();
        throw UnknownException(QString::fromLatin1(unknownText));
    }
}

inline void releaseNothing()
{}

#endif
