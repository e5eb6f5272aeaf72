#ifndef FILEDIGEST_H
#define FILEDIGEST_H

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include "FileStamp.h"

#include <functional>
#include <memory>

// The MD5 of a whole local file as a digest job took it, or why it has none.
struct FileDigest {
    enum Outcome {
        Done,
        // Not there, at the start or once read.
        Missing,
        // Not a file that can be read to its end: a folder, a pipe, a
        // device, no permission, a read that failed.
        Unreadable,
        // Its size or last change differs from what they were when its
        // reading began: the digest is of no one state of the file.
        Changed
    };
    Outcome outcome = Unreadable;
    // 32 lower-case hexadecimal digits, once Done.
    QString md5;
    // The file as it was read.
    qint64 size = -1;
    QDateTime modified;

    // Whether the file at `path` is still as it was read: there, with the
    // same size and last change.
    bool stillMatches(const QString& path) const;
    // Whether it is of the file as `stamp` saw it: read whole, with the
    // size and last change it had then.
    bool isOf(const FileStamp& stamp) const;
    // The file as it was read.
    FileStamp stamp(const QString& path) const;
};

// Digests of local files, each taken on a worker thread, so that the thread
// that asks for them (the window's) never reads a whole file. A digest is a
// job: its result goes to the function it was started with, on the thread
// that owns this object, once, unless the job was cancelled first; a
// cancelled job's result never comes. Workers read through a fixed buffer,
// look at their cancellation before every piece, and read at most as many
// bytes as the file had when they began, so that neither memory nor time
// grows with a file that grows. At most two files are read at a time.
class FileDigests : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(const FileDigest&)>;
    // The bytes read so far: now and then while a large file is read, so
    // that a caller can tell a slow read from a stuck one.
    using Progress = std::function<void(qint64)>;

    explicit FileDigests(QObject* parent = nullptr);
    // Cancels every job and waits for the workers to let go of their files.
    ~FileDigests() override;

    // Gives the job's identity, never 0.
    quint64 start(const QString& path, Done done, Progress progress = Progress());
    void cancel(quint64 job);
    void cancelAll();

signals:
    // A worker's word to this object's thread, queued, and nothing else's:
    // the result itself waits in the job's record. Only the job and a count
    // travel through Qt's event, which copies nothing of ours.
    void workerFinished(quint64 job, QPrivateSignal);
    void workerProgressed(quint64 job, qint64 bytes, QPrivateSignal);

private:
    struct Shared;
    struct Job;
    class Run;
    void finished(quint64 job);
    void progressed(quint64 job, qint64 bytes);

    QThreadPool m_workers;
    QHash<quint64, std::shared_ptr<Job>> m_jobs;
    quint64 m_nextJob = 1;
};

#endif
