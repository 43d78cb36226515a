#include "platform/file/FileHandle.h"
#include "tests/support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileHandleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("data.bin");
        writeFileBytes(m_path, "original contents");
    }
    QTemporaryDir m_dir;
    QString m_path;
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
{};

TEST_P(Sharing, SecondOpenFollowsTheFirstOnesSharing)
{
    const SharingCase &c = GetParam();
    FileHandle first;
    ASSERT_FALSE(first.open(m_path, c.first));
    FileHandle second;
    const std::error_code error = second.open(m_path, c.second);
    if (c.secondOpens) {
        EXPECT_FALSE(error) << error.message();
    } else {
        EXPECT_EQ(error, std::errc::device_or_resource_busy);
        EXPECT_FALSE(second.isOpen());
        // A refused create must not have emptied the file under its holder.
        EXPECT_EQ(readFileBytes(m_path), QByteArray("original contents"));
        first.close();
        EXPECT_FALSE(second.open(m_path, c.second)) << "opens once the holder is gone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileHandle, Sharing,
    ::testing::Values(SharingCase {"ReadersShare", FileHandle::ReadShared, FileHandle::ReadShared,
                                   true},
                      SharingCase {"ReaderKeepsWriterOut", FileHandle::ReadShared,
                                   FileHandle::ReadWriteExclusive, false},
                      SharingCase {"WriterKeepsReaderOut", FileHandle::ReadWriteExclusive,
                                   FileHandle::ReadShared, false},
                      SharingCase {"WriterKeepsWriterOut", FileHandle::ReadWriteExclusive,
                                   FileHandle::ReadWriteExclusive, false},
                      SharingCase {"ReaderKeepsCreatorOut", FileHandle::ReadShared,
                                   FileHandle::CreateAlways, false},
                      SharingCase {"WriterKeepsCreatorOut", FileHandle::ReadWriteExclusive,
                                   FileHandle::CreateAlways, false}),
    [](const ::testing::TestParamInfo<SharingCase> &info) {
        return std::string(info.param.label);
    });

TEST_F(FileHandleTest, CreateNewNeverOpensWhatExists)
{
    const QString target = m_dir.filePath("target");
    writeFileBytes(target, "target");
    const QString link = m_dir.filePath("link");
    const QString dangling = m_dir.filePath("dangling");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(QFile::link(m_dir.filePath("nowhere"), dangling));

    FileHandle file;
    EXPECT_EQ(file.open(m_path, FileHandle::CreateNew), std::errc::file_exists);
    EXPECT_EQ(file.open(link, FileHandle::CreateNew, FileHandle::NoFollow), std::errc::file_exists);
    EXPECT_EQ(file.open(dangling, FileHandle::CreateNew), std::errc::file_exists);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("nowhere"))) << "a dangling link was followed";
    EXPECT_EQ(readFileBytes(target), QByteArray("target"));

    const QString fresh = m_dir.filePath("fresh");
    ASSERT_FALSE(
        file.open(fresh, FileHandle::CreateNew, FileHandle::NoFollow | FileHandle::OwnerOnly));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileHandleTest, NoFollowRefusesLinks)
{
    const QString link = m_dir.filePath("link");
    ASSERT_TRUE(QFile::link(m_path, link));
    FileHandle file;
    for (FileHandle::Mode mode :
         {FileHandle::CreateAlways, FileHandle::ReadWriteExclusive, FileHandle::ReadShared}) {
        EXPECT_EQ(file.open(link, mode, FileHandle::NoFollow),
                  std::errc::too_many_symbolic_link_levels)
            << "mode " << mode;
    }
    EXPECT_EQ(readFileBytes(m_path), QByteArray("original contents"));
    EXPECT_FALSE(file.open(link, FileHandle::ReadShared)) << "links are followed unless told";
}

TEST_F(FileHandleTest, CreateAlwaysEmptiesAnUnheldFile)
{
    FileHandle file;
    ASSERT_FALSE(file.open(m_path, FileHandle::CreateAlways));
    int64_t size = -1;
    ASSERT_FALSE(file.size(size));
    EXPECT_EQ(size, 0);
}

TEST_F(FileHandleTest, MissingFilesAndDirectoriesDoNotOpen)
{
    FileHandle file;
    EXPECT_EQ(file.open(m_dir.filePath("missing"), FileHandle::ReadShared),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(file.open(m_dir.filePath("missing"), FileHandle::ReadWriteExclusive),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(file.open(m_dir.path(), FileHandle::ReadShared), std::errc::is_a_directory);
    EXPECT_EQ(file.open(QString(), FileHandle::ReadShared), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(file.isOpen());
}

TEST_F(FileHandleTest, ReadWriteSeekAndSize)
{
    FileHandle file;
    ASSERT_FALSE(file.open(m_path, FileHandle::ReadWriteExclusive));
    int64_t size = -1;
    EXPECT_FALSE(file.size(size));
    EXPECT_EQ(size, 17);
    ASSERT_FALSE(file.seek(9));
    char buffer[32] = {};
    int64_t got = -1;
    EXPECT_FALSE(file.read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 8) << "a read stops at the end of the file";
    EXPECT_STREQ(buffer, "contents");
    int64_t at = -1;
    EXPECT_FALSE(file.position(at));
    EXPECT_EQ(at, 17);
    ASSERT_FALSE(file.skip(-8));
    ASSERT_FALSE(file.write("CONTENTS!", 9));
    EXPECT_FALSE(file.size(size));
    EXPECT_EQ(size, 18);
    EXPECT_EQ(file.skip(-100), std::errc::invalid_argument);
    EXPECT_EQ(file.seek(-1), std::errc::invalid_argument);
    EXPECT_EQ(file.read(buffer, -1, got), std::errc::invalid_argument);
    file.close();
    EXPECT_EQ(readFileBytes(m_path), QByteArray("original CONTENTS!"));
    EXPECT_EQ(file.read(buffer, 1, got), std::errc::bad_file_descriptor);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(file.write("x", 1), std::errc::bad_file_descriptor);
    EXPECT_EQ(file.size(size), std::errc::bad_file_descriptor);
    EXPECT_EQ(file.position(at), std::errc::bad_file_descriptor);
}

TEST_F(FileHandleTest, MovingCarriesTheLock)
{
    FileHandle first;
    ASSERT_FALSE(first.open(m_path, FileHandle::ReadWriteExclusive));
    FileHandle moved(std::move(first));
    EXPECT_FALSE(first.isOpen());
    FileHandle other;
    EXPECT_EQ(other.open(m_path, FileHandle::ReadShared), std::errc::device_or_resource_busy);
    FileHandle assigned;
    assigned = std::move(moved);
    EXPECT_EQ(other.open(m_path, FileHandle::ReadShared), std::errc::device_or_resource_busy);
    assigned.close();
    EXPECT_FALSE(other.open(m_path, FileHandle::ReadShared));
}

} // namespace
