#include "remote/soap/service/SoapFault.h"

#include "remote/foundation/RAPIException.h"
#include "remote/soap/service/SoapContextDeleter.h"
#include "soapH.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

SoapContextPtr contextOfVersion(short version)
{
    SoapContextPtr soap(soap_new());
    soap->version = version;
    return soap;
}

QByteArray text(const char *const *field)
{
    return field && *field ? QByteArray(*field) : QByteArray();
}

TEST(RaiseSoapFault, Soap11ReceiverFaultWithCodeAndEscapedMessage)
{
    SoapContextPtr soap = contextOfVersion(1);
    const RemoteHostException exception(
        QStringLiteral("TavixServer::file-get : File a<b>&c doesn't exist!"));

    EXPECT_EQ(raiseSoapFault(soap.get(), exception), SOAP_FAULT);

    EXPECT_EQ(text(soap_faultcode(soap.get())), "SOAP-ENV:Server");
    EXPECT_EQ(text(soap_faultstring(soap.get())), "RAPI_RemoteException:8");
    // Only the first "<", ">" and "&" are escaped; the class prefix is part of the message.
    EXPECT_EQ(
        text(soap_faultdetail(soap.get())),
        "RemoteHostException : TavixServer::file-get : File a&lt;b&gt;&amp;c doesn&#39;t exist!");
    EXPECT_EQ(soap->fault->SOAP_ENV__Detail, nullptr);
}

TEST(RaiseSoapFault, Soap12ReceiverFaultUsesReasonAndDetail)
{
    SoapContextPtr soap = contextOfVersion(2);
    EXPECT_EQ(raiseSoapFault(soap.get(), FileException(QStringLiteral("x"))), SOAP_FAULT);
    EXPECT_EQ(text(soap_faultcode(soap.get())), "SOAP-ENV:Receiver");
    ASSERT_NE(soap->fault->SOAP_ENV__Reason, nullptr);
    EXPECT_EQ(QByteArray(soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text), "RAPI_RemoteException:2");
    ASSERT_NE(soap->fault->SOAP_ENV__Detail, nullptr);
    EXPECT_EQ(QByteArray(soap->fault->SOAP_ENV__Detail->__any), "FileException : x");
}

TEST(RaiseSoapFault, EmptyMessageLeavesTheDetailOut)
{
    SoapContextPtr soap = contextOfVersion(1);
    RAPIException exception;
    exception.setCode(9);
    EXPECT_EQ(raiseSoapFault(soap.get(), exception), SOAP_FAULT);
    EXPECT_EQ(text(soap_faultstring(soap.get())), "RAPI_RemoteException:9");
    EXPECT_TRUE(soap->fault->detail == nullptr || soap->fault->detail->__any == nullptr);
}

TEST(RaiseSoapFault, HoldersKeepTheThreadsLastTexts)
{
    SoapContextPtr soap = contextOfVersion(1);
    raiseSoapFault(soap.get(), IOException(QStringLiteral("first")));
    EXPECT_EQ(faultStringHolder, "RAPI_RemoteException:6");
    EXPECT_EQ(faultDetailHolder, "IOException : first");

    raiseSoapFault(soap.get(), ViolentException(QStringLiteral("second <")));
    EXPECT_EQ(faultStringHolder, "RAPI_RemoteException:9");
    EXPECT_EQ(faultDetailHolder, "ViolentException : second &lt;");
    // The runtime made its own copies.
    EXPECT_EQ(text(soap_faultdetail(soap.get())), "ViolentException : second &lt;");
}

TEST(RaiseSoapFault, HoldersArePerThread)
{
    SoapContextPtr soap = contextOfVersion(1);
    raiseSoapFault(soap.get(), IOException(QStringLiteral("main thread")));

    QByteArray seenBefore = "unset";
    QByteArray seenAfter;
    std::thread other([&] {
        seenBefore = faultDetailHolder;
        SoapContextPtr own = contextOfVersion(1);
        raiseSoapFault(own.get(), FileException(QStringLiteral("other thread")));
        seenAfter = faultDetailHolder;
    });
    other.join();

    EXPECT_TRUE(seenBefore.isNull());
    EXPECT_EQ(seenAfter, "FileException : other thread");
    EXPECT_EQ(faultDetailHolder, "IOException : main thread");
}

TEST(RaiseSoapFault, MarkerIsTwentyCharacters)
{
    EXPECT_EQ(kRapiRemoteExceptionLength, 20);
    EXPECT_EQ(QByteArray(kRapiRemoteException), "RAPI_RemoteException");
}

} // namespace
