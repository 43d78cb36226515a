#include "platform/socket/SocketDevice.h"
#include "remote/foundation/HostAddress.h"
#include "remote/foundation/ServerSocket.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr quint32 kLoopback = 0x7F000001u;

// Whether a bind as the search makes it (address reuse off) would succeed now.
bool bindable(quint16 port)
{
    SocketDevice probe;
    probe.setAddressReusable(false);
    return !probe.bind(kLoopback, port);
}

// Takes the port the way a foreign program would. A port that cannot be held
// is taken already (by another program, or by connections of earlier tests
// still in TIME_WAIT there): the search must pass it over just the same.
std::unique_ptr<SocketDevice> take(quint16 port)
{
    auto device = std::make_unique<SocketDevice>();
    device->setAddressReusable(true);
    if (!device->bind(kLoopback, port) && !device->listen(1))
        return device;
    return nullptr;
}

// With 1100 and 1101 taken the search lands on 1102, or, when earlier tests
// left 1102 and up unusable for a while, on the first port after them that a
// bind can take.
TEST(ServerSocket, PortSearchTakesTheFirstFreePortFrom1100)
{
    const auto first = take(1100);
    const auto second = take(1101);
    ASSERT_FALSE(bindable(1100));
    ASSERT_FALSE(bindable(1101));
    quint32 expected = 1102;
    while (expected <= 65535 && !bindable(quint16(expected)))
        ++expected;
    ASSERT_LE(expected, 65535u);
    ServerSocket server(HostAddress(QStringLiteral("127.0.0.1"), 0), 20);
    if (server.port() > expected && !bindable(quint16(expected)))
        GTEST_SKIP() << "port " << expected << " was taken by another program meanwhile";
    EXPECT_EQ(server.port(), expected);
}

} // namespace
