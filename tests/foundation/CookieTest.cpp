#include "remote/foundation/Cookie.h"
#include "remote/foundation/RAPIException.h"
#include "tests/foundation/ExpectRAPIThrow.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Bytes of one cookie, built by hand from the format: big-endian, 8-bit
// strings with a length that counts their NUL.
const unsigned char kSessionBytes[] = {
    0x00, 0x00, 0x00, 0x0B, 'S',  'e',  's',  's',  'i', 'o', 'n', '_', 'I', 'D', 0x00, // name
    0x00, 0x00, 0x00, 0x04, 'a',  'b',  'c',  0x00,                                     // value
    0x00, 0x00, 0x00, 0x02, '/',  0x00,                                                 // path
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,                                     // expires
    0xFF, 0xFF, 0xFF, 0xFE,                                                             // attribute
    0x00, 0x00, 0x00, 0x01, 0x00,                                                       // domain ""
};

QByteArray bytesOf(const unsigned char *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

Cookie sessionCookie()
{
    Cookie c(QStringLiteral("Session_ID"));
    c.setValue(QStringLiteral("abc"));
    c.setPath(QStringLiteral("/"));
    c.setExpires(0x0102030405060708LL);
    c.setAttribute(-2);
    c.setDomain(QStringLiteral(""));
    return c;
}

QByteArray serialized(const Cookie &c)
{
    QBuffer buffer;
    c.serialize(&buffer);
    return buffer.data();
}

TEST(Cookie, DefaultsAndDeepCopies)
{
    const Cookie none;
    EXPECT_TRUE(none.name().isNull());
    EXPECT_TRUE(none.value().isNull());
    EXPECT_TRUE(none.path().isNull());
    EXPECT_TRUE(none.domain().isNull());
    EXPECT_EQ(none.expires(), 0);
    EXPECT_EQ(none.attribute(), 0);

    Cookie c = sessionCookie();
    c.setValue(QString::fromUtf8("x\xE2\x82\xAC\xC3\xA9")); // only the 8-bit form survives
    EXPECT_EQ(c.value(), QString::fromUtf8("x?\xC3\xA9"));
    EXPECT_TRUE(c.domain().isEmpty());
    EXPECT_FALSE(c.domain().isNull());

    Cookie assigned(QStringLiteral("other"));
    assigned = c;
    EXPECT_EQ(assigned.name(), QStringLiteral("Session_ID"));
    EXPECT_EQ(serialized(assigned), serialized(c));
    EXPECT_EQ(serialized(Cookie(c)), serialized(c));
}

TEST(Cookie, StreamBytesMatchTheFormat)
{
    EXPECT_EQ(serialized(sessionCookie()), bytesOf(kSessionBytes, sizeof kSessionBytes));
}

TEST(Cookie, NullStringsAreLengthZeroAndCannotBeReadBack)
{
    const QByteArray bytes = serialized(Cookie());
    const unsigned char expected[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, bytesOf(expected, sizeof expected));

    QBuffer buffer;
    buffer.setData(bytes);
    Cookie target;
    expectRAPIThrow<IOException>(
        [&] { target.deSerialize(&buffer); }, 6,
        "IOException : Cookie::deSerialize : Failed to deserialize cookie name!");
}

TEST(Cookie, RoundTripKeepsEmptyStringsAndNumbers)
{
    QBuffer buffer;
    buffer.setData(bytesOf(kSessionBytes, sizeof kSessionBytes));
    Cookie read(QStringLiteral("old"));
    read.deSerialize(&buffer);
    EXPECT_FALSE(buffer.isOpen());
    EXPECT_EQ(read.name(), QStringLiteral("Session_ID"));
    EXPECT_EQ(read.value(), QStringLiteral("abc"));
    EXPECT_EQ(read.path(), QStringLiteral("/"));
    EXPECT_EQ(read.expires(), 0x0102030405060708LL);
    EXPECT_EQ(read.attribute(), -2);
    EXPECT_TRUE(read.domain().isEmpty());
    EXPECT_FALSE(read.domain().isNull());

    // Latin-1 beyond ASCII survives as one byte each way.
    Cookie latin = sessionCookie();
    latin.setValue(QString::fromUtf8("caf\xC3\xA9"));
    QBuffer again;
    latin.serialize(&again);
    EXPECT_TRUE(again.data().contains(QByteArray("\x00\x00\x00\x05"
                                                 "caf\xE9\x00",
                                                 9)));
    Cookie back;
    back.deSerialize(&again);
    EXPECT_EQ(back.value(), QString::fromUtf8("caf\xC3\xA9"));
}

// Data cut short: which item fails, and which fields were already replaced.
struct TruncationCase
{
    const char *name;
    int length;          // bytes of sessionBytes kept
    const char *failure; // the item whose read fails
    int itemsRead;       // name, value, path, numbers (expires and attribute)
};

void PrintTo(const TruncationCase &c, std::ostream *os)
{
    *os << c.name;
}

class CookieTruncated : public ::testing::TestWithParam<TruncationCase>
{};

TEST_P(CookieTruncated, FailsAtTheMissingItemAndKeepsWhatWasRead)
{
    const TruncationCase &c = GetParam();
    QBuffer buffer;
    buffer.setData(bytesOf(kSessionBytes, std::size_t(c.length)));
    Cookie target(QStringLiteral("before"));
    target.setValue(QStringLiteral("v0"));
    target.setPath(QStringLiteral("p0"));
    target.setExpires(99);
    target.setAttribute(98);
    target.setDomain(QStringLiteral("d0"));

    expectRAPIThrow<IOException>([&] { target.deSerialize(&buffer); }, 6,
                                 QStringLiteral("IOException : Cookie::deSerialize : "
                                                "Failed to deserialize cookie %1!")
                                     .arg(QLatin1String(c.failure)));
    EXPECT_TRUE(buffer.isOpen()); // a failed read leaves the device open

    EXPECT_EQ(target.name(),
              c.itemsRead > 0 ? QStringLiteral("Session_ID") : QStringLiteral("before"));
    EXPECT_EQ(target.value(), c.itemsRead > 1 ? QStringLiteral("abc") : QStringLiteral("v0"));
    EXPECT_EQ(target.path(), c.itemsRead > 2 ? QStringLiteral("/") : QStringLiteral("p0"));
    if (c.itemsRead > 3) {
        EXPECT_EQ(target.expires(), 0x0102030405060708LL);
        EXPECT_EQ(target.attribute(), -2);
    }
    EXPECT_EQ(target.domain(), QStringLiteral("d0"));
}

INSTANTIATE_TEST_SUITE_P(Items, CookieTruncated,
                         ::testing::Values(TruncationCase {"empty", 0, "name", 0},
                                           TruncationCase {"nameLength", 3, "name", 0},
                                           TruncationCase {"nameBytes", 10, "name", 0},
                                           TruncationCase {"beforeValue", 15, "value", 1},
                                           TruncationCase {"valueBytes", 21, "value", 1},
                                           TruncationCase {"beforePath", 23, "path", 2},
                                           TruncationCase {"pathNul", 28, "path", 2},
                                           TruncationCase {"beforeExpires", 29, "domain", 3},
                                           TruncationCase {"insideAttribute", 39, "domain", 3},
                                           TruncationCase {"beforeDomain", 41, "domain", 4},
                                           TruncationCase {"domainNul", 45, "domain", 4}),
                         [](const ::testing::TestParamInfo<TruncationCase> &info) {
                             return info.param.name;
                         });

TEST(Cookie, OpenDevicesAreUsedAsTheyAreAndLeftOpen)
{
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    buffer.write("xy");
    sessionCookie().serialize(&buffer);
    EXPECT_TRUE(buffer.isOpen());
    EXPECT_EQ(buffer.data(), QByteArray("xy") + bytesOf(kSessionBytes, sizeof kSessionBytes));

    ASSERT_TRUE(buffer.seek(2));
    Cookie read;
    read.deSerialize(&buffer);
    EXPECT_TRUE(buffer.isOpen());
    EXPECT_EQ(serialized(read), bytesOf(kSessionBytes, sizeof kSessionBytes));
}

TEST(Cookie, FilesThatCannotBeOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile nowhere(dir.filePath(QStringLiteral("no-such-dir/cookie")));
    expectRAPIThrow<IOException>([&] { sessionCookie().serialize(&nowhere); }, 6,
                                 "IOException : Cookie::serialize : Failed to openning QIODevice");
    Cookie c;
    expectRAPIThrow<IOException>([&] { c.deSerialize(&nowhere); }, 6,
                                 "IOException : Cookie::deSerialize : Failed to open QIODevice!");

    // A file round trip closes what it opened.
    QFile file(dir.filePath(QStringLiteral("cookie")));
    sessionCookie().serialize(&file);
    EXPECT_FALSE(file.isOpen());
    c.deSerialize(&file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(c.value(), QStringLiteral("abc"));
}

} // namespace
