#include "platform/socket/SocketDevice.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr std::uint32_t Loopback = 0x7F000001u;

// A listening device on a port the kernel picks, and one connected pair.
class SocketDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server.bind(Loopback, 0));
        ASSERT_FALSE(server.listen(5));
        ASSERT_NE(server.port(), 0);
        ASSERT_FALSE(client.connect(Loopback, server.port()));
        int fd = -1;
        ASSERT_FALSE(server.accept(fd));
        ASSERT_GE(fd, 0);
        accepted = std::make_unique<SocketDevice>(fd);
    }

    // The client end goes away; with reset it aborts (RST) instead of closing.
    void dropClient(bool reset)
    {
        if (reset) {
            linger l{1, 0};
            ASSERT_EQ(::setsockopt(client.socket(), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
        }
        client.close();
    }

    SocketDevice server;
    SocketDevice client;
    std::unique_ptr<SocketDevice> accepted;
};

TEST_F(SocketDeviceTest, ExchangesBytesAndKnowsItsEndpoints)
{
    const std::string text = "hello\n";
    EXPECT_EQ(client.writeBlock(text.data(), text.size()), std::int64_t(text.size()));
    char buf[64];
    EXPECT_EQ(accepted->readBlock(buf, sizeof buf), std::int64_t(text.size()));
    EXPECT_EQ(std::string(buf, text.size()), text);
    EXPECT_EQ(accepted->address(), Loopback);
    EXPECT_EQ(accepted->port(), server.port());
    EXPECT_EQ(client.address(), Loopback);
    EXPECT_NE(client.port(), server.port());
    EXPECT_TRUE(accepted->hasPeer());
    EXPECT_TRUE(client.hasPeer());
    EXPECT_FALSE(server.hasPeer());
}

TEST_F(SocketDeviceTest, EndOfStreamClosesTheDevice)
{
    client.writeBlock("abc", 3);
    dropClient(false);
    char buf[16];
    EXPECT_EQ(accepted->readBlock(buf, sizeof buf), 3);
    EXPECT_TRUE(accepted->isValid());
    EXPECT_EQ(accepted->readBlock(buf, sizeof buf), 0);
    EXPECT_FALSE(accepted->isValid());
    EXPECT_FALSE(accepted->hasPeer());
    EXPECT_EQ(accepted->readBlock(buf, sizeof buf), -1);
    EXPECT_EQ(accepted->writeBlock("x", 1), -1);
    // The endpoint stays known for messages after the close.
    EXPECT_EQ(accepted->port(), server.port());
}

TEST_F(SocketDeviceTest, ResetMakesReadFailAndCloses)
{
    dropClient(true);
    char buf[16];
    EXPECT_EQ(accepted->readBlock(buf, sizeof buf), -1);
    EXPECT_FALSE(accepted->isValid());
}

TEST_F(SocketDeviceTest, SendOnAGoneConnectionReturnsZeroAndCloses)
{
    dropClient(true);
    // The first sends may still be taken by the kernel; the reset shows soon.
    std::int64_t result = 1;
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 1000 && result > 0; ++i)
        result = accepted->writeBlock(chunk.data(), chunk.size());
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(accepted->isValid());
}

TEST_F(SocketDeviceTest, CloseFromAnotherThreadEndsABlockedRead)
{
    auto reader = std::async(std::launch::async, [this] {
        char buf[16];
        return accepted->readBlock(buf, sizeof buf);
    });
    // Give the reader time to block; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    accepted->close();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LE(reader.get(), 0);
    EXPECT_FALSE(accepted->isValid());
}

TEST_F(SocketDeviceTest, ConnectToAPortWithoutListenerFails)
{
    const std::uint16_t port = server.port();
    server.close();
    SocketDevice other;
    EXPECT_EQ(other.connect(Loopback, port), std::errc::connection_refused);
}

TEST(SocketDevice, SecondBindOfAPortFails)
{
    SocketDevice first;
    ASSERT_FALSE(first.setAddressReusable(false));
    EXPECT_FALSE(first.addressReusable());
    ASSERT_FALSE(first.bind(Loopback, 0));
    ASSERT_FALSE(first.listen(1));
    SocketDevice second;
    ASSERT_FALSE(second.setAddressReusable(false));
    EXPECT_EQ(second.bind(Loopback, first.port()), std::errc::address_in_use);
}

TEST(SocketDevice, WaitForReadableSeesAWaitingConnection)
{
    SocketDevice server;
    ASSERT_FALSE(server.bind(Loopback, 0));
    ASSERT_FALSE(server.listen(1));
    bool readable = true;
    EXPECT_FALSE(SocketDevice::waitForReadable(server.socket(), 50, readable));
    EXPECT_FALSE(readable) << "nobody has connected yet";
    SocketDevice client;
    ASSERT_FALSE(client.connect(Loopback, server.port()));
    EXPECT_FALSE(SocketDevice::waitForReadable(server.socket(), 10000, readable));
    EXPECT_TRUE(readable);
    int fd = -1;
    EXPECT_FALSE(server.accept(fd));
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST(SocketDevice, ClosedDeviceRefusesEverything)
{
    SocketDevice device;
    ASSERT_TRUE(device.isValid());
    device.close();
    device.close();
    EXPECT_EQ(device.socket(), -1);
    EXPECT_EQ(device.bind(Loopback, 0), std::errc::bad_file_descriptor);
    EXPECT_EQ(device.listen(1), std::errc::bad_file_descriptor);
    EXPECT_EQ(device.connect(Loopback, 1), std::errc::bad_file_descriptor);
    EXPECT_EQ(device.setAddressReusable(true), std::errc::bad_file_descriptor);
    int fd = 12345;
    EXPECT_EQ(device.accept(fd), std::errc::bad_file_descriptor);
    EXPECT_EQ(fd, 12345) << "untouched on failure";
}

} // namespace
