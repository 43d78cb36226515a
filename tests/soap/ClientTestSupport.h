#ifndef CLIENTTESTSUPPORT_H
#define CLIENTTESTSUPPORT_H

#include "remote/foundation/RAPIException.h"
#include "remote/soap/Session.h"

#include "QStringPrinter.h"
#include "TavixPeers.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>

// Both peers started for one test, and sessions logged in to them through
// the library (a Windows host on 127.0.0.1 at the server's scan port).
class PeersFixture : public ::testing::Test
{
protected:
    PeersFixture() = default;
    explicit PeersFixture(TavixPeers::Options options)
        : peers(std::move(options))
    {}

    void SetUp() override { ASSERT_TRUE(peers.start()) << peers.error().toStdString(); }

    // A logged-in session; fails the test (and returns null) when the login fails.
    std::unique_ptr<Session> login();

    TavixPeers peers;
};

// The class that the exception being handled was thrown as; call it inside a
// handler. The family has no virtual functions, so typeid of a caught
// reference names the handler's class; a rethrow caught from the most
// derived class upward finds the thrown one.
inline std::string thrownClassName()
{
    try {
        throw;
    } catch (const FileException &) {
        return "FileException";
    } catch (const IOException &) {
        return "IOException";
    } catch (const DuplicatedException &) {
        return "DuplicatedException";
    } catch (const MemoryException &) {
        return "MemoryException";
    } catch (const SoapException &) {
        return "SoapException";
    } catch (const UnknownException &) {
        return "UnknownException";
    } catch (const RemoteHostException &) {
        return "RemoteHostException";
    } catch (const ViolentException &) {
        return "ViolentException";
    } catch (const RAPIException &) {
        return "RAPIException";
    } catch (...) {
        return "an exception from outside the family";
    }
}

template <typename E> std::string exceptionClassName()
{
    try {
        throw E();
    } catch (...) {
        return thrownClassName();
    }
}

// Runs `body` and checks that it raises an exception of exactly class `E`
// (not a derived one) with the given code and message.
template <typename E, typename Body>
void expectExactThrow(Body &&body, int code, const QString &message)
{
    try {
        body();
        ADD_FAILURE() << "no exception, expected: " << message.toStdString();
    } catch (const RAPIException &e) {
        EXPECT_EQ(thrownClassName(), exceptionClassName<E>()) << e.message().toStdString();
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), message);
    } catch (...) {
        ADD_FAILURE() << "exception from outside the family";
    }
}

#endif
