#include "tests/configurator/zip/ZipTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <random>

ProcessResult runProgram(const QString &program, const QStringList &arguments,
                         const QString &workingDirectory)
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(60000) || !process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        result.err = "did not run: " + program.toLocal8Bit();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray textContent(int size)
{
    static const char *const kWords[] = {"component ", "archive ",   "configuration ", "data ",
                                         "entry\n",    "value=42; ", "orvelkit ",      "page "};
    QByteArray text;
    text.reserve(size + 16);
    for (unsigned i = 0; text.size() < size; ++i)
        text += kWords[(i * 7 + i / 5) % 8];
    text.truncate(size);
    return text;
}

QByteArray randomContent(int size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, '\0');
    for (char &b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

int readEntry(CZipFile &zip, const QString &name, QByteArray *data)
{
    CZipFileEntry *entry = zip.FindEntry(name);
    if (!entry)
        return 1;
    QByteArray buffer(static_cast<qsizetype>(entry->uncompressedSize), '\0');
    const int result = entry->ReadData(buffer.data(), entry->uncompressedSize);
    *data = buffer;
    return result;
}

void ZipTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("tmp"));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("src"));
    m_savedTmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
}

void ZipTest::TearDown()
{
    if (m_savedTmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_savedTmpdir);
}

QStringList ZipTest::stagingFiles() const
{
    return QDir(tempDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QString ZipTest::pythonArchive(const QString &name, const QString &method,
                               const std::vector<NamedContent> &entries, const QByteArray &stub,
                               const QByteArray &comment, bool streamed)
{
    QStringList arguments {ZIP_ORACLE, streamed ? "stream" : "write", path(name), method};
    if (stub.isEmpty()) {
        arguments << "-";
    } else {
        writeFileBytes(path("stub.bin"), stub);
        arguments << path("stub.bin");
    }
    arguments << (comment.isEmpty() ? QByteArray("-") : comment.toHex());
    for (const auto &[entryName, content] : entries) {
        const QString source = path(QString("src/%1").arg(++m_sourceCount));
        writeFileBytes(source, content);
        arguments << entryName + "=" + source;
    }
    const ProcessResult run = runProgram(PYTHON_PROGRAM, arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return path(name);
}

QString ZipTest::infoZipArchive(const QString &name, bool stored,
                                const std::vector<NamedContent> &entries, const QByteArray &stub,
                                const QByteArray &comment)
{
    const QString tree = path(QString("tree%1").arg(++m_sourceCount));
    const QStringList names = writeTree(tree, entries);
    const QString archive = path(name);
    QStringList arguments {"-q", "-D", stored ? "-0" : "-6", archive};
    arguments << names;
    ProcessResult run = runProgram(ZIP_PROGRAM, arguments, tree);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    if (!comment.isEmpty()) {
        // zip reads the comment from standard input; a file keeps it exact.
        writeFileBytes(path("comment.txt"), comment);
        run = runProgram(
            "/bin/sh",
            {"-c",
             QString("'%1' -q -z '%2' < '%3'").arg(ZIP_PROGRAM, archive, path("comment.txt"))});
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    }
    if (!stub.isEmpty()) {
        writeFileBytes(archive, stub + readFileBytes(archive));
        run = runProgram(ZIP_PROGRAM, {"-q", "-A", archive}); // adjust the offsets
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    }
    return archive;
}

QStringList ZipTest::writeTree(const QString &tree, const std::vector<NamedContent> &entries)
{
    QStringList names;
    for (const auto &[entryName, content] : entries) {
        const QString file = tree + "/" + entryName;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        writeFileBytes(file, content);
        names << entryName;
    }
    return names;
}

QString ZipTest::infoZipPipedArchive(const QString &name, const std::vector<NamedContent> &entries)
{
    const QString tree = path(QString("tree%1").arg(++m_sourceCount));
    const QStringList names = writeTree(tree, entries);
    const QString archive = path(name);
    // The names are the tests' own plain ones: no quoting needed.
    const ProcessResult run = runProgram(
        "/bin/sh",
        {"-c", QString("'%1' -q -D - %2 | cat > '%3'").arg(ZIP_PROGRAM, names.join(' '), archive)},
        tree);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return archive;
}

QString ZipTest::infoZipStdinArchive(const QString &name, const QByteArray &content)
{
    const QString source = path(QString("src/%1").arg(++m_sourceCount));
    writeFileBytes(source, content);
    const QString archive = path(name);
    const ProcessResult run = runProgram(
        "/bin/sh", {"-c", QString("'%1' -q '%2' - < '%3'").arg(ZIP_PROGRAM, archive, source)});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return archive;
}

QJsonObject ZipTest::pythonList(const QString &archive)
{
    const ProcessResult run = runProgram(PYTHON_PROGRAM, {ZIP_ORACLE, "list", archive});
    EXPECT_EQ(run.exitCode, 0) << "Python cannot read the archive: " << run.err.constData();
    return QJsonDocument::fromJson(run.out).object();
}

bool ZipTest::unzipTests(const QString &archive)
{
    const ProcessResult run = runProgram(UNZIP_PROGRAM, {"-t", "-q", archive});
    EXPECT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    return run.exitCode == 0;
}

QByteArray ZipTest::unzipEntry(const QString &archive, const QString &name)
{
    const ProcessResult run = runProgram(UNZIP_PROGRAM, {"-p", archive, name});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return run.out;
}
