// A get of a file the transfer cannot carry, from the real server: the
// server spends a pass over 4 GiB on its checksum before it answers, so this
// suite stands apart from the file suite and its thread-checked runs.
#include "remote/foundation/RAPIException.h"
#include "remote/soap/GsoapFile.h"

#include "tests/soap/FileTestSupport.h"
#include "tests/support/FileBytes.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const int kFileCode = FileException().code();
constexpr qint64 k4GiB = qint64(1) << 32;

// The server holds a file of 4 GiB and more (holes, no room on disk) and
// answers with the whole length in HTTP and its remainder in the DIME record.
TEST_F(FileFixture, AGetOfAFileOf4GiBOrMoreIsRefusedBeforeAnythingIsWritten)
{
    {
        QFile stored(remotePath(QStringLiteral("huge.bin")));
        ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
        ASSERT_TRUE(stored.resize(k4GiB + 1000));
    }
    const QString directory = localPath("get");
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString target = directory + QStringLiteral("/target.bin");
    writeFileBytes(target, "earlier contents");
    expectExactThrow<RAPIException>(
        [&] { m_file->get(QStringLiteral("huge.bin"), target); }, kFileCode,
        QStringLiteral("FileException : SoapFile::get : File huge.bin is too large for the "
                       "transfer!"));
    EXPECT_EQ(readFileBytes(target), QByteArray("earlier contents"));
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList {QStringLiteral("target.bin")});
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    // The session goes on.
    EXPECT_TRUE(succeeds([&] { EXPECT_TRUE(m_file->exists(QStringLiteral("huge.bin"))); }));
}

} // namespace
