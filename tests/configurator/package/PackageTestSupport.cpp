#include "tests/configurator/package/PackageTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kRunTimeoutMs = 180000;

ProcessResult runWithInput(
    const QString &program, const QStringList &arguments, const QByteArray &input,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
    bool unprivileged = false)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (unprivileged && runningAsRoot()) {
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
        });
    }
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(60000)) {
        result.err = "did not start: " + program.toLocal8Bit();
        return result;
    }
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = "did not finish: " + program.toLocal8Bit();
        return result;
    }
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

ProcessResult runProgram(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment, bool unprivileged)
{
    return runWithInput(program, arguments, QByteArray(), environment, unprivileged);
}

bool canRunUnprivileged()
{
    if (!runningAsRoot())
        return true;
    const ProcessResult probe = runProgram(QStringLiteral("/usr/bin/id"), {QStringLiteral("-u")},
                                           QProcessEnvironment::systemEnvironment(), true);
    return probe.ran && probe.exitCode == 0 && probe.out.trimmed() == QByteArray::number(kNobody);
}

void writeArchive(const QString &path, const Entries &entries, const QByteArray &stub,
                  bool streamed)
{
    QJsonArray list;
    for (const Entry &entry : entries)
        list.append(QJsonArray {entry.first, QString::fromLatin1(entry.second.toHex())});
    const QJsonObject layout {
        {"stub", QString::fromLatin1(stub.toHex())}, {"entries", list}, {"streamed", streamed}};
    const ProcessResult result =
        runWithInput(QStringLiteral(PYTHON_PROGRAM),
                     {QStringLiteral(PACKAGE_ORACLE), QStringLiteral("write"), path},
                     QJsonDocument(layout).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(result.ran && result.exitCode == 0) << result.err.toStdString();
}

QJsonObject readArchive(const QString &path)
{
    const ProcessResult result = runWithInput(
        QStringLiteral(PYTHON_PROGRAM),
        {QStringLiteral(PACKAGE_ORACLE), QStringLiteral("read"), path}, QByteArray(""));
    if (!result.ran || result.exitCode != 0) {
        ADD_FAILURE() << "Python cannot read " << path.toStdString() << ": "
                      << result.err.toStdString();
        return QJsonObject();
    }
    return QJsonDocument::fromJson(result.out).object();
}

QStringList entryNames(const QJsonObject &archive)
{
    QStringList names;
    for (const QJsonValue &entry : archive.value("entries").toArray())
        names << entry.toObject().value("name").toString();
    return names;
}

QByteArray entryData(const QJsonObject &archive, const QString &name)
{
    for (const QJsonValue &entry : archive.value("entries").toArray()) {
        const QJsonObject object = entry.toObject();
        if (object.value("name").toString() == name) {
            const QByteArray data = QByteArray::fromHex(object.value("data").toString().toLatin1());
            return data.isNull() ? QByteArray("") : data;
        }
    }
    return QByteArray();
}

void expectOnlyTheDataEntryRewritten(const QJsonObject &before, const QJsonObject &after,
                                     const QByteArray &stub, const QString &dataEntry)
{
    EXPECT_TRUE(after.value("bad").isNull()) << "an entry fails its CRC check";
    EXPECT_EQ(after.value("prefix").toString(), QString::fromLatin1(stub.toHex()));
    QStringList expectedNames = entryNames(before);
    expectedNames.removeAll(dataEntry);
    expectedNames << dataEntry;
    EXPECT_EQ(entryNames(after), expectedNames);
    for (const QString &name : entryNames(before)) {
        if (name != dataEntry) {
            EXPECT_EQ(entryData(after, name), entryData(before, name)) << name.toStdString();
        }
    }
    for (const QJsonValue &value : after.value("entries").toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonObject local = entry.value("local").toObject();
        const std::string name = entry.value("name").toString().toStdString();
        EXPECT_EQ(entry.value("flags").toInt() & 8, 0) << name << ": no data descriptor is written";
        EXPECT_EQ(local.value("flags"), entry.value("flags")) << name;
        EXPECT_EQ(local.value("crc"), entry.value("crc")) << name;
        EXPECT_EQ(local.value("compressed"), entry.value("compressed")) << name;
        EXPECT_EQ(local.value("size"), entry.value("size")) << name;
    }
}

namespace {

qsizetype headerOf(const QByteArray &bytes, const QByteArray &signature, int nameLengthAt,
                   int nameAt, const QByteArray &name)
{
    for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 4)) {
        const int length =
            uchar(bytes[at + nameLengthAt]) | (uchar(bytes[at + nameLengthAt + 1]) << 8);
        if (bytes.mid(at + nameAt, length) == name)
            return at;
    }
    return -1;
}

} // namespace

qsizetype localHeaderOf(const QByteArray &bytes, const QByteArray &name)
{
    return headerOf(bytes, QByteArray("PK\x03\x04"), 26, 30, name);
}

qsizetype centralHeaderOf(const QByteArray &bytes, const QByteArray &name)
{
    return headerOf(bytes, QByteArray("PK\x01\x02"), 28, 46, name);
}

QByteArray opensslDesDecrypt(const QByteArray &hexText, const QByteArray &key8)
{
    const ProcessResult result =
        runWithInput(QStringLiteral(OPENSSL_PROGRAM),
                     {"enc", "-d", "-des-ecb", "-nopad", "-K", QString::fromLatin1(key8.toHex()),
                      "-provider", "legacy", "-provider", "default"},
                     QByteArray::fromHex(hexText));
    if (!result.ran || result.exitCode != 0) {
        ADD_FAILURE() << "openssl failed: " << result.err.toStdString();
        return QByteArray();
    }
    return result.out;
}

QByteArray opensslDesEncrypt(const QByteArray &plain, const QByteArray &key8)
{
    const ProcessResult result =
        runWithInput(QStringLiteral(OPENSSL_PROGRAM),
                     {"enc", "-e", "-des-ecb", "-nopad", "-K", QString::fromLatin1(key8.toHex()),
                      "-provider", "legacy", "-provider", "default"},
                     plain);
    if (!result.ran || result.exitCode != 0) {
        ADD_FAILURE() << "openssl failed: " << result.err.toStdString();
        return QByteArray();
    }
    return result.out;
}

QStringList traceMessages(const QByteArray &trace)
{
    static const QRegularExpression kRecord(QStringLiteral("^[^\\[\\]\\r\\n]+\\[\\d+\\]: (.*)$"));
    QStringList messages;
    for (const QByteArray &line : trace.split('\n')) {
        const QString text = QString::fromUtf8(line).chopped(line.endsWith('\r') ? 1 : 0);
        const QRegularExpressionMatch match = kRecord.match(text);
        if (match.hasMatch())
            messages << match.captured(1);
    }
    return messages;
}

int countSessions(const QByteArray &trace)
{
    return static_cast<int>(trace.count("TRACE session beginning"));
}

QByteArray componentDescriptor(const QString &componentFileName)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<component>\n  <name>Widget</name>\n  <filename>%1</filename>\n"
                          "</component>\n")
        .arg(componentFileName)
        .toUtf8();
}

QByteArray configDescriptor(const QString &configUI, const QString &configFile)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n"
                          "%1\n%2\n</configuration>\n")
        .arg(configUI, configFile)
        .toUtf8();
}

PackageFixture::PackageFixture(QTemporaryDir dir)
    : m_dir(std::move(dir))
{}

void PackageFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("tmp")));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("home")));
}

QStringList PackageFixture::tempFiles(const QString &prefix) const
{
    QStringList names;
    for (const QString &name : QDir(tempDir()).entryList(QDir::Files | QDir::Hidden | QDir::System |
                                                         QDir::NoDotAndDotDot)) {
        if (name.startsWith(prefix))
            names << name;
    }
    return names;
}

QProcessEnvironment PackageFixture::toolEnvironment(const QString &lang) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVELKIT_TRACE"), tracePath());
    environment.insert(QStringLiteral("TMPDIR"), tempDir());
    environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (lang.isNull())
        environment.remove(QStringLiteral("LANG"));
    else
        environment.insert(QStringLiteral("LANG"), lang);
    return environment;
}
