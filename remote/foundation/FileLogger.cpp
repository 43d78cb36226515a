#include "remote/foundation/FileLogger.h"

#include "remote/foundation/RAPIException.h"

#include <QDateTime>
#include <QLocale>
#include <QStringConverter>
#include <QTextStream>

namespace {

// The Latin-1 copy a line travels as: other characters become "?", and the
// line ends at an embedded NUL.
QString latin1Line(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    return QString::fromLatin1(bytes.constData());
}

} // namespace

std::mutex FileLogger::classLock;
std::atomic<FileLogger *> FileLogger::instance {nullptr};

// ---------------------------------------------------------------- queue

FileLogger::LoggerQueue::LoggerQueue() = default;

// The writer has ended by now; remaining lines go with the queue.
FileLogger::LoggerQueue::~LoggerQueue() = default;

void FileLogger::LoggerQueue::putMsg(std::unique_ptr<QString> message) noexcept
{
    try {
        m_lines.put(std::move(message));
    } catch (...) {}
}

std::unique_ptr<QString> FileLogger::LoggerQueue::getMsg() noexcept
{
    try {
        return m_lines.take();
    } catch (...) {
        return nullptr;
    }
}

void FileLogger::LoggerQueue::start() noexcept
{
    try {
        m_lines.start();
    } catch (...) {}
}

void FileLogger::LoggerQueue::stop() noexcept
{
    try {
        m_lines.stop();
    } catch (...) {}
}

bool FileLogger::LoggerQueue::isEmpty() noexcept
{
    try {
        return m_lines.isEmpty();
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- writer

FileLogger::LoggerWriter::LoggerWriter(FileLogger *owner, LoggerQueue *queue)
    : m_owner(owner)
    , m_queue(queue)
    , m_stopRequested(false)
{}

FileLogger::LoggerWriter::~LoggerWriter()
{
    try {
        stop();
        m_lineInHand.reset();
    } catch (...) {}
}

bool FileLogger::LoggerWriter::start()
{
    m_stopRequested = false;
    QThread::start();
    for (int i = 0; i < 10; ++i) {
        if (isRunning())
            return true;
        QThread::msleep(10);
    }
    return isRunning();
}

bool FileLogger::LoggerWriter::stop()
{
    m_stopRequested = true;
    return wait();
}

void FileLogger::LoggerWriter::run()
{
    while (!m_stopRequested) {
        try {
            m_lineInHand = m_queue->getMsg();
            if (!m_lineInHand)
                continue; // stopped and empty: only the stop request ends the loop
            const QString line = latin1Line(*m_lineInHand);
            m_lineInHand.reset();

            QFile &file = m_owner->m_logFile;
            if (!file.isOpen())
                continue; // nowhere to write: the line is dropped
            QTextStream stream(&file);
            stream.setEncoding(QStringConverter::System);
            stream << timeStamp() << QLatin1String(" : ") << line << QLatin1String("\r\n");
            stream.flush();
            file.flush();
        } catch (...) {
            m_lineInHand.reset();
        }
    }
}

// ---------------------------------------------------------------- log

FileLogger::FileLogger(const QString &fileName)
    : m_logFile()
    , m_disabled(false)
    , m_queue()
    , m_writer(this, &m_queue)
{
    if (fileName.isEmpty())
        throw FileException(QStringLiteral("FileLogger::FileLogger : Log file name is empty!"));
    m_logFile.setFileName(fileName);
    if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw FileException(QStringLiteral("FileLogger::FileLogger : Cannot open log file ") +
                            fileName + QStringLiteral("!"));
    }
    {
        const QString slashLine(75, QLatin1Char('/'));
        QTextStream stream(&m_logFile);
        stream.setEncoding(QStringConverter::System);
        stream << "\r\n"
               << slashLine << "\r\n"
               << "Logging begins at " << timeStamp() << "\r\n"
               << slashLine << "\r\n";
        stream.flush();
    }
    m_logFile.flush();

    m_queue.start();
    if (!m_writer.start()) {
        // A writer that started late must end instead of waiting for a line.
        m_queue.stop();
        m_writer.stop();
        m_logFile.close();
        throw RAPIException(
            QStringLiteral("FileLogger::createLogger : Failed to start LoggerWriter!"));
    }
}

FileLogger::~FileLogger()
{
    if (instance.load() != nullptr)
        stopWriting();
    // Then the writer (already stopped), the queue (lines left after a drain
    // that timed out go unwritten) and the file are destroyed.
}

void FileLogger::stopWriting() noexcept
{
    try {
        std::lock_guard<std::mutex> lock(classLock);
        m_queue.stop();
        for (int i = 0; i < 6000 && !m_queue.isEmpty(); ++i)
            QThread::msleep(10);
        if (m_writer.isRunning())
            m_writer.stop(); // lets it finish the line in hand
        m_logFile.close();
        instance = nullptr;
    } catch (...) {}
}

FileLogger *FileLogger::createLogger(const QString &fileName) noexcept
{
    try {
        std::lock_guard<std::mutex> lock(classLock);
        if (instance.load() == nullptr) {
            try {
                instance = new FileLogger(fileName);
            } catch (...) {
                instance = nullptr;
            }
        }
        return instance.load();
    } catch (...) {
        return nullptr;
    }
}

FileLogger *FileLogger::logger() noexcept
{
    try {
        std::lock_guard<std::mutex> lock(classLock);
        return instance.load();
    } catch (...) {
        return nullptr;
    }
}

bool FileLogger::log(const QString &message) noexcept
{
    try {
        if (instance.load() == nullptr || m_disabled)
            return false;
        // A stopped queue (during destruction) discards the line; it still counts as handed over.
        m_queue.putMsg(std::make_unique<QString>(latin1Line(message)));
        return true;
    } catch (...) {
        return false;
    }
}

void FileLogger::enable() noexcept
{
    m_disabled = false;
}

void FileLogger::disable() noexcept
{
    m_disabled = true;
}

QString FileLogger::timeStamp()
{
    return QLocale::system().toString(QDateTime::currentDateTime(),
                                      QStringLiteral("MMM-dd-yyyy hh:mm:ss ap"));
}
