// DIME streaming of a large file both ways: the bytes arrive unchanged and
// neither the test process nor the server holds the file in memory.
#include "ClientFileTransfer.h"
#include "TavixCallStatus.h"
#include "TavixPeers.h"
#include "TestSessionClient.h"
#include "soapH.h"

#include <QCryptographicHash>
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

qint64 statusField(const QString &statusPath, const char *field)
{
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current VmRSS.
bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

bool writeLargeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(chunk, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (qint64 written = 0; written < fileSize; written += chunk) {
        for (qsizetype i = 0; i < block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            memcpy(block.data() + i, &state, 8);
        }
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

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

QString checksum(const QString &path, const QString &key)
{
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    md5.addData(&file);
    return TestSessionClient::sha1(QString::fromLatin1(md5.result().toHex().toUpper()) + key);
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
    ASSERT_TRUE(writeLargeFile(source));

    TestSessionClient client(peers.handshakeText(), peers.key());
    ASSERT_EQ(client.login(QStringLiteral("127.0.0.1"), peers.scanPort()), SOAP_OK);
    client.prepareCall();
    tavix__voidResponse out;
    ASSERT_EQ(tavixCallStatus(client.soap(), soap_call_tavix__file_new(client.soap(), client.url(), nullptr, nullptr, &out)),
              SOAP_OK);
    ASSERT_TRUE(client.checkAnswer());
    const QString sum = checksum(source, peers.key());
    // Only the transfers are measured: the test's own reading and comparing
    // of the files is not what is under test.
    ASSERT_TRUE(resetPeakResident());
    const qint64 residentBefore = statusField(QStringLiteral("/proc/self/status"), "VmRSS:");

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
    const qint64 peak = statusField(QStringLiteral("/proc/self/status"), "VmHWM:");
    const qint64 serverPeak =
        statusField(QStringLiteral("/proc/%1/status").arg(peers.server().processId()), "VmHWM:");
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
