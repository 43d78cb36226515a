#include "remote/foundation/RAPIException.h"
#include "remote/foundation/FailureConvention.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

template <typename E> void expectCode(int code, const char *name)
{
    E e(QStringLiteral("X::y : text!"));
    EXPECT_EQ(e.code(), code) << name;
    EXPECT_EQ(e.message(), QString::fromLatin1(name) + " : X::y : text!");
    E d;
    EXPECT_EQ(d.code(), code) << name;
}

TEST(RAPIException, CodesAndMessageForm)
{
    expectCode<RAPIException>(1, "RAPIException");
    expectCode<FileException>(2, "FileException");
    expectCode<DuplicatedException>(3, "DuplicatedException");
    expectCode<MemoryException>(4, "MemoryException");
    expectCode<SoapException>(5, "SoapException");
    expectCode<IOException>(6, "IOException");
    expectCode<UnknownException>(7, "UnknownException");
    expectCode<RemoteHostException>(8, "RemoteHostException");
    expectCode<ViolentException>(9, "ViolentException");
}

TEST(RAPIException, DefaultMessages)
{
    EXPECT_EQ(DuplicatedException().message(), QStringLiteral("DuplicatedException"));
    EXPECT_TRUE(ViolentException().message().isNull());
    EXPECT_TRUE(RAPIException().message().isNull());
}

TEST(RAPIException, FileExceptionIsCaughtAsIOExceptionAndBase)
{
    const QString text = QStringLiteral("DirUtil::moveFile : Source file is empty!");
    try {
        throw FileException(text);
    } catch (const IOException &e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.message(), "FileException : " + text);
    }
    EXPECT_THROW(throw FileException(text), RAPIException);
}

TEST(RAPIException, MessageKeepsOnlyLatin1)
{
    RAPIException e(QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC"));
    EXPECT_EQ(e.message(), QString::fromUtf8("RAPIException : caf\xC3\xA9 ?"));
}

TEST(RAPIException, SetMessageAddsNoPrefixAndSetCode)
{
    SoapException e(QStringLiteral("a"));
    e.setMessage(QStringLiteral("plain"));
    e.setCode(42);
    EXPECT_EQ(e.message(), QStringLiteral("plain"));
    EXPECT_EQ(e.code(), 42);
}

TEST(RAPIException, PrintWritesLineEndMessageLineEnd)
{
    testing::internal::CaptureStdout();
    RAPIException(QStringLiteral("A::b : c!")).print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nRAPIException : A::b : c!\n");
}

TEST(FailureConvention, FamilyFailureLeavesAsPlainCopyAfterRelease)
{
    int released = 0;
    try {
        passOnAsRAPIOrUnknown(
            "S::op : Unknown exception!",
            []() -> int {
                throw FileException(QStringLiteral("SoapFile::put : Source file name is empty!"));
            },
            [&] { ++released; });
        FAIL() << "nothing thrown";
    } catch (const FileException &) {
        FAIL() << "derived class must not survive";
    } catch (const RAPIException &e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.message(),
                  QStringLiteral("FileException : SoapFile::put : Source file name is empty!"));
    }
    EXPECT_EQ(released, 1);
}

TEST(FailureConvention, ForeignFailureBecomesUnknownOrPasses)
{
    int released = 0;
    try {
        passOnAsRAPIOrUnknown(
            "SoapFile::exists : Unknown exception!", [] { throw std::runtime_error("x"); },
            [&] { ++released; });
        FAIL();
    } catch (const UnknownException &e) {
        EXPECT_EQ(e.code(), 7);
        EXPECT_EQ(e.message(),
                  QStringLiteral("UnknownException : SoapFile::exists : Unknown exception!"));
    }
    EXPECT_EQ(released, 1);

    EXPECT_THROW(passOnAsRAPI([] { throw std::runtime_error("x"); }, [&] { ++released; }),
                 std::runtime_error);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(passOnAsRAPI([] { return 5; }, releaseNothing), 5);
}

} // namespace
