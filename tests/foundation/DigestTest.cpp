#include "platform/posix/SystemCall.h"
#include "remote/foundation/DataDigestMD5.h"
#include "remote/foundation/DataDigestSHA1.h"
#include "remote/foundation/FileDigestMD5.h"
#include "remote/foundation/RAPIException.h"
#include "remote/foundation/Uuid.h"
#include "tests/foundation/ExpectRAPIThrow.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString oracle(const EVP_MD *md, const std::vector<char> &bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out, &outLength, md, nullptr), 1);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(out), int(outLength)).toHex().toUpper());
}

// An empty file runs no block at all: MD5's initial chaining words.
const char kEmptyFileDigest[] = "0123456789ABCDEFFEDCBA9876543210";

std::vector<char> randomBytes(std::size_t length)
{
    std::mt19937 gen(static_cast<unsigned>(length) * 2654435761u + 1);
    std::vector<char> bytes(length);
    for (char &c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

// Lengths around the 64-byte block, the 55-byte padding limit and the
// 640 KiB work buffer, plus a few drawn at random (fixed seed, reproducible).
std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> all = {0,   1,      55,     56,     63,     64,      65,     119,
                                    120, 655359, 655360, 655361, 655424, 1310720, 1310721};
    std::mt19937 gen(1321);
    std::uniform_int_distribution<std::size_t> small(2, 4096), large(655362, 3 * 655360);
    all.push_back(small(gen));
    all.push_back(small(gen));
    all.push_back(large(gen));
    all.push_back(large(gen));
    return all;
}

class DigestByLength : public ::testing::TestWithParam<std::size_t>
{};

TEST_P(DigestByLength, BufferDigestsMatchOpenSSL)
{
    const std::vector<char> bytes = randomBytes(GetParam());
    DataDigestMD5 md5(bytes.data(), int(bytes.size()));
    DataDigestSHA1 sha1(bytes.data(), int(bytes.size()));
    if (bytes.empty()) {
        // Buffers refuse no data (texts checked in DigestEmptyInput).
        EXPECT_THROW(md5.digest(), MemoryException);
        EXPECT_THROW(sha1.digest(), MemoryException);
        return;
    }
    EXPECT_EQ(md5.digest(), oracle(EVP_md5(), bytes));
    EXPECT_EQ(sha1.digest(), oracle(EVP_sha1(), bytes));
}

// The file `file` names, holding `bytes`; left closed.
void writeClosed(QFile &file, const std::vector<char> &bytes)
{
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
    file.close();
}

QString fileDigestOracle(const std::vector<char> &bytes)
{
    return bytes.empty() ? QString::fromLatin1(kEmptyFileDigest) // no block at all
                         : oracle(EVP_md5(), bytes);
}

TEST_P(DigestByLength, FileDigestMatchesOpenSSL)
{
    const std::vector<char> bytes = randomBytes(GetParam());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("data.bin")));
    writeClosed(file, bytes);

    FileDigestMD5 digest(&file);
    const QString expected = fileDigestOracle(bytes);
    EXPECT_EQ(digest.digest(), expected);
    EXPECT_FALSE(file.isOpen());
    // Nothing is cached: a second call reads the file again.
    EXPECT_EQ(digest.digest(), expected);
}

// Only the first bytes count, whatever follows them.
TEST_P(DigestByLength, FileDigestOfTheFirstBytesMatchesOpenSSL)
{
    const std::vector<char> bytes = randomBytes(GetParam() + 1000);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("data.bin")));
    writeClosed(file, bytes);

    const std::vector<char> first(bytes.begin(), bytes.begin() + std::ptrdiff_t(GetParam()));
    EXPECT_EQ(FileDigestMD5(&file).digest(qint64(GetParam())), fileDigestOracle(first));
    EXPECT_FALSE(file.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Boundaries, DigestByLength, ::testing::ValuesIn(lengths()),
                         [](const ::testing::TestParamInfo<std::size_t> &info) {
                             return "len" + std::to_string(info.param);
                         });

TEST(DigestEmptyFile, IsTheInitialChainingWordsNotTheMd5OfNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("empty")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString text = FileDigestMD5(&file).digest();
    EXPECT_EQ(text, QString::fromLatin1(kEmptyFileDigest));
    EXPECT_NE(text, oracle(EVP_md5(), {}));
}

// Files whose reported size is 0 although they have content are read until
// a read finds nothing more.
class DigestOfAPipe : public ::testing::TestWithParam<std::size_t>
{};

TEST_P(DigestOfAPipe, ReadsEverythingTheWriterSent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pipe"));
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0) << std::strerror(errno);

    const std::vector<char> bytes = randomBytes(GetParam());
    std::thread writer([&] {
        // A reader that stops early gives EPIPE here, not a signal that ends the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            SystemCall::writeAll(fd, bytes.data(), bytes.size()); // the reader may stop early
            ::close(fd);
        }
    });

    QFile file(path);
    QString text;
    try {
        text = FileDigestMD5(&file).digest();
    } catch (const RAPIException &e) {
        ADD_FAILURE() << e.message().toStdString();
    }
    // Whatever happened, give the writer a reader to finish with.
    const int drain = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (drain >= 0 && ::fcntl(drain, F_SETFL, 0) == 0) {
        char sink[4096];
        while (::read(drain, sink, sizeof sink) > 0) {}
    }
    if (drain >= 0)
        ::close(drain);
    writer.join();

    EXPECT_EQ(text,
              bytes.empty() ? QString::fromLatin1(kEmptyFileDigest) : oracle(EVP_md5(), bytes));
    EXPECT_FALSE(file.isOpen());
}

// Around the 64-byte block and the 640 KiB work buffer; the larger ones
// arrive in many short reads, a pipe's buffer at a time.
INSTANTIATE_TEST_SUITE_P(Lengths, DigestOfAPipe,
                         ::testing::Values(0, 1, 55, 64, 65, 4096, 655360, 655361, 3 * 655360 + 17),
                         [](const ::testing::TestParamInfo<std::size_t> &info) {
                             return "len" + std::to_string(info.param);
                         });

TEST(DigestOfAProcFile, ReadsTheWholeText)
{
    const char *path = "/proc/version";
    struct stat st;
    ASSERT_EQ(::stat(path, &st), 0);
    ASSERT_EQ(st.st_size, 0) << "the case needs a file that reports no size";
    std::vector<char> bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char piece[4096];
    for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;)
        bytes.insert(bytes.end(), piece, piece + n);
    ::close(fd);
    ASSERT_FALSE(bytes.empty());

    QFile file(QString::fromLatin1(path));
    EXPECT_EQ(FileDigestMD5(&file).digest(), oracle(EVP_md5(), bytes));
}

TEST(DigestEmptyInput, BufferDigestsRefuseNoData)
{
    expectRAPIThrow<MemoryException>([] { DataDigestMD5().digest(); }, 4,
                                     "MemoryException : DataDigestMD5::digest : Data is empty!");
    expectRAPIThrow<MemoryException>(
        [] { DataDigestSHA1().digest(); }, 4,
        "MemoryException : DataDigestSHA1::digest : Data array is empty!");
}

TEST(DigestEmptyInput, LengthTestComesBeforeTheCache)
{
    const char text[] = "abc";
    DataDigestMD5 md5(text, 3);
    DataDigestSHA1 sha1(text, 3);
    EXPECT_EQ(md5.digest(), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(sha1.digest(), QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    md5.setData(text, 0);
    sha1.setData(text, 0);
    expectRAPIThrow<MemoryException>([&] { md5.digest(); }, 4,
                                     "MemoryException : DataDigestMD5::digest : Data is empty!");
    expectRAPIThrow<MemoryException>(
        [&] { sha1.digest(); }, 4,
        "MemoryException : DataDigestSHA1::digest : Data array is empty!");
}

TEST(DigestCache, DigestIsKeptUntilSetData)
{
    std::vector<char> bytes = randomBytes(1000);
    const std::vector<char> original = bytes;
    DataDigestMD5 md5(bytes.data(), int(bytes.size()));
    DataDigestSHA1 sha1(bytes.data(), int(bytes.size()));
    const QString md5First = md5.digest();
    const QString sha1First = sha1.digest();
    EXPECT_EQ(md5.digest(), md5First);

    // The cache does not notice changed bytes; setData does.
    bytes[500] ^= 1;
    EXPECT_EQ(md5.digest(), md5First);
    EXPECT_EQ(sha1.digest(), sha1First);
    md5.setData(bytes.data(), int(bytes.size()));
    sha1.setData(bytes.data(), int(bytes.size()));
    EXPECT_EQ(md5.digest(), oracle(EVP_md5(), bytes));
    EXPECT_EQ(sha1.digest(), oracle(EVP_sha1(), bytes));
    EXPECT_NE(md5.digest(), md5First);
    EXPECT_EQ(md5First, oracle(EVP_md5(), original));
}

TEST(DigestCache, OneSha1ObjectDigestsTextsInTurn)
{
    DataDigestSHA1 sha1;
    for (const char *text : {"a", "message digest", "abcdefghijklmnopqrstuvwxyz"}) {
        const std::vector<char> bytes(text, text + std::strlen(text));
        sha1.setData(text, int(bytes.size()));
        EXPECT_EQ(sha1.digest(), oracle(EVP_sha1(), bytes)) << text;
    }
}

TEST(FileDigestFailures, FileThatCannotBeOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    QFile file(missing);
    expectRAPIThrow<FileException>([&] { FileDigestMD5(&file).digest(); }, 2,
                                   "FileException : FileDigestMD5::digest : Failed to open file " +
                                       missing + "!");

    // An object handed over already open counts as one that cannot be opened,
    // and stays open.
    const QString present = dir.filePath(QStringLiteral("open.bin"));
    QFile open(present);
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    expectRAPIThrow<FileException>([&] { FileDigestMD5(&open).digest(); }, 2,
                                   "FileException : FileDigestMD5::digest : Failed to open file " +
                                       present + "!");
    EXPECT_TRUE(open.isOpen());

    expectRAPIThrow<FileException>([] { FileDigestMD5().digest(); }, 2,
                                   "FileException : FileDigestMD5::digest : Failed to open file !");
}

TEST(FileDigest, SetFileSwitchesFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile a(dir.filePath(QStringLiteral("a"))), b(dir.filePath(QStringLiteral("b")));
    for (QFile *f : {&a, &b}) {
        ASSERT_TRUE(f->open(QIODevice::WriteOnly));
        f->write(f->fileName().toLatin1());
        f->close();
    }
    FileDigestMD5 digest(&a);
    const QString first = digest.digest();
    digest.setFile(&b);
    const QByteArray bName = b.fileName().toLatin1();
    EXPECT_EQ(digest.digest(), oracle(EVP_md5(), std::vector<char>(bName.begin(), bName.end())));
    EXPECT_NE(digest.digest(), first);
}

TEST(Uuid, TextFormCopiesAndUniqueness)
{
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    std::set<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id;
        const QString text = id.toString();
        EXPECT_EQ(text.size(), 36);
        EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
        EXPECT_TRUE(seen.insert(text).second) << "repeated " << text.toStdString();
    }
    const Uuid a, b;
    EXPECT_FALSE(a == b);
    Uuid c(a);
    EXPECT_TRUE(c == a);
    EXPECT_EQ(c.toString(), a.toString());
    c = b;
    EXPECT_TRUE(c == b);
    EXPECT_FALSE(c == a);
}

} // namespace
