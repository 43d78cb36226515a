// A context of the client library cannot be copied: its answer reading and
// answer check keep state of their own, which the runtime would otherwise
// share between the copy and its original and free with the original.
#include "remote/soap/ClientContext.h"

#include "tests/soap/ClientTestSupport.h"
#include "tests/soap/service/CannedHttpPeer.h"

#include "soapH.h"

#include <gtest/gtest.h>

namespace {

TEST(ClientContext, CannotBeCopied)
{
    ClientContextPtr context = newClientContext({10, 10});
    EXPECT_FALSE(ClientContextPtr(soap_copy(context.get())));

    // Its first call adds the answer check.
    CannedHttpPeer peer;
    peer.setResponse(
        soapAnswer("<tavix:session-lockResponse><flag>1</flag></tavix:session-lockResponse>"));
    int flag = 0;
    ASSERT_EQ(soap_call_tavix__session_lock(context.get(), peer.endpoint().constData(), nullptr,
                                            nullptr, flag),
              SOAP_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_FALSE(ClientContextPtr(soap_copy(context.get())));
}

} // namespace
