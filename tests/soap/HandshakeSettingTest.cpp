// The handshake text setting. This suite runs with a TAVIX_HANDSHAKE_TEXT
// that is no GUID text: every session creation is refused before anything is
// sent.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/HandshakeText.h"
#include "remote/soap/Host.h"
#include "remote/soap/Session.h"

#include "tests/soap/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QString kRefusal =
    QStringLiteral("RAPIException : SoapSession::SoapSession : The handshake text "
                   "(TAVIX_HANDSHAKE_TEXT) is not 36 characters in GUID form!");

std::unique_ptr<Session> loginTo(quint16 port)
{
    Host host(HostAddress(QStringLiteral("127.0.0.1"), port), Host::Windows);
    host.setKey(QStringLiteral("key"));
    return host.createSession();
}

// The port refuses connections: a text that passed would fail differently.
TEST(InvalidHandshakeText, RefusesSessionCreationAndIsReadOnce)
{
    ASSERT_EQ(qgetenv(HandshakeText::kEnvironmentVariable),
              QByteArray("6B29FC40-CA47-1067-B31D-00DD010662DG"));
    RefusingPort refusing;
    expectExactThrow<RAPIException>([&] { loginTo(refusing.port()); }, 1, kRefusal);
    // A later change of the environment is not seen.
    ASSERT_TRUE(qputenv(HandshakeText::kEnvironmentVariable,
                        QByteArray("6B29FC40-CA47-1067-B31D-00DD010662DA")));
    expectExactThrow<RAPIException>([&] { loginTo(refusing.port()); }, 1, kRefusal);
}

struct GuidCase
{
    const char *text;
    bool valid;
};

void PrintTo(const GuidCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class GuidText : public ::testing::TestWithParam<GuidCase>
{};

TEST_P(GuidText, IsThirtySixCharactersInGroupsOfHexadecimalDigits)
{
    EXPECT_EQ(HandshakeText::isGuidText(QString::fromLatin1(GetParam().text)), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GuidText,
    ::testing::Values(GuidCase {"6B29FC40-CA47-1067-B31D-00DD010662DA", true},
                      GuidCase {"6b29fc40-ca47-1067-b31d-00dd010662da", true},
                      GuidCase {"6B29FC40-CA47-1067-B31D-00DD010662D", false},
                      GuidCase {"6B29FC40-CA47-1067-B31D-00DD010662DAA", false},
                      GuidCase {"6B29FC40-CA47-1067-B31D-00DD010662DG", false},
                      GuidCase {"6B29FC40CA47-1067-B31D-00DD010662DA-", false},
                      GuidCase {"{6B29FC40-CA47-1067-B31D-00DD010662D}", false},
                      GuidCase {"6B29FC40-CA47-1067-B31D-00DD010662DA\n", false},
                      GuidCase {"", false}));

} // namespace
