#include "configurator/des/DesCrypt.h"
#include "configurator/des/DesCryptException.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

QByteArray fromHex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// DES-ECB without padding from OpenSSL's legacy provider: the oracle.
class OpenSslDes
{
public:
    OpenSslDes()
    {
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        m_cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    ~OpenSslDes()
    {
        EVP_CIPHER_free(m_cipher);
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
    }
    bool usable() const { return m_legacy && m_cipher; }

    QByteArray run(const QByteArray &key, const QByteArray &input, bool encrypt) const
    {
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
        QByteArray out(input.size() + 16, '\0');
        int n = 0;
        int tail = 0;
        if (!EVP_CipherInit_ex(ctx.get(), m_cipher, nullptr, bytes(key), nullptr,
                               encrypt ? 1 : 0) ||
            !EVP_CIPHER_CTX_set_padding(ctx.get(), 0) ||
            !EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n,
                              bytes(input), static_cast<int>(input.size())) ||
            !EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n,
                                &tail))
            return QByteArray("<openssl failed>");
        out.truncate(n + tail);
        return out;
    }

private:
    OSSL_PROVIDER *m_legacy = nullptr;
    OSSL_PROVIDER *m_default = nullptr;
    EVP_CIPHER *m_cipher = nullptr;
};

QByteArray zeroPadded(QByteArray data)
{
    while (data.size() % 8 != 0)
        data.append('\0');
    return data;
}

QByteArray encryptToString(DesCrypt &des, const QByteArray &plain)
{
    std::unique_ptr<char[]> text;
    size_t length = 0;
    des.EncryptToString(bytes(plain), static_cast<size_t>(plain.size()), &text, &length);
    return QByteArray(text.get(), static_cast<qsizetype>(length));
}

QByteArray decryptFromString(DesCrypt &des, const QByteArray &text)
{
    std::unique_ptr<unsigned char[]> plain;
    size_t length = 0;
    des.DecryptFromString(text.constData(), &plain, &length);
    return QByteArray(reinterpret_cast<const char *>(plain.get()), static_cast<qsizetype>(length));
}

DesCrypt keyed(const QByteArray &key)
{
    DesCrypt des;
    EXPECT_TRUE(des.SetKey(bytes(key)));
    return des;
}

struct KnownAnswer
{
    const char *label;
    const char *key;
    const char *plain;
    const char *cipher;
};

void PrintTo(const KnownAnswer &c, std::ostream *os)
{
    *os << c.label;
}

class DesKnownAnswer : public ::testing::TestWithParam<KnownAnswer>
{};

TEST_P(DesKnownAnswer, EncryptsAndDecrypts)
{
    const KnownAnswer &c = GetParam();
    DesCrypt des = keyed(fromHex(c.key));
    const QByteArray expected = QByteArray(c.cipher).toUpper();
    const QByteArray text = encryptToString(des, fromHex(c.plain));
    EXPECT_EQ(text, expected + '\0');
    EXPECT_EQ(decryptFromString(des, expected).toHex(), QByteArray(c.plain).toLower());
}

INSTANTIATE_TEST_SUITE_P(
    DesCrypt, DesKnownAnswer,
    ::testing::Values(
        KnownAnswer {"Textbook", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        KnownAnswer {"ZeroBlock", "0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},
        KnownAnswer {"VariablePlaintext1", "0101010101010101", "8000000000000000",
                     "95F8A5E5DD31D900"},
        KnownAnswer {"VariableKey1", "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        KnownAnswer {"NowIsTheTime", "0123456789ABCDEF",
                     "4E6F77206973207468652074696D6520666F7220616C6C20",
                     "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"}),
    [](const ::testing::TestParamInfo<KnownAnswer> &info) {
        return std::string(info.param.label);
    });

TEST(DesCrypt, AgreesWithOpenSslOverRandomKeysAndTexts)
{
    OpenSslDes oracle;
    ASSERT_TRUE(oracle.usable()) << "OpenSSL's legacy provider is needed for DES";
    std::mt19937 random(20240303);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 70);
    for (int round = 0; round < 400; ++round) {
        QByteArray key(8, '\0');
        for (char &b : key)
            b = static_cast<char>(byte(random));
        QByteArray plain(length(random), '\0');
        for (char &b : plain)
            b = static_cast<char>(byte(random));

        DesCrypt des = keyed(key);
        const QByteArray cipher = oracle.run(key, zeroPadded(plain), true);
        const QByteArray text = encryptToString(des, plain);
        ASSERT_EQ(text, cipher.toHex().toUpper() + '\0') << "key " << key.toHex().constData();
        ASSERT_EQ(decryptFromString(des, cipher.toHex()), zeroPadded(plain));
        ASSERT_EQ(oracle.run(key, cipher, false), zeroPadded(plain));
    }
}

struct LengthCase
{
    int plainBytes;
    size_t textLength;
};

class DesTextFormat : public ::testing::TestWithParam<LengthCase>
{};

TEST_P(DesTextFormat, SixteenUpperCaseDigitsPerBlockAndAZero)
{
    DesCrypt des = keyed(fromHex("0123456789ABCDEF"));
    const QByteArray plain(GetParam().plainBytes, 'p');
    std::unique_ptr<char[]> text;
    size_t length = 0;
    des.EncryptToString(bytes(plain), static_cast<size_t>(plain.size()), &text, &length);
    EXPECT_EQ(length, GetParam().textLength);
    ASSERT_EQ(text[length - 1], '\0');
    const std::string digits(text.get());
    EXPECT_EQ(digits.size(), length - 1);
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;
}

INSTANTIATE_TEST_SUITE_P(DesCrypt, DesTextFormat,
                         ::testing::Values(LengthCase {0, 1}, LengthCase {1, 17},
                                           LengthCase {8, 17}, LengthCase {9, 33},
                                           LengthCase {16, 33}, LengthCase {17, 49}));

TEST(DesCrypt, RoundTripGivesThePaddingBack)
{
    DesCrypt des;
    unsigned char key[8];
    DesCrypt::MakeKey("widget.dll", key);
    ASSERT_TRUE(des.SetKey(key));
    const QByteArray text = encryptToString(des, "abc");
    EXPECT_EQ(decryptFromString(des, text.constData()), QByteArray("abc\0\0\0\0\0", 8));
    EXPECT_EQ(decryptFromString(des, text.toLower().constData()), QByteArray("abc\0\0\0\0\0", 8))
        << "lower-case digits decrypt alike";
    EXPECT_EQ(decryptFromString(des, ""), QByteArray());
}

struct KeyCase
{
    const char *label;
    QByteArray text;
    QByteArray key;
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.label;
}

class DesMakeKey : public ::testing::TestWithParam<KeyCase>
{};

TEST_P(DesMakeKey, BuildsTheKeyFromItsText)
{
    unsigned char key[8];
    DesCrypt::MakeKey(GetParam().text.constData(), key);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(key), 8).toHex(), GetParam().key.toHex());
}

INSTANTIATE_TEST_SUITE_P(
    DesCrypt, DesMakeKey,
    ::testing::Values(
        KeyCase {"ShortTextIsPadded", "abc", QByteArray("abc     ")},
        KeyCase {"EmptyText", "", QByteArray("        ")},
        KeyCase {"OnlyTheFirstEightBytes", "abcdefghijk", QByteArray("abcdefgh")},
        // No byte with odd parity and the top bit set: the top bit is cleared.
        KeyCase {"EvenParityTopBitCleared", QByteArray("\xC0\x03\x05\x06\x09\x0A\x0C\x11"),
                 QByteArray("\x40\x03\x05\x06\x09\x0A\x0C\x11")},
        KeyCase {"EvenParityWithoutTopBit", QByteArray("\x41\x03\x05\x06\x09\x0A\x0C\x11"),
                 QByteArray("\x41\x03\x05\x06\x09\x0A\x0C\x11")},
        KeyCase {"OneOddByteKeepsTheTopBit", QByteArray("\xC0\x03\x05\x06\x09\x0A\x0C\x01"),
                 QByteArray("\xC0\x03\x05\x06\x09\x0A\x0C\x01")}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.label); });

TEST(DesCrypt, TextsDifferingAfterTheEighthByteShareTheKey)
{
    unsigned char a[8];
    unsigned char b[8];
    DesCrypt::MakeKey("component-one.dll", a);
    DesCrypt::MakeKey("componenT-two.dll", b);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(a), 8),
              QByteArray(reinterpret_cast<char *>(b), 8));
    DesCrypt::MakeKey("componeNt-one.dll", b);
    EXPECT_NE(QByteArray(reinterpret_cast<char *>(a), 8),
              QByteArray(reinterpret_cast<char *>(b), 8))
        << "the eighth byte counts";
}

class DesFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("blocks.bin").toStdString();
    }
    QTemporaryDir m_dir;
    std::string m_path;
};

TEST_F(DesFiles, RawBlocksRoundTripAndAPartialBlockIsDropped)
{
    OpenSslDes oracle;
    ASSERT_TRUE(oracle.usable());
    const QByteArray key = fromHex("0123456789ABCDEF");
    DesCrypt des = keyed(key);
    const QByteArray plain("abcdefghijk");
    des.EncryptToFile(bytes(plain), static_cast<size_t>(plain.size()), m_path.c_str());

    QFile file(QString::fromStdString(m_path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray stored = file.readAll();
    EXPECT_EQ(stored, oracle.run(key, zeroPadded(plain), true));

    std::unique_ptr<unsigned char[]> out;
    size_t length = 0;
    des.DecryptFromFile(m_path.c_str(), &out, &length);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out.get()), static_cast<qsizetype>(length)),
              zeroPadded(plain));

    file.write("tail"); // 20 bytes: two whole blocks and four more
    file.close();
    des.DecryptFromFile(m_path.c_str(), &out, &length);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out.get()), 16), zeroPadded(plain));
}

struct FailureCase
{
    const char *label;
    std::function<void(DesCrypt &, const std::string &dir)> call;
    const char *message;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.label;
}

class DesFailures : public ::testing::TestWithParam<FailureCase>
{};

TEST_P(DesFailures, ThrowTheirMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DesCrypt des;
    try {
        GetParam().call(des, dir.path().toStdString());
        FAIL() << "nothing was thrown";
    } catch (const DesCryptException &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

const unsigned char kData[] = "data";
const unsigned char kKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::unique_ptr<char[]> textOut;
std::unique_ptr<unsigned char[]> bytesOut;
size_t lengthOut = 0;

INSTANTIATE_TEST_SUITE_P(
    DesCrypt, DesFailures,
    ::testing::Values(
        FailureCase {"EncryptWithoutKey",
                     [](DesCrypt &d, const std::string &) {
                         d.EncryptToString(kData, 4, &textOut, &lengthOut);
                     },
                     "Encryption Key not set!"},
        FailureCase {
            "EncryptWithoutKeyOrOutput",
            [](DesCrypt &d, const std::string &) { d.EncryptToString(kData, 4, nullptr, nullptr); },
            "Encryption Key not set!"},
        FailureCase {"EncryptWithoutTextOutput",
                     [](DesCrypt &d, const std::string &) {
                         d.SetKey(kKey);
                         d.EncryptToString(kData, 4, nullptr, &lengthOut);
                     },
                     "Bad output buffer"},
        FailureCase {"EncryptWithoutLengthOutput",
                     [](DesCrypt &d, const std::string &) {
                         d.SetKey(kKey);
                         d.EncryptToString(kData, 4, &textOut, nullptr);
                     },
                     "Bad output buffer"},
        FailureCase {"DecryptWithoutOutput",
                     [](DesCrypt &d, const std::string &) {
                         d.DecryptFromString("0123456789ABCDEF", nullptr, &lengthOut);
                     },
                     "Bad output buffer"},
        FailureCase {"DecryptFifteenDigits",
                     [](DesCrypt &d, const std::string &) {
                         d.DecryptFromString("0123456789ABCDE", &bytesOut, &lengthOut);
                     },
                     "Input string is not a multiple of 16 characters!"},
        FailureCase {
            "DecryptLengthCheckedBeforeOutput",
            [](DesCrypt &d, const std::string &) { d.DecryptFromString("012", nullptr, nullptr); },
            "Input string is not a multiple of 16 characters!"},
        FailureCase {"DecryptNonHexDigit",
                     [](DesCrypt &d, const std::string &) {
                         d.DecryptFromString("0G00000000000000", &bytesOut, &lengthOut);
                     },
                     "Input text contains a non-hexadecimal character!"},
        FailureCase {"FileWithoutKey",
                     [](DesCrypt &d, const std::string &dir) {
                         d.EncryptToFile(kData, 4, (dir + "/x").c_str());
                     },
                     "Encryption Key not set!"},
        FailureCase {"FileWithoutOutputPath",
                     [](DesCrypt &d, const std::string &) {
                         d.SetKey(kKey);
                         d.EncryptToFile(kData, 4, nullptr);
                     },
                     "Null output file argument passed to DesCrypt::EncryptToFile!"},
        FailureCase {"FileWithEmptyOutputPath",
                     [](DesCrypt &d, const std::string &) {
                         d.SetKey(kKey);
                         d.EncryptToFile(kData, 4, "");
                     },
                     "Null output file argument passed to DesCrypt::EncryptToFile!"},
        FailureCase {"FileOutputNotCreatable",
                     [](DesCrypt &d, const std::string &dir) {
                         d.SetKey(kKey);
                         d.EncryptToFile(kData, 4, (dir + "/missing/x").c_str());
                     },
                     "Could not open output file in DesCrypt::EncryptToFile!"},
        FailureCase {"FileWithoutInputPath",
                     [](DesCrypt &d, const std::string &) {
                         d.DecryptFromFile(nullptr, &bytesOut, &lengthOut);
                     },
                     "Null input file argument passed to DesCrypt::DecryptFromFile!"},
        FailureCase {
            "FileWithEmptyInputPath",
            [](DesCrypt &d, const std::string &) { d.DecryptFromFile("", &bytesOut, &lengthOut); },
            "Null input file argument passed to DesCrypt::DecryptFromFile!"},
        FailureCase {
            "FileInputMissing",
            [](DesCrypt &d,
               const std::string
                   &dir) { d.DecryptFromFile((dir + "/missing").c_str(), &bytesOut, &lengthOut); },
            "Could not open input file in DesCrypt::DecryptFromFile!"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) {
        return std::string(info.param.label);
    });

TEST(DesCrypt, NothingIsHandedOutWhenDecryptionFails)
{
    DesCrypt des = keyed(fromHex("0123456789ABCDEF"));
    std::unique_ptr<unsigned char[]> out(new unsigned char[1] {0x5A});
    unsigned char *const before = out.get();
    size_t length = 77;
    EXPECT_THROW(des.DecryptFromString("00000000000000000000000000000Z00", &out, &length),
                 DesCryptException);
    EXPECT_EQ(out.get(), before);
    EXPECT_EQ(length, 77u);
}

TEST(DesCryptException, MessageIsCutAt1023Characters)
{
    const std::string longText(2000, 'm');
    const DesCryptException e(longText.c_str());
    EXPECT_EQ(std::string(e.what()), longText.substr(0, 1023));
    EXPECT_STREQ(DesCryptException(nullptr).what(), "");
}

} // namespace
