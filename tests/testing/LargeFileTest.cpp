// DIME streaming of a large file both ways: the bytes arrive unchanged and
// neither the test process nor the server holds the file in memory.
#include "ClientFileTransfer.h"
#include "PseudoRandomFile.h"
#include "ResidentMemory.h"
#include "TavixCallStatus.h"
#include "TavixPeers.h"
#include "TestSessionClient.h"
#include "soapH.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr qint64 fileSize = 300 * 1024 * 1024;
constexpr qint64 chunk = 1024 * 1024;
// Peak resident memory allowed above what the process held before the transfers.
constexpr qint64 residentGrowthLimitKiB = 48 * 1024;
constexpr qint64 serverResidentLimitKiB = 64 * 1024;

bool sameContent(const QString &a, const QString &b)
{
    QFile left(a);
    QFile right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size())
        return false;
    while (!left.atEnd()) {
        if (left.read(chunk) != right.read(chunk))
            return false;
    }
    return true;
}

TEST(LargeFile, PutAndGetOf300MiBStreamWithSmallResidentMemory)
{
    TavixPeers::Options options;
    options.withMessageServer = false;
    TavixPeers peers(options);
    ASSERT_TRUE(peers.start()) << peers.error().toStdString();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString source = local.filePath(QStringLiteral("source.bin"));
    ASSERT_TRUE(PseudoRandomFile::write(source, fileSize, 0x9E3779B97F4A7C15ULL));

    TestSessionClient client(peers.handshakeText(), peers.key());
    ASSERT_EQ(client.login(QStringLiteral("127.0.0.1"), peers.scanPort()), SOAP_OK);
    client.prepareCall();
    tavix__voidResponse out;
    ASSERT_EQ(tavixCallStatus(client.soap(), soap_call_tavix__file_new(client.soap(), client.url(), nullptr, nullptr, &out)),
              SOAP_OK);
    ASSERT_TRUE(client.checkAnswer());
    const QString sum = TestSessionClient::fileChecksum(source, peers.key());
    EXPECT_FALSE(sum.isNull()) << "the source cannot be read";
    // Only the transfers are measured: the test's own reading and comparing
    // of the files is not what is under test.
    ASSERT_TRUE(ResidentMemory::resetPeak(QStringLiteral("/proc/self")));
    const qint64 residentBefore = ResidentMemory::statusKiB(QStringLiteral("/proc/self"), "VmRSS:");

    {
        ClientFileTransfer upload(client.soap());
        ASSERT_TRUE(upload.attach(source));
        QByteArray name = "large.bin";
        QByteArray sumBytes = sum.toLatin1();
        client.prepareCall();
        ASSERT_EQ(tavixCallStatus(client.soap(), soap_call_tavix__file_put(client.soap(), client.url(), nullptr,
                                                                           name.data(), sumBytes.data(), &out)),
                  SOAP_OK);
        ASSERT_TRUE(client.checkAnswer());
        EXPECT_EQ(upload.bytes(), fileSize);
    }
    const QString target = local.filePath(QStringLiteral("target.bin"));
    {
        ClientFileTransfer download(client.soap());
        ASSERT_TRUE(download.receiveInto(target));
        QByteArray name = "large.bin";
        char *answer = nullptr;
        client.prepareCall();
        ASSERT_EQ(tavixCallStatus(client.soap(),
                                  soap_call_tavix__file_get(client.soap(), client.url(), nullptr, name.data(), answer)),
                  SOAP_OK);
        ASSERT_TRUE(client.checkAnswer());
        EXPECT_EQ(download.bytes(), fileSize);
        EXPECT_EQ(QString::fromLatin1(answer), sum);
    }
    const qint64 peak = ResidentMemory::statusKiB(QStringLiteral("/proc/self"), "VmHWM:");
    const qint64 serverPeak =
        ResidentMemory::statusKiB(QStringLiteral("/proc/%1").arg(peers.server().processId()), "VmHWM:");
    RecordProperty("test_peak_resident_kib", int(peak));
    RecordProperty("server_peak_resident_kib", int(serverPeak));
    std::printf("resident before %lld KiB, test peak %lld KiB, server peak %lld KiB\n", residentBefore, peak,
                serverPeak);
    ASSERT_GT(residentBefore, 0);
    EXPECT_LT(peak - residentBefore, residentGrowthLimitKiB);
    EXPECT_GT(serverPeak, 0);
    EXPECT_LT(serverPeak, serverResidentLimitKiB);

    EXPECT_TRUE(sameContent(source, QDir(peers.rootDirectory()).filePath(QStringLiteral("large.bin"))));
    EXPECT_TRUE(sameContent(source, target));
}

} // namespace
