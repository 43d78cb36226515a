#ifndef FILELOGGER_H
#define FILELOGGER_H

#include "remote/foundation/MessageQueue.h"

#include <QFile>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

// The single application log: one file opened for appending, to which any
// thread hands lines without waiting for the disk. A writer thread stamps each
// line with the local time and appends it, flushing per line.
//
// Users take the log with logger() and write only when they get one:
//     if (FileLogger *log = FileLogger::logger())
//         log->log(text);
// The hosting program creates the log with createLogger() and deletes it
// through the returned pointer, after the threads that write to it have ended.
// None of the log's operations raises; failures are swallowed silently.
class FileLogger
{
public:
    // Lines waiting for the writer. Owns every string in it.
    class LoggerQueue
    {
    public:
        LoggerQueue();
        ~LoggerQueue();
        LoggerQueue(const LoggerQueue &) = delete;
        LoggerQueue &operator=(const LoggerQueue &) = delete;

        // Appends the line and wakes the reader; a stopped queue discards it.
        void putMsg(std::unique_ptr<QString> message) noexcept;
        // The first line, waiting while the queue is empty and not stopped;
        // null once it is stopped and empty.
        std::unique_ptr<QString> getMsg() noexcept;
        // Empties the queue and accepts lines again.
        void start() noexcept;
        // Refuses further lines and wakes the reader; queued lines can still be taken.
        void stop() noexcept;
        bool isEmpty() noexcept;

    private:
        MessageQueue m_lines;
    };

    // The thread that takes lines from the queue and writes them to the file.
    class LoggerWriter : public QThread
    {
    public:
        LoggerWriter(FileLogger *owner, LoggerQueue *queue);
        ~LoggerWriter() override;

        // Starts the thread and checks up to 10 times, 10 ms apart, that it runs.
        bool start();
        // Asks the thread to end after the line in hand and waits for it.
        bool stop();

    protected:
        void run() override;

    private:
        FileLogger *m_owner;
        LoggerQueue *m_queue;
        std::unique_ptr<QString> m_lineInHand;
        std::atomic<bool> m_stopRequested;
    };

    // The log, created on `fileName` if none exists; the existing one
    // otherwise (its name is not compared). Null when it cannot be created.
    static FileLogger *createLogger(const QString &fileName) noexcept;
    // The log, or null when none exists.
    static FileLogger *logger() noexcept;

    // Queues one line (its Latin-1 form, up to an embedded NUL). False when
    // the log is disabled or the line could not be handed over.
    bool log(const QString &message) noexcept;
    void enable() noexcept;
    void disable() noexcept;

    // Stops taking lines, lets the writer drain the queue (about 60 s at
    // most), stops it and closes the file. A new log may be created after.
    ~FileLogger();

    FileLogger(const FileLogger &) = delete;
    FileLogger &operator=(const FileLogger &) = delete;

private:
    explicit FileLogger(const QString &fileName);
    static QString timeStamp();
    void stopWriting() noexcept;

    QFile m_logFile;
    std::atomic<bool> m_disabled;
    LoggerQueue m_queue;
    LoggerWriter m_writer;

    static std::mutex classLock;
    static std::atomic<FileLogger *> instance;
};

#endif
