#ifndef EXPECTRAPITHROW_H
#define EXPECTRAPITHROW_H

#include "remote/foundation/RAPIException.h"
#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QString>

// Runs `body` and checks that it raises exactly an `E` with the given code and
// message.
template <typename E, typename Body>
void expectRAPIThrow(Body &&body, int code, const QString &message)
{
    // Nested, so that E may be RAPIException itself.
    try {
        try {
            body();
            ADD_FAILURE() << "no exception, expected: " << message.toStdString();
        } catch (const E &e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(e.message(), message);
        }
    } catch (const RAPIException &e) {
        ADD_FAILURE() << "other class of the family: " << e.message().toStdString();
    } catch (...) {
        ADD_FAILURE() << "exception from outside the family";
    }
}

#endif
