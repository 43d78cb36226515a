// The DIME callbacks on real files, called the way the runtime calls them:
// the per-thread registry, what each callback does with the registered file,
// and every failure row with what it leaves in the application log.
#include "remote/soap/GsoapFile.h"
#include "remote/foundation/FileLogger.h"
#include "remote/soap/ClientContext.h"

#include "tests/support/FileBytes.h"
#include "tests/support/QStringPrinter.h"

#include "stdsoap2.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A real file object that reports its deletion.
class TrackedFile : public QFile
{
public:
    TrackedFile(const QString &name, bool *deleted)
        : QFile(name)
        , m_deleted(deleted)
    {
        *m_deleted = false;
    }
    ~TrackedFile() override { *m_deleted = true; }

private:
    bool *m_deleted;
};

// The application log on a file of its own.
class AppLog
{
public:
    explicit AppLog(const QString &path)
        : m_path(path)
        , m_log(FileLogger::createLogger(path))
    {}
    ~AppLog() { delete m_log; }
    AppLog(const AppLog &) = delete;
    AppLog &operator=(const AppLog &) = delete;

    bool ok() const { return m_log != nullptr; }

    // Ends the log and returns the message of each entry, in order.
    QStringList messages()
    {
        delete m_log;
        m_log = nullptr;
        QStringList out;
        // Behind the time stamp, "MMM-dd-yyyy hh:mm:ss ap" in the system's locale.
        const QRegularExpression entry(QStringLiteral("^\\S+ \\S+ \\S+ : (.*)$"));
        for (const QString &line : QString::fromLatin1(readFileBytes(m_path))
                                       .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = entry.match(line);
            if (match.hasMatch())
                out << match.captured(1);
        }
        return out;
    }

private:
    QString m_path;
    FileLogger *m_log;
};

// A context of the runtime, files of the test in `files`, and an empty
// current directory that only a receive without a registered file writes to.
class GsoapFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("files")));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("current")));
        m_previousDirectory = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(current()));
        m_context = newClientContext({1, 1});
        m_soap = m_context.get();
        ASSERT_EQ(GsoapFile::getFile(), nullptr);
    }

    void TearDown() override
    {
        GsoapFile::setFile(nullptr);
        QDir::setCurrent(m_previousDirectory);
    }

    QString path(const char *name) const
    {
        return m_dir.filePath(QStringLiteral("files/") + QString::fromLatin1(name));
    }
    QString current() const { return m_dir.filePath(QStringLiteral("current")); }
    QStringList currentEntries() const
    {
        return QDir(current()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir m_dir;
    QString m_previousDirectory;
    ClientContextPtr m_context;
    struct soap *m_soap = nullptr;
};

// ---------------------------------------------------------------------------
// The registry

TEST_F(GsoapFileTest, SetFileReplacesWithoutDeletingAndNullRemoves)
{
    GsoapFile::setFile(nullptr);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);

    bool firstDeleted = false;
    bool secondDeleted = false;
    TrackedFile first(path("first.bin"), &firstDeleted);
    TrackedFile second(path("second.bin"), &secondDeleted);
    GsoapFile::setFile(&first);
    EXPECT_EQ(GsoapFile::getFile(), &first);
    GsoapFile::setFile(&second);
    EXPECT_EQ(GsoapFile::getFile(), &second);
    EXPECT_FALSE(firstDeleted);
    EXPECT_EQ(first.fileName(), path("first.bin"));
    GsoapFile::setFile(nullptr);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_FALSE(secondDeleted);
}

// Each thread registers its file; once both have, each reads through the
// callbacks and gets only its own file's bytes.
TEST_F(GsoapFileTest, EachThreadSeesOnlyItsOwnFile)
{
    std::mutex lock;
    std::condition_variable changed;
    int registered = 0;
    struct Seen
    {
        bool sameFile = false;
        QByteArray bytes;
        bool released = false;
    } seen[2];

    const auto transfer = [&](int index) {
        const QString name = path(index == 0 ? "zero.bin" : "one.bin");
        auto *file = new QFile(name);
        GsoapFile::setFile(file);
        {
            std::unique_lock<std::mutex> guard(lock);
            ++registered;
            changed.notify_all();
            changed.wait(guard, [&] { return registered == 2; });
        }
        ClientContextPtr own = newClientContext({1, 1});
        seen[index].sameFile = GsoapFile::getFile() == file;
        void *handle = GsoapFile::dime_read_open(own.get(), nullptr, nullptr, nullptr, nullptr);
        char buffer[16] = {};
        const size_t got = GsoapFile::dime_read(own.get(), handle, buffer, sizeof(buffer));
        seen[index].bytes = QByteArray(buffer, int(got));
        GsoapFile::dime_read_close(own.get(), handle);
        seen[index].released = GsoapFile::getFile() == nullptr;
    };
    writeFileBytes(path("zero.bin"), "thread zero");
    writeFileBytes(path("one.bin"), "thread one");
    std::thread zero(transfer, 0);
    std::thread one(transfer, 1);
    zero.join();
    one.join();

    EXPECT_TRUE(seen[0].sameFile);
    EXPECT_TRUE(seen[1].sameFile);
    EXPECT_EQ(seen[0].bytes, QByteArray("thread zero"));
    EXPECT_EQ(seen[1].bytes, QByteArray("thread one"));
    EXPECT_TRUE(seen[0].released);
    EXPECT_TRUE(seen[1].released);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
}

// ---------------------------------------------------------------------------
// Sends and receives that work

TEST_F(GsoapFileTest, ASendOpensReadsAndReleasesTheRegisteredFile)
{
    AppLog log(m_dir.filePath(QStringLiteral("app.log")));
    ASSERT_TRUE(log.ok());
    writeFileBytes(path("source.bin"), "0123456789");
    bool deleted = false;
    auto *file = new TrackedFile(path("source.bin"), &deleted);
    GsoapFile::setFile(file);

    void *handle = GsoapFile::dime_read_open(m_soap, nullptr, "id", "type", nullptr);
    EXPECT_NE(handle, nullptr);
    EXPECT_TRUE(file->isOpen());
    // Opening again keeps the position.
    char buffer[8] = {};
    ASSERT_EQ(GsoapFile::dime_read(m_soap, handle, buffer, 4), 4u);
    EXPECT_EQ(GsoapFile::dime_read_open(m_soap, nullptr, "id", "type", nullptr), handle);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("0123"));
    ASSERT_EQ(GsoapFile::dime_read(m_soap, handle, buffer, 8), 6u);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray("456789"));
    GsoapFile::dime_read_close(m_soap, handle);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_EQ(m_soap->error, SOAP_OK);
    EXPECT_EQ(log.messages(), QStringList());
}

TEST_F(GsoapFileTest, AReadOfAClosedRegisteredFileOpensItAndReturnsItsFirstBytes)
{
    writeFileBytes(path("source.bin"), "first bytes");
    bool deleted = false;
    auto *file = new TrackedFile(path("source.bin"), &deleted);
    GsoapFile::setFile(file);
    char buffer[5] = {};
    ASSERT_EQ(GsoapFile::dime_read(m_soap, nullptr, buffer, sizeof(buffer)), 5u);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("first"));
    EXPECT_TRUE(file->isOpen());
    GsoapFile::dime_read_close(m_soap, nullptr);
    EXPECT_TRUE(deleted);
}

// The file is used as it was registered, open: reopening it write-only
// would have emptied it.
TEST_F(GsoapFileTest, AReceiveWritesIntoTheRegisteredOpenFileAndLeavesItRegistered)
{
    AppLog log(m_dir.filePath(QStringLiteral("app.log")));
    ASSERT_TRUE(log.ok());
    writeFileBytes(path("target.bin"), "kept ");
    bool deleted = false;
    TrackedFile file(path("target.bin"), &deleted);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered));
    GsoapFile::setFile(&file);

    void *handle = GsoapFile::dime_write_open(m_soap, "id", "type", nullptr);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(GsoapFile::dime_write(m_soap, handle, "abc", 0), 0) << "a piece of 0 bytes";
    EXPECT_EQ(GsoapFile::dime_write(m_soap, handle, "piece one, ", 11), 0);
    EXPECT_EQ(GsoapFile::dime_write(m_soap, handle, "piece two", 9), 0);
    GsoapFile::dime_write_close(m_soap, handle);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(GsoapFile::getFile(), &file);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(readFileBytes(path("target.bin")), QByteArray("kept piece one, piece two"));
    EXPECT_EQ(m_soap->error, SOAP_OK);
    EXPECT_EQ(log.messages(), QStringList());
}

// With nothing registered the bytes go to "tmp" + the 17 digits of the time
// (MMddyyyyhhmmsszzz) + a counter in the current directory; the file stays
// registered after the close and stays on disk after that.
TEST_F(GsoapFileTest, AReceiveWithNothingRegisteredWritesANewFileInTheCurrentDirectory)
{
    const QDateTime before = QDateTime::currentDateTime();
    void *handle = GsoapFile::dime_write_open(m_soap, "id", "type", nullptr);
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_NE(handle, nullptr);
    QFile *file = GsoapFile::getFile();
    ASSERT_NE(file, nullptr);

    const QRegularExpression form(QStringLiteral("^tmp(\\d{17})(\\d+)$"));
    ASSERT_EQ(currentEntries().size(), 1);
    const QString name = currentEntries().first();
    const QRegularExpressionMatch match = form.match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    EXPECT_EQ(file->fileName(), current() + QStringLiteral("/") + name);
    const QDateTime stamp =
        QDateTime::fromString(match.captured(1), QStringLiteral("MMddyyyyhhmmsszzz"));
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(match.captured(2), QStringLiteral("0"));

    EXPECT_EQ(GsoapFile::dime_write(m_soap, handle, "received", 8), 0);
    GsoapFile::dime_write_close(m_soap, handle);
    EXPECT_EQ(GsoapFile::getFile(), file);
    GsoapFile::setFile(nullptr);
    EXPECT_EQ(readFileBytes(current() + QStringLiteral("/") + name), QByteArray("received"));
}

// A receive takes one attachment: a second write-open on the same
// registration ends the call and leaves the file to its owner, registered.
TEST_F(GsoapFileTest, ASecondAttachmentOfOneReceiveIsRefused)
{
    AppLog log(m_dir.filePath(QStringLiteral("app.log")));
    ASSERT_TRUE(log.ok());
    bool deleted = false;
    TrackedFile file(path("target.bin"), &deleted);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    GsoapFile::setFile(&file);
    void *handle = GsoapFile::dime_write_open(m_soap, "id", "type", nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GsoapFile::dime_write(m_soap, handle, "first", 5), 0);
    GsoapFile::dime_write_close(m_soap, handle);

    m_soap->errnum = 0;
    EXPECT_EQ(GsoapFile::dime_write_open(m_soap, "id", "type", nullptr), nullptr);
    EXPECT_EQ(m_soap->errnum, 103);
    EXPECT_NE(m_soap->error, SOAP_OK);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(GsoapFile::getFile(), &file);
    EXPECT_EQ(readFileBytes(path("target.bin")), QByteArray("first"));
    EXPECT_EQ(currentEntries(), QStringList());
    EXPECT_EQ(log.messages(),
              QStringList {QStringLiteral("SoapException : GsoapFile::dime_write_open : More than "
                                          "one attachment for file ") +
                           path("target.bin") + QStringLiteral("!")});

    // A new registration takes an attachment again.
    GsoapFile::setFile(&file);
    EXPECT_NE(GsoapFile::dime_write_open(m_soap, "id", "type", nullptr), nullptr);
}

// Three attachments on a thread that registered nothing: the first goes into
// the file made for it, the others are refused; that file's one owner is the
// registration, which lets it go when the thread ends.
TEST_F(GsoapFileTest, ExtraAttachmentsWithNothingRegisteredLeaveOneFileWithOneOwner)
{
    std::thread receiver([&] {
        ClientContextPtr own = newClientContext({1, 1});
        for (int i = 0; i < 3; ++i) {
            void *handle = GsoapFile::dime_write_open(own.get(), "id", "type", nullptr);
            if (handle) {
                GsoapFile::dime_write(own.get(), handle, "first", 5);
                GsoapFile::dime_write_close(own.get(), handle);
            }
        }
    });
    receiver.join();
    ASSERT_EQ(currentEntries().size(), 1);
    EXPECT_EQ(readFileBytes(current() + QStringLiteral("/") + currentEntries().first()),
              QByteArray("first"));
}

// The runtime reads only within the attached size: a file that ends sooner
// was cut while it was sent. The read ends the call and says so.
TEST_F(GsoapFileTest, ASendWhoseFileEndsEarlyEndsTheCall)
{
    writeFileBytes(path("source.bin"), "0123");
    auto *file = new QFile(path("source.bin"));
    GsoapFile::setFile(file);
    EXPECT_FALSE(GsoapFile::sendCutShort());
    void *handle = GsoapFile::dime_read_open(m_soap, nullptr, "id", "type", nullptr);
    ASSERT_NE(handle, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(GsoapFile::dime_read(m_soap, handle, buffer, 4), 4u);
    EXPECT_FALSE(GsoapFile::sendCutShort());
    m_soap->errnum = 0;
    EXPECT_EQ(GsoapFile::dime_read(m_soap, handle, buffer, 8), 0u);
    EXPECT_EQ(m_soap->errnum, 104);
    EXPECT_NE(m_soap->error, SOAP_OK);
    EXPECT_TRUE(GsoapFile::sendCutShort());
    GsoapFile::dime_read_close(m_soap, handle);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_TRUE(GsoapFile::sendCutShort());
    GsoapFile::setFile(nullptr);
    EXPECT_FALSE(GsoapFile::sendCutShort());
}

// A write that fails takes the system's error number; it is no failure of
// the exception family and is not logged.
TEST_F(GsoapFileTest, AFailedWriteReturnsMinusOneWithTheSystemErrorNumber)
{
    AppLog log(m_dir.filePath(QStringLiteral("app.log")));
    ASSERT_TRUE(log.ok());
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    GsoapFile::setFile(&full);
    EXPECT_EQ(GsoapFile::dime_write(m_soap, nullptr, "bytes", 5), -1);
    EXPECT_EQ(m_soap->errnum, ENOSPC);
    EXPECT_EQ(GsoapFile::getFile(), &full);
    EXPECT_EQ(log.messages(), QStringList());
}

// ---------------------------------------------------------------------------
// Failure rows: each sets errnum and its result, and writes one line to the
// log when there is one, nothing anywhere otherwise.

struct FailureRow
{
    const char *name;
    // Runs the callback; its result as a number (a handle: 1 when non-null,
    // 0 when null; no result: 0).
    long (*call)(struct soap *soap);
    bool registerUnopenable; // else nothing is registered
    long result;
    int errnum;
    bool errorSet;    // the context's error code left non-zero
    const char *text; // logged after "SoapException : GsoapFile::"; "%1" is the file's name
};

void PrintTo(const FailureRow &row, std::ostream *os)
{
    *os << row.name;
}

long readOpen(struct soap *soap)
{
    return GsoapFile::dime_read_open(soap, nullptr, "id", "type", nullptr) ? 1 : 0;
}
long read(struct soap *soap)
{
    char buffer[8];
    return long(GsoapFile::dime_read(soap, nullptr, buffer, sizeof(buffer)));
}
long readClose(struct soap *soap)
{
    GsoapFile::dime_read_close(soap, nullptr);
    return 0;
}
long writeOpen(struct soap *soap)
{
    return GsoapFile::dime_write_open(soap, "id", "type", nullptr) ? 1 : 0;
}
long write(struct soap *soap)
{
    return GsoapFile::dime_write(soap, nullptr, "bytes", 5);
}
long writeClose(struct soap *soap)
{
    GsoapFile::dime_write_close(soap, nullptr);
    return 0;
}

const FailureRow kFailures[] = {
    {"ReadOpenNothingRegistered", readOpen, false, 0, 100, true,
     "dime_read_open : Invalid file pointer!"},
    {"ReadNothingRegistered", read, false, 0, 100, false, "dime_read : Invalid file pointer!"},
    {"ReadCloseNothingRegistered", readClose, false, 0, 100, false,
     "dime_read_close : Invalid file pointer!"},
    {"WriteNothingRegistered", write, false, 100, 100, false, "dime_write : Invalid file pointer!"},
    {"WriteCloseNothingRegistered", writeClose, false, 0, 100, false,
     "dime_write_close : Invalid file pointer!"},
    {"ReadOpenUnopenable", readOpen, true, 0, 101, true,
     "dime_read_open : Failed to open file %1!"},
    {"ReadUnopenable", read, true, 0, 101, false, "dime_read : Failed to open file %1!"},
    // The runtime then keeps the attachment in memory instead of ending the call.
    {"WriteOpenUnopenable", writeOpen, true, 0, 102, false,
     "dime_write_open : Failed to open file %1!"},
    {"WriteUnopenable", write, true, 102, 102, false, "dime_write : Failed to open file %1!"},
};

class CallbackFailure : public GsoapFileTest, public ::testing::WithParamInterface<FailureRow>
{
protected:
    // Runs the row's callback; checks what it returns and leaves behind.
    void runRow()
    {
        const FailureRow &row = GetParam();
        // In a directory that does not exist: it can be opened neither way.
        const QString unopenable = path("no-such-directory/file.bin");
        bool deleted = false;
        if (row.registerUnopenable)
            GsoapFile::setFile(new TrackedFile(unopenable, &deleted));
        m_soap->errnum = 0;
        m_soap->error = SOAP_OK;
        EXPECT_EQ(row.call(m_soap), row.result);
        EXPECT_EQ(m_soap->errnum, row.errnum);
        EXPECT_EQ(m_soap->error != SOAP_OK, row.errorSet);
        EXPECT_EQ(GsoapFile::getFile(), nullptr);
        if (row.registerUnopenable) {
            EXPECT_TRUE(deleted) << "the unopenable file object is kept";
        }
        m_expectedText =
            QStringLiteral("SoapException : GsoapFile::") + QString::fromLatin1(row.text);
        m_expectedText.replace(QStringLiteral("%1"), unopenable);
    }

    QString m_expectedText;
};

INSTANTIATE_TEST_SUITE_P(Rows, CallbackFailure, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(CallbackFailure, LogsItsLine)
{
    AppLog log(m_dir.filePath(QStringLiteral("app.log")));
    ASSERT_TRUE(log.ok());
    runRow();
    EXPECT_EQ(log.messages(), QStringList {m_expectedText});
}

TEST_P(CallbackFailure, WithoutALogWritesNothing)
{
    ASSERT_EQ(FileLogger::logger(), nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    runRow();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(currentEntries(), QStringList());
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList());
}

// No file can be made in /proc, not even by root: the temporary file of a
// receive with nothing registered cannot be created there.
TEST_F(GsoapFileTest, AReceiveWhoseTemporaryFileCannotBeMadeLogsTheDirectoryFailure)
{
    AppLog log(m_dir.filePath(QStringLiteral("app.log")));
    ASSERT_TRUE(log.ok());
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/proc")));
    m_soap->errnum = 7;
    EXPECT_EQ(GsoapFile::dime_write_open(m_soap, "id", "type", nullptr), nullptr);
    EXPECT_EQ(m_soap->errnum, 7);
    EXPECT_EQ(m_soap->error, SOAP_OK);
    EXPECT_EQ(GsoapFile::getFile(), nullptr);
    EXPECT_EQ(log.messages(), QStringList {QStringLiteral(
                                  "FileException : DirUtil::createTempFile : Failed to create a "
                                  "temporary file with prefix /proc/tmp!")});
}

} // namespace
