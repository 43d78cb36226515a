#include "FileBytes.h"
#include "FileHandle.h"
#include "FileOperations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class FileOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("source");
        target = dir.filePath("target");
        payload = QByteArray(200000, '\0');
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(i * 7 + i / 251);
        writeFileBytes(source, payload);
    }
    // Nothing but the named files: no half-written copies left behind.
    void expectOnly(const QStringList &names)
    {
        QStringList present = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        present.sort();
        QStringList expected = names;
        expected.sort();
        EXPECT_EQ(present, expected);
    }
    QTemporaryDir dir;
    QString source;
    QString target;
    QByteArray payload;
};

TEST_F(FileOperationsTest, CopyCreatesAndReplaces)
{
    ASSERT_TRUE(FileOperations::copyFile(source, target));
    EXPECT_EQ(readFileBytes(target), payload);

    writeFileBytes(target, "old and longer than nothing");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(FileOperations::copyFile(source, target));
    EXPECT_EQ(readFileBytes(target), payload);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    expectOnly({"source", "target"});
}

TEST_F(FileOperationsTest, CopyThroughALinkReplacesWhatItPointsTo)
{
    writeFileBytes(target, "old");
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(FileOperations::copyFile(source, link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFileBytes(target), payload);
}

TEST_F(FileOperationsTest, CopyLeavesAHeldTargetAlone)
{
    writeFileBytes(target, "held");
    FileHandle holder;
    ASSERT_TRUE(holder.open(target, FileHandle::ReadShared));
    EXPECT_FALSE(FileOperations::copyFile(source, target));
    EXPECT_EQ(readFileBytes(target), QByteArray("held"));
    holder.close();
    EXPECT_TRUE(FileOperations::copyFile(source, target));
    expectOnly({"source", "target"});
}

TEST_F(FileOperationsTest, CopyFailsForAnExclusivelyHeldOrMissingSource)
{
    writeFileBytes(target, "kept");
    FileHandle holder;
    ASSERT_TRUE(holder.open(source, FileHandle::ReadWriteExclusive));
    EXPECT_FALSE(FileOperations::copyFile(source, target));
    EXPECT_FALSE(FileOperations::copyFile(dir.filePath("missing"), target));
    EXPECT_FALSE(FileOperations::copyFile(source, dir.filePath("no/such/dir")));
    EXPECT_EQ(readFileBytes(target), QByteArray("kept"));
    expectOnly({"source", "target"});
}

TEST_F(FileOperationsTest, DeleteRemovesFiles)
{
    EXPECT_TRUE(FileOperations::deleteFile(source));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_FALSE(FileOperations::deleteFile(source));
    EXPECT_FALSE(FileOperations::deleteFile(QString()));
}

TEST_F(FileOperationsTest, TempPathFollowsTmpdirAndEndsWithSlash)
{
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    EXPECT_EQ(FileOperations::tempPath(), dir.path() + "/");
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    EXPECT_TRUE(FileOperations::tempPath().endsWith('/'));
}

} // namespace
