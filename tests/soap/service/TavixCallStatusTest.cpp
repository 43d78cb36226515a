// Statuses and outputs of the generated client stubs, settled by
// tavixCallStatus, against canned answers from a raw HTTP peer.
#include "remote/soap/service/TavixCallStatus.h"
#include "remote/soap/service/SoapContextDeleter.h"
#include "soapH.h"
#include "tests/soap/service/CannedHttpPeer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

const QByteArray kEnv11 = "http://schemas.xmlsoap.org/soap/envelope/";
const QByteArray kEnv12 = "http://www.w3.org/2003/05/soap-envelope";
const QByteArray kTavixNs = "http://tavix.invalid/tavix.xsd";

// A SOAP envelope around `body`, written with `prefix` for the envelope namespace.
QByteArray envelope(const QByteArray &body, const QByteArray &prefix = "SOAP-ENV",
                    const QByteArray &ns = kEnv11)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + prefix + ":Envelope xmlns:" + prefix +
           "=\"" + ns + "\" xmlns:tavix=\"" + kTavixNs + "\"><" + prefix + ":Body>" + body + "</" +
           prefix + ":Body></" + prefix + ":Envelope>";
}

QByteArray fault11(const QByteArray &code, const QByteArray &prefix = "SOAP-ENV")
{
    return envelope("<" + prefix + ":Fault><faultcode>" + prefix + ":" + code +
                        "</faultcode><faultstring>RAPI_RemoteException:8</faultstring>"
                        "<detail>RemoteHostException : a &lt; b</detail></" +
                        prefix + ":Fault>",
                    prefix);
}

QByteArray fault12(const QByteArray &code, const QByteArray &prefix = "env")
{
    const QByteArray p = prefix + ":";
    return envelope("<" + p + "Fault><" + p + "Code><" + p + "Value>" + p + code + "</" + p +
                        "Value></" + p + "Code><" + p + "Reason><" + p +
                        "Text xml:lang=\"en\">RAPI_RemoteException:8</" + p + "Text></" + p +
                        "Reason><" + p + "Detail>RemoteHostException : a &lt; b</" + p +
                        "Detail></" + p + "Fault>",
                    prefix, kEnv12);
}

// The numbers callers know for a version mismatch and for a missing child,
// where gSOAP 2.8 has numbers of its own (39 and 44).
constexpr int kVersionMismatch = 32;
constexpr int kOccurs = 37;

enum class Call
{
    Lock,
    Scan,
    Unlock
};

struct StatusCase
{
    const char *name;
    Call call;
    QByteArray response; // whole HTTP response
    int status;
    std::optional<int> flag = std::nullopt;        // Lock: expected output
    std::optional<QByteArray> text = std::nullopt; // Scan: expected output (null: absent)
    const char *faultCode = nullptr;               // expected fault code after a failure
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.name;
}

QByteArray ok(const QByteArray &body)
{
    return CannedHttpPeer::httpResponse(envelope(body));
}
QByteArray lockAnswer(const QByteArray &children)
{
    return ok("<tavix:session-lockResponse>" + children + "</tavix:session-lockResponse>");
}

class CannedStatus : public ::testing::TestWithParam<StatusCase>
{
protected:
    CannedHttpPeer m_peer;
    SoapContextPtr m_soap {soap_new()};
};

TEST_P(CannedStatus, StubStatusAndOutput)
{
    const StatusCase &c = GetParam();
    m_peer.setResponse(c.response);
    const QByteArray url = m_peer.endpoint();

    int status = -1;
    int flag = -7;
    char *text = const_cast<char *>("untouched");
    switch (c.call) {
    case Call::Lock:
        status = tavixCallStatus(
            m_soap.get(),
            soap_call_tavix__session_lock(m_soap.get(), url.constData(), nullptr, nullptr, flag));
        break;
    case Call::Scan:
        status = tavixCallStatus(m_soap.get(),
                                 soap_call_tavix__scan(m_soap.get(), url.constData(), nullptr,
                                                       const_cast<char *>("id"), text));
        break;
    case Call::Unlock: {
        tavix__voidResponse out;
        status = tavixCallStatus(
            m_soap.get(),
            soap_call_tavix__session_unlock(m_soap.get(), url.constData(), nullptr, nullptr, &out));
        break;
    }
    }

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(m_soap->error, c.status);
    if (c.flag) {
        EXPECT_EQ(flag, *c.flag);
    }
    if (c.text) {
        if (c.text->isNull()) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_EQ(QByteArray(text), *c.text);
        }
    }
    if (c.faultCode) {
        const char **code = soap_faultcode(m_soap.get());
        ASSERT_NE(code, nullptr);
        ASSERT_NE(*code, nullptr);
        EXPECT_STREQ(*code, c.faultCode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CannedStatus,
    ::testing::Values(
        StatusCase {"ChildPresent", Call::Lock, lockAnswer("<flag>5</flag>"), SOAP_OK, 5},
        StatusCase {"ChildMissing", Call::Lock, lockAnswer(""), SOAP_OK, 0},
        StatusCase {"ResponseSelfClosing", Call::Lock, ok("<tavix:session-lockResponse/>"), SOAP_OK,
                    0},
        StatusCase {"TextChildMissing", Call::Scan, ok("<tavix:scanResponse></tavix:scanResponse>"),
                    SOAP_OK, std::nullopt, QByteArray()},
        StatusCase {"TextChildSelfClosingIsNull", Call::Scan,
                    ok("<tavix:scanResponse><serverID/></tavix:scanResponse>"), SOAP_OK,
                    std::nullopt, QByteArray()},
        StatusCase {"TextChildEmptyIsEmpty", Call::Scan,
                    ok("<tavix:scanResponse><serverID></serverID></tavix:scanResponse>"), SOAP_OK,
                    std::nullopt, QByteArray("")},
        StatusCase {"TextChildKeepsEntitiesDecoded", Call::Scan,
                    ok("<tavix:scanResponse><serverID>a&lt;b</serverID></tavix:scanResponse>"),
                    SOAP_OK, std::nullopt, QByteArray("a<b")},
        StatusCase {"ChildRepeatedFirstCounts", Call::Lock,
                    lockAnswer("<flag>5</flag><flag>6</flag>"), SOAP_OK, 5},
        StatusCase {"UnknownChildSkipped", Call::Lock,
                    lockAnswer("<other><x>1</x></other><flag>4</flag>"), SOAP_OK, 4},
        StatusCase {"ChildWithForeignPrefix", Call::Lock,
                    lockAnswer("<x:flag xmlns:x=\"urn:x\">5</x:flag>"), SOAP_OK, 5},
        StatusCase {"ChildWithServicePrefix", Call::Lock, lockAnswer("<tavix:flag>5</tavix:flag>"),
                    SOAP_OK, 5},
        StatusCase {"PrefixedChildFirstCounts", Call::Lock,
                    lockAnswer("<x:flag xmlns:x=\"urn:x\">5</x:flag><flag>6</flag>"), SOAP_OK, 5},
        StatusCase {"PrefixedTextChild", Call::Scan,
                    ok("<tavix:scanResponse><p:serverID "
                       "xmlns:p=\"urn:p\">S</p:serverID></tavix:scanResponse>"),
                    SOAP_OK, std::nullopt, QByteArray("S")},
        StatusCase {"ResponseInDefaultNamespace", Call::Lock,
                    ok("<session-lockResponse xmlns=\"" + kTavixNs +
                       "\"><flag>3</flag></session-lockResponse>"),
                    SOAP_OK, 3},
        StatusCase {"VoidResponseWithChildren", Call::Unlock,
                    ok("<tavix:voidResponse><a>1</a><b/></tavix:voidResponse>"), SOAP_OK},
        StatusCase {"VoidResponseEmpty", Call::Unlock, ok("<tavix:voidResponse/>"), SOAP_OK},
        StatusCase {"MustUnderstandChild", Call::Lock,
                    lockAnswer("<x SOAP-ENV:mustUnderstand=\"1\">1</x><flag>1</flag>"),
                    SOAP_MUSTUNDERSTAND},
        StatusCase {"EnvelopeNamespaceChild", Call::Lock,
                    lockAnswer("<SOAP-ENV:Thing/><flag>1</flag>"), SOAP_TAG_MISMATCH},
        StatusCase {"ResponseInForeignNamespace", Call::Lock,
                    ok("<f:session-lockResponse "
                       "xmlns:f=\"urn:foreign\"><flag>5</flag></f:session-lockResponse>"),
                    SOAP_TAG_MISMATCH, 0, std::nullopt, "SOAP-ENV:Client"},
        StatusCase {"OtherElementInBody", Call::Lock, ok("<tavix:somethingElse/>"),
                    SOAP_TAG_MISMATCH, 0, std::nullopt, "SOAP-ENV:Client"},
        StatusCase {
            "OtherElementWithHttp500", Call::Lock,
            CannedHttpPeer::httpResponse(envelope("<tavix:other/>"), "500 Internal Server Error"),
            SOAP_TAG_MISMATCH, 0, std::nullopt, "SOAP-ENV:Client"},
        StatusCase {"OtherElementInSoap12", Call::Lock,
                    CannedHttpPeer::httpResponse(envelope("<tavix:other/>", "env", kEnv12)),
                    SOAP_TAG_MISMATCH, 0, std::nullopt, "SOAP-ENV:Sender"},
        StatusCase {"WrongAnswerElement", Call::Unlock, lockAnswer("<flag>1</flag>"),
                    SOAP_TAG_MISMATCH},
        StatusCase {"EmptyBody", Call::Lock, ok(""), SOAP_NO_TAG, 0},
        StatusCase {"EmptyBodyVoid", Call::Unlock, ok(""), SOAP_NO_TAG},
        StatusCase {"NoEnvelope", Call::Lock,
                    CannedHttpPeer::httpResponse("<tavix:session-lockResponse xmlns:tavix=\"" +
                                                 kTavixNs +
                                                 "\"><flag>1</flag></tavix:session-lockResponse>"),
                    SOAP_TAG_MISMATCH},
        StatusCase {"EnvelopeInForeignNamespace", Call::Lock,
                    CannedHttpPeer::httpResponse(
                        "<v:Envelope xmlns:v=\"urn:not-soap\"><v:Body/></v:Envelope>"),
                    kVersionMismatch, std::nullopt, std::nullopt, "SOAP-ENV:VersionMismatch"},
        StatusCase {"Soap11Server", Call::Lock, CannedHttpPeer::httpResponse(fault11("Server")),
                    SOAP_SVR_FAULT},
        StatusCase {"Soap11ServerWithHttp500", Call::Lock,
                    CannedHttpPeer::httpResponse(fault11("Server"), "500 Internal Server Error"),
                    SOAP_SVR_FAULT},
        StatusCase {"Soap11Client", Call::Lock, CannedHttpPeer::httpResponse(fault11("Client")),
                    SOAP_CLI_FAULT},
        StatusCase {"Soap11MustUnderstand", Call::Lock,
                    CannedHttpPeer::httpResponse(fault11("MustUnderstand")), SOAP_MUSTUNDERSTAND},
        StatusCase {"Soap11VersionMismatch", Call::Lock,
                    CannedHttpPeer::httpResponse(fault11("VersionMismatch")), kVersionMismatch},
        StatusCase {"Soap11OtherCode", Call::Lock,
                    CannedHttpPeer::httpResponse(fault11("Whatever")), SOAP_FAULT},
        StatusCase {"Soap11ServerOtherPrefix", Call::Lock,
                    CannedHttpPeer::httpResponse(fault11("Server", "soap")), SOAP_SVR_FAULT},
        StatusCase {"Soap11ClientOtherPrefix", Call::Lock,
                    CannedHttpPeer::httpResponse(fault11("Client", "s")), SOAP_CLI_FAULT},
        StatusCase {"Soap11FaultInVoidCall", Call::Unlock,
                    CannedHttpPeer::httpResponse(fault11("Server")), SOAP_SVR_FAULT},
        StatusCase {"Soap12Receiver", Call::Lock, CannedHttpPeer::httpResponse(fault12("Receiver")),
                    SOAP_SVR_FAULT},
        StatusCase {"Soap12ReceiverEnvPrefix", Call::Lock,
                    CannedHttpPeer::httpResponse(fault12("Receiver", "SOAP-ENV")), SOAP_SVR_FAULT},
        StatusCase {"Soap12Sender", Call::Lock, CannedHttpPeer::httpResponse(fault12("Sender")),
                    SOAP_CLI_FAULT},
        StatusCase {"Soap12MustUnderstand", Call::Lock,
                    CannedHttpPeer::httpResponse(fault12("MustUnderstand")), SOAP_MUSTUNDERSTAND},
        StatusCase {"Soap12VersionMismatch", Call::Lock,
                    CannedHttpPeer::httpResponse(fault12("VersionMismatch")), kVersionMismatch},
        StatusCase {"Soap12OtherCode", Call::Lock,
                    CannedHttpPeer::httpResponse(fault12("DataEncodingUnknown")), SOAP_FAULT},
        StatusCase {"HttpNotFound", Call::Lock,
                    CannedHttpPeer::httpResponse("nothing here", "404 Not Found"), 404}),
    [](const ::testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

// A context in the runtime's strict mode reports a missing child with the
// occurrence error, under the number callers know.
TEST(CannedStrictStatus, MissingChildIsTheOccurrenceError)
{
    CannedHttpPeer peer;
    peer.setResponse(lockAnswer(""));
    SoapContextPtr soap(soap_new1(SOAP_XML_STRICT));
    int flag = -7;
    EXPECT_EQ(tavixCallStatus(soap.get(),
                              soap_call_tavix__session_lock(soap.get(), peer.endpoint().constData(),
                                                            nullptr, nullptr, flag)),
              kOccurs);
    EXPECT_EQ(soap->error, kOccurs);
}

// What a client reads out of a fault under the convention: the fault string
// and the detail's literal content, not entity-decoded.
struct FaultReadCase
{
    const char *name;
    QByteArray response;
    int status;
};

void PrintTo(const FaultReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class CannedFaultTexts : public ::testing::TestWithParam<FaultReadCase>
{
protected:
    CannedHttpPeer m_peer;
    SoapContextPtr m_soap {soap_new()};
};

TEST_P(CannedFaultTexts, FaultStringAndLiteralDetail)
{
    m_peer.setResponse(GetParam().response);
    int flag = 0;
    const int status = tavixCallStatus(
        m_soap.get(), soap_call_tavix__session_lock(m_soap.get(), m_peer.endpoint().constData(),
                                                    nullptr, nullptr, flag));
    EXPECT_EQ(status, GetParam().status);
    ASSERT_NE(m_soap->fault, nullptr);
    if (m_soap->version == 2) {
        ASSERT_NE(m_soap->fault->SOAP_ENV__Reason, nullptr);
        EXPECT_STREQ(m_soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, "RAPI_RemoteException:8");
        ASSERT_NE(m_soap->fault->SOAP_ENV__Detail, nullptr);
        EXPECT_STREQ(m_soap->fault->SOAP_ENV__Detail->__any, "RemoteHostException : a &lt; b");
    } else {
        EXPECT_STREQ(m_soap->fault->faultstring, "RAPI_RemoteException:8");
        ASSERT_NE(m_soap->fault->detail, nullptr);
        EXPECT_STREQ(m_soap->fault->detail->__any, "RemoteHostException : a &lt; b");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CannedFaultTexts,
    ::testing::Values(
        FaultReadCase {"Soap11", CannedHttpPeer::httpResponse(fault11("Server")), SOAP_SVR_FAULT},
        FaultReadCase {"Soap11OtherPrefix", CannedHttpPeer::httpResponse(fault11("Server", "soap")),
                       SOAP_SVR_FAULT},
        FaultReadCase {"Soap12", CannedHttpPeer::httpResponse(fault12("Receiver")),
                       SOAP_SVR_FAULT}),
    [](const ::testing::TestParamInfo<FaultReadCase> &info) {
        return std::string(info.param.name);
    });

TEST(CannedRequest, LiteralRequestWithoutTypesAndWithoutNullChildren)
{
    CannedHttpPeer peer;
    peer.setResponse(ok("<tavix:file-putResponse/>"));
    SoapContextPtr soap(soap_new());
    tavix__voidResponse out;
    soap_call_tavix__file_put(soap.get(), peer.endpoint().constData(), nullptr,
                              const_cast<char *>("a&amp;b"), nullptr, &out);
    ASSERT_EQ(peer.requests().size(), 1);
    const QByteArray request = peer.requests().front();
    EXPECT_TRUE(request.startsWith("POST / HTTP/1.1\r\n")) << request.constData();
    EXPECT_FALSE(request.toLower().contains("soapaction: \"")) << "no SOAPAction value is sent";
    EXPECT_TRUE(request.contains("<tavix:file-put><fileStr>a&amp;amp;b</fileStr></tavix:file-put>"))
        << request.constData();
    EXPECT_FALSE(request.contains("checksum")) << "a null text is left out";
    EXPECT_FALSE(request.contains("encodingStyle"));
    EXPECT_FALSE(request.contains("xsi:type"));
}

TEST(CannedRequest, OperationWithoutChildrenIsAnEmptyElement)
{
    CannedHttpPeer peer;
    peer.setResponse(ok("<tavix:voidResponse/>"));
    SoapContextPtr soap(soap_new());
    tavix__voidResponse out;
    EXPECT_EQ(tavixCallStatus(soap.get(),
                              soap_call_tavix__session_unlock(
                                  soap.get(), peer.endpoint().constData(), nullptr, nullptr, &out)),
              SOAP_OK);
    const QByteArray request = peer.requests().front();
    EXPECT_TRUE(
        request.contains(
            "<SOAP-ENV:Body><tavix:session-unlock></tavix:session-unlock></SOAP-ENV:Body>") ||
        request.contains("<SOAP-ENV:Body><tavix:session-unlock/></SOAP-ENV:Body>"))
        << request.constData();
}

TEST(CannedRequest, RefusedConnectionIsTheRuntimesTcpError)
{
    std::uint16_t closedPort;
    {
        CannedHttpPeer gone;
        closedPort = gone.port();
    }
    SoapContextPtr soap(soap_new());
    int flag = 0;
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(closedPort);
    EXPECT_EQ(tavixCallStatus(soap.get(), soap_call_tavix__session_lock(soap.get(), url.constData(),
                                                                        nullptr, nullptr, flag)),
              SOAP_TCP_ERROR);
}

} // namespace
