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

constexpr std::uint32_t kLoopback = 0x7F000001u;

// A listening device on a port the kernel picks, and one connected pair.
class SocketDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_server.bind(kLoopback, 0));
        ASSERT_FALSE(m_server.listen(5));
        ASSERT_NE(m_server.port(), 0);
        ASSERT_FALSE(m_client.connect(kLoopback, m_server.port()));
        int fd = -1;
        ASSERT_FALSE(m_server.accept(fd));
        ASSERT_GE(fd, 0);
        m_accepted = std::make_unique<SocketDevice>(fd);
    }

    // The client end goes away; with reset it aborts (RST) instead of closing.
    void dropClient(bool reset)
    {
        if (reset) {
            linger l {1, 0};
            ASSERT_EQ(::setsockopt(m_client.socket(), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
        }
        m_client.close();
    }

    SocketDevice m_server;
    SocketDevice m_client;
    std::unique_ptr<SocketDevice> m_accepted;
};

TEST_F(SocketDeviceTest, ExchangesBytesAndKnowsItsEndpoints)
{
    const std::string text = "hello\n";
    EXPECT_EQ(m_client.writeBlock(text.data(), text.size()), std::int64_t(text.size()));
    char buf[64];
    EXPECT_EQ(m_accepted->readBlock(buf, sizeof buf), std::int64_t(text.size()));
    EXPECT_EQ(std::string(buf, text.size()), text);
    EXPECT_EQ(m_accepted->address(), kLoopback);
    EXPECT_EQ(m_accepted->port(), m_server.port());
    EXPECT_EQ(m_client.address(), kLoopback);
    EXPECT_NE(m_client.port(), m_server.port());
    EXPECT_TRUE(m_accepted->hasPeer());
    EXPECT_TRUE(m_client.hasPeer());
    EXPECT_FALSE(m_server.hasPeer());
}

TEST_F(SocketDeviceTest, EndOfStreamClosesTheDevice)
{
    m_client.writeBlock("abc", 3);
    dropClient(false);
    char buf[16];
    EXPECT_EQ(m_accepted->readBlock(buf, sizeof buf), 3);
    EXPECT_TRUE(m_accepted->isValid());
    EXPECT_EQ(m_accepted->readBlock(buf, sizeof buf), 0);
    EXPECT_FALSE(m_accepted->isValid());
    EXPECT_FALSE(m_accepted->hasPeer());
    EXPECT_EQ(m_accepted->readBlock(buf, sizeof buf), -1);
    EXPECT_EQ(m_accepted->writeBlock("x", 1), -1);
    // The endpoint stays known for messages after the close.
    EXPECT_EQ(m_accepted->port(), m_server.port());
}

TEST_F(SocketDeviceTest, ResetMakesReadFailAndCloses)
{
    dropClient(true);
    char buf[16];
    EXPECT_EQ(m_accepted->readBlock(buf, sizeof buf), -1);
    EXPECT_FALSE(m_accepted->isValid());
}

TEST_F(SocketDeviceTest, SendOnAGoneConnectionReturnsZeroAndCloses)
{
    dropClient(true);
    // The first sends may still be taken by the kernel; the reset shows soon.
    std::int64_t result = 1;
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 1000 && result > 0; ++i)
        result = m_accepted->writeBlock(chunk.data(), chunk.size());
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(m_accepted->isValid());
}

TEST_F(SocketDeviceTest, CloseFromAnotherThreadEndsABlockedRead)
{
    auto reader = std::async(std::launch::async, [this] {
        char buf[16];
        return m_accepted->readBlock(buf, sizeof buf);
    });
    // Give the reader time to block; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_accepted->close();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LE(reader.get(), 0);
    EXPECT_FALSE(m_accepted->isValid());
}

TEST_F(SocketDeviceTest, ConnectToAPortWithoutListenerFails)
{
    const std::uint16_t port = m_server.port();
    m_server.close();
    SocketDevice other;
    EXPECT_EQ(other.connect(kLoopback, port), std::errc::connection_refused);
}

TEST(SocketDevice, SecondBindOfAPortFails)
{
    SocketDevice first;
    ASSERT_FALSE(first.setAddressReusable(false));
    EXPECT_FALSE(first.addressReusable());
    ASSERT_FALSE(first.bind(kLoopback, 0));
    ASSERT_FALSE(first.listen(1));
    SocketDevice second;
    ASSERT_FALSE(second.setAddressReusable(false));
    EXPECT_EQ(second.bind(kLoopback, first.port()), std::errc::address_in_use);
}

TEST(SocketDevice, WaitForReadableSeesAWaitingConnection)
{
    SocketDevice server;
    ASSERT_FALSE(server.bind(kLoopback, 0));
    ASSERT_FALSE(server.listen(1));
    bool readable = true;
    EXPECT_FALSE(SocketDevice::waitForReadable(server.socket(), 50, readable));
    EXPECT_FALSE(readable) << "nobody has connected yet";
    SocketDevice client;
    ASSERT_FALSE(client.connect(kLoopback, server.port()));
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
    EXPECT_EQ(device.bind(kLoopback, 0), std::errc::bad_file_descriptor);
    EXPECT_EQ(device.listen(1), std::errc::bad_file_descriptor);
    EXPECT_EQ(device.connect(kLoopback, 1), std::errc::bad_file_descriptor);
    EXPECT_EQ(device.setAddressReusable(true), std::errc::bad_file_descriptor);
    int fd = 12345;
    EXPECT_EQ(device.accept(fd), std::errc::bad_file_descriptor);
    EXPECT_EQ(fd, 12345) << "untouched on failure";
}

} // namespace
