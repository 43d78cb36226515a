#include "FileBytes.h"
#include "FileHandle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileHandleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("data.bin");
        writeFileBytes(path, "original contents");
    }
    QTemporaryDir dir;
    QString path;
};

struct SharingCase
{
    const char *label;
    FileHandle::Mode first;
    FileHandle::Mode second;
    bool secondOpens;
};

void PrintTo(const SharingCase &c, std::ostream *os)
{
    *os << c.label;
}

class Sharing : public FileHandleTest, public ::testing::WithParamInterface<SharingCase>
{
};

TEST_P(Sharing, SecondOpenFollowsTheFirstOnesSharing)
{
    const SharingCase &c = GetParam();
    FileHandle first;
    ASSERT_TRUE(first.open(path, c.first));
    FileHandle second;
    EXPECT_EQ(second.open(path, c.second), c.secondOpens);
    if (!c.secondOpens) {
        EXPECT_FALSE(second.isOpen());
        // A refused create must not have emptied the file under its holder.
        EXPECT_EQ(readFileBytes(path), QByteArray("original contents"));
        first.close();
        EXPECT_TRUE(second.open(path, c.second)) << "opens once the holder is gone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileHandle, Sharing,
    ::testing::Values(
        SharingCase{"ReadersShare", FileHandle::ReadShared, FileHandle::ReadShared, true},
        SharingCase{"ReaderKeepsWriterOut", FileHandle::ReadShared, FileHandle::ReadWriteExclusive, false},
        SharingCase{"WriterKeepsReaderOut", FileHandle::ReadWriteExclusive, FileHandle::ReadShared, false},
        SharingCase{"WriterKeepsWriterOut", FileHandle::ReadWriteExclusive, FileHandle::ReadWriteExclusive, false},
        SharingCase{"ReaderKeepsCreatorOut", FileHandle::ReadShared, FileHandle::CreateAlways, false},
        SharingCase{"WriterKeepsCreatorOut", FileHandle::ReadWriteExclusive, FileHandle::CreateAlways, false}),
    [](const ::testing::TestParamInfo<SharingCase> &info) { return std::string(info.param.label); });

TEST_F(FileHandleTest, CreateNewNeverOpensWhatExists)
{
    const QString target = dir.filePath("target");
    writeFileBytes(target, "target");
    const QString link = dir.filePath("link");
    const QString dangling = dir.filePath("dangling");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dangling));

    FileHandle file;
    EXPECT_FALSE(file.open(path, FileHandle::CreateNew));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(file.open(link, FileHandle::CreateNew, FileHandle::NoFollow));
    EXPECT_FALSE(file.open(dangling, FileHandle::CreateNew));
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere"))) << "a dangling link was followed";
    EXPECT_EQ(readFileBytes(target), QByteArray("target"));

    const QString fresh = dir.filePath("fresh");
    ASSERT_TRUE(file.open(fresh, FileHandle::CreateNew, FileHandle::NoFollow | FileHandle::OwnerOnly));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileHandleTest, NoFollowRefusesLinks)
{
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(path, link));
    FileHandle file;
    EXPECT_FALSE(file.open(link, FileHandle::CreateAlways, FileHandle::NoFollow));
    EXPECT_FALSE(file.open(link, FileHandle::ReadWriteExclusive, FileHandle::NoFollow));
    EXPECT_FALSE(file.open(link, FileHandle::ReadShared, FileHandle::NoFollow));
    EXPECT_EQ(readFileBytes(path), QByteArray("original contents"));
    EXPECT_TRUE(file.open(link, FileHandle::ReadShared)) << "links are followed unless told";
}

TEST_F(FileHandleTest, CreateAlwaysEmptiesAnUnheldFile)
{
    FileHandle file;
    ASSERT_TRUE(file.open(path, FileHandle::CreateAlways));
    EXPECT_EQ(file.size(), 0);
}

TEST_F(FileHandleTest, MissingFilesAndDirectoriesDoNotOpen)
{
    FileHandle file;
    EXPECT_FALSE(file.open(dir.filePath("missing"), FileHandle::ReadShared));
    EXPECT_FALSE(file.open(dir.filePath("missing"), FileHandle::ReadWriteExclusive));
    EXPECT_FALSE(file.open(dir.path(), FileHandle::ReadShared));
    EXPECT_FALSE(file.open(QString(), FileHandle::ReadShared));
    EXPECT_FALSE(file.isOpen());
}

TEST_F(FileHandleTest, ReadWriteSeekAndSize)
{
    FileHandle file;
    ASSERT_TRUE(file.open(path, FileHandle::ReadWriteExclusive));
    EXPECT_EQ(file.size(), 17);
    ASSERT_TRUE(file.seek(9));
    char buffer[32] = {};
    EXPECT_EQ(file.read(buffer, sizeof buffer), 8) << "a read stops at the end of the file";
    EXPECT_STREQ(buffer, "contents");
    EXPECT_EQ(file.position(), 17);
    ASSERT_TRUE(file.skip(-8));
    ASSERT_TRUE(file.write("CONTENTS!", 9));
    EXPECT_EQ(file.size(), 18);
    EXPECT_FALSE(file.skip(-100));
    EXPECT_FALSE(file.seek(-1));
    file.close();
    EXPECT_EQ(readFileBytes(path), QByteArray("original CONTENTS!"));
    EXPECT_EQ(file.read(buffer, 1), -1);
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_EQ(file.size(), -1);
}

TEST_F(FileHandleTest, MovingCarriesTheLock)
{
    FileHandle first;
    ASSERT_TRUE(first.open(path, FileHandle::ReadWriteExclusive));
    FileHandle moved(std::move(first));
    EXPECT_FALSE(first.isOpen());
    FileHandle other;
    EXPECT_FALSE(other.open(path, FileHandle::ReadShared));
    FileHandle assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(other.open(path, FileHandle::ReadShared));
    assigned.close();
    EXPECT_TRUE(other.open(path, FileHandle::ReadShared));
}

} // namespace
